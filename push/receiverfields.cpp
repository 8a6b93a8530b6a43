/*
 * Holds the one table of a receiver's fields, each row joining a name and its words to the Kind
 * flag that says who takes it and a function that reads it from a Receiver, and finds a row by
 * name.
 */
#include "push/receiverfields.h"

namespace Push {

const std::vector<ReceiverField> &receiverFields()
{
    // Built at the first call and kept until the program ends, so the pointers findReceiverField()
    // gives stay valid.
    static const std::vector<ReceiverField> fields = {
        {"kind", ReceiverValue::KindName, nullptr, false, "类型", nullptr,
         [](const Receiver &r) { return QString::fromLatin1(kindName(r.kind)); }},
        {"url", ReceiverValue::Address, nullptr, false, "地址", nullptr,
         [](const Receiver &r) { return r.url.toString(QUrl::FullyEncoded); }},
        {"secret", ReceiverValue::Text, &Kind::signs, true, "加签密钥", "机器人安全设置里“加签”的密钥；不加签可不填",
         [](const Receiver &r) { return r.secret; }},
        {"chat", ReceiverValue::Text, &Kind::needsChat, false, "聊天 ID", "机器人发消息去的聊天的 ID，如 123456",
         [](const Receiver &r) { return r.chat; }},
        {"level", ReceiverValue::Text, &Kind::takesLevel, false, "提醒级别",
         "critical：静音和勿扰时也响铃（适合升级提醒）；不填为 timeSensitive",
         [](const Receiver &r) { return r.level; }},
    };
    return fields;
}

const ReceiverField *findReceiverField(const QString &name)
{
    for (const ReceiverField &f : receiverFields())
        if (name == QLatin1String(f.name))
            return &f;
    return nullptr;
}

} // namespace Push
