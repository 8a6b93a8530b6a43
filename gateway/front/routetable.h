#pragma once
#include "gateway/front/answer.h"

#include <map>

namespace Gateway {

// Every path the front serves, each with its handler, knowing no transport.
// The service fills it, all in one place, before the front listens; it is
// read-only after.
class RouteTable {
public:
    // A path read with GET (and HEAD); `methods` for one that takes more, as "GET, HEAD, PUT".
    void add(const QByteArray &path, Route route, const QByteArray &methods = "GET, HEAD");
    void add(const QByteArray &path, SimpleRoute route);
    // What the path's route replies; 404 for a path none serves, 405 for a
    // method it does not take.
    Reply handle(const Request &request, bool waited) const;

private:
    struct Entry {
        Route route;
        QByteArray methods;
    };
    std::map<QByteArray, Entry> m_routes;
};

} // namespace Gateway
