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
// (tests/data/stream-messages/), then sends ticks as told. As the exchange
// does, where its messages say so: everything gzipped in binary frames; its
// own pings, and the connection closed after two unanswered; the client's
// pings answered, and the connection closed when they stop; the book beside
// each tick on a channel of its own; a token asked for before connecting.
class FakeStream : public QObject {
    Q_OBJECT
public:
    enum class Behaviour {
        Ticks, // a tick every 100 ms or as set (and the USDT/USD pair's where subscribed)
        Silent, // nothing at all after the subscription's answer, not even to a ping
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

    // The exchange's own ping (its "serverPing") every `ms`; a client that
    // leaves two unanswered is closed. 0: none.
    void setServerPingInterval(int ms);
    // A client that sent no ping for `ms` (from its connection on) is
    // closed, as the exchange closes it. 0: never.
    void setPingDeadline(int ms);
    int pongsReceived() const { return m_pongs; }
    int pingsReceived() const { return m_pings; }
    int closedForPings() const { return m_closedForPings; }

    // The answer to a token request ("bullet"): a fresh token for this
    // stand-in's address (at `host` where given: a name, say), with these
    // intervals. Connections need one.
    QByteArray tokenAnswer(int pingIntervalMs, int pingTimeoutMs, const QString &host = QString());
    // Every token given so far stops working; its connections are told and closed.
    void expireTokens();
    int tokensGiven() const { return m_tokensGiven; }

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
    void send(QWebSocket *client, const QString &message);
    void closeForPings(QWebSocket *client, const QString &why);
    bool isPing(const QString &message) const;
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
    int m_serverPingMs = 0;
    int m_pingDeadlineMs = 0;
    int m_pongs = 0;
    int m_pings = 0;
    int m_closedForPings = 0;
    QStringList m_tokens; // good ones
    int m_tokensGiven = 0;
};
