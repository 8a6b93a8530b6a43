#pragma once
#include "gateway/front/answer.h"

#include <map>

namespace Gateway {

// Every path the front serves, each with its handler: the front's own (the
// document, the status, the events), the page's, and those a source adds
// (the history). Filled before the front listens, read-only after.
class RouteTable {
public:
    void add(const QByteArray &path, Route route);
    void add(const QByteArray &path, SimpleRoute route);
    // What the path's route replies; 404 for a path none serves.
    Reply handle(const Request &request, bool waited) const;

private:
    std::map<QByteArray, Route> m_routes;
};

} // namespace Gateway
