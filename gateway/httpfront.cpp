#include "httpfront.h"
#include "common/clock.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <limits>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Gateway {

using SteadyClock = std::chrono::steady_clock;

struct HttpFront::EventClient {
    HttpFront *front = nullptr;
    MHD_Connection *connection = nullptr;
    QByteArray pending; // written, not yet taken by the server
    bool suspended = false;
    bool closing = false; // it read too little: closed at the next turn
};

struct HttpFront::Connection {
    int fd = -1;
    SteadyClock::time_point since; // connected, or last answer finished
    bool busy = false; // a request is being answered
    bool answered = false; // at least one request was
    bool closing = false; // shut down, waiting for the server to notice
};

namespace {
constexpr unsigned ConnectionHeadroom = 16; // the server's own bound, above ours, so that ours decides
// How long the server thread waits for the source's thread to publish anew.
constexpr std::chrono::milliseconds RepublishWait {1000};
// The kernel's send buffer of an event client.
constexpr int EventSendBuffer = 64 * 1024;
// How long a published status, whose ages move with the clock, is served as it is.
constexpr qint64 StatusFreshMs = 1000;

// Sends an answer (its body left out for HEAD by the server). Nothing is
// kept unless the answer says how long.
MHD_Result send(MHD_Connection *connection, const Answer &a)
{
    MHD_Response *response = MHD_create_response_from_buffer(
        std::size_t(a.body.size()), const_cast<char *>(a.body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, a.contentType.constData());
    bool cacheControl = false;
    for (const auto &[name, value] : a.headers) {
        MHD_add_response_header(response, name.constData(), value.constData());
        cacheControl = cacheControl || name.compare(MHD_HTTP_HEADER_CACHE_CONTROL, Qt::CaseInsensitive) == 0;
    }
    if (!cacheControl)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    const MHD_Result queued = MHD_queue_response(connection, a.status, response);
    MHD_destroy_response(response);
    return queued;
}

// Answers with a short JSON body.
MHD_Result answer(MHD_Connection *connection, unsigned status, const QByteArray &body, const char *allow = nullptr)
{
    Answer a;
    a.status = status;
    a.body = body;
    if (allow)
        a.headers.append(qMakePair(QByteArray(MHD_HTTP_HEADER_ALLOW), QByteArray(allow)));
    return send(connection, a);
}

// Whether an If-None-Match header names this entity tag (or any, "*").
bool matches(const char *ifNoneMatch, const QByteArray &etag)
{
    if (!ifNoneMatch || etag.isEmpty())
        return false;
    for (QByteArray tag : QByteArray(ifNoneMatch).split(',')) {
        tag = tag.trimmed();
        if (tag.startsWith("W/"))
            tag = tag.mid(2);
        if (tag == "*" || tag == etag)
            return true;
    }
    return false;
}

QByteArray httpDate(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " GMT";
}

// The document for a shared cache: good for a second, and a 304 to a client
// that has it already.
MHD_Result sendDocument(MHD_Connection *connection, const QByteArray &body, const QByteArray &etag,
                        const QByteArray &lastModified)
{
    Answer a;
    a.body = body;
    a.headers = {{MHD_HTTP_HEADER_CACHE_CONTROL, "max-age=1"},
                 {MHD_HTTP_HEADER_ETAG, etag},
                 {MHD_HTTP_HEADER_LAST_MODIFIED, lastModified}};
    if (matches(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH), etag)) {
        a.status = MHD_HTTP_NOT_MODIFIED;
        a.body.clear();
    }
    return send(connection, a);
}

QByteArray errorBody(const QByteArray &text)
{
    return "{\"error\":\"" + text + "\"}";
}

MHD_Result countHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    // "Name: value\r\n"
    *static_cast<std::size_t *>(cls) += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
    return MHD_YES;
}

HttpFront::Connection *connectionState(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<HttpFront::Connection *>(info->socket_context) : nullptr;
}
} // namespace

struct HttpFront::Callbacks {
    static MHD_Result request(void *cls, MHD_Connection *connection, const char *url, const char *method,
                              const char *version, const char *uploadData, std::size_t *uploadDataSize,
                              void **requestContext);
    static void requestDone(void *cls, MHD_Connection *connection, void **requestContext,
                            MHD_RequestTerminationCode reason);
    static void connection(void *cls, MHD_Connection *connection, void **socketContext,
                           MHD_ConnectionNotificationCode event);
};

HttpFront::HttpFront(QuoteSource *source, QObject *parent, FrontLimits limits)
    : QObject(parent), m_source(source), m_limits(limits), m_eventTimer(new QTimer(this))
{
    publish();
    m_eventTimer->setSingleShot(true);
    connect(m_eventTimer, &QTimer::timeout, this, &HttpFront::publishEvent);
    connect(source, &QuoteSource::changed, this, [this] {
        m_sourceChanged = true;
        // Events go out only while someone listens, and no more often than the interval.
        if (m_eventClientCount > 0 && !m_eventTimer->isActive())
            m_eventTimer->start(
                std::max<qint64>(0, m_lastEventMs + m_limits.eventInterval.count() - Clock::sinceBootMs()));
    });
}

void HttpFront::addRoute(const QByteArray &path, Route route)
{
    m_routes.emplace(path, std::move(route));
}

HttpFront::~HttpFront()
{
    m_stop = true;
    m_servedChanged.notify_all();
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    // The server stops only with no connection suspended: the waiting event clients end.
    for (EventClient *client : m_eventClients) {
        client->closing = true;
        if (client->suspended) {
            client->suspended = false;
            MHD_resume_connection(client->connection);
        }
    }
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
    if (m_wake >= 0)
        ::close(m_wake);
    for (Connection *c : m_connections)
        delete c;
}

void HttpFront::publish()
{
    m_sourceChanged = false; // a change from here on is published at the next ask
    auto next = std::make_shared<Served>();
    next->document = m_source->document();
    next->statusMovesWithTime = m_source->statusMovesWithTime();
    next->publishedMs = Clock::sinceBootMs();
    const std::shared_ptr<const Served> previous = served();
    if (previous && previous->document.body == next->document.body) {
        next->etag = previous->etag;
        next->lastModified = previous->lastModified;
    } else if (!next->document.body.isEmpty()) {
        next->etag
            = '"' + QCryptographicHash::hash(next->document.body, QCryptographicHash::Sha1).toHex().left(20) + '"';
        next->lastModified = httpDate(Clock::wallUtc());
    }
    // A status that ages with the clock is written when a client asks for it,
    // not at every tick of a stream.
    if (!next->statusMovesWithTime || !previous || m_statusAsked.exchange(false)) {
        next->status = m_source->statusJson();
        next->statusPublishedMs = next->publishedMs;
    } else {
        next->status = previous->status;
        next->statusPublishedMs = previous->statusPublishedMs;
    }
    {
        std::lock_guard<std::mutex> lock(m_servedMutex);
        next->generation = m_served ? m_served->generation + 1 : 0;
        m_served = std::move(next);
    }
    m_republishAsked = false;
    m_servedChanged.notify_all();
}

std::shared_ptr<const HttpFront::Served> HttpFront::served() const
{
    std::lock_guard<std::mutex> lock(m_servedMutex);
    return m_served;
}

std::shared_ptr<const HttpFront::Served> HttpFront::republished(const std::shared_ptr<const Served> &old)
{
    if (!m_republishAsked.exchange(true))
        QMetaObject::invokeMethod(this, &HttpFront::publish, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(m_servedMutex);
    m_servedChanged.wait_for(lock, RepublishWait, [&] { return m_stop || m_served->generation != old->generation; });
    return m_served;
}

unsigned long HttpFront::raiseOpenFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

quint16 HttpFront::listen(const QHostAddress &address, quint16 port, const QString &hostName)
{
    if (m_daemon)
        return 0;
    sockaddr_storage storage {};
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (ipv6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, &bytes, sizeof bytes);
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
    }
    // Driven from our own thread (no internal one), so that it waits on
    // epoll with a timeout of ours: none at all while no deadline is near.
    // Event clients wait suspended until there is something to send them.
    const unsigned flags = MHD_USE_EPOLL | MHD_USE_TURBO | MHD_ALLOW_SUSPEND_RESUME | (ipv6 ? MHD_USE_IPv6 : 0);
    const unsigned idleSeconds = unsigned(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(m_limits.idleTime).count() + 1));
    m_daemon
        = MHD_start_daemon(flags, port, nullptr, nullptr, &Callbacks::request, this, MHD_OPTION_SOCK_ADDR,
                           reinterpret_cast<sockaddr *>(&storage), MHD_OPTION_CONNECTION_LIMIT,
                           unsigned(m_limits.maxConnections + ConnectionHeadroom), MHD_OPTION_CONNECTION_TIMEOUT,
                           idleSeconds, // a backstop; the front closes idle connections sooner
                           MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::size_t(m_limits.maxHeaderBytes * 2 + 4096),
                           MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connection,
                           this, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::requestDone, this, MHD_OPTION_END);
    if (!m_daemon)
        return 0;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? quint16(info->port) : port;

    m_allowedHosts = {QByteArrayLiteral("localhost")};
    m_allowedHosts.push_back((ipv6 ? "[" + address.toString() + "]" : address.toString()).toLower().toLatin1());
    if (!hostName.isEmpty())
        m_allowedHosts.push_back(hostName.toLower().toLatin1());
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
        return 0;
    }
    m_thread = std::thread([this] { run(); });
    return m_port;
}

void HttpFront::run()
{
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const int events = epoll_create1(EPOLL_CLOEXEC);
    epoll_event watch {};
    watch.events = EPOLLIN;
    watch.data.fd = info->epoll_fd;
    epoll_ctl(events, EPOLL_CTL_ADD, info->epoll_fd, &watch);
    watch.data.fd = m_wake;
    epoll_ctl(events, EPOLL_CTL_ADD, m_wake, &watch);
    while (!m_stop) {
        epoll_event ready[2];
        const int n = epoll_wait(events, ready, 2, nextWakeMs());
        for (int i = 0; i < n; ++i) {
            if (ready[i].data.fd == m_wake) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
            }
        }
        if (m_stop)
            break;
        sendEvents();
        MHD_run(m_daemon);
        closeOverdue();
    }
    ::close(events);
}

// How long the server thread may sleep: until the server's own next timeout
// or the nearest head or idle deadline of a connection; forever when there
// is none (-1).
int HttpFront::nextWakeMs() const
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
        if (c->busy || c->closing)
            continue;
        until(c->since + (c->answered ? m_limits.idleTime : m_limits.headerTime));
    }
    if (!m_eventClients.empty())
        until(m_lastKeepAlive + m_limits.eventKeepAlive);
    return int(std::min<long long>(wait, std::numeric_limits<int>::max()));
}

void HttpFront::closeOverdue()
{
    const SteadyClock::time_point now = SteadyClock::now();
    for (Connection *c : m_connections) {
        if (c->busy || c->closing)
            continue;
        // Before the first request its head must come soon; between requests it may idle a while.
        const auto allowed = c->answered ? m_limits.idleTime : m_limits.headerTime;
        if (now - c->since > allowed) {
            c->closing = true;
            shutdown(c->fd, SHUT_RDWR); // the server sees the end and closes it
        }
    }
}

void HttpFront::evictIdleLongest(const Connection *keep)
{
    Connection *oldest = nullptr;
    for (Connection *c : m_connections)
        if (c != keep && !c->busy && !c->closing && (!oldest || c->since < oldest->since))
            oldest = c;
    if (!oldest)
        return;
    oldest->closing = true;
    shutdown(oldest->fd, SHUT_RDWR);
}

void HttpFront::Callbacks::connection(void *cls, MHD_Connection *connection, void **socketContext,
                                      MHD_ConnectionNotificationCode event)
{
    auto *self = static_cast<HttpFront *>(cls);
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *c = new Connection;
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        c->fd = info ? info->connect_fd : -1;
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

void HttpFront::Callbacks::requestDone(void *, MHD_Connection *connection, void **, MHD_RequestTerminationCode)
{
    if (Connection *c = connectionState(connection)) {
        c->busy = false;
        c->answered = true;
        c->since = SteadyClock::now();
    }
}

bool HttpFront::hostAllowed(const char *host) const
{
    if (!host)
        return false;
    QByteArray name = QByteArray(host).trimmed().toLower();
    // Without its port, which must be ours when given.
    const int colon = name.lastIndexOf(':');
    if (colon >= 0 && !name.mid(colon).contains(']')) {
        bool ok = false;
        const uint port = name.mid(colon + 1).toUInt(&ok);
        if (!ok || port != m_port)
            return false;
        name.truncate(colon);
    }
    return std::find(m_allowedHosts.begin(), m_allowedHosts.end(), name) != m_allowedHosts.end();
}

MHD_Result HttpFront::Callbacks::request(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                         const char *version, const char *, std::size_t *uploadDataSize,
                                         void **requestContext)
{
    auto *self = static_cast<HttpFront *>(cls);
    static int headSeen;
    if (*requestContext) {
        if (*uploadDataSize) {
            *uploadDataSize = 0; // a body, already refused: dropped
            return MHD_YES;
        }
        // The request is complete: answered now, the connection can stay open.
        std::shared_ptr<const Served> served = self->served();
        if (std::strcmp(url, "/bitcoin/bitcurrent") == 0) {
            const std::optional<qint64> until = served->document.validUntilMs;
            if (self->m_sourceChanged || (until && Clock::sinceBootMs() >= *until))
                served = self->republished(served);
            // Better no answer than an empty or stale one: the program then reports a network failure.
            if (served->document.body.isEmpty())
                return answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, errorBody(served->document.unavailable));
            return sendDocument(connection, served->document.body, served->etag, served->lastModified);
        }
        if (std::strcmp(url, "/events") == 0) {
            if (std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0)
                return send(connection, Answer {200, "text/event-stream", {}, {}});
            if (self->m_eventClientCount >= int(self->m_limits.maxEventClients))
                return answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, errorBody("too many event clients"));
            return self->startEvents(connection) ? MHD_YES : MHD_NO;
        }
        if (const auto route = self->m_routes.find(QByteArray(url)); route != self->m_routes.end()) {
            const Answer a = route->second([connection](const char *name) {
                return QByteArray(MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name));
            });
            return send(connection, a);
        }
        if (std::strcmp(url, "/status") == 0) {
            // Its ages move with the clock.
            if (served->statusMovesWithTime && Clock::sinceBootMs() - served->statusPublishedMs > StatusFreshMs) {
                self->m_statusAsked = true;
                served = self->republished(served);
            } else if (!served->statusMovesWithTime && self->m_sourceChanged) {
                served = self->republished(served);
            }
            return answer(connection, MHD_HTTP_OK, served->status);
        }
        return answer(connection, MHD_HTTP_NOT_FOUND, errorBody("not found"));
    }
    // The head has arrived: refuse at once what is not served (the connection then closes).
    *requestContext = &headSeen;
    if (Connection *c = connectionState(connection))
        c->busy = true;

    std::size_t head = std::strlen(method) + std::strlen(url) + std::strlen(version) + 4;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &countHeader, &head);
    if (head > self->m_limits.maxHeaderBytes)
        return answer(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, errorBody("request head too large"));
    // Only names of this machine: a web page whose name was made to point here is refused.
    if (!self->hostAllowed(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST)))
        return answer(connection, MHD_HTTP_MISDIRECTED_REQUEST, errorBody("unknown host"));
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    const bool headOnly = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!get && !headOnly)
        return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, errorBody("method not allowed"), "GET, HEAD");
    const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const char *encoding = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    if (encoding || (length && std::strcmp(length, "0") != 0))
        return answer(connection, MHD_HTTP_CONTENT_TOO_LARGE, errorBody("no body is taken"));
    return MHD_YES;
}

// --- /events

namespace {
// The server asks an event client for bytes: what it has, or a pause
// (suspended until there is more), or the end of a client that read too little.
ssize_t readEvents(void *cls, uint64_t, char *buffer, std::size_t max)
{
    auto *client = static_cast<HttpFront::EventClient *>(cls);
    if (client->closing)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    if (client->pending.isEmpty()) {
        MHD_suspend_connection(client->connection);
        client->suspended = true;
        return 0;
    }
    const std::size_t n = std::min<std::size_t>(max, std::size_t(client->pending.size()));
    std::memcpy(buffer, client->pending.constData(), n);
    client->pending.remove(0, qsizetype(n));
    return ssize_t(n);
}
} // namespace

struct HttpFront::EventClientGone {
    static void free(void *cls)
    {
        auto *client = static_cast<EventClient *>(cls);
        HttpFront *front = client->front;
        front->m_eventClients.erase(std::remove(front->m_eventClients.begin(), front->m_eventClients.end(), client),
                                    front->m_eventClients.end());
        front->m_eventClientCount = int(front->m_eventClients.size());
        delete client;
    }
};

bool HttpFront::startEvents(MHD_Connection *connection)
{
    auto *client = new EventClient;
    client->front = this;
    client->connection = connection;
    MHD_Response *response
        = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &readEvents, client, &EventClientGone::free);
    if (!response) {
        delete client;
        return false;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Accel-Buffering", "no"); // a proxy passes events on at once
    // The stream lives on its keep-alive comments, not on the server's idle timeout.
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
    // A fixed send buffer (the kernel would grow it to megabytes for a client
    // that reads nothing), so that what such a client leaves unread shows in
    // its backlog.
    if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        const int bytes = EventSendBuffer;
        setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        if (!m_event.isEmpty())
            client->pending = "data: " + m_event + "\n\n"; // where things stand, at once
    }
    m_eventClients.push_back(client);
    m_eventClientCount = int(m_eventClients.size());
    if (m_eventClients.size() == 1)
        m_lastKeepAlive = SteadyClock::now();
    // The board may be old (nobody listened): the source's thread writes it anew.
    if (!m_eventAsked.exchange(true))
        QMetaObject::invokeMethod(this, &HttpFront::publishEvent, Qt::QueuedConnection);
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

void HttpFront::publishEvent()
{
    m_eventAsked = false;
    m_lastEventMs = Clock::sinceBootMs();
    const QByteArray board = m_source->boardJson();
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        if (board == m_event)
            return;
        m_event = board;
        ++m_eventGeneration;
    }
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
}

// On the server thread: the newest board to every client, a comment to keep
// a quiet stream open, and the clients with something to send woken.
void HttpFront::sendEvents()
{
    if (m_eventClients.empty())
        return;
    QByteArray message;
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        if (m_eventGeneration != m_eventsSent) {
            m_eventsSent = m_eventGeneration;
            message = "data: " + m_event + "\n\n";
        }
    }
    const SteadyClock::time_point now = SteadyClock::now();
    if (message.isEmpty() && now - m_lastKeepAlive >= m_limits.eventKeepAlive)
        message = ":\n\n";
    if (message.isEmpty())
        return;
    m_lastKeepAlive = now;
    for (EventClient *client : m_eventClients) {
        if (client->closing)
            continue;
        client->pending += message;
        if (std::size_t(client->pending.size()) > m_limits.maxEventBacklog) {
            // It reads too little: closed, and what it left unread dropped. The
            // server notices when it next looks at the connection.
            client->closing = true;
            client->pending.clear();
            const MHD_ConnectionInfo *info
                = MHD_get_connection_info(client->connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info)
                shutdown(info->connect_fd, SHUT_RDWR);
        }
        if (client->suspended) {
            client->suspended = false;
            MHD_resume_connection(client->connection);
        }
    }
}

} // namespace Gateway
