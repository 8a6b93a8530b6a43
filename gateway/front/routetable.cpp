#include "gateway/front/routetable.h"

#include <algorithm>

namespace Gateway {

Answer errorAnswer(unsigned status, const QByteArray &text)
{
    Answer a;
    a.status = status;
    a.body = "{\"error\":\"" + text + "\"}";
    return a;
}

void RouteTable::add(const QByteArray &path, Route route, const QByteArray &methods, HeadGuard guard)
{
    m_routes[path] = Entry {std::move(route), methods, std::move(guard)};
}

void RouteTable::add(const QByteArray &path, SimpleRoute route)
{
    add(path, [route = std::move(route)](const Request &request, bool) -> Reply { return route(request.argument); });
}

std::optional<Answer> RouteTable::refusalAtHead(const Request &head) const
{
    const auto route = m_routes.find(head.path);
    if (route == m_routes.end() || !route->second.guard)
        return std::nullopt; // handle() says what is wrong with it
    return route->second.guard(head);
}

Reply RouteTable::handle(const Request &request, bool waited) const
{
    const auto route = m_routes.find(request.path);
    if (route == m_routes.end())
        return errorAnswer(404, "not found");
    const QList<QByteArray> methods = route->second.methods.split(',');
    if (std::none_of(methods.begin(), methods.end(),
                     [&](const QByteArray &m) { return m.trimmed() == request.method; })) {
        Answer refused = errorAnswer(405, "method not allowed");
        refused.headers.append(qMakePair(QByteArray("Allow"), route->second.methods));
        return refused;
    }
    return route->second.route(request, waited);
}

} // namespace Gateway
