#include "gateway/front/publishedanswers.h"
#include "common/clock.h"
#include "common/httpdate.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>

namespace Gateway {

namespace {
// How long a published status, whose ages move with the clock, is served as it is.
constexpr qint64 StatusFreshMs = 1000;
} // namespace

PublishedAnswers::PublishedAnswers(ServedViews *views, std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent), m_views(views), m_interval(interval), m_timer(new QTimer(this)),
      m_published(std::make_shared<Published>())
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { publish(m_asked.exchange(0)); });
    connect(views, &ServedViews::changed, this, [this] {
        ++m_viewsGeneration;
        // Events go out only while someone listens.
        if (m_boardWanted && m_boardWanted())
            ask(BoardPart);
    });
    connect(views, &ServedViews::alertsChanged, this, [this] {
        ++m_alertsGeneration;
        if (m_boardWanted && m_boardWanted())
            ask(AlertsPart);
    });
    publish(DocumentPart | StatusPart | AlertsPart);
}

std::shared_ptr<const PublishedAnswers::Published> PublishedAnswers::current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_published;
}

void PublishedAnswers::ask(unsigned parts)
{
    if (m_asked.fetch_or(parts) == 0)
        QMetaObject::invokeMethod(this, &PublishedAnswers::schedule, Qt::QueuedConnection);
}

void PublishedAnswers::schedule()
{
    if (m_timer->isActive())
        return;
    const qint64 wait = m_lastPublishMs + m_interval.count() - Common::Clock::sinceBootMs();
    m_timer->start(std::chrono::milliseconds(std::clamp<qint64>(wait, 0, m_interval.count())));
}

bool PublishedAnswers::documentOutdated(const Published &p, qint64 nowMs) const
{
    const std::optional<qint64> until = p.document.validUntilMs;
    return p.documentOf != m_viewsGeneration || (until && nowMs >= *until);
}

bool PublishedAnswers::statusOutdated(const Published &p, qint64 nowMs) const
{
    // Its ages move with the clock: it is written anew when a second old.
    if (p.statusMovesWithTime)
        return nowMs - p.statusPublishedMs > StatusFreshMs;
    return p.statusOf != m_viewsGeneration;
}

void PublishedAnswers::publish(unsigned parts)
{
    if (parts == 0)
        return;
    const std::shared_ptr<const Published> previous = current();
    auto next = std::make_shared<Published>(*previous);
    const quint64 viewsGeneration = m_viewsGeneration;
    const qint64 now = Common::Clock::sinceBootMs();
    if (parts & DocumentPart) {
        next->document = m_views->document();
        next->documentOf = viewsGeneration;
        if (next->document.body.isEmpty() || next->document.body != previous->document.body || !m_publishedOnce) {
            next->etag.clear();
            next->lastModified.clear();
            if (!next->document.body.isEmpty()) {
                next->etag = '"'
                    + QCryptographicHash::hash(next->document.body, QCryptographicHash::Sha1).toHex().left(20) + '"';
                next->lastModified = Common::writeHttpDate(Common::Clock::wallUtc());
            }
        }
    }
    if (parts & StatusPart) {
        next->status = m_views->status();
        next->statusMovesWithTime = m_views->statusMovesWithTime();
        next->statusPublishedMs = now;
        next->statusOf = viewsGeneration;
    }
    if (parts & AlertsPart) {
        next->alertsOf = m_alertsGeneration;
        next->alerts = m_views->alerts();
    }
    if (parts & BoardPart) {
        const QByteArray board = m_views->board();
        if (board != previous->board) {
            next->board = board;
            ++next->boardGeneration;
        }
    }
    next->generation = previous->generation + 1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_published = std::move(next);
    }
    m_publishedOnce = true;
    m_lastPublishMs = now;
    if (m_onPublished)
        m_onPublished();
}

} // namespace Gateway
