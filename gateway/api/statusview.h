#pragma once
#include <QByteArray>
#include <QJsonObject>

namespace Gateway {

struct HistoryStatus;

// The history's part of /status: whether it records, its rows, oldest
// minute, last write and last error. Not its file's path: it names the
// user's home, shown to the owner alone (statusWithHistoryPath).
QJsonObject historyStatusJson(const HistoryStatus &status);
// /status as the owner reads it: with the history's file's path (none: as it is).
QByteArray statusWithHistoryPath(const QByteArray &status, const QString &path);

} // namespace Gateway
