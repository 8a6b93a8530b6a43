// ntfy: a plain-text POST to the topic's address, its title in a Title
// header; any webhook that takes that. The topic in the path is its secret;
// a user and password in the address go as basic authentication. Longer
// than 4096 bytes becomes an attachment. https://docs.ntfy.sh/publish/
#include "push/kind.h"

namespace Push::Kinds {

namespace {
void build(const Kind &kind, const Receiver &, const PushMessage &m, qint64, PushRequest &r)
{
    basicAuthentication(r);
    r.headers = r.headers
        + QList<QPair<QByteArray, QByteArray>> {{"Content-Type", "text/plain; charset=utf-8"},
                                                {"Title", headerText(m.title)},
                                                {"Priority", m.urgent() ? "urgent" : "default"}};
    if (m.page.isValid())
        r.headers.append({"Click", m.page.toEncoded()});
    r.body = shortened(m.text, kind).toUtf8();
}
} // namespace

Kind ntfy()
{
    Kind k {"ntfy",
            "ntfy",
            "ntfy 的主题地址，例如 https://ntfy.sh/你的主题（主题名别人猜不到才好）。",
            build,
            judgedByStatus};
    k.tokenInPath = true;
    k.mostBytes = 4096;
    return k;
}

} // namespace Push::Kinds
