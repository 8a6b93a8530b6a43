#include "common/alertpush.h"
#include "common/download.h"
#include "common/httpaddress.h"
#include "common/proxies.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <cstdio>

namespace Common {

namespace {
// A header value as HTTP carries it: ASCII as it is, anything else as an
// RFC 2047 encoded word, which ntfy decodes.
QByteArray headerText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    return ascii ? utf8 : "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

// Worth another attempt: no answer, or one that says "later".
bool transient(int status)
{
    return status == 0 || status == 408 || status == 429 || status >= 500;
}
} // namespace

AlertPush::AlertPush(const QUrl &url, const Limits &limits, QObject *parent)
    : QObject(parent), m_url(url), m_limits(limits), m_network(new QNetworkAccessManager(this)),
      m_retry(new QTimer(this))
{
    warn = [](const QString &text) {
        const QString program = QCoreApplication::applicationName();
        std::fprintf(stderr, "%s: %s\n", qPrintable(program.isEmpty() ? QStringLiteral("tikvora") : program),
                     qPrintable(text));
    };
    if (!url.userInfo().isEmpty()) {
        m_authorization = "Basic "
            + (url.userName(QUrl::FullyDecoded) + u':' + url.password(QUrl::FullyDecoded)).toUtf8().toBase64();
        m_url.setUserInfo(QString());
    }
    followProxyRoutes(*m_network);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &AlertPush::attempt);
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
    if (int(m_queue.size()) >= m_limits.maxQueued) {
        m_queue.pop_front();
        ++m_dropped;
        if (!m_dropSaid)
            warn(QStringLiteral("an alert for %1 was dropped: %2 are waiting to be sent (%3 dropped so far)")
                     .arg(shown(m_url), QString::number(m_limits.maxQueued), QString::number(m_dropped)));
        m_dropSaid = true;
    }
    m_queue.push_back({title, body, urgent, click, 0});
    if (!m_sending)
        sendNext();
}

void AlertPush::sendNext()
{
    if (m_queue.empty()) {
        m_sending = false;
        return;
    }
    m_current = m_queue.front();
    m_queue.pop_front();
    m_sending = true;
    attempt();
}

void AlertPush::attempt()
{
    ++m_current.attempt;
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain; charset=utf-8"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tikvora"));
    request.setRawHeader("Title", headerText(m_current.title));
    request.setRawHeader("Priority", m_current.urgent ? "urgent" : "default");
    if (m_current.click.isValid())
        request.setRawHeader("Click", m_current.click.toEncoded());
    if (!m_authorization.isEmpty())
        request.setRawHeader("Authorization", m_authorization);
    // Never followed: a man in the middle of an http:// address could send the alert (and its
    // credentials) anywhere; a redirect is a failure, said as such.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const DownloadLimits limits {m_limits.deadline, 64 * 1024};
    startPost(*m_network, request, m_current.body.toUtf8(), limits, this,
              [this](const DownloadResult &result) { answered(result.status, result.error); });
}

void AlertPush::answered(int status, const QString &error)
{
    const bool ok = error.isEmpty() && status >= 200 && status < 300;
    if (ok) {
        ++m_delivered;
        if (m_failing)
            warn(QStringLiteral("alerts reach %1 again").arg(shown(m_url)));
        m_failing = false;
        m_dropSaid = false;
        emit settled();
        sendNext();
        return;
    }
    QString why = error.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : error;
    if (error.isEmpty() && status >= 300 && status < 400)
        why = QStringLiteral("HTTP %1, a redirect, not followed").arg(status);
    // The toolkit's texts may name the whole URL, topic and all.
    for (const QUrl::ComponentFormattingOptions form : {QUrl::PrettyDecoded, QUrl::FullyEncoded})
        why.replace(m_url.toString(form), shown(m_url));
    if (m_current.attempt < m_limits.attempts && transient(error.isEmpty() ? status : 0)) {
        m_retry->start(m_limits.firstRetry * (1 << (m_current.attempt - 1)));
        return;
    }
    ++m_failed;
    if (!m_failing)
        warn(QStringLiteral("an alert could not be sent to %1: %2 (%3)")
                 .arg(shown(m_url), why,
                      m_current.attempt == 1 ? QStringLiteral("1 attempt")
                                             : QStringLiteral("%1 attempts").arg(m_current.attempt)));
    m_failing = true;
    emit settled();
    sendNext();
}

} // namespace Common
