#include "common/receivers.h"
#include "common/httpaddress.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrlQuery>

#include <toml++/toml.h>

namespace Common {

namespace {
struct KindName {
    ReceiverKind kind;
    const char *name;
};
const KindName Kinds[] = {
    {ReceiverKind::Ntfy, "ntfy"},         {ReceiverKind::Webhook, "webhook"}, {ReceiverKind::DingTalk, "dingtalk"},
    {ReceiverKind::Feishu, "feishu"},     {ReceiverKind::WeCom, "wecom"},     {ReceiverKind::Bark, "bark"},
    {ReceiverKind::Telegram, "telegram"}, {ReceiverKind::Gotify, "gotify"},
};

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
    request.headers.append({"Authorization",
                            "Basic "
                                + (url.userName(QUrl::FullyDecoded) + u':' + url.password(QUrl::FullyDecoded))
                                      .toUtf8()
                                      .toBase64()});
    url.setUserInfo(QString());
}

QString messageText(const PushMessage &m)
{
    return m.title.isEmpty() ? m.text : m.title + u'\n' + m.text;
}
} // namespace

const char *kindName(ReceiverKind kind)
{
    for (const KindName &k : Kinds)
        if (k.kind == kind)
            return k.name;
    return "";
}

std::optional<ReceiverKind> kindNamed(const QString &name)
{
    for (const KindName &k : Kinds)
        if (name == QLatin1String(k.name))
            return k.kind;
    return std::nullopt;
}

QStringList receiverKindNames()
{
    QStringList names;
    for (const KindName &k : Kinds)
        names << QLatin1String(k.name);
    return names;
}

QString Receiver::shown() const
{
    return name.isEmpty() ? url.host() : name;
}

QStringList Receiver::secrets() const
{
    QStringList out;
    if (!secret.isEmpty())
        out << secret;
    for (const QString &part : url.path().split(u'/', Qt::SkipEmptyParts))
        if (part.size() >= 8) // a topic, a device key, a bot token: whatever could be one
            out << part;
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        if (!value.isEmpty())
            out << value;
    if (!url.password().isEmpty())
        out << url.password();
    return out;
}

bool isReceiverName(const QString &text)
{
    // A bare TOML key, a path segment and a word on a page alike.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-]{1,40}$"));
    return plainName.match(text).hasMatch();
}

std::variant<Receiver, ReceiverMistake> makeReceiver(const QString &name, const QString &kind, const QString &url,
                                                    const QString &secret, const QString &chat)
{
    Receiver r;
    r.name = name;
    if (!name.isEmpty() && !isReceiverName(name))
        return ReceiverMistake {"name", QStringLiteral("a receiver's name is up to 40 letters, digits, _ and -")};
    const std::optional<ReceiverKind> k = kindNamed(kind.isEmpty() ? QStringLiteral("ntfy") : kind);
    if (!k)
        return ReceiverMistake {"kind", QStringLiteral("kind is one of %1").arg(receiverKindNames().join(", "))};
    r.kind = *k;
    r.url = QUrl(url, QUrl::StrictMode);
    if (!isHttpAddress(r.url))
        return ReceiverMistake {"url", QStringLiteral("url is no http:// or https:// address")};
    r.secret = secret;
    r.chat = chat;
    if (!secret.isEmpty() && r.kind != ReceiverKind::DingTalk && r.kind != ReceiverKind::Feishu)
        return ReceiverMistake {"secret", QStringLiteral("only dingtalk and feishu receivers sign with a secret")};
    if (r.kind == ReceiverKind::Telegram && chat.isEmpty())
        return ReceiverMistake {"chat", QStringLiteral("a telegram receiver needs the chat's id, as chat = \"123456\"")};
    if (r.kind != ReceiverKind::Telegram && !chat.isEmpty())
        return ReceiverMistake {"chat", QStringLiteral("only telegram receivers have a chat")};
    return r;
}

std::variant<Receivers, ReceiversMistake> readReceivers(const QByteArray &bytes)
{
    toml::table root;
    try {
        root = toml::parse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const toml::parse_error &e) {
        return ReceiversMistake {int(e.source().begin.line), QString(), QString(),
                                 QString::fromUtf8(e.description().data(), qsizetype(e.description().size()))};
    }
    Receivers receivers;
    const toml::node *all = root.get("receiver");
    if (!all)
        return receivers;
    const toml::table *named = all->as_table();
    if (!named)
        return ReceiversMistake {int(all->source().begin.line), QString(), QString(),
                                 QStringLiteral("receivers are written [receiver.NAME], each a table")};
    for (auto &&[key, node] : *named) {
        const QString name = QString::fromUtf8(key.str().data(), qsizetype(key.str().size()));
        const int line = int(node.source().begin.line);
        const toml::table *table = node.as_table();
        if (!table)
            return ReceiversMistake {line, name, QString(), QStringLiteral("a receiver is a table, [receiver.NAME]")};
        QMap<QString, QString> fields;
        for (auto &&[field, value] : *table) {
            const QString f = QString::fromUtf8(field.str().data(), qsizetype(field.str().size()));
            if (f != QLatin1String("kind") && f != QLatin1String("url") && f != QLatin1String("secret")
                && f != QLatin1String("chat"))
                return ReceiversMistake {int(value.source().begin.line), name, f,
                                         QStringLiteral("unknown field \"%1\"").arg(f)};
            if (!value.is_string())
                return ReceiversMistake {int(value.source().begin.line), name, f,
                                         QStringLiteral("%1 must be a text in quotes").arg(f)};
            fields.insert(f, QString::fromStdString(std::string(*value.value<std::string_view>())));
        }
        const std::variant<Receiver, ReceiverMistake> made
            = makeReceiver(name, fields.value("kind"), fields.value("url"), fields.value("secret"), fields.value("chat"));
        if (const ReceiverMistake *m = std::get_if<ReceiverMistake>(&made))
            return ReceiversMistake {line, name, m->field, m->reason};
        receivers[name] = std::get<Receiver>(made);
    }
    return receivers;
}

std::variant<Receiver, QString> receiverInFile(const QString &path, const QString &name)
{
    QFile file(path);
    // As large as a rules file may be; a larger one is no rules file of ours.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the rules file %1 (%2), where receivers are named").arg(path, file.errorString());
    if (file.size() > 1024 * 1024)
        return QStringLiteral("the rules file %1 is larger than a rules file may be").arg(path);
    const std::variant<Receivers, ReceiversMistake> read = readReceivers(file.readAll());
    if (const ReceiversMistake *m = std::get_if<ReceiversMistake>(&read))
        return QStringLiteral("%1, line %2: %3%4")
            .arg(path)
            .arg(m->line)
            .arg(m->name.isEmpty() ? QString() : QStringLiteral("receiver \"%1\": ").arg(m->name), m->reason);
    const Receivers &receivers = std::get<Receivers>(read);
    const auto found = receivers.find(name);
    if (found == receivers.end())
        return QStringLiteral("the rules file %1 has no receiver \"%2\" ([receiver.%2] with its kind and url)")
            .arg(path, name);
    return found->second;
}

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
            body.insert("sign", QString::fromLatin1(base64Hmac(QByteArray(), timestamp + '\n' + receiver.secret.toUtf8())));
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
        r.body = json({{"title", m.title}, {"message", shortened(m.text, receiver.kind)}, {"priority", m.urgent() ? 8 : 4}});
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
            return refused(QStringLiteral("%1: %2").arg(answer.value("code").toInt(status)).arg(answer.value("message").toString()));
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

} // namespace Common
