#pragma once
#include "gateway/exchanges/exchange.h"
#include "gateway/feeds/restpoller.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <deque>
#include <optional>

class QNetworkAccessManager;
class QTimer;
class QWebSocket;

namespace Proxies {
class ProxyRoutes;
} // namespace Proxies

namespace Gateway {

// One exchange's public stream: connects, subscribes to the pairs served,
// keeps the connection alive as the exchange wants, and hands on the quotes
// its messages give. A stream that cannot connect, closes, stays silent past
// its heartbeat or sends something unreadable is dropped and tried again
// later and later (from 5 s, doubling to 5 min). One that the exchange asks
// to reconnect is connected anew at once: that is no failure. Where the
// exchange wants a token first, each connection asks for a fresh one (with
// `network`), and connects where its answer says.
class StreamFeed : public QObject {
    Q_OBJECT
public:
    struct Settings {
        // Lowers the exchange's own silence limit, never below its floor
        // (for stand-ins that beat faster than the exchange).
        std::optional<int> silenceCapSeconds;
        int firstRetrySeconds = 5;
        int maxRetrySeconds = 300;
        // How long one second of the exchange's documented intervals
        // (heartbeat, keep-alive, silence) lasts here: shorter only for
        // stand-ins in tests.
        std::chrono::milliseconds second {1000};
        // The service's proxy routes, which the stream's connection goes by (they outlive it); none: direct.
        Proxies::ProxyRoutes *proxyRoutes = nullptr;
    };

    StreamFeed(const Exchange &exchange, const QString &url, const QList<Pair> &pairs, const Settings &settings,
               TakeQuote take, QNetworkAccessManager *network, QObject *parent = nullptr);
    ~StreamFeed() override;

    void start();
    void stop();

    // Whether figures are coming: connected, subscribed and not silent.
    bool isUp() const { return m_up; }
    QString state() const;
    int reconnects() const { return m_reconnects; } // after a failure
    int reconnectsAsked() const { return m_reconnectsAsked; } // by the exchange
    const QString &lastError() const { return m_lastError; }
    int messagesInTheLastMinute() const;
    const QDateTime &nextAttempt() const { return m_nextAttempt; }

signals:
    // A message gave quotes, and they were handed on.
    void quoted();
    void upChanged(bool up);

private:
    void open();
    // Asks for the token and the address of the next connection, then connects there.
    void askEndpoint();
    void connectSocket();
    void onConnected();
    void subscribe();
    void onMessage(const QByteArray &message);
    void onBinaryMessage(const QByteArray &frame);
    void closeSocket();
    void reconnectNow();
    void drop(const QString &why);
    // The connection ended for `why` (or never came): through a proxy, the
    // proxy is asked as well, and named when it is to blame.
    void lost(const QString &why);
    // Tried again later; `why` is said until then.
    void failed(const QString &why);
    void setUp(bool up);
    std::chrono::milliseconds scaled(std::chrono::milliseconds exchangeTime) const;
    // The exchange's limit lowered to the setting's cap, never below its floor.
    std::chrono::milliseconds capped(std::chrono::milliseconds limit, std::chrono::milliseconds floor) const;

    const Exchange &m_exchange;
    QUrl m_url; // where it connects (for a token's exchange: where the last answer said)
    // What its proxy is chosen by: the stream URL given, or the exchange's
    // own, so that a token's exchange goes the way of the address it was given
    // whatever server the answer names.
    QUrl m_route;
    QString m_given; // the stream URL given, or the exchange's own

public:
    const QUrl &url() const { return m_route; }

private:
    QList<Pair> m_pairs;
    Settings m_settings;
    TakeQuote m_take;
    QNetworkAccessManager *m_network;
    std::chrono::milliseconds m_silenceLimit;
    QWebSocket *m_socket = nullptr;
    QObject *m_asking = nullptr; // the token request under way
    QTimer *m_silence; // no message for too long: dropped
    QTimer *m_keepAlive; // no message for a while: show the exchange we live
    QTimer *m_ping; // the client's ping on a clock, where the exchange wants one
    quint64 m_pingsSent = 0;
    quint64 m_connectionsAsked = 0;
    QTimer *m_retry;
    StreamContext m_context;
    bool m_running = false;
    bool m_up = false;
    bool m_connected = false; // the socket under way reached the exchange
    QString m_tlsTrouble; // why the socket under way did not believe the exchange's certificate
    qint64 m_upSinceMs = 0;
    int m_retrySeconds;
    int m_reconnects = 0;
    int m_reconnectsAsked = 0;
    QString m_lastError;
    QDateTime m_nextAttempt;
    mutable std::deque<qint64> m_messageTimes; // of the last minute, boot clock
};

} // namespace Gateway
