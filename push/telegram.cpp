// Telegram: a bot's sendMessage to a chat (the address is
// https://api.telegram.org/bot<token>, the chat's id beside it). Taken is
// {"ok": true}; a refusal may ask for a wait (parameters.retry_after); 4096
// characters a message, 20 a minute to a group.
// https://core.telegram.org/bots/api#sendmessage
#include "push/kind.h"

#include <QJsonArray>

namespace Push::Kinds {

namespace {
void build(const Kind &kind, const Receiver &receiver, const PushMessage &m, qint64, PushRequest &r)
{
    r.url.setPath(r.url.path() + (r.url.path().endsWith(u'/') ? "sendMessage" : "/sendMessage"));
    r.headers.append({"Content-Type", JsonType});
    QJsonObject body {
        {"chat_id", receiver.chat}, {"text", shortened(messageText(m), kind)}, {"disable_web_page_preview", true}};
    // The answers as inline buttons in one row; a press comes back by getUpdates (telegramupdates.h).
    QJsonArray row;
    for (const PushMessage::Button &b : m.buttons)
        row.append(QJsonObject {{"text", b.label}, {"callback_data", QString::fromLatin1(b.data)}});
    if (!row.isEmpty())
        body.insert("reply_markup", QJsonObject {{"inline_keyboard", QJsonArray {row}}});
    r.body = compactJson(body);
}

bool judge(PushOutcome &o, int, const QJsonObject &answer)
{
    if (answer.value("ok").toBool())
        return delivered(o);
    if (const int wait = answer.value("parameters").toObject().value("retry_after").toInt(0); wait > 0) {
        o.transient = true;
        o.retryAfterSeconds = wait;
    }
    if (answer.contains("description"))
        return refusedAs(o, answer.value("description").toString());
    return false;
}
} // namespace

Kind telegram()
{
    Kind k {"telegram",
            "Telegram",
            "向 @BotFather 申请机器人：地址写 https://api.telegram.org/bot 加上它给的令牌；“聊天 "
            "ID”写接收消息的用户或群的 ID。",
            build,
            judge};
    k.needsChat = true;
    k.tokenInPath = true;
    k.tokenPrefix = "bot";
    k.mostBytes = 4096 * 3; // 4096 characters, of up to three bytes each
    k.mostCharacters = 4096;
    k.perMinute = 20; // a group's
    return k;
}

} // namespace Push::Kinds
