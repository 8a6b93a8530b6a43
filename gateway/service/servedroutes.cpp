#include "gateway/service/servedroutes.h"

namespace Gateway {

const std::vector<ServedRoute> &servedRoutes()
{
    static const std::vector<ServedRoute> routes {
        {"GET", {"/bitcoin/bitcurrent"}, "the document (503, with the reason, while there is none)"},
        {"GET", {"/status"}, "per exchange: state, path (stream or REST), age, errors; the rates"},
        {"GET", {"/"}, "a page: the markets live, their history and spreads in charts"},
        {"GET", {"/history", "/events"}, "the charts' columns, and the markets as they change (Server-Sent Events)"},
        {"GET", {"/alerts"}, "the alert rules it watches (--rules), their states and the recent alerts"},
        {"GET, PUT", {"/rules"}, "the rules file as the page edits it; the owner's alone (--page)"},
        {"POST", {"/rules/preview"}, "what a rule would have sent over the stored history (from the page)"},
        {"POST",
         {"/alerts/acknowledge", "/alerts/snooze"},
         "a firing rule acknowledged, or snoozed; the owner's alone"},
        {"POST", {"/receivers/test"}, "a test message through a receiver of the rules file; the owner's alone"},
    };
    return routes;
}

QString servedRoutesText()
{
    QStringList lines;
    for (const ServedRoute &r : servedRoutes()) {
        const QString shown = QString::fromLatin1(r.methods + ' ' + r.paths.join(", "));
        lines << QStringLiteral("  %1  %2").arg(shown, -23).arg(r.about);
    }
    return lines.join(u'\n');
}

} // namespace Gateway
