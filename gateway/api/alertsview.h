#pragma once
#include <QByteArray>
#include <QDateTime>

namespace Gateway {

class RuleBook;

// GET /alerts: the rules with their states and words, the recent alerts, and
// the rules file (its path, and its mistake if it holds one); never an
// address to push to. Times as ISO 8601 (UTC), at `wallNow`, which is
// `nowMs` on the boot clock.
QByteArray alertsJson(const RuleBook &rules, const QDateTime &wallNow, qint64 nowMs);

} // namespace Gateway
