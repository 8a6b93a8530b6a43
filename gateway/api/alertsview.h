#pragma once
#include <QByteArray>
#include <QDateTime>

namespace Gateway {

class RuleBook;

// GET /alerts: the rules with their states and words, the recent alerts, and
// the rules file's mistake if it holds one; never an address to push to, nor
// the file's path (which names the user's home). Times as ISO 8601 (UTC), at
// `wallNow`, which is `nowMs` on the boot clock.
QByteArray alertsJson(const RuleBook &rules, const QDateTime &wallNow, qint64 nowMs);
// The same for the owner: with the rules file's path.
QByteArray alertsWithPath(const QByteArray &alerts, const QString &rulesPath);

} // namespace Gateway
