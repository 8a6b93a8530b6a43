/*
 * Builds the request that carries a message and reads the service's reply, leaving what differs
 * between services to the build and judge functions of the kind that kindOf() gives. pushRequest()
 * starts from the receiver's address and lets build fill in the rest; pushOutcome() settles
 * redirects and retryable statuses before it asks judge. Among the rest are pieces the kinds
 * share, such as shortened() and headerText().
 */
#include "push/pushforms.h"
#include "push/kind.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace Push {

const QByteArray JsonType = "application/json; charset=utf-8";

QString shortened(const QString &text, const Kind &kind)
{
    const int bytes = kind.mostBytes;
    // Without a character limit, size + 1 never binds: the loop's bound of characters - 1 is then
    // the whole text.
    const qsizetype characters = kind.mostCharacters > 0 ? kind.mostCharacters : text.size() + 1;
    if (text.toUtf8().size() <= bytes && text.size() <= characters)
        return text;
    // Whole characters (never half a surrogate pair) while they fit beside the "…" (three bytes).
    qsizetype end = 0;
    int used = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1)) : text.at(end).unicode();
        const int width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // The "…" has its place kept in both counts: of 4096 bytes the text may fill 4093, of 4096
        // characters 4095. A pair counts as two characters, as size() counts it.
        if (used + width > bytes - 3 || end + (pair ? 2 : 1) > characters - 1)
            break;
        used += width;
        end += pair ? 2 : 1;
    }
    return text.left(end) + QChar(0x2026);
}

QByteArray compactJson(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray headerText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // A line break fails this too and goes out as Base64, so a title cannot start a header line of
    // its own.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    return ascii ? utf8 : "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

QByteArray base64Hmac(const QByteArray &message, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toBase64();
}

void basicAuthentication(PushRequest &request)
{
    QUrl &url = request.url;
    if (url.userName().isEmpty())
        return;
    request.headers.append(
        {"Authorization",
         "Basic " + (url.userName(QUrl::FullyDecoded) + u':' + url.password(QUrl::FullyDecoded)).toUtf8().toBase64()});
    // Last, since the header above is made from this same url.
    url.setUserInfo(QString());
}

QString messageText(const PushMessage &m)
{
    return m.title.isEmpty() ? m.text : m.title + u'\n' + m.text;
}

// True says that the answer is settled, not that the push arrived; a judge returns it so that
// pushOutcome() keeps this reason.
bool refusedAs(PushOutcome &o, const QString &why)
{
    o.ok = false;
    o.reason = why;
    return true;
}

bool delivered(PushOutcome &o)
{
    o.ok = true;
    return true;
}

bool judgedByStatus(PushOutcome &o, int status, const QJsonObject &)
{
    return status >= 200 && status < 300 && delivered(o);
}

bool judgedByErrcode(PushOutcome &o, int status, const QJsonObject &answer)
{
    // A missing errcode reads as 0 as well, so contains() must tell the two apart.
    const int code = answer.value("errcode").toInt(0);
    if (status == 200 && answer.contains("errcode") && code == 0)
        return delivered(o);
    // Too many a minute (DingTalk 130101, WeCom 45009): a minute later.
    if (code == 130101 || code == 45009) {
        o.transient = true;
        o.retryAfterSeconds = 60;
    }
    if (answer.contains("errcode"))
        return refusedAs(o, QStringLiteral("errcode %1: %2").arg(code).arg(answer.value("errmsg").toString()));
    return false;
}

QString pushTitle(const QString &subject, bool simulated)
{
    return (simulated ? QStringLiteral("Tikvora 模拟行情 — ") : QStringLiteral("Tikvora — ")) + subject;
}

PushRequest pushRequest(const Receiver &receiver, const PushMessage &m, qint64 nowMs)
{
    const Kind &kind = kindOf(receiver.kind);
    PushRequest r;
    r.url = receiver.url;
    kind.build(kind, receiver, m, nowMs, r);
    return r;
}

PushOutcome pushOutcome(ReceiverKind kind, int status, const QByteArray &body, const QByteArray &retryAfter)
{
    PushOutcome o;
    if (status >= 300 && status < 400) {
        refusedAs(o, QStringLiteral("HTTP %1, a redirect, not followed").arg(status));
        return o;
    }
    if (status == 408 || status == 429 || status >= 500) {
        o.transient = true;
        bool given = false;
        const int wait = retryAfter.toInt(&given);
        if (given && wait > 0)
            o.retryAfterSeconds = wait;
    }
    // Judged after the status, so a wait named in the body replaces Retry-After's. A body that is
    // no JSON gives an empty object.
    if (!kindOf(kind).judge(o, status, QJsonDocument::fromJson(body).object()))
        refusedAs(o, QStringLiteral("HTTP %1").arg(status));
    return o;
}

int messagesPerMinute(ReceiverKind kind)
{
    return kindOf(kind).perMinute;
}

} // namespace Push
