#include "gateway/api/statusview.h"
#include "gateway/history/markethistory.h"
#include "gateway/market/documentwriter.h"

namespace Gateway {

QJsonObject historyStatusJson(const HistoryStatus &status)
{
    QJsonObject o;
    if (!status.kept) {
        o.insert("recording", false);
        o.insert("lastError", QStringLiteral("no history is kept on disk (--no-history, or not started)"));
        return o;
    }
    const HistoryStore::Status &s = status.store;
    o.insert("path", s.path);
    o.insert("recording", s.open);
    o.insert("rows", s.rows);
    o.insert("oldest", s.oldestMs ? isoOrNull(QDateTime::fromMSecsSinceEpoch(*s.oldestMs, Qt::UTC)) : QJsonValue());
    o.insert("lastWrite", isoOrNull(s.lastWrite));
    o.insert("lastError", s.lastError);
    o.insert("minutesWaiting", status.minutesWaiting);
    return o;
}

} // namespace Gateway
