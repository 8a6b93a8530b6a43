#include "support/standinreceivers.h"

#include "common/httpdate.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QUrlQuery>

namespace {
using Push::ReceiverKind;

QByteArray json(int status, const QJsonObject &body, const QByteArray &headers = {})
{
    return httpReply(status, QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json; charset=utf-8",
                     headers);
}

// A query's value as a Java or Go server reads it: '+' is a space, %XX a byte.
QByteArray formDecoded(const QByteArray &query, const QByteArray &name)
{
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq >= 0 && pair.left(eq) == name)
            return QByteArray::fromPercentEncoding(QByteArray(pair.mid(eq + 1)).replace('+', ' '));
    }
    return {};
}

// The services stood in for, to switch over.
enum class Service { Ntfy, Webhook, DingTalk, Feishu, WeCom, Bark, Telegram, Gotify };
Service serviceOf(ReceiverKind kind)
{
    const std::pair<ReceiverKind, Service> services[] = {
        {ReceiverKind::Ntfy, Service::Ntfy},         {ReceiverKind::Webhook, Service::Webhook},
        {ReceiverKind::DingTalk, Service::DingTalk}, {ReceiverKind::Feishu, Service::Feishu},
        {ReceiverKind::WeCom, Service::WeCom},       {ReceiverKind::Bark, Service::Bark},
        {ReceiverKind::Telegram, Service::Telegram}, {ReceiverKind::Gotify, Service::Gotify},
    };
    for (const auto &[k, service] : services)
        if (k == kind)
            return service;
    qFatal("no stand-in for the receiver kind %s", kind.name());
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

StandInReceiver::StandInReceiver(ReceiverKind kind) : kind(kind)
{
    m_server.respondWith([this](const LoopbackServer::Request &request) {
        // Every answer says its clock, as theirs do.
        QByteArray reply = judge(request);
        const qsizetype lineEnd = reply.indexOf("\r\n") + 2;
        return reply.insert(lineEnd, "Date: " + Common::writeHttpDate(QDateTime::currentDateTimeUtc()) + "\r\n");
    });
}

Push::Receiver StandInReceiver::receiver(const QString &name) const
{
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    QString url;
    switch (serviceOf(kind)) {
    case Service::Ntfy: url = base + "/tikvora-" + token; break;
    case Service::Webhook: url = base + "/api/webhook/" + token; break;
    case Service::DingTalk: url = base + "/robot/send?access_token=" + token; break;
    case Service::Feishu: url = base + "/open-apis/bot/v2/hook/" + token; break;
    case Service::WeCom: url = base + "/cgi-bin/webhook/send?key=" + token; break;
    case Service::Bark: url = base + "/" + token; break;
    case Service::Telegram: url = base + "/bot" + token; break;
    case Service::Gotify: url = base + "/message?token=" + token; break;
    }
    Push::Receiver r;
    r.name = name;
    r.kind = kind;
    r.url = QUrl(url);
    r.secret = secret;
    r.chat = kind == ReceiverKind::Telegram ? chat : QString();
    return r;
}

std::optional<QString> StandInReceiver::badSignature(const QByteArray &timestamp, const QByteArray &sign, bool inMs) const
{
    bool number = false;
    const qint64 at = timestamp.toLongLong(&number);
    // Both take a signature made within the hour of their own clock.
    if (!number || std::abs((inMs ? at : at * 1000) - nowMs()) > 3600 * 1000)
        return kind == ReceiverKind::DingTalk
            ? QStringLiteral("invalid timestamp")
            : QStringLiteral("sign match fail or timestamp is not within one hour from current time");
    const QByteArray stringToSign = timestamp + '\n' + secret.toUtf8();
    // DingTalk: HMAC-SHA256 of "timestamp\nsecret" under the secret. Feishu: the
    // same string as the key, of an empty message.
    const QByteArray expected = kind == ReceiverKind::DingTalk
        ? QMessageAuthenticationCode::hash(stringToSign, secret.toUtf8(), QCryptographicHash::Sha256).toBase64()
        : QMessageAuthenticationCode::hash(QByteArray(), stringToSign, QCryptographicHash::Sha256).toBase64();
    if (sign != expected)
        return kind == ReceiverKind::DingTalk
            ? QStringLiteral("sign not match, more: [https://ding-doc.dingtalk.com/doc#/serverapi2/qf2nxq]")
            : QStringLiteral("sign match fail or timestamp is not within one hour from current time");
    return std::nullopt;
}

QByteArray StandInReceiver::success()
{
    switch (serviceOf(kind)) {
    case Service::DingTalk:
    case Service::WeCom: return json(200, {{"errcode", 0}, {"errmsg", "ok"}});
    case Service::Feishu:
        return json(200, {{"StatusCode", 0}, {"StatusMessage", "success"}, {"code", 0}, {"data", QJsonObject()},
                          {"msg", "success"}});
    case Service::Bark:
        return json(200, {{"code", 200}, {"message", "success"}, {"timestamp", nowMs() / 1000}});
    case Service::Telegram:
        return json(200, {{"ok", true}, {"result", QJsonObject {{"message_id", int(m_taken.size())}}}});
    case Service::Gotify: return json(200, {{"id", int(m_taken.size())}, {"appid", 1}, {"priority", 8}});
    case Service::Ntfy: return json(200, {{"id", "sGs8mZcQ3ypT"}, {"event", "message"}});
    case Service::Webhook: return httpReply(200, QByteArray(), "text/plain");
    }
    return {};
}

QByteArray StandInReceiver::refusal(const QString &why)
{
    ++m_refused;
    switch (serviceOf(kind)) {
    case Service::DingTalk:
        return json(200, {{"errcode", why.startsWith("token") ? 300001 : 310000}, {"errmsg", why}});
    case Service::WeCom: return json(200, {{"errcode", 93000}, {"errmsg", why}});
    case Service::Feishu:
        return json(200, {{"code", why.startsWith("sign") ? 19021 : why.startsWith("Key") ? 19024 : 19001},
                          {"msg", why},
                          {"data", QJsonObject()}});
    case Service::Bark:
        return json(400, {{"code", 400}, {"message", why}, {"timestamp", nowMs() / 1000}});
    case Service::Telegram: {
        const int code = why == QLatin1String("Unauthorized") ? 401 : 400;
        return json(code, {{"ok", false}, {"error_code", code}, {"description", why}});
    }
    case Service::Gotify:
        return json(401, {{"error", "Unauthorized"}, {"errorCode", 401}, {"errorDescription", why}});
    case Service::Ntfy: return json(403, {{"code", 40301}, {"http", 403}, {"error", why}});
    case Service::Webhook: return httpReply(400, why.toUtf8(), "text/plain");
    }
    return {};
}

QByteArray StandInReceiver::tooMany(int retryAfter)
{
    ++m_refused;
    switch (serviceOf(kind)) {
    case Service::DingTalk:
        return json(200, {{"errcode", 130101}, {"errmsg", "send too fast, exceed 20 times per minute"}});
    case Service::WeCom: return json(200, {{"errcode", 45009}, {"errmsg", "api freq out of limit"}});
    case Service::Feishu:
        return json(200, {{"code", 11232}, {"msg", "frequency limited psm[lark.oapi.app_platform_runtime]"},
                          {"data", QJsonObject()}});
    case Service::Telegram:
        return json(429,
                    {{"ok", false},
                     {"error_code", 429},
                     {"description", QStringLiteral("Too Many Requests: retry after %1").arg(retryAfter)},
                     {"parameters", QJsonObject {{"retry_after", retryAfter}}}});
    default: return json(429, {{"code", 42901}, {"http", 429}, {"error", "limit reached: too many requests"}});
    }
}

QByteArray StandInReceiver::judge(const LoopbackServer::Request &request)
{
    // The bot's updates (the presses of its buttons), read while an alert fires: none here (standintelegram.h).
    if (kind == ReceiverKind::Telegram && request.line.split(' ').value(1).endsWith("/getUpdates")) {
        ++m_polls;
        return json(200, {{"ok", true}, {"result", QJsonArray()}});
    }
    // Telegram counts its retry_after from its answer, and what comes sooner is refused with what is left.
    const auto now = std::chrono::steady_clock::now();
    if (m_notBefore && now < *m_notBefore) {
        ++m_early;
        const auto left = std::chrono::ceil<std::chrono::seconds>(*m_notBefore - now);
        return tooMany(int(left.count()));
    }
    m_notBefore.reset();
    if (!forced.empty()) {
        const Forced f = forced.front();
        forced.pop_front();
        if (f == Forced::ServerError) {
            ++m_refused;
            return httpReply(502, "<html>bad gateway</html>", "text/html");
        }
        if (kind == ReceiverKind::Telegram)
            m_notBefore = now + std::chrono::seconds(retryAfterSeconds);
        return tooMany(retryAfterSeconds);
    }
    const QList<QByteArray> words = request.line.split(' ');
    if (echoes) {
        QByteArray all = request.line + '\n';
        for (const auto &[name, value] : request.headers)
            all += name + ": " + value + '\n';
        all += request.body + '\n' + QByteArray::fromPercentEncoding(words.value(1));
        const QByteArray authorization = request.header("Authorization");
        if (authorization.startsWith("Basic "))
            all += "\nuser "
                + QByteArray::fromBase64(authorization.mid(6))
                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        return refusal(QString::fromUtf8(all));
    }
    if (words.value(0) != "POST")
        return httpReply(405, {}, "text/plain");
    const QByteArray target = words.value(1);
    const QByteArray path = target.split('?').value(0);
    const QByteArray query = target.contains('?') ? target.mid(target.indexOf('?') + 1) : QByteArray();
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QByteArray tokenBytes = token.toUtf8();
    QString text;
    const bool isJson = request.header("Content-Type").startsWith("application/json");
    if (kind != ReceiverKind::Ntfy && !isJson)
        return refusal(QStringLiteral("the body is no JSON"));

    switch (serviceOf(kind)) {
    case Service::DingTalk:
        if (path != "/robot/send" || formDecoded(query, "access_token") != tokenBytes)
            return refusal(QStringLiteral("token is not exist"));
        if (!secret.isEmpty())
            if (const auto why = badSignature(formDecoded(query, "timestamp"), formDecoded(query, "sign"), true))
                return refusal(*why);
        if (body.value("msgtype") != QLatin1String("text"))
            return refusal(QStringLiteral("param error: msgtype"));
        text = body.value("text").toObject().value("content").toString();
        if (!keyword.isEmpty() && !text.contains(keyword))
            return refusal(QStringLiteral("keywords not in content, more: [https://ding-doc.dingtalk.com/doc#/serverapi2/qf2nxq]"));
        break;
    case Service::Feishu:
        if (path != "/open-apis/bot/v2/hook/" + tokenBytes)
            return refusal(QStringLiteral("param invalid: incoming webhook access token invalid"));
        if (!secret.isEmpty())
            if (const auto why = badSignature(body.value("timestamp").toString().toLatin1(),
                                              body.value("sign").toString().toLatin1(), false))
                return refusal(*why);
        if (body.value("msg_type") != QLatin1String("text"))
            return refusal(QStringLiteral("params error, msg_type need"));
        text = body.value("content").toObject().value("text").toString();
        if (!keyword.isEmpty() && !text.contains(keyword))
            return refusal(QStringLiteral("Key Words Not Found"));
        break;
    case Service::WeCom:
        if (path != "/cgi-bin/webhook/send" || formDecoded(query, "key") != tokenBytes)
            return refusal(QStringLiteral("invalid webhook url, hint: [1702512345_3_abc], from ip: 127.0.0.1"));
        text = body.value("text").toObject().value("content").toString();
        if (body.value("msgtype") != QLatin1String("text") || text.toUtf8().size() > 2048)
            return refusal(QStringLiteral("content exceed max length 2048"));
        break;
    case Service::Bark:
        if (path != "/" + tokenBytes)
            return refusal(QStringLiteral("failed to get device token: failed to get [%1] device token from database")
                               .arg(QString::fromUtf8(path.mid(1))));
        if (body.value("title").toString().isEmpty() || body.value("group") != QLatin1String("Tikvora"))
            return refusal(QStringLiteral("title and group expected"));
        text = body.value("body").toString();
        break;
    case Service::Telegram:
        if (path != "/bot" + tokenBytes + "/sendMessage")
            return refusal(QStringLiteral("Unauthorized"));
        if (body.value("chat_id").toString() != chat)
            return refusal(QStringLiteral("Bad Request: chat not found"));
        text = body.value("text").toString();
        if (text.isEmpty() || text.size() > 4096)
            return refusal(QStringLiteral("Bad Request: message is too long"));
        break;
    case Service::Gotify:
        if (path != "/message" || formDecoded(query, "token") != tokenBytes)
            return refusal(QStringLiteral(
                "you need to provide a valid access token or user credentials to access this api"));
        if (!body.value("priority").isDouble())
            return refusal(QStringLiteral("priority is a number"));
        text = body.value("message").toString();
        break;
    case Service::Ntfy:
        if (path != "/tikvora-" + tokenBytes)
            return refusal(QStringLiteral("forbidden"));
        text = QString::fromUtf8(request.body);
        break;
    case Service::Webhook:
        if (path != "/api/webhook/" + tokenBytes)
            return refusal(QStringLiteral("no such webhook"));
        for (const char *field : {"rule", "event", "title", "text", "markets", "time", "page"})
            if (!body.contains(QLatin1String(field)))
                return refusal(QStringLiteral("%1 missing").arg(QLatin1String(field)));
        text = body.value("text").toString();
        break;
    }
    if (perMinute > 0) {
        while (!m_minute.empty() && m_minute.front() <= nowMs() - minuteMs)
            m_minute.pop_front();
        if (int(m_minute.size()) >= perMinute)
            return tooMany(retryAfterSeconds);
        m_minute.push_back(nowMs());
    }
    m_taken.push_back({text, body, request});
    if (onTaken)
        onTaken(m_taken.back());
    return success();
}
