#pragma once
#include "quotesource.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;
class QTimer;

namespace Gateway {

using SteadyTimePoint = std::chrono::steady_clock::time_point;

// Limits the front holds against careless and hostile clients.
struct FrontLimits {
    std::size_t maxHeaderBytes = 8 * 1024; // request line and headers; 431 beyond
    std::chrono::milliseconds headerTime {5000}; // from connecting to a complete request head
    std::chrono::milliseconds idleTime {10000}; // a kept-alive connection between requests
    unsigned maxConnections = 1024; // beyond: the connection idle longest is closed
    unsigned maxEventClients = 64; // of /events; 503 beyond
    std::size_t maxEventBacklog = 256 * 1024; // bytes an event client has not read: beyond, it is closed
    std::chrono::milliseconds eventInterval {250}; // at most this often an event
    std::chrono::milliseconds eventKeepAlive {15000}; // a comment when nothing else is sent
};

// One answer of the front to a GET, whatever made it.
struct Answer {
    unsigned status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // besides Content-Type
};
// A path served besides the source's own (the page, the history): called on
// the front's thread, so whatever it reads must be safe to read from there.
// `argument` gives a query argument by name (empty when absent).
using Route = std::function<Answer(const std::function<QByteArray(const char *name)> &argument)>;

// The quote service's HTTP side, over libmicrohttpd: GET (and HEAD) of
// /bitcoin/bitcurrent (cacheable for a second, with an ETag), /status,
// /events (Server-Sent Events: the source's board whenever it changes, at
// most a few times a second) and the routes added, nothing else. The server runs in a thread
// of its own and sleeps until a connection, a request or one of its
// deadlines wakes it. It serves the source's answers as last published from
// the source's thread. They are written when a client asks after they changed,
// not at every change: a stream changes them several times a second while a
// client reads them every half minute. An answer that the clock has outdated
// since (a market turned stale, as after the machine slept) is likewise
// published afresh before it is served.
class HttpFront : public QObject {
    Q_OBJECT
public:
    explicit HttpFront(QuoteSource *source, QObject *parent = nullptr, FrontLimits limits = {});
    ~HttpFront() override;

    // Returns the port listened on, or 0 when it could not listen. `hostName`
    // is a name the listening address goes by ("localhost") besides itself.
    quint16 listen(const QHostAddress &address, quint16 port, const QString &hostName = QString());

    // Publishes the source's answers now (done by itself when a client asks
    // for answers that have changed).
    void publish();

    // Serves `path` with `route` (before listen()).
    void addRoute(const QByteArray &path, Route route);

    // Raises the soft open-file limit to the hard one; returns the new soft limit.
    static unsigned long raiseOpenFileLimit();

    struct Connection; // what the server thread knows of one connection
    struct EventClient; // one client of /events, on the server thread

private:
    struct Served {
        QuoteSource::Document document;
        QByteArray etag; // of the document's body
        QByteArray lastModified; // when the body last changed, as an HTTP date
        QByteArray status;
        bool statusMovesWithTime = false;
        qint64 publishedMs = 0;
        qint64 statusPublishedMs = 0;
        quint64 generation = 0;
    };
    std::shared_ptr<const Served> served() const;
    // From the server thread: the answers published anew, waiting a moment
    // for the source's thread; the ones at hand if it does not come.
    std::shared_ptr<const Served> republished(const std::shared_ptr<const Served> &old);
    void run();
    int nextWakeMs() const;
    void closeOverdue();
    void evictIdleLongest(const Connection *keep);
    bool hostAllowed(const char *host) const;
    // /events: a new client, the board published anew, what the server thread sends.
    bool startEvents(MHD_Connection *connection);
    void publishEvent();
    void sendEvents();

    struct EventClientGone; // the server's word that an event client is gone
    friend struct EventClientGone;

    struct Callbacks; // the server's callbacks, with its exact signatures
    friend struct Callbacks;

    QuoteSource *m_source;
    FrontLimits m_limits;
    mutable std::mutex m_servedMutex;
    std::condition_variable m_servedChanged;
    std::shared_ptr<const Served> m_served;
    std::atomic<bool> m_republishAsked {false};
    std::atomic<bool> m_sourceChanged {false}; // since the last publish
    std::atomic<bool> m_statusAsked {false};
    std::vector<QByteArray> m_allowedHosts; // lower case, without port
    std::map<QByteArray, Route> m_routes;
    // The board for /events, as last published from the source's thread.
    mutable std::mutex m_eventMutex;
    QByteArray m_event;
    quint64 m_eventGeneration = 0;
    std::atomic<int> m_eventClientCount {0};
    std::atomic<bool> m_eventAsked {false};
    QTimer *m_eventTimer; // the next event, no sooner than the interval allows
    qint64 m_lastEventMs = 0;
    // Touched by the server thread only.
    std::vector<EventClient *> m_eventClients;
    quint64 m_eventsSent = 0; // the generation the clients have
    SteadyTimePoint m_lastKeepAlive;
    quint16 m_port = 0;
    MHD_Daemon *m_daemon = nullptr;
    int m_wake = -1; // an eventfd that ends the server thread's wait
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    // Touched by the server thread only.
    std::vector<Connection *> m_connections;
};

} // namespace Gateway
