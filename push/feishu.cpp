// Feishu (Lark): a group's custom robot, {"msg_type": "text"}; signed in
// the body when it has a secret (签名校验). Taken is {"code": 0} (or an
// older {"StatusCode": 0}); the whole request at most 20 KB; 100 messages a
// minute (code 9499 or 11232 beyond).
// https://open.feishu.cn/document/client-docs/bot-v3/add-custom-bot
#include "push/kind.h"

namespace Push::Kinds {

namespace {
void build(const Kind &kind, const Receiver &receiver, const PushMessage &m, qint64 nowMs, PushRequest &r)
{
    QJsonObject body {{"msg_type", "text"}, {"content", QJsonObject {{"text", shortened(messageText(m), kind)}}}};
    // Signed in the body: HMAC-SHA256 with "timestamp\nsecret" as the key and nothing as the message, base64.
    if (!receiver.secret.isEmpty()) {
        const QByteArray timestamp = QByteArray::number(nowMs / 1000);
        body.insert("timestamp", QString::fromLatin1(timestamp));
        const QString sign = QString::fromLatin1(base64Hmac(QByteArray(), timestamp + '\n' + receiver.secret.toUtf8()));
        body.insert("sign", sign);
        r.secrets << sign;
    }
    r.headers.append({"Content-Type", JsonType});
    r.body = compactJson(body);
}

bool judge(PushOutcome &o, int status, const QJsonObject &answer)
{
    const bool withCode = answer.contains("code") || answer.contains("StatusCode");
    const int code = answer.contains("code") ? answer.value("code").toInt(0) : answer.value("StatusCode").toInt(0);
    if (status == 200 && withCode && code == 0)
        return delivered(o);
    if (code == 9499 || code == 11232) { // too many requests
        o.transient = true;
        o.retryAfterSeconds = 60;
    }
    if (withCode)
        return refusedAs(o,
                         QStringLiteral("code %1: %2")
                             .arg(code)
                             .arg(answer.value(answer.contains("msg") ? "msg" : "StatusMessage").toString()));
    return false;
}
} // namespace

Kind feishu()
{
    Kind k {
        "feishu",
        "飞书",
        "飞书群设置 → 群机器人 → 添加机器人 → 自定义机器人：安全设置选“签名校验”，把密钥填入“加签密钥”；地址是给出的 "
        "Webhook（https://open.feishu.cn/open-apis/bot/v2/hook/…）。",
        build,
        judge};
    k.signs = true;
    k.tokenInPath = true;
    k.mostBytes = 15000;
    k.perMinute = 100;
    return k;
}

} // namespace Push::Kinds
