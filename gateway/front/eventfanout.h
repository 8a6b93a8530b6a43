#pragma once
#include "gateway/front/frontlimits.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

struct MHD_Connection;

namespace Gateway {

// The clients of /events (Server-Sent Events), on the server's thread: each
// is sent the newest board when it changes and a comment when nothing else
// went out for a while; a client that reads too little is closed: when what
// it left unread is over the bound, or when it has been behind (it had not
// taken one event when the next came) past the stall bound. When all places
// are taken, the client that has left the most unread gives its place to a
// newcomer. It waits suspended while there is nothing to send it.
class EventFanout {
public:
    // What the clients are sent, as last published: the board (unnamed
    // events) and the alerts (`alert` events), each with its generation.
    struct Latest {
        QByteArray board;
        quint64 boardGeneration = 0;
        QByteArray alerts;
        quint64 alertsGeneration = 0;
    };
    using Source = std::function<Latest()>;
    EventFanout(const FrontLimits &limits, Source latest);

    // Any thread: how many listen.
    int clientCount() const { return m_clientCount; }
    // On the server thread: the clients not being closed.
    int openCount() const;
    // Closes the client that has left the most unread, to make room; false
    // when every client has read all it was sent.
    bool closeMostBehind();
    // Turns a request into an event stream; false when it could not.
    bool start(MHD_Connection *connection);
    // Sends what there is to send, and resumes the clients that have it.
    void send();
    // When the next keep-alive comment is due, if anyone listens.
    std::optional<std::chrono::steady_clock::time_point> nextKeepAlive() const;
    // When the client behind longest reaches the stall bound, if one is behind.
    std::optional<std::chrono::steady_clock::time_point> nextStall() const;
    // At the end: every client closed, none left suspended.
    void closeAll();

    struct Client; // one client, on the server thread

private:
    static void clientGone(void *client);
    static void close(Client *client);

    const FrontLimits &m_limits;
    Source m_latest;
    std::vector<Client *> m_clients;
    std::atomic<int> m_clientCount {0};
    quint64 m_sent = 0; // the board's generation the clients have
    quint64 m_alertsSent = 0; // and the alerts'.
    std::chrono::steady_clock::time_point m_lastKeepAlive;
};

} // namespace Gateway
