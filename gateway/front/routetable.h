#pragma once
#include "gateway/front/answer.h"

#include <map>
#include <optional>

namespace Gateway {

// Every path the front serves, each with its handler, knowing no transport.
// The service fills it, all in one place, before the front listens; it is
// read-only after.
class RouteTable {
public:
    // A path read with GET (and HEAD); `methods` for one that takes more, as
    // "GET, HEAD, PUT". `guard`, if given, judges the head of a request that
    // brings a body (PUT, POST) before a byte of it is read.
    void add(const QByteArray &path, Route route, const QByteArray &methods = "GET, HEAD", HeadGuard guard = {});
    void add(const QByteArray &path, SimpleRoute route);
    // What the path's route replies; 404 for a path none serves, 405 for a
    // method it does not take.
    Reply handle(const Request &request, bool waited) const;
    // Why the head of a request with a body is refused by its path's guard; nothing when it may go on.
    std::optional<Answer> refusalAtHead(const Request &head) const;

private:
    struct Entry {
        Route route;
        QByteArray methods;
        HeadGuard guard;
    };
    std::map<QByteArray, Entry> m_routes;
};

} // namespace Gateway
