#pragma once
#include "gateway/front/eventfanout.h"
#include "gateway/front/frontlimits.h"
#include "gateway/front/httpserver.h"
#include "gateway/front/publishedanswers.h"
#include "gateway/front/quotesource.h"
#include "gateway/front/routetable.h"

#include <QHostAddress>
#include <QObject>

namespace Gateway {

// The quote service's HTTP side: GET (and HEAD) of /bitcoin/bitcurrent
// (cacheable for a second, with an ETag), /status, /alerts, /events (Server-Sent
// Events: the source's board whenever it changes, at most a few times a
// second), the source's own paths and those added, nothing else. Its parts,
// one a role: the routes (which know no transport), the answers as published
// from the source's thread, the server and its thread, and the events'
// fan-out.
class HttpFront : public QObject {
    Q_OBJECT
public:
    explicit HttpFront(QuoteSource *source, QObject *parent = nullptr, FrontLimits limits = {});
    ~HttpFront() override;

    // Returns the port listened on, or 0 when it could not listen. `hostName`
    // is a name the listening address goes by ("localhost") besides itself.
    quint16 listen(const QHostAddress &address, quint16 port, const QString &hostName = QString());

    // The paths it serves; more are added here before listen().
    RouteTable &routes() { return m_routes; }

    // Raises the soft open-file limit to the hard one; returns the new soft limit.
    static unsigned long raiseOpenFileLimit();

private:
    Reply document(const Request &request, bool waited);
    Reply status(bool waited);
    Reply alerts(bool waited);
    Reply events(const Request &request);

    FrontLimits m_limits;
    RouteTable m_routes;
    PublishedAnswers m_published;
    EventFanout m_events;
    HttpServer m_server; // last: it stops first
};

} // namespace Gateway
