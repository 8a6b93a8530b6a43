#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <optional>

// A loopback HTTP server that answers every request with a canned raw reply,
// or not at all ("stall"), to drive the network code without the internet.
class LoopbackServer : public QTcpServer {
    Q_OBJECT
public:
    explicit LoopbackServer(QObject *parent = nullptr);

    // Every later request gets this answer.
    void answer(int status, const QByteArray &body, const QByteArray &contentType = "application/json");
    void answerRaw(const QByteArray &raw)
    {
        m_raw = raw;
        m_stall = false;
        m_dripMs = 0;
    }
    void stall(bool on = true) { m_stall = on; }
    // Every later request gets `raw` one byte at a time, a byte every `intervalMs`.
    void drip(const QByteArray &raw, int intervalMs)
    {
        m_raw = raw;
        m_stall = false;
        m_dripMs = intervalMs;
    }
    // Every later request is answered by `responder` (a raw reply, httpReply's), as it judges the request.
    struct Request;
    void respondWith(std::function<QByteArray(const Request &)> responder) { m_responder = std::move(responder); }
    // Requests for this path and query get their own answer.
    void answerPath(const QByteArray &pathAndQuery, const QByteArray &raw)
    {
        m_madeByPath.remove(pathAndQuery);
        m_byPath.insert(pathAndQuery, raw);
    }
    // Requests for this path get an answer made anew for each (a fresh token, say).
    void answerPathWith(const QByteArray &pathAndQuery, std::function<QByteArray()> make)
    {
        m_madeByPath.insert(pathAndQuery, std::move(make));
    }

    // Only connections from `address` are answered (a proxy's outgoing address): others are cut at once.
    void onlyFrom(const QHostAddress &address) { m_onlyFrom = address; }
    int strangers() const { return m_strangers; }

    // Connections are refused, as by a machine whose service is not up, until accept().
    void refuse();
    void accept();

    QUrl url(const QString &path = QStringLiteral("/bitcoin/bitcurrent")) const;
    int requestCount() const { return m_requests; }
    QList<QByteArray> requestLines() const { return m_requestLines; }

    // A request as it came: its line, its header fields and its body.
    struct Request {
        QByteArray line;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray &name) const;
    };
    QList<Request> requests() const { return m_fullRequests; }

private:
    void onConnection();

    QByteArray m_raw;
    std::function<QByteArray(const Request &)> m_responder;
    std::optional<QHostAddress> m_onlyFrom;
    int m_strangers = 0;
    QHash<QByteArray, QByteArray> m_byPath;
    QHash<QByteArray, std::function<QByteArray()>> m_madeByPath;
    bool m_stall = false;
    int m_dripMs = 0;
    int m_requests = 0;
    quint16 m_port = 0;
    QList<QByteArray> m_requestLines;
    QList<Request> m_fullRequests;
};

// `headers`: further header lines, each ending in CRLF ("Date: ...\r\n").
QByteArray httpReply(int status, const QByteArray &body, const QByteArray &contentType = "application/json",
                     const QByteArray &headers = {});
