#include "push/pushforms.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QUrlQuery>

namespace Push {

namespace {
// The most text each service takes in one message, in UTF-8 bytes (from their documentation).
int mostBytes(ReceiverKind kind)
{
    switch (kind) {
    case ReceiverKind::Ntfy: return 4096; // longer becomes an attachment
    case ReceiverKind::DingTalk: return 20000;
    case ReceiverKind::Feishu: return 15000; // the whole request at most 20 KB
    case ReceiverKind::WeCom: return 2048;
    case ReceiverKind::Bark: return 3000; // an Apple notification's payload is 4 KB in all
    case ReceiverKind::Telegram: return 4096 * 3; // 4096 characters: counted again below
    case ReceiverKind::Gotify:
    case ReceiverKind::Webhook: return 64 * 1024;
    }
    return 4096;
}

// `text` within `bytes` of UTF-8 (and Telegram's 4096 characters), shortened with "…" (never refused).
QString shortened(const QString &text, ReceiverKind kind)
{
    const int bytes = mostBytes(kind);
    const qsizetype characters = kind == ReceiverKind::Telegram ? 4096 : text.size() + 1;
    if (text.toUtf8().size() <= bytes && text.size() <= characters)
        return text;
    // Whole characters (never half a surrogate pair) while they fit beside the "…" (three bytes).
    qsizetype end = 0;
    int used = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1)) : text.at(end).unicode();
        const int width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + width > bytes - 3 || end + (pair ? 2 : 1) > characters - 1)
            break;
        used += width;
        end += pair ? 2 : 1;
    }
    return text.left(end) + QChar(0x2026);
}

QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A header's text: ASCII as it is, anything else as an RFC 2047 word.
QByteArray headerText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    return ascii ? utf8 : "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

QByteArray base64Hmac(const QByteArray &message, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toBase64();
}

// The address's credentials as basic authentication, and the address without them.
void basicAuthentication(QUrl &url, PushRequest &request)
{
    if (url.userName().isEmpty())
        return;
    request.headers.append(
        {"Authorization",
         "Basic " + (url.userName(QUrl::FullyDecoded) + u':' + url.password(QUrl::FullyDecoded)).toUtf8().toBase64()});
    url.setUserInfo(QString());
}

QString messageText(const PushMessage &m)
{
    return m.title.isEmpty() ? m.text : m.title + u'\n' + m.text;
}
} // namespace

const char *eventName(PushMessage::Event event)
{
    switch (event) {
    case PushMessage::Event::Onset: return "onset";
    case PushMessage::Event::Reminder: return "reminder";
    case PushMessage::Event::End: return "end";
    case PushMessage::Event::Test: return "test";
    }
    return "";
}

QString pushTitle(const QString &subject, bool simulated)
{
    return (simulated ? QStringLiteral("Tikvora 模拟行情 — ") : QStringLiteral("Tikvora — ")) + subject;
}

PushRequest pushRequest(const Receiver &receiver, const PushMessage &m, qint64 nowMs)
{
    PushRequest r;
    QUrl url = receiver.url;
    const QString text = shortened(messageText(m), receiver.kind);
    const QByteArray jsonType = "application/json; charset=utf-8";
    switch (receiver.kind) {
    case ReceiverKind::Ntfy:
        basicAuthentication(url, r);
        r.headers = r.headers
            + QList<QPair<QByteArray, QByteArray>> {{"Content-Type", "text/plain; charset=utf-8"},
                                                    {"Title", headerText(m.title)},
                                                    {"Priority", m.urgent() ? "urgent" : "default"}};
        if (m.page.isValid())
            r.headers.append({"Click", m.page.toEncoded()});
        r.body = shortened(m.text, receiver.kind).toUtf8();
        break;
    case ReceiverKind::Webhook: {
        basicAuthentication(url, r);
        QJsonArray markets;
        for (const PushMessage::Market &market : m.markets)
            markets.append(QJsonObject {{"name", market.name},
                                        {"dollars", market.dollars ? QJsonValue(*market.dollars) : QJsonValue()},
                                        {"yuan", market.yuan ? QJsonValue(*market.yuan) : QJsonValue()}});
        r.headers.append({"Content-Type", jsonType});
        r.body = json({{"rule", m.rule},
                       {"event", eventName(m.event)},
                       {"title", m.title},
                       {"text", m.text},
                       {"markets", markets},
                       {"time", m.time.toUTC().toString(Qt::ISODateWithMs)},
                       {"page", m.page.isValid() ? QJsonValue(m.page.toString()) : QJsonValue()}});
        break;
    }
    case ReceiverKind::DingTalk: {
        // Signed in the query: HMAC-SHA256 of "timestamp\nsecret" under the secret, base64, URL-encoded once.
        if (!receiver.secret.isEmpty()) {
            const QByteArray timestamp = QByteArray::number(nowMs);
            const QByteArray sign = base64Hmac(timestamp + '\n' + receiver.secret.toUtf8(), receiver.secret.toUtf8());
            QByteArray address = url.toEncoded();
            address += (url.hasQuery() ? "&" : "?") + QByteArray("timestamp=") + timestamp
                + "&sign=" + QUrl::toPercentEncoding(sign);
            url = QUrl::fromEncoded(address, QUrl::StrictMode);
            r.secrets << QString::fromLatin1(sign);
        }
        r.headers.append({"Content-Type", jsonType});
        r.body = json({{"msgtype", "text"}, {"text", QJsonObject {{"content", text}}}});
        break;
    }
    case ReceiverKind::Feishu: {
        QJsonObject body {{"msg_type", "text"}, {"content", QJsonObject {{"text", text}}}};
        // Signed in the body: HMAC-SHA256 with "timestamp\nsecret" as the key and nothing as the message, base64.
        if (!receiver.secret.isEmpty()) {
            const QByteArray timestamp = QByteArray::number(nowMs / 1000);
            body.insert("timestamp", QString::fromLatin1(timestamp));
            const QString sign
                = QString::fromLatin1(base64Hmac(QByteArray(), timestamp + '\n' + receiver.secret.toUtf8()));
            body.insert("sign", sign);
            r.secrets << sign;
        }
        r.headers.append({"Content-Type", jsonType});
        r.body = json(body);
        break;
    }
    case ReceiverKind::WeCom:
        r.headers.append({"Content-Type", jsonType});
        r.body = json({{"msgtype", "text"}, {"text", QJsonObject {{"content", text}}}});
        break;
    case ReceiverKind::Bark: {
        basicAuthentication(url, r);
        QJsonObject body {{"title", m.title},
                          {"body", shortened(m.text, receiver.kind)},
                          {"group", "Tikvora"},
                          {"level", m.urgent() ? "timeSensitive" : "active"}};
        if (m.page.isValid())
            body.insert("url", m.page.toString());
        r.headers.append({"Content-Type", jsonType});
        r.body = json(body);
        break;
    }
    case ReceiverKind::Telegram:
        url.setPath(url.path() + (url.path().endsWith(u'/') ? "sendMessage" : "/sendMessage"));
        r.headers.append({"Content-Type", jsonType});
        r.body = json({{"chat_id", receiver.chat}, {"text", text}, {"disable_web_page_preview", true}});
        break;
    case ReceiverKind::Gotify:
        basicAuthentication(url, r);
        r.headers.append({"Content-Type", jsonType});
        r.body = json(
            {{"title", m.title}, {"message", shortened(m.text, receiver.kind)}, {"priority", m.urgent() ? 8 : 4}});
        break;
    }
    r.url = url;
    return r;
}

PushOutcome pushOutcome(ReceiverKind kind, int status, const QByteArray &body, const QByteArray &retryAfter)
{
    PushOutcome o;
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const auto refused = [&](const QString &why) {
        o.ok = false;
        o.reason = why;
        return o;
    };
    if (status >= 300 && status < 400)
        return refused(QStringLiteral("HTTP %1, a redirect, not followed").arg(status));
    if (status == 408 || status == 429 || status >= 500) {
        o.transient = true;
        bool given = false;
        const int wait = retryAfter.toInt(&given);
        if (given && wait > 0)
            o.retryAfterSeconds = wait;
    }
    const int code = answer.value(kind == ReceiverKind::Feishu ? "code" : "errcode").toInt(0);
    switch (kind) {
    case ReceiverKind::DingTalk:
    case ReceiverKind::WeCom:
        if (status == 200 && answer.contains("errcode") && code == 0) {
            o.ok = true;
            return o;
        }
        // Too many a minute (DingTalk 130101, WeCom 45009): a minute later.
        if (code == 130101 || code == 45009) {
            o.transient = true;
            o.retryAfterSeconds = 60;
        }
        if (answer.contains("errcode"))
            return refused(QStringLiteral("errcode %1: %2").arg(code).arg(answer.value("errmsg").toString()));
        break;
    case ReceiverKind::Feishu: {
        const bool withCode = answer.contains("code") || answer.contains("StatusCode");
        const int feishu = answer.contains("code") ? code : answer.value("StatusCode").toInt(0);
        if (status == 200 && withCode && feishu == 0) {
            o.ok = true;
            return o;
        }
        if (feishu == 9499 || feishu == 11232) { // too many requests
            o.transient = true;
            o.retryAfterSeconds = 60;
        }
        if (withCode)
            return refused(QStringLiteral("code %1: %2")
                               .arg(feishu)
                               .arg(answer.value(answer.contains("msg") ? "msg" : "StatusMessage").toString()));
        break;
    }
    case ReceiverKind::Telegram:
        if (answer.value("ok").toBool()) {
            o.ok = true;
            return o;
        }
        if (const int wait = answer.value("parameters").toObject().value("retry_after").toInt(0); wait > 0) {
            o.transient = true;
            o.retryAfterSeconds = wait;
        }
        if (answer.contains("description"))
            return refused(answer.value("description").toString());
        break;
    case ReceiverKind::Bark:
        if (status == 200 && answer.value("code").toInt(200) == 200) {
            o.ok = true;
            return o;
        }
        if (answer.contains("message"))
            return refused(QStringLiteral("%1: %2")
                               .arg(answer.value("code").toInt(status))
                               .arg(answer.value("message").toString()));
        break;
    case ReceiverKind::Gotify:
        if (status >= 200 && status < 300) {
            o.ok = true;
            return o;
        }
        if (answer.contains("errorDescription"))
            return refused(QStringLiteral("%1: %2").arg(answer.value("error").toString(),
                                                        answer.value("errorDescription").toString()));
        break;
    case ReceiverKind::Ntfy:
    case ReceiverKind::Webhook:
        if (status >= 200 && status < 300) {
            o.ok = true;
            return o;
        }
        break;
    }
    return refused(QStringLiteral("HTTP %1").arg(status));
}

int messagesPerMinute(ReceiverKind kind)
{
    switch (kind) {
    case ReceiverKind::DingTalk:
    case ReceiverKind::WeCom: return 20;
    case ReceiverKind::Feishu: return 100;
    case ReceiverKind::Telegram: return 20; // a group's
    default: return 0;
    }
}

} // namespace Push
