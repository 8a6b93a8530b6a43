#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QTimer;
class QuoteSource;
struct MHD_Daemon;
struct MHD_Connection;

// Limits the front holds against careless and hostile clients.
struct FrontLimits {
    std::size_t maxHeaderBytes = 8 * 1024; // request line and headers; 431 beyond
    std::chrono::milliseconds headerTime {5000}; // from connecting to a complete request head
    std::chrono::milliseconds idleTime {10000}; // a kept-alive connection between requests
    unsigned maxConnections = 1024; // beyond: the connection idle longest is closed
};

// The gateway's HTTP side, over libmicrohttpd: GET (and HEAD) of
// /bitcoin/bitcurrent and /status, nothing else. The server runs in a thread
// of its own; it serves the source's answers as last published from the
// source's thread, a few times a second and whenever they change.
class HttpFront : public QObject {
    Q_OBJECT
public:
    explicit HttpFront(QuoteSource *source, QObject *parent = nullptr, FrontLimits limits = {});
    ~HttpFront() override;

    // Returns the port listened on, or 0 when it could not listen. `hostName`
    // is a name the listening address goes by ("localhost") besides itself.
    quint16 listen(const QHostAddress &address, quint16 port, const QString &hostName = QString());

    // Publishes the source's answers now (done by itself a few times a second).
    void publish();

    // Raises the soft open-file limit to the hard one; returns the new soft limit.
    static unsigned long raiseOpenFileLimit();

    struct Connection; // what the server thread knows of one connection

private:
    struct Served {
        std::optional<QByteArray> document;
        QByteArray status;
    };
    std::shared_ptr<const Served> served() const;
    void run();
    void closeOverdue();
    void evictIdleLongest(const Connection *keep);
    bool hostAllowed(const char *host) const;

    struct Callbacks; // the server's callbacks, with its exact signatures
    friend struct Callbacks;

    QuoteSource *m_source;
    FrontLimits m_limits;
    QTimer *m_publishTimer;
    mutable std::mutex m_servedMutex;
    std::shared_ptr<const Served> m_served;
    std::vector<QByteArray> m_allowedHosts; // lower case, without port
    quint16 m_port = 0;
    MHD_Daemon *m_daemon = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    // Touched by the server thread only.
    std::vector<Connection *> m_connections;
};
