#pragma once
#include <chrono>
#include <cstddef>

namespace Gateway {

// Limits the front holds against careless and hostile clients.
struct FrontLimits {
    std::size_t maxHeaderBytes = 8 * 1024; // request line and headers; 431 beyond
    std::size_t maxBodyBytes = 64 * 1024; // a PUT's (the rules: a few hundred bytes a rule); 413 beyond
    std::chrono::milliseconds headerTime {5000}; // from connecting to a complete request head
    std::chrono::milliseconds bodyTime {5000}; // from a complete head to the whole body (64 KiB: a slow link's second)
    std::chrono::milliseconds idleTime {10000}; // a kept-alive connection between requests
    unsigned maxConnections = 1024; // beyond: the connection idle longest is closed
    // Of /events: beyond, a newcomer takes the place of the one that left the
    // most unread (by its receive window too), else is answered 503.
    unsigned maxEventClients = 64;
    std::size_t maxEventBacklog = 256 * 1024; // bytes an event client has not read: beyond, it is closed
    std::chrono::milliseconds eventStall {20000}; // an event client behind this long (it reads nothing): closed
    std::chrono::milliseconds eventInterval {250}; // at most this often an event, or any publish
    std::chrono::milliseconds eventKeepAlive {15000}; // a comment when nothing else is sent
    // How long a request whose answer changed may wait for it to be published
    // anew; then it is served what is at hand.
    std::chrono::milliseconds publishWait {1000};
    // How long a request answered from another thread may wait for its answer.
    std::chrono::milliseconds laterWait {30000};
    // How long a preview of a rule may play (POST /rules/preview): 503 beyond,
    // at this time. A month of two markets takes tens of milliseconds.
    std::chrono::milliseconds previewDeadline {10000};
};

} // namespace Gateway
