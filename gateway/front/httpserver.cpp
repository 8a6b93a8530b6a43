#include "gateway/front/httpserver.h"
#include "gateway/front/mhdmessages.h"
#include "gateway/front/socketplatform.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <microhttpd.h>

namespace Gateway {

using SteadyClock = std::chrono::steady_clock;

struct HttpServer::Connection {
    MHD_socket fd = MHD_INVALID_SOCKET;
    SteadyClock::time_point since; // connected, or last answer finished
    bool busy = false; // a request is being answered
    std::optional<SteadyClock::time_point> bodyUntil; // while its body comes: when it must be in
    bool answered = false; // at least one request was
    bool closing = false; // shut down, waiting for the server to notice
};

struct HttpServer::Pending {
    MHD_Connection *connection = nullptr;
    bool refused = false; // answered at its head: a body that comes is dropped
    QByteArray body;
    bool waited = false; // it waited for a publish once: it is answered with what there is
    quint64 wakesAtWait = 0;
    SteadyClock::time_point deadline;
    std::shared_ptr<LaterAnswer> later; // answered from another thread
};

namespace {
constexpr unsigned ConnectionHeadroom = 16; // the daemon's own bound, above ours, so that ours decides

HttpServer::Connection *connectionState(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<HttpServer::Connection *>(info->socket_context) : nullptr;
}

} // namespace

struct HttpServer::Callbacks {
    static MHD_Result request(void *cls, MHD_Connection *connection, const char *url, const char *method,
                              const char *version, const char *uploadData, std::size_t *uploadDataSize,
                              void **requestContext);
    static void requestDone(void *cls, MHD_Connection *connection, void **requestContext,
                            MHD_RequestTerminationCode reason);
    static void connection(void *cls, MHD_Connection *connection, void **socketContext,
                           MHD_ConnectionNotificationCode event);
};

HttpServer::HttpServer(const FrontLimits &limits, Handler handler, HeadGuard guard, EventFanout &events)
    : m_limits(limits), m_handler(std::move(handler)), m_guard(std::move(guard)), m_events(events), m_gate(limits)
{
}

HttpServer::~HttpServer()
{
    m_stop = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    // The daemon stops only with no connection suspended.
    resumeWaiting(true);
    m_events.closeAll();
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
    m_wait.reset();
    for (Connection *c : m_connections)
        delete c;
}

void HttpServer::wake()
{
    ++m_wakes;
    if (m_wait)
        m_wait->wake();
}

quint16 HttpServer::listen(const QHostAddress &address, quint16 port, const QString &hostName)
{
    if (m_daemon)
        return 0;
    sockaddr_storage storage {};
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    SocketPlatform::fillAddress(address, port, storage);
    // Driven from our own thread (no internal one), so that it waits with a
    // timeout of ours: none at all while no deadline is near.
    // Event clients and requests waiting for a publish wait suspended.
    const unsigned flags = SocketPlatform::daemonFlags() | MHD_USE_TURBO | MHD_ALLOW_SUSPEND_RESUME | (ipv6 ? MHD_USE_IPv6 : 0);
    const unsigned idleSeconds = unsigned(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(m_limits.idleTime).count() + 1));
    m_daemon
        = MHD_start_daemon(flags, port, nullptr, nullptr, &Callbacks::request, this, MHD_OPTION_SOCK_ADDR,
                           reinterpret_cast<sockaddr *>(&storage), MHD_OPTION_CONNECTION_LIMIT,
                           unsigned(m_limits.maxConnections + ConnectionHeadroom), MHD_OPTION_CONNECTION_TIMEOUT,
                           idleSeconds, // a backstop; the server closes idle connections sooner
                           MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::size_t(m_limits.maxHeaderBytes * 2 + 4096),
                           MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connection,
                           this, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::requestDone, this, MHD_OPTION_END);
    if (!m_daemon)
        return 0;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? quint16(info->port) : port;

    m_gate.listenAs(address, hostName, m_port);
    auto wait = std::make_unique<SocketPlatform::ServerWait>();
    if (!wait->open(m_daemon)) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
        return 0;
    }
    m_wait = std::move(wait);
    m_thread = std::thread([this] { run(); });
    return m_port;
}

void HttpServer::run()
{
    while (!m_stop) {
        m_wait->wait(nextWakeMs());
        if (m_stop)
            break;
        resumeWaiting(false);
        m_events.send();
        MHD_run(m_daemon);
        closeOverdue();
    }
}

// How long the server thread may sleep: until the daemon's own next timeout,
// the nearest head or idle deadline of a connection, the end of a request's
// wait for a publish, the next keep-alive of the events or an event client's
// stall bound; forever when there
// is none (-1).
int HttpServer::nextWakeMs() const
{
    long long wait = -1;
    MHD_UNSIGNED_LONG_LONG serverMs = 0;
    if (MHD_get_timeout(m_daemon, &serverMs) == MHD_YES)
        wait = (long long)std::min<MHD_UNSIGNED_LONG_LONG>(serverMs, std::numeric_limits<int>::max());
    const SteadyClock::time_point now = SteadyClock::now();
    auto until = [&](SteadyClock::time_point at) {
        const long long ms = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(at - now).count() + 1);
        if (wait < 0 || ms < wait)
            wait = ms;
    };
    for (const Connection *c : m_connections) {
        if (c->closing)
            continue;
        if (c->bodyUntil)
            until(*c->bodyUntil);
        else if (!c->busy)
            until(c->since + (c->answered ? m_limits.idleTime : m_limits.headerTime));
    }
    for (const Pending *p : m_waiting)
        until(p->deadline);
    if (const auto keepAlive = m_events.nextKeepAlive())
        until(*keepAlive);
    if (const auto stall = m_events.nextStall())
        until(*stall);
    return int(std::min<long long>(wait, std::numeric_limits<int>::max()));
}

void HttpServer::resumeWaiting(bool all)
{
    const SteadyClock::time_point now = SteadyClock::now();
    const quint64 wakes = m_wakes;
    auto over = [&](Pending *p) {
        const bool given = p->later && p->later->taken();
        if (!all && !given && (p->later || p->wakesAtWait == wakes) && now < p->deadline)
            return false;
        MHD_resume_connection(p->connection);
        return true;
    };
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), over), m_waiting.end());
}

void HttpServer::closeOverdue()
{
    const SteadyClock::time_point now = SteadyClock::now();
    for (Connection *c : m_connections) {
        if (c->closing || (c->busy && !c->bodyUntil))
            continue;
        // Before the first request its head must come soon; between requests it may idle a while; a
        // body must be in soon after its head, however it trickles (a byte now and then resets no clock).
        const bool overdue = c->bodyUntil ? now > *c->bodyUntil
                                          : now - c->since > (c->answered ? m_limits.idleTime : m_limits.headerTime);
        if (overdue) {
            c->closing = true;
            SocketPlatform::shutdownBoth(c->fd); // the daemon sees the end and closes it
        }
    }
}

void HttpServer::evictIdleLongest(const Connection *keep)
{
    Connection *oldest = nullptr;
    for (Connection *c : m_connections)
        if (c != keep && !c->busy && !c->closing && (!oldest || c->since < oldest->since))
            oldest = c;
    if (!oldest)
        return;
    oldest->closing = true;
    SocketPlatform::shutdownBoth(oldest->fd);
}

void HttpServer::Callbacks::connection(void *cls, MHD_Connection *connection, void **socketContext,
                                       MHD_ConnectionNotificationCode event)
{
    auto *self = static_cast<HttpServer *>(cls);
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *c = new Connection;
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        c->fd = info ? info->connect_fd : MHD_INVALID_SOCKET;
        c->since = SteadyClock::now();
        *socketContext = c;
        self->m_connections.push_back(c);
        const auto open = std::count_if(self->m_connections.begin(), self->m_connections.end(),
                                        [](const Connection *x) { return !x->closing; });
        if (std::size_t(open) > self->m_limits.maxConnections)
            self->evictIdleLongest(c); // a client that asks properly is always served
        return;
    }
    auto *c = static_cast<Connection *>(*socketContext);
    self->m_connections.erase(std::remove(self->m_connections.begin(), self->m_connections.end(), c),
                              self->m_connections.end());
    delete c;
    *socketContext = nullptr;
}

void HttpServer::Callbacks::requestDone(void *cls, MHD_Connection *connection, void **requestContext,
                                        MHD_RequestTerminationCode)
{
    auto *self = static_cast<HttpServer *>(cls);
    if (auto *p = static_cast<Pending *>(*requestContext)) {
        self->m_waiting.erase(std::remove(self->m_waiting.begin(), self->m_waiting.end(), p), self->m_waiting.end());
        if (p->later)
            p->later->forget();
        delete p;
        *requestContext = nullptr;
    }
    if (Connection *c = connectionState(connection)) {
        c->busy = false;
        c->bodyUntil.reset();
        c->answered = true;
        c->since = SteadyClock::now();
    }
}

MHD_Result HttpServer::Callbacks::request(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                          const char *version, const char *uploadData, std::size_t *uploadDataSize,
                                          void **requestContext)
{
    auto *self = static_cast<HttpServer *>(cls);
    if (auto *pending = static_cast<Pending *>(*requestContext)) {
        if (*uploadDataSize) {
            // A PUT's body, within the length its head gave (and bounded); any other was refused and is dropped.
            if (!pending->refused && pending->body.size() + *uploadDataSize <= self->m_limits.maxBodyBytes)
                pending->body.append(uploadData, qsizetype(*uploadDataSize));
            else
                pending->refused = true;
            *uploadDataSize = 0;
            return MHD_YES;
        }
        if (Connection *c = connectionState(connection))
            c->bodyUntil.reset();
        if (pending->refused)
            return send(connection, errorAnswer(MHD_HTTP_CONTENT_TOO_LARGE, "body too large"));
        if (pending->later) { // taken up again: given, or waited as long as it may
            const std::optional<Answer> given = pending->later->taken();
            return send(connection, given ? *given : errorAnswer(MHD_HTTP_SERVICE_UNAVAILABLE, "no answer in time"));
        }
        // The request is complete: answered now, the connection can stay open. A
        // publish from here on (even before the handler has asked for one) ends a wait.
        const quint64 wakes = self->m_wakes;
        const bool ownOrigin = self->m_gate.originAllowed(
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN));
        const Reply reply
            = self->m_handler(requestOf(connection, method, url, pending->body, ownOrigin), pending->waited);
        switch (reply.kind) {
        case Reply::Kind::Answer: return send(connection, reply.answer);
        case Reply::Kind::Events: return self->m_events.start(connection) ? MHD_YES : MHD_NO;
        case Reply::Kind::Later:
            if (self->m_stop)
                return send(connection, errorAnswer(MHD_HTTP_SERVICE_UNAVAILABLE, "shutting down"));
            // Suspended: the thread serves others until the answer is given or the deadline.
            pending->later = reply.later;
            pending->connection = connection;
            pending->deadline = SteadyClock::now() + self->m_limits.laterWait;
            self->m_waiting.push_back(pending);
            MHD_suspend_connection(connection);
            pending->later->whenGiven([self] { self->wake(); });
            return MHD_YES;
        case Reply::Kind::AfterPublishing:
            if (pending->waited || self->m_stop)
                return send(connection, errorAnswer(MHD_HTTP_SERVICE_UNAVAILABLE, "not published"));
            // Suspended: the thread serves others until a publish or the deadline.
            pending->waited = true;
            pending->connection = connection;
            pending->wakesAtWait = wakes;
            pending->deadline = SteadyClock::now() + self->m_limits.publishWait;
            self->m_waiting.push_back(pending);
            MHD_suspend_connection(connection);
            return MHD_YES;
        }
        return MHD_NO;
    }
    // The head has arrived: refuse at once what is not served (the connection then closes).
    auto *pending = new Pending;
    *requestContext = pending;
    Connection *c = connectionState(connection);
    if (c)
        c->busy = true;
    std::size_t headBytes = std::strlen(method) + std::strlen(url) + std::strlen(version) + 4;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &countHeader, &headBytes);
    const bool ownOrigin
        = self->m_gate.originAllowed(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN));
    const Request head = requestOf(connection, method, url, {}, ownOrigin);
    const RequestGate::Verdict verdict = self->m_gate.check(method, headBytes, head.header);
    switch (verdict.kind) {
    case RequestGate::Verdict::Kind::Take: {
        if (!head.bringsBody())
            return MHD_YES;
        // Who may send it is known from its head: a body of one who may not is never read.
        if (const std::optional<Answer> refused = self->m_guard ? self->m_guard(head) : std::nullopt) {
            pending->refused = true;
            return send(connection, *refused);
        }
        if (c)
            c->bodyUntil = SteadyClock::now() + self->m_limits.bodyTime;
        return MHD_YES;
    }
    case RequestGate::Verdict::Kind::Refuse: pending->refused = true; return send(connection, verdict.refusal);
    case RequestGate::Verdict::Kind::Routes: {
        pending->refused = true;
        const Reply reply = self->m_handler(head, false);
        return send(connection,
                    reply.kind == Reply::Kind::Answer ? reply.answer : errorAnswer(405, "method not allowed"));
    }
    }
    return MHD_NO;
}

} // namespace Gateway
