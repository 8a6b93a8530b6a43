#include "gateway/feeds/restpoller.h"
#include "common/clock.h"
#include "proxies/download.h"
#include "common/httpdate.h"
#include "common/servicewait.h"

#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>

namespace Gateway {

namespace {
constexpr int MaxBackoffSeconds = 300;
constexpr int MaxRetryAfterSeconds = 3600;
} // namespace

int retryAfterSeconds(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return 0;
    qint64 seconds = 0;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool ok = false;
        seconds = text.toLongLong(&ok);
        if (!ok) // more digits than 64 bits hold: as long as allowed
            seconds = MaxRetryAfterSeconds;
    } else {
        const std::optional<QDateTime> when = Common::readHttpDate(text);
        if (!when)
            return 0;
        seconds = now.secsTo(*when);
    }
    return int(std::clamp<qint64>(seconds, 0, MaxRetryAfterSeconds));
}

RestPoller::RestPoller(const Exchange &exchange, Pair pair, const QString &baseUrl, const Settings &settings,
                       QNetworkAccessManager *network, TakeQuote take, QObject *parent)
    : QObject(parent), m_exchange(exchange), m_pair(pair), m_paths(exchange.restPaths(pair)), m_baseUrl(baseUrl),
      m_settings(settings), m_network(network), m_take(std::move(take)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &RestPoller::pollNow);
}

void RestPoller::start(std::chrono::milliseconds delay)
{
    m_nextPoll = Common::Clock::wallUtc().addMSecs(delay.count());
    m_timer->start(delay);
}

void RestPoller::stop()
{
    m_timer->stop();
}

void RestPoller::pollNow()
{
    if (m_pending > 0 || m_paused)
        return;
    m_timer->stop();
    m_bodies = QList<QByteArray>(m_paths.size());
    m_pending = int(m_paths.size());
    m_transportError.clear();
    m_date.clear();
    m_retryAfter = 0;
    const Proxies::DownloadLimits limits {m_settings.timeout, m_settings.maxBytes};
    for (int i = 0; i < m_paths.size(); ++i) {
        QNetworkRequest request(QUrl(m_baseUrl + m_paths[i]));
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tikvora-quoted"));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        Proxies::startDownload(*m_network, request, limits, this, [this, i](const Proxies::DownloadResult &result) {
            m_bodies[i] = result.body;
            QString error = result.error;
            if (error.isEmpty() && result.status != 200)
                error = QStringLiteral("HTTP %1").arg(result.status);
            if (!error.isEmpty() && m_transportError.isEmpty())
                m_transportError = error;
            if (m_date.isEmpty())
                m_date = result.date;
            if (result.status == 429 || result.status == 418 || result.status == 503) {
                // A date is the exchange's: read it against the exchange's clock.
                const QDateTime now = Common::readHttpDate(result.date).value_or(Common::Clock::wallUtc());
                m_retryAfter = qMax(m_retryAfter, retryAfterSeconds(result.retryAfter, now));
            }
            if (--m_pending == 0)
                finish();
        });
    }
}

std::optional<QString> RestPoller::outcome()
{
    const Reading reading = m_exchange.readRest(m_bodies);
    if (!m_transportError.isEmpty()) {
        // An error page may still say why, in the exchange's own words.
        const ReadError *why = std::get_if<ReadError>(&reading);
        if (why && why->kind == ReadError::Kind::Refused)
            return m_transportError + QStringLiteral(": ") + why->text;
        return m_transportError;
    }
    if (const ReadError *why = std::get_if<ReadError>(&reading))
        return why->text;
    Quote quote = std::get<Quote>(reading);
    quote.pair = m_pair;
    quote.path = QuotePath::Rest;
    quote.receivedMs = Common::Clock::sinceBootMs();
    quote.receivedWall = Common::Clock::wallUtc();
    quote.dateHeader = Common::readHttpDate(m_date);
    quote.bytes = m_bodies.join('\n');
    return m_take(quote);
}

void RestPoller::finish()
{
    const std::optional<QString> error = outcome();
    m_bodies.clear();
    if (!error) {
        m_lastSuccess = Common::Clock::wallUtc();
        if (m_failures > 0 || !m_answeringSince.isValid())
            m_answeringSince = m_lastSuccess;
        m_lastError.clear();
        m_failures = 0;
        schedule(m_settings.intervalSeconds);
    } else {
        m_lastError = *error;
        ++m_failures;
        m_answeringSince = QDateTime();
        qint64 wait = m_settings.intervalSeconds;
        if (m_backOff) // twice the interval for every failure in a row, up to five minutes
            wait = qMin<qint64>(qint64(m_settings.intervalSeconds) << qMin(m_failures, 5), MaxBackoffSeconds);
        // Never sooner than the exchange asked (at most an hour), to the millisecond.
        schedule(int(qMax<qint64>(wait, m_retryAfter)), m_retryAfter >= wait);
    }
    emit polled();
}

void RestPoller::schedule(int seconds, bool exchangeAsked)
{
    if (m_paused) {
        m_nextPoll = QDateTime();
        return;
    }
    m_nextPoll = Common::Clock::wallUtc().addSecs(seconds);
    if (exchangeAsked) {
        Common::startServiceWait(*m_timer, std::chrono::seconds(seconds));
        return;
    }
    m_timer->setTimerType(Qt::CoarseTimer); // its own interval: a wake-up shared with others will do
    m_timer->start(std::chrono::seconds(seconds));
}

void RestPoller::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    if (paused) {
        m_timer->stop();
        m_nextPoll = QDateTime();
    } else {
        pollNow();
    }
}

} // namespace Gateway
