#pragma once
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>
#include <random>

class QTimer;
class QWebSocket;
class QWebSocketServer;

// An exchange's public stream, stood in for on loopback: it greets a client
// and answers its subscription with the exchange's own messages
// (tests/data/stream-messages/), then sends ticks as told.
class FakeStream : public QObject {
    Q_OBJECT
public:
    enum class Behaviour {
        Ticks, // a tick every 100 ms or as set (and the USDT/USD pair's where subscribed)
        Silent, // nothing at all after the subscription's answer
        Heartbeats, // the exchange's heartbeat every 100 ms or as set, and no tick
        CloseAfterTick, // one tick, then the connection closed
        Garbage, // one tick, then a message that is no JSON
        Refuse, // the exchange's error message instead of the subscription's answer
    };

    // `path`: one of tests/data/stream-messages/*.json.
    explicit FakeStream(const QString &path, QObject *parent = nullptr);
    ~FakeStream() override;

    QUrl url() const;
    void setBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }
    // The last price of the next ticks, and their time (now when not set).
    void setLast(double last) { m_last = last; }
    void setTime(std::optional<QDateTime> time) { m_time = time; }
    void setTickInterval(int ms) { m_intervalMs = ms; }
    // Ticks at random moments, the interval being their mean, as trades come
    // on a real exchange, instead of like clockwork.
    void setRandomTicks(bool random) { m_randomTicks = random; }

    // Sends a tick to every client now (a benchmark's moment to time from).
    void tickNow();
    // Sends the exchange's request to reconnect to every client.
    void requestReconnect();

    // Only connections from `address` are taken (a proxy's outgoing address): others are closed at once.
    void onlyFrom(const QString &address) { m_onlyFrom = address; }

    int connections() const { return m_connections; }
    const QStringList &received() const { return m_received; }
    int ticksSent() const { return m_ticksSent; }

private:
    void onConnection();
    void onMessage(QWebSocket *client, const QString &message);
    void startTicking(QWebSocket *client);
    void sendTick(QWebSocket *client);
    int nextRandomInterval();
    QString filled(QString message) const;

    QWebSocketServer *m_server;
    QJsonObject m_messages;
    Behaviour m_behaviour = Behaviour::Ticks;
    double m_last = 70000;
    int m_intervalMs = 100;
    bool m_randomTicks = false;
    std::mt19937 m_random {7};
    std::optional<QDateTime> m_time;
    QString m_onlyFrom;
    int m_connections = 0;
    int m_ticksSent = 0;
    QStringList m_received;
    QList<QPointer<QWebSocket>> m_clients;
};
