#pragma once
#include "gateway/front/answer.h"
#include "gateway/front/eventfanout.h"
#include "gateway/front/frontlimits.h"
#include "gateway/front/requestgate.h"

#include <QHostAddress>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace Gateway {
namespace SocketPlatform {
class ServerWait;
}

// The daemon (libmicrohttpd) and its thread, which sleeps until a
// connection, a request, a wake() or one of its deadlines wakes it. It holds
// the limits of time and number: heads and bodies complete in time, idle
// connections closed, the connection idle longest given up for a new one;
// what a head must be is the RequestGate's and its route's guard's. A complete request goes to the handler;
// one that is to wait for a publish waits suspended (the thread serves the
// others meanwhile) until wake() or its deadline.
class HttpServer {
public:
    using Handler = std::function<Reply(const Request &request, bool waited)>;

    // `guard` judges the head of a request with a body before the body is read.
    HttpServer(const FrontLimits &limits, Handler handler, HeadGuard guard, EventFanout &events);
    ~HttpServer();

    // Returns the port listened on, or 0 when it could not listen. `hostName`
    // is a name the listening address goes by ("localhost") besides itself.
    quint16 listen(const QHostAddress &address, quint16 port, const QString &hostName);
    // Any thread: the answers were published anew (or there are events to send).
    void wake();

    struct Connection; // what the server thread knows of one connection
    struct Pending; // one request, from its head to its answer

private:
    void run();
    int nextWakeMs() const;
    void closeOverdue();
    void resumeWaiting(bool all);
    void evictIdleLongest(const Connection *keep);

    struct Callbacks; // the daemon's callbacks, with its exact signatures
    friend struct Callbacks;

    const FrontLimits &m_limits;
    Handler m_handler;
    HeadGuard m_guard;
    EventFanout &m_events;
    RequestGate m_gate;
    quint16 m_port = 0;
    MHD_Daemon *m_daemon = nullptr;
    std::unique_ptr<SocketPlatform::ServerWait> m_wait; // the server thread's wait, and what ends it
    std::atomic<quint64> m_wakes {0}; // how often wake() was called
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    // Touched by the server thread only.
    std::vector<Connection *> m_connections;
    std::vector<Pending *> m_waiting; // suspended until a publish
};

} // namespace Gateway
