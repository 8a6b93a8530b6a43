#pragma once
#include "quotesource.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace Gateway {

// Limits the front holds against careless and hostile clients.
struct FrontLimits {
    std::size_t maxHeaderBytes = 8 * 1024; // request line and headers; 431 beyond
    std::chrono::milliseconds headerTime {5000}; // from connecting to a complete request head
    std::chrono::milliseconds idleTime {10000}; // a kept-alive connection between requests
    unsigned maxConnections = 1024; // beyond: the connection idle longest is closed
};

// The quote service's HTTP side, over libmicrohttpd: GET (and HEAD) of
// /bitcoin/bitcurrent and /status, nothing else. The server runs in a thread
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

    // Raises the soft open-file limit to the hard one; returns the new soft limit.
    static unsigned long raiseOpenFileLimit();

    struct Connection; // what the server thread knows of one connection

private:
    struct Served {
        QuoteSource::Document document;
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
    quint16 m_port = 0;
    MHD_Daemon *m_daemon = nullptr;
    int m_wake = -1; // an eventfd that ends the server thread's wait
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    // Touched by the server thread only.
    std::vector<Connection *> m_connections;
};

} // namespace Gateway
