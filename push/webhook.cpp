// A webhook of the user's own (Home Assistant, n8n): one JSON object of
// ours a message, with the rule, the event and the markets' prices. Its id
// in the path is its secret; a user and password in the address go as basic
// authentication.
#include "push/kind.h"

#include <QJsonArray>

namespace Push::Kinds {

namespace {
void build(const Kind &, const Receiver &, const PushMessage &m, qint64, PushRequest &r)
{
    basicAuthentication(r);
    QJsonArray markets;
    for (const PushMessage::Market &market : m.markets)
        markets.append(QJsonObject {{"name", market.name},
                                    {"dollars", market.dollars ? QJsonValue(*market.dollars) : QJsonValue()},
                                    {"yuan", market.yuan ? QJsonValue(*market.yuan) : QJsonValue()}});
    r.headers.append({"Content-Type", JsonType});
    QJsonObject body {{"rule", m.rule},
                      {"event", eventName(m.event)},
                      {"title", m.title},
                      {"text", m.text},
                      {"markets", markets},
                      {"time", m.time.toUTC().toString(Qt::ISODateWithMs)},
                      {"page", m.page.isValid() ? QJsonValue(m.page.toString()) : QJsonValue()}};
    // Where it is answered (with the owner's key), when the owner has given the service's outside address.
    if (m.answers.isValid()) {
        const auto at = [&](const char *path) {
            QUrl u = m.answers;
            u.setPath(u.path().endsWith(u'/') ? u.path().chopped(1) + QLatin1String(path)
                                              : u.path() + QLatin1String(path));
            return u.toString();
        };
        body.insert("acknowledgeUrl", at("/alerts/acknowledge"));
        body.insert("snoozeUrl", at("/alerts/snooze"));
    }
    r.body = compactJson(body);
}
} // namespace

Kind webhook()
{
    Kind k {"webhook",
            "通用 Webhook",
            "任何接收 JSON 的地址（Home Assistant、n8n 等）：每条提醒是一个对象，含 "
            "rule、event、title、text、markets、time、page。",
            build,
            judgedByStatus};
    k.tokenInPath = true;
    k.mostBytes = 64 * 1024;
    return k;
}

} // namespace Push::Kinds
