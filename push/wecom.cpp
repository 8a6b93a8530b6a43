// WeCom (企业微信): a group robot, {"msgtype": "text"}, its key in the
// query. Taken is {"errcode": 0}; 2048 bytes of text; 20 messages a minute
// (errcode 45009 beyond). https://developer.work.weixin.qq.com/document/path/91770
#include "push/kind.h"

namespace Push::Kinds {

namespace {
void build(const Kind &kind, const Receiver &, const PushMessage &m, qint64, PushRequest &r)
{
    r.headers.append({"Content-Type", JsonType});
    r.body = compactJson({{"msgtype", "text"}, {"text", QJsonObject {{"content", shortened(messageText(m), kind)}}}});
}
} // namespace

Kind weCom()
{
    Kind k {
        "wecom",
        "企业微信",
        "企业微信群 → 添加群机器人：地址是给出的 Webhook（https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=…）。",
        build,
        judgedByErrcode};
    k.mostBytes = 2048;
    k.perMinute = 20;
    return k;
}

} // namespace Push::Kinds
