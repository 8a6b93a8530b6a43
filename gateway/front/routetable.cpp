#include "gateway/front/routetable.h"

namespace Gateway {

Answer errorAnswer(unsigned status, const QByteArray &text)
{
    Answer a;
    a.status = status;
    a.body = "{\"error\":\"" + text + "\"}";
    return a;
}

void RouteTable::add(const QByteArray &path, Route route)
{
    m_routes[path] = std::move(route);
}

void RouteTable::add(const QByteArray &path, SimpleRoute route)
{
    add(path, [route = std::move(route)](const Request &request, bool) -> Reply { return route(request.argument); });
}

Reply RouteTable::handle(const Request &request, bool waited) const
{
    const auto route = m_routes.find(request.path);
    if (route == m_routes.end())
        return errorAnswer(404, "not found");
    return route->second(request, waited);
}

} // namespace Gateway
