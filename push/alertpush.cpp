#include "push/alertpush.h"
#include "push/kind.h"
#include "common/clock.h"
#include "proxies/download.h"
#include "common/httpdate.h"
#include "common/httpaddress.h"
#include "proxies/proxytrouble.h"
#include "common/secretforms.h"
#include "common/servicewait.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <cstdio>

namespace Push {

AlertPush::AlertPush(const Receiver &receiver, const Limits &limits, QObject *parent)
    : QObject(parent), m_receiver(receiver), m_limits(limits), m_network(new QNetworkAccessManager(this)),
      m_retry(new QTimer(this))
{
    warn = [](const QString &text) {
        const QString program = QCoreApplication::applicationName();
        std::fprintf(stderr, "%s: %s\n", qPrintable(program.isEmpty() ? QStringLiteral("tikvora") : program),
                     qPrintable(text));
    };
    Proxies::followProxyRoutes(*m_network, nullptr);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &AlertPush::attempt);
}

AlertPush::AlertPush(const QUrl &url, const Limits &limits, QObject *parent)
    : AlertPush(Receiver::address(url), limits, parent)
{
}

void AlertPush::setProxyRoutes(Proxies::ProxyRoutes *routes)
{
    m_routes = routes;
    Proxies::followProxyRoutes(*m_network, routes);
}

QString AlertPush::shown(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

std::optional<QString> AlertPush::unusable(const QUrl &url)
{
    if (Common::isHttpAddress(url))
        return std::nullopt;
    return QStringLiteral("it is no http:// or https:// address, such as https://ntfy.sh/your-topic");
}

quint64 AlertPush::send(const QString &title, const QString &body, bool urgent, const QUrl &click)
{
    PushMessage m;
    m.event = urgent ? AlertEvent::Onset : AlertEvent::End;
    m.title = title;
    m.text = body;
    m.page = click;
    m.time = Common::Clock::wallUtc();
    return send(m);
}

quint64 AlertPush::send(const PushMessage &message)
{
    const quint64 ticket = ++m_lastTicket;
    if (int(m_queue.size()) >= m_limits.maxQueued) {
        // None is lost to a slow receiver or a burst: the newest goes with the last waiting, as one message.
        m_queue.push_back({message, 0, {}, 1, {ticket}});
        mergeQueued(m_queue.size() - 2);
        if (!m_mergeSaid)
            warn(QStringLiteral("%1 alerts wait to be sent to %2: the newest go as one message")
                     .arg(QString::number(m_limits.maxQueued),
                          m_receiver.name.isEmpty() ? shown(m_receiver.url) : m_receiver.name));
        m_mergeSaid = true;
        return ticket;
    }
    m_queue.push_back({message, 0, {}, 1, {ticket}});
    if (!m_sending)
        sendNext();
    return ticket;
}

bool AlertPush::throttled(qint64 nowMs)
{
    const int most = messagesPerMinute(m_receiver.kind);
    while (!m_sentMs.empty() && nowMs - m_sentMs.front() >= m_limits.boundWindow.count())
        m_sentMs.pop_front();
    return most > 0 && int(m_sentMs.size()) >= most;
}

void AlertPush::mergeQueued(size_t from)
{
    if (m_queue.size() < from + 2)
        return;
    const auto first = m_queue.begin() + qsizetype(from);
    Message merged {first->push, 0, {}, 0, {}};
    for (auto m = first; m != m_queue.end(); ++m) {
        m_merged += m->alerts == 1 ? 1 : 0;
        merged.alerts += m->alerts;
        merged.tickets += m->tickets;
        merged.parts
            += m->parts.isEmpty() ? QStringList {m->push.title + QStringLiteral("：") + m->push.text} : m->parts;
        merged.push.markets.insert(merged.push.markets.end(), m->push.markets.begin(), m->push.markets.end());
        if (m->push.urgent())
            merged.push.event = AlertEvent::Onset;
        merged.push.simulated = merged.push.simulated || m->push.simulated;
    }
    if (merged.parts.size() > MergedShown)
        merged.parts.resize(MergedShown);
    merged.push.title = pushTitle(QStringLiteral("%1 条提醒").arg(merged.alerts), merged.push.simulated);
    merged.push.text = merged.parts.join(QStringLiteral("\n\n"));
    if (merged.alerts > merged.parts.size())
        merged.push.text += QStringLiteral("\n\n……另有 %1 条").arg(merged.alerts - merged.parts.size());
    merged.push.rule.clear();
    merged.push.buttons.clear(); // they would answer the first alert alone
    if (merged.push.event == AlertEvent::Test) // a test among alerts: they are the message
        merged.push.event = AlertEvent::Onset;
    m_queue.erase(first, m_queue.end());
    m_queue.push_back(merged);
}

void AlertPush::sendNext()
{
    if (m_queue.empty()) {
        m_sending = false;
        return;
    }
    m_sending = true;
    const qint64 now = Common::Clock::sinceBootMs();
    if (throttled(now)) {
        // The service's bound a minute is reached: what waits goes as one message once a place is free.
        mergeQueued();
        m_retry->disconnect(this);
        connect(m_retry, &QTimer::timeout, this, [this] {
            m_retry->disconnect(this);
            connect(m_retry, &QTimer::timeout, this, &AlertPush::attempt);
            sendNext();
        });
        Common::startServiceWait(*m_retry,
                                 std::chrono::milliseconds(m_limits.boundWindow.count() - (now - m_sentMs.front())));
        return;
    }
    m_current = m_queue.front();
    m_queue.pop_front();
    attempt();
}

void AlertPush::attempt()
{
    ++m_current.attempt;
    m_sentMs.push_back(Common::Clock::sinceBootMs());
    const qint64 signedMs = Common::Clock::wallUtc().toMSecsSinceEpoch() + m_serviceClockAheadMs;
    const PushRequest built = pushRequest(m_receiver, m_current.push, signedMs);
    m_requestSecrets = built.secrets;
    QNetworkRequest request(built.url);
    for (const auto &[name, value] : built.headers)
        request.setRawHeader(name, value);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tikvora"));
    // Never followed: a man in the middle of an http:// address could send the alert (and its
    // credentials) anywhere; a redirect is a failure, said as such.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const Proxies::DownloadLimits limits {m_limits.deadline, 64 * 1024};
    const ReceiverKind kind = m_receiver.kind;
    Proxies::startPost(*m_network, request, built.body, limits, this,
                       [this, kind, signedMs](const Proxies::DownloadResult &result) {
                           if (!result.error.isEmpty() && result.status == 0)
                               return answered(PushOutcome {false, result.error, true, std::nullopt});
                           if (!result.error.isEmpty())
                               return answered(PushOutcome {false, result.error, false, std::nullopt});
                           PushOutcome outcome = pushOutcome(kind, result.status, result.body, result.retryAfter);
                           // Signed by a clock the service's is far from: signed again at once by its clock.
                           if (!outcome.ok && signedOffClock(result.date, signedMs)) {
                               outcome.transient = true;
                               outcome.retryAfterSeconds = 0;
                           }
                           answered(outcome);
                       });
}

bool AlertPush::signedOffClock(const QByteArray &date, qint64 signedMs)
{
    const bool signs = kindOf(m_receiver.kind).signs && !m_receiver.secret.isEmpty();
    const std::optional<QDateTime> theirs = signs ? Common::readHttpDate(date) : std::nullopt;
    // Within minutes of theirs, the signature's time was good: refused for another reason.
    if (!theirs || std::abs(theirs->toMSecsSinceEpoch() - signedMs) <= 10 * 60 * 1000)
        return false;
    // Signed by their clock from now on (to its second: they take an hour either way). When this
    // machine's clock is put right, the next refusal learns it again.
    m_serviceClockAheadMs = theirs->toMSecsSinceEpoch() - Common::Clock::wallUtc().toMSecsSinceEpoch();
    warn(QStringLiteral("%1 answers by a clock %2 min from this machine's: its messages are signed by its clock")
             .arg(m_receiver.name.isEmpty() ? shown(m_receiver.url) : m_receiver.name)
             .arg(m_serviceClockAheadMs / 60000));
    return true;
}

QString AlertPush::scrubbed(QString text) const
{
    // The toolkit's texts, and a service's, may name the whole URL, topic, token and all.
    for (const QUrl::ComponentFormattingOptions form : {QUrl::PrettyDecoded, QUrl::FullyEncoded})
        text.replace(m_receiver.url.toString(form), shown(m_receiver.url));
    // Then every form of every secret the request carried, the proxy's credentials among them (a proxy may
    // pass its Proxy-Authorization on, and a service echo it).
    return Common::scrubbedOf(
        text, m_receiver.secrets() + m_requestSecrets + Proxies::proxyCredentialsFor(m_routes, m_receiver.url));
}

void AlertPush::answered(const PushOutcome &outcome)
{
    const QString target = m_receiver.name.isEmpty()
        ? shown(m_receiver.url)
        : QStringLiteral("%1 (%2)").arg(m_receiver.name, QLatin1String(kindName(m_receiver.kind)));
    if (outcome.ok) {
        ++m_delivered;
        m_last = Result {Common::Clock::wallUtc(), true, QString(), m_current.push.event};
        if (m_failing)
            warn(QStringLiteral("alerts reach %1 again").arg(target));
        m_failing = false;
        m_mergeSaid = false;
        emit messagesSettled(m_current.tickets, true);
        emit settled();
        sendNext();
        return;
    }
    const QString why = scrubbed(outcome.reason);
    if (m_current.attempt < m_limits.attempts && outcome.transient) {
        // The service's own wait where it gives one (Telegram's retry_after), within an hour, and all of it.
        if (outcome.retryAfterSeconds && *outcome.retryAfterSeconds > 0)
            Common::startServiceWait(*m_retry, std::chrono::seconds(std::min(*outcome.retryAfterSeconds, 3600)));
        else
            m_retry->start(outcome.retryAfterSeconds ? std::chrono::milliseconds(0)
                                                     : m_limits.firstRetry * (1 << (m_current.attempt - 1)));
        return;
    }
    ++m_failed;
    m_last = Result {Common::Clock::wallUtc(), false, why, m_current.push.event};
    if (!m_failing)
        warn(QStringLiteral("%1 could not be sent to %2: %3 (%4)")
                 .arg(m_current.push.event == AlertEvent::Test ? QStringLiteral("a test message")
                                                               : QStringLiteral("an alert"),
                      target, why,
                      m_current.attempt == 1 ? QStringLiteral("1 attempt")
                                             : QStringLiteral("%1 attempts").arg(m_current.attempt)));
    m_failing = true;
    emit messagesSettled(m_current.tickets, false);
    emit settled();
    sendNext();
}

} // namespace Push
