#include "gateway/front/eventfanout.h"
#include "gateway/front/socketplatform.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <microhttpd.h>

namespace Gateway {

using SteadyClock = std::chrono::steady_clock;

namespace {
// The kernel's send buffer of an event client.
constexpr int EventSendBuffer = 64 * 1024;
} // namespace

struct EventFanout::Client {
    EventFanout *fanout = nullptr;
    MHD_Connection *connection = nullptr;
    QByteArray pending; // written, not yet taken by the server
    bool suspended = false;
    bool closing = false; // it read too little: closed at the next turn
    // Since when it has had an event not taken when the next came; none while it keeps up.
    std::optional<SteadyClock::time_point> behindSince;
    std::uint32_t widestWindow = 0; // the widest receive window its side has offered
};

namespace {
MHD_socket socketOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : MHD_INVALID_SOCKET;
}

using SocketPlatform::peerWindow;

// What a client was sent and has not read, as far as can be told: what waits
// here and in the socket, and what its own side holds unread, by how far its
// receive window is below the widest it offered (a client that reads opens
// it again at once; one that never reads closes it event by event, long
// before its buffers are full).
std::size_t unread(EventFanout::Client &client)
{
    std::size_t bytes = std::size_t(client.pending.size());
    const MHD_socket fd = socketOf(client.connection);
    bytes += SocketPlatform::unsentBytes(fd);
    if (const std::optional<std::uint32_t> window = peerWindow(fd)) {
        client.widestWindow = std::max(client.widestWindow, *window);
        bytes += client.widestWindow - *window;
    }
    return bytes;
}

// The server asks an event client for bytes: what it has, or a pause
// (suspended until there is more), or the end of a client that read too little.
ssize_t readEvents(void *cls, uint64_t, char *buffer, std::size_t max)
{
    auto *client = static_cast<EventFanout::Client *>(cls);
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
    if (client->pending.isEmpty())
        client->behindSince.reset(); // caught up
    return ssize_t(n);
}
} // namespace

EventFanout::EventFanout(const FrontLimits &limits, Source latest) : m_limits(limits), m_latest(std::move(latest)) { }

void EventFanout::clientGone(void *cls)
{
    auto *client = static_cast<Client *>(cls);
    EventFanout *fanout = client->fanout;
    fanout->m_clients.erase(std::remove(fanout->m_clients.begin(), fanout->m_clients.end(), client),
                            fanout->m_clients.end());
    fanout->m_clientCount = int(fanout->m_clients.size());
    delete client;
}

void EventFanout::close(Client *client)
{
    // What it left unread dropped. The server notices when it next looks at the connection.
    client->closing = true;
    client->pending.clear();
    client->behindSince.reset();
    SocketPlatform::shutdownBoth(socketOf(client->connection));
    if (client->suspended) {
        client->suspended = false;
        MHD_resume_connection(client->connection);
    }
}

int EventFanout::openCount() const
{
    return int(std::count_if(m_clients.begin(), m_clients.end(), [](const Client *c) { return !c->closing; }));
}

bool EventFanout::closeMostBehind()
{
    Client *most = nullptr;
    std::size_t mostUnread = 0;
    for (Client *c : m_clients) {
        if (c->closing)
            continue;
        const std::size_t bytes = unread(*c);
        if (bytes > mostUnread) {
            most = c;
            mostUnread = bytes;
        }
    }
    if (!most)
        return false;
    close(most);
    return true;
}

std::optional<SteadyClock::time_point> EventFanout::nextStall() const
{
    std::optional<SteadyClock::time_point> next;
    for (const Client *c : m_clients)
        if (!c->closing && c->behindSince && (!next || *c->behindSince + m_limits.eventStall < *next))
            next = *c->behindSince + m_limits.eventStall;
    return next;
}

bool EventFanout::start(MHD_Connection *connection)
{
    auto *client = new Client;
    client->fanout = this;
    client->connection = connection;
    MHD_Response *response
        = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &readEvents, client, &EventFanout::clientGone);
    if (!response) {
        delete client;
        return false;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Accel-Buffering", "no"); // a proxy passes events on at once
    // The stream lives on its keep-alive comments, not on the server's idle timeout.
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
    // Its window before it is sent anything: as wide as it goes while it reads.
    client->widestWindow = peerWindow(socketOf(connection)).value_or(0);
    // A fixed send buffer (the kernel would grow it to megabytes for a client
    // that reads nothing), so that what such a client leaves unread shows in
    // its backlog.
    if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        SocketPlatform::setSendBuffer(info->connect_fd, EventSendBuffer);
    }
    // Where things stand, at once (the source's thread is asked for a newer board meanwhile).
    const Latest latest = m_latest();
    if (!latest.board.isEmpty())
        client->pending = "data: " + latest.board + "\n\n";
    if (latest.alertsGeneration > 0 && !latest.alerts.isEmpty()) // rules were read: how they stand
        client->pending += "event: alert\ndata: " + latest.alerts + "\n\n";
    if (m_clients.empty()) {
        m_sent = latest.boardGeneration;
        m_alertsSent = latest.alertsGeneration;
        m_lastKeepAlive = SteadyClock::now();
    }
    m_clients.push_back(client);
    m_clientCount = int(m_clients.size());
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

std::optional<SteadyClock::time_point> EventFanout::nextKeepAlive() const
{
    if (m_clients.empty())
        return std::nullopt;
    return m_lastKeepAlive + m_limits.eventKeepAlive;
}

void EventFanout::send()
{
    if (m_clients.empty())
        return;
    QByteArray message;
    const Latest latest = m_latest();
    if (latest.boardGeneration != m_sent) {
        m_sent = latest.boardGeneration;
        message = "data: " + latest.board + "\n\n";
    }
    if (latest.alertsGeneration != m_alertsSent) {
        m_alertsSent = latest.alertsGeneration;
        if (!latest.alerts.isEmpty())
            message += "event: alert\ndata: " + latest.alerts + "\n\n";
    }
    const SteadyClock::time_point now = SteadyClock::now();
    if (message.isEmpty() && now - m_lastKeepAlive >= m_limits.eventKeepAlive)
        message = ":\n\n";
    if (!message.isEmpty())
        m_lastKeepAlive = now;
    for (Client *client : m_clients) {
        if (client->closing)
            continue;
        if (!message.isEmpty()) {
            if (!client->pending.isEmpty() && !client->behindSince)
                client->behindSince = now; // the last one is still here: it is behind
            client->pending += message;
        }
        // It reads too little, or nothing for too long.
        if (std::size_t(client->pending.size()) > m_limits.maxEventBacklog
            || (client->behindSince && now - *client->behindSince >= m_limits.eventStall)) {
            close(client);
            continue;
        }
        if (client->suspended && !client->pending.isEmpty()) {
            client->suspended = false;
            MHD_resume_connection(client->connection);
        }
    }
}

void EventFanout::closeAll()
{
    for (Client *client : m_clients) {
        client->closing = true;
        if (client->suspended) {
            client->suspended = false;
            MHD_resume_connection(client->connection);
        }
    }
}

} // namespace Gateway
