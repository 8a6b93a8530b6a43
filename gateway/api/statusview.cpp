#include "gateway/api/statusview.h"
#include "gateway/history/markethistory.h"
#include "gateway/market/documentwriter.h"

#include <QJsonDocument>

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
    o.insert("recording", s.open);
    o.insert("rows", s.rows);
    o.insert("oldest", s.oldestMs ? isoOrNull(QDateTime::fromMSecsSinceEpoch(*s.oldestMs, Qt::UTC)) : QJsonValue());
    o.insert("lastWrite", isoOrNull(s.lastWrite));
    o.insert("lastError", s.lastError);
    o.insert("minutesWaiting", status.minutesWaiting);
    return o;
}

QByteArray statusWithHistoryPath(const QByteArray &status, const QString &path)
{
    if (path.isEmpty())
        return status;
    QJsonObject root = QJsonDocument::fromJson(status).object();
    QJsonObject part = root.value("history").toObject();
    part.insert("path", path);
    root.insert("history", part);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace Gateway
