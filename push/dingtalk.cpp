// DingTalk: a group's custom robot, {"msgtype": "text"}; signed in the
// query when it has a secret (the robot's 加签). Taken is {"errcode": 0}, in
// a 200 like its refusals; 20 messages a minute, beyond which the robot
// blocks for ten minutes (errcode 130101).
// https://open.dingtalk.com/document/orgapp/custom-robots-send-group-messages
#include "push/kind.h"

namespace Push::Kinds {

namespace {
void build(const Kind &kind, const Receiver &receiver, const PushMessage &m, qint64 nowMs, PushRequest &r)
{
    // Signed in the query: HMAC-SHA256 of "timestamp\nsecret" under the secret, base64, URL-encoded once.
    if (!receiver.secret.isEmpty()) {
        const QByteArray timestamp = QByteArray::number(nowMs);
        const QByteArray sign = base64Hmac(timestamp + '\n' + receiver.secret.toUtf8(), receiver.secret.toUtf8());
        QByteArray address = r.url.toEncoded();
        address += (r.url.hasQuery() ? "&" : "?") + QByteArray("timestamp=") + timestamp
            + "&sign=" + QUrl::toPercentEncoding(sign);
        r.url = QUrl::fromEncoded(address, QUrl::StrictMode);
        r.secrets << QString::fromLatin1(sign);
    }
    r.headers.append({"Content-Type", JsonType});
    r.body = compactJson({{"msgtype", "text"}, {"text", QJsonObject {{"content", shortened(messageText(m), kind)}}}});
}
} // namespace

Kind dingTalk()
{
    Kind k {
        "dingtalk",
        "钉钉",
        "钉钉群设置 → 机器人 → 添加机器人 → 自定义：安全设置选“加签”，把 SEC 开头的密钥填入“加签密钥”；地址是给出的 "
        "Webhook（https://oapi.dingtalk.com/robot/send?access_token=…）。选“自定义关键词”时，关键词写 Tikvora。",
        build,
        judgedByErrcode};
    k.signs = true;
    k.mostBytes = 20000;
    k.perMinute = 20;
    return k;
}

} // namespace Push::Kinds
