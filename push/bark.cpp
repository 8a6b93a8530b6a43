// Bark: iPhones, a JSON POST to the device's address (its key in the path);
// a time-sensitive notification for an onset. Taken is {"code": 200}; an
// Apple notification's payload is 4 KB in all. https://bark.day.app/
#include "push/kind.h"

namespace Push::Kinds {

namespace {
void build(const Kind &kind, const Receiver &receiver, const PushMessage &m, qint64, PushRequest &r)
{
    basicAuthentication(r);
    // Its own level for what must be heard (level = "critical": through mute and Do Not Disturb).
    const QString level = m.urgent() ? (receiver.level.isEmpty() ? QStringLiteral("timeSensitive") : receiver.level)
                                     : QStringLiteral("active");
    QJsonObject body {{"title", m.title}, {"body", shortened(m.text, kind)}, {"group", "Tikvora"}, {"level", level}};
    if (m.page.isValid())
        body.insert("url", m.page.toString());
    r.headers.append({"Content-Type", JsonType});
    r.body = compactJson(body);
}

bool judge(PushOutcome &o, int status, const QJsonObject &answer)
{
    if (status == 200 && answer.value("code").toInt(200) == 200)
        return delivered(o);
    if (answer.contains("message"))
        return refusedAs(
            o,
            QStringLiteral("%1: %2").arg(answer.value("code").toInt(status)).arg(answer.value("message").toString()));
    return false;
}
} // namespace

Kind bark()
{
    Kind k {"bark",
            "Bark",
            "iPhone 上 Bark 首页复制的地址（https://api.day.app/设备码，或你自己的服务器）。",
            build,
            judge};
    k.tokenInPath = true;
    k.takesLevel = true;
    k.mostBytes = 3000;
    return k;
}

} // namespace Push::Kinds
