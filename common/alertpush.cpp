#include "common/alertpush.h"
#include "common/clock.h"
#include "common/download.h"
#include "common/httpaddress.h"
#include "common/proxies.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <cstdio>

namespace Common {

AlertPush::AlertPush(const Receiver &receiver, const Limits &limits, QObject *parent)
    : QObject(parent), m_receiver(receiver), m_limits(limits), m_network(new QNetworkAccessManager(this)),
      m_retry(new QTimer(this))
{
    warn = [](const QString &text) {
        const QString program = QCoreApplication::applicationName();
        std::fprintf(stderr, "%s: %s\n", qPrintable(program.isEmpty() ? QStringLiteral("tikvora") : program),
                     qPrintable(text));
    };
    followProxyRoutes(*m_network);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &AlertPush::attempt);
}

AlertPush::AlertPush(const QUrl &url, const Limits &limits, QObject *parent)
    : AlertPush(Receiver {QString(), ReceiverKind::Ntfy, url, QString(), QString()}, limits, parent)
{
}

QString AlertPush::shown(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

std::optional<QString> AlertPush::unusable(const QUrl &url)
{
    if (isHttpAddress(url))
        return std::nullopt;
    return QStringLiteral("it is no http:// or https:// address, such as https://ntfy.sh/your-topic");
}

void AlertPush::send(const QString &title, const QString &body, bool urgent, const QUrl &click)
{
    PushMessage m;
    m.event = urgent ? PushMessage::Event::Onset : PushMessage::Event::End;
    m.title = title;
    m.text = body;
    m.page = click;
    m.time = QDateTime::currentDateTimeUtc();
    send(m);
}

void AlertPush::send(const PushMessage &message)
{
    const bool bounded = messagesPerMinute(m_receiver.kind) > 0;
    if (int(m_queue.size()) >= m_limits.maxQueued) {
        if (bounded) {
            // A service with a bound a minute keeps them all: in the last one, merged.
            m_queue.push_back({message, 0});
            mergeQueued();
            return;
        }
        m_queue.pop_front();
        ++m_dropped;
        if (!m_dropSaid)
            warn(QStringLiteral("an alert for %1 was dropped: %2 are waiting to be sent (%3 dropped so far)")
                     .arg(shown(m_receiver.url), QString::number(m_limits.maxQueued), QString::number(m_dropped)));
        m_dropSaid = true;
    }
    m_queue.push_back({message, 0});
    if (!m_sending)
        sendNext();
}

bool AlertPush::throttled(qint64 nowMs)
{
    const int most = messagesPerMinute(m_receiver.kind);
    while (!m_sentMs.empty() && nowMs - m_sentMs.front() >= 60 * 1000)
        m_sentMs.pop_front();
    return most > 0 && int(m_sentMs.size()) >= most;
}

void AlertPush::mergeQueued()
{
    if (m_queue.size() < 2)
        return;
    PushMessage merged = m_queue.front().push;
    QStringList parts;
    for (const Message &m : m_queue)
        parts << m.push.title + QStringLiteral("：") + m.push.text;
    merged.title = QStringLiteral("Tikvora — %1 条提醒").arg(m_queue.size());
    merged.text = parts.join(QStringLiteral("\n\n"));
    merged.rule.clear();
    merged.event = std::any_of(m_queue.begin(), m_queue.end(), [](const Message &m) { return m.push.urgent(); })
        ? PushMessage::Event::Onset
        : PushMessage::Event::End;
    for (const Message &m : m_queue)
        merged.markets.insert(merged.markets.end(), m.push.markets.begin(), m.push.markets.end());
    m_queue.clear();
    m_queue.push_back({merged, 0});
}

void AlertPush::sendNext()
{
    if (m_queue.empty()) {
        m_sending = false;
        return;
    }
    m_sending = true;
    const qint64 now = Clock::sinceBootMs();
    if (throttled(now)) {
        // The service's bound a minute is reached: what waits goes as one message once a place is free.
        mergeQueued();
        m_retry->disconnect(this);
        connect(m_retry, &QTimer::timeout, this, [this] {
            m_retry->disconnect(this);
            connect(m_retry, &QTimer::timeout, this, &AlertPush::attempt);
            sendNext();
        });
        m_retry->start(std::chrono::milliseconds(60 * 1000 - (now - m_sentMs.front()) + 10));
        return;
    }
    m_current = m_queue.front();
    m_queue.pop_front();
    attempt();
}

void AlertPush::attempt()
{
    ++m_current.attempt;
    m_sentMs.push_back(Clock::sinceBootMs());
    const PushRequest built = pushRequest(m_receiver, m_current.push, Clock::wallUtc().toMSecsSinceEpoch());
    QNetworkRequest request(built.url);
    for (const auto &[name, value] : built.headers)
        request.setRawHeader(name, value);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tikvora"));
    // Never followed: a man in the middle of an http:// address could send the alert (and its
    // credentials) anywhere; a redirect is a failure, said as such.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const DownloadLimits limits {m_limits.deadline, 64 * 1024};
    const ReceiverKind kind = m_receiver.kind;
    startPost(*m_network, request, built.body, limits, this, [this, kind](const DownloadResult &result) {
        if (!result.error.isEmpty() && result.status == 0)
            answered(PushOutcome {false, result.error, true, std::nullopt});
        else if (!result.error.isEmpty())
            answered(PushOutcome {false, result.error, false, std::nullopt});
        else
            answered(pushOutcome(kind, result.status, result.body, result.retryAfter));
    });
}

QString AlertPush::scrubbed(QString text) const
{
    // The toolkit's texts, and a service's, may name the whole URL, topic, token and all.
    for (const QUrl::ComponentFormattingOptions form : {QUrl::PrettyDecoded, QUrl::FullyEncoded})
        text.replace(m_receiver.url.toString(form), shown(m_receiver.url));
    for (const QString &secret : m_receiver.secrets())
        text.replace(secret, QStringLiteral("…"));
    return text;
}

void AlertPush::answered(const PushOutcome &outcome)
{
    const QString target = m_receiver.name.isEmpty()
        ? shown(m_receiver.url)
        : QStringLiteral("%1 (%2)").arg(m_receiver.name, QLatin1String(kindName(m_receiver.kind)));
    if (outcome.ok) {
        ++m_delivered;
        m_last = Result {Clock::wallUtc(), true, QString()};
        if (m_failing)
            warn(QStringLiteral("alerts reach %1 again").arg(target));
        m_failing = false;
        m_dropSaid = false;
        emit settled();
        sendNext();
        return;
    }
    const QString why = scrubbed(outcome.reason);
    if (m_current.attempt < m_limits.attempts && outcome.transient) {
        // The service's own wait where it gives one (Telegram's retry_after), within an hour.
        const auto wait = outcome.retryAfterSeconds
            ? std::chrono::milliseconds(std::min(*outcome.retryAfterSeconds, 3600) * 1000)
            : m_limits.firstRetry * (1 << (m_current.attempt - 1));
        m_retry->start(wait);
        return;
    }
    ++m_failed;
    m_last = Result {Clock::wallUtc(), false, why};
    if (!m_failing)
        warn(QStringLiteral("an alert could not be sent to %1: %2 (%3)")
                 .arg(target, why,
                      m_current.attempt == 1 ? QStringLiteral("1 attempt")
                                             : QStringLiteral("%1 attempts").arg(m_current.attempt)));
    m_failing = true;
    emit settled();
    sendNext();
}

} // namespace Common
