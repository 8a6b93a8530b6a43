#pragma once
#include <QJsonObject>

namespace Gateway {

struct HistoryStatus;

// The history's part of /status: its file's path, rows, oldest minute, last
// write and last error.
QJsonObject historyStatusJson(const HistoryStatus &status);

} // namespace Gateway
