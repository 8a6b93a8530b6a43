#pragma once
#include <QHostAddress>
#include <QObject>

class QHttpServer;
class QuoteGateway;

// The gateway's HTTP side: GET /bitcoin/bitcurrent and GET /status.
class HttpFront : public QObject {
    Q_OBJECT
public:
    HttpFront(QuoteGateway *gateway, QObject *parent = nullptr);
    ~HttpFront() override;
    // Returns the port listened on, or 0 when it could not listen.
    quint16 listen(const QHostAddress &address, quint16 port);

private:
    QuoteGateway *m_gateway;
    QHttpServer *m_server;
};
