// Gotify: self-hosted, a JSON message to /message?token=…, priority 8 for
// an onset. A refusal says {"error", "errorDescription"}.
// https://gotify.net/docs/pushmsg
#include "push/kind.h"

namespace Push::Kinds {

namespace {
void build(const Kind &kind, const Receiver &, const PushMessage &m, qint64, PushRequest &r)
{
    // Credentials written into the address move to a header here, so the request's address no
    // longer carries them.
    basicAuthentication(r);
    r.headers.append({"Content-Type", JsonType});
    r.body = compactJson({{"title", m.title}, {"message", shortened(m.text, kind)}, {"priority", m.urgent() ? 8 : 4}});
}

bool judge(PushOutcome &o, int status, const QJsonObject &answer)
{
    // Any 2xx counts as taken, whatever its body says; 204 passes as well as 200.
    if (status >= 200 && status < 300)
        return delivered(o);
    if (answer.contains("errorDescription"))
        return refusedAs(o,
                         QStringLiteral("%1: %2").arg(answer.value("error").toString(),
                                                      answer.value("errorDescription").toString()));
    // A 502 whose body lacks errorDescription ends here, judged by its status.
    return false;
}
} // namespace

Kind gotify()
{
    Kind k {"gotify",
            "Gotify",
            "在 Gotify 里新建一个应用：地址写 https://你的服务器/message?token=应用令牌。",
            build,
            judge};
    // Raises the default 4096 bytes; build applies it to the text alone, not the title.
    k.mostBytes = 64 * 1024;
    return k;
}

} // namespace Push::Kinds
