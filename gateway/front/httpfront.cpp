#include "gateway/front/httpfront.h"
#include "common/clock.h"

#include "gateway/front/socketplatform.h"

namespace Gateway {

namespace {
// Whether an If-None-Match header names this entity tag (or any, "*").
bool matches(const QByteArray &ifNoneMatch, const QByteArray &etag)
{
    if (ifNoneMatch.isEmpty() || etag.isEmpty())
        return false;
    for (QByteArray tag : ifNoneMatch.split(',')) {
        tag = tag.trimmed();
        if (tag.startsWith("W/"))
            tag = tag.mid(2);
        if (tag == "*" || tag == etag)
            return true;
    }
    return false;
}
} // namespace

HttpFront::HttpFront(ServedViews *views, const RouteTable &routes, QObject *parent, FrontLimits limits)
    : QObject(parent), m_limits(limits), m_published(views, limits.eventInterval),
      m_events(m_limits,
               [this] {
                   const auto p = m_published.current();
                   return EventFanout::Latest {p->board, p->boardGeneration, p->alerts, p->alertsOf};
               }),
      m_server(
          m_limits, [&routes](const Request &request, bool waited) { return routes.handle(request, waited); },
          [&routes](const Request &head) { return routes.refusalAtHead(head); }, m_events)
{
    m_published.setBoardWanted([this] { return m_events.clientCount() > 0; });
    m_published.setOnPublished([this] { m_server.wake(); });
}

HttpFront::~HttpFront() = default;

quint16 HttpFront::listen(const QHostAddress &address, quint16 port, const QString &hostName)
{
    return m_server.listen(address, port, hostName);
}

// On the server thread, from here on: what was published, or a wait for a
// publish where that reads differently now.

Reply HttpFront::document(const Request &request, bool waited)
{
    const auto published = m_published.current();
    if (!waited && m_published.documentOutdated(*published, Common::Clock::sinceBootMs())) {
        m_published.ask(PublishedAnswers::DocumentPart);
        return Reply::afterPublishing();
    }
    // Better no answer than an empty or stale one: the program then reports a network failure.
    if (published->document.body.isEmpty())
        return errorAnswer(503, published->document.unavailable);
    // For a shared cache: good for a second, and a 304 to a client that has it already.
    Answer a;
    a.body = published->document.body;
    a.headers = {{"Cache-Control", "max-age=1"}, {"ETag", published->etag}, {"Last-Modified", published->lastModified}};
    if (matches(request.header("If-None-Match"), published->etag)) {
        a.status = 304;
        a.body.clear();
    }
    return a;
}

Reply HttpFront::status(bool waited)
{
    const auto published = m_published.current();
    if (!waited && m_published.statusOutdated(*published, Common::Clock::sinceBootMs())) {
        m_published.ask(PublishedAnswers::StatusPart);
        return Reply::afterPublishing();
    }
    Answer a;
    a.body = published->status;
    return a;
}

Reply HttpFront::alerts(bool waited)
{
    const auto published = m_published.current();
    if (!waited && m_published.alertsOutdated(*published)) {
        m_published.ask(PublishedAnswers::AlertsPart);
        return Reply::afterPublishing();
    }
    if (published->alerts.isEmpty())
        return errorAnswer(404, "no alert rules are watched");
    Answer a;
    a.body = published->alerts;
    return a;
}

Reply HttpFront::events(const Request &request)
{
    if (request.isHead())
        return Answer {200, "text/event-stream", {}, {}};
    // A client that reads all it is sent keeps its place; one that leaves events unread gives it up.
    if (m_events.openCount() >= int(m_limits.maxEventClients) && !m_events.closeMostBehind())
        return errorAnswer(503, "too many event clients");
    // The board and the alerts may be old (nobody listened): the source's thread writes them anew.
    m_published.ask(PublishedAnswers::BoardPart | PublishedAnswers::AlertsPart);
    return Reply::events();
}

unsigned long HttpFront::raiseOpenFileLimit()
{
    return SocketPlatform::raiseOpenFileLimit();
}

} // namespace Gateway
