#pragma once
#include "gateway/front/eventfanout.h"
#include "gateway/front/frontlimits.h"
#include "gateway/front/httpserver.h"
#include "gateway/front/publishedanswers.h"
#include "gateway/front/routetable.h"
#include "gateway/front/servedviews.h"

#include <QHostAddress>
#include <QObject>

namespace Gateway {

// The quote service's HTTP side: the server and its thread, serving the
// paths of a route table (which know no transport), and the service's views
// as published from its thread, for the routes that serve them: the
// document (cacheable for a second, with an ETag), /status, /alerts and
// /events (Server-Sent Events: the board whenever it changes, at most a few
// times a second). Its parts, one a role: the answers as published, the
// server, and the events' fan-out.
class HttpFront : public QObject {
    Q_OBJECT
public:
    // `routes` is read from the server's thread once it listens: filled before.
    HttpFront(ServedViews *views, const RouteTable &routes, QObject *parent = nullptr, FrontLimits limits = {});
    ~HttpFront() override;

    // Returns the port listened on, or 0 when it could not listen. `hostName`
    // is a name the listening address goes by ("localhost") besides itself.
    quint16 listen(const QHostAddress &address, quint16 port, const QString &hostName = QString());

    // The routes of the published views, on the server's thread.
    Reply document(const Request &request, bool waited);
    Reply status(bool waited);
    Reply alerts(bool waited);
    Reply events(const Request &request);

    // Raises the soft open-file limit to the hard one; returns the new soft limit.
    static unsigned long raiseOpenFileLimit();

private:
    FrontLimits m_limits;
    PublishedAnswers m_published;
    EventFanout m_events;
    HttpServer m_server; // last: it stops first
};

} // namespace Gateway
