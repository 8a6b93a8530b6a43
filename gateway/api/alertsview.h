#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace Gateway {

class RuleBook;

// How the pushes to a receiver fared: by its name (empty: an address given alone), never its address.
struct ReceiverReport {
    QString name;
    QString kind;
    std::optional<QDateTime> when;
    bool ok = false;
    QString reason;
    QString event; // of the last message: onset, reminder, end or test
};

// What the alerts are and where they go: of simulated prices (the demo), and
// pushed to no receiver (the demo's, unless asked).
struct PushesReport {
    bool simulated = false;
    bool withheld = false;
};

// GET /alerts: the rules with their states and words (and a receiver a
// rule's push names that the file lacks), the recent alerts, and
// the rules file's mistake if it holds one; never an address to push to, nor
// the file's path (which names the user's home); whether the pushes are
// withheld. Times as ISO 8601 (UTC), at `wallNow`, which is `nowMs` on the
// boot clock. `unknownAlertReceiver`: the receiver the service's own push
// (--alert-url NAME) names that the rules file lacks, so that it pushes
// nowhere; empty when there is none.
QByteArray alertsJson(const RuleBook &rules, const std::vector<ReceiverReport> &receivers, const QDateTime &wallNow,
                      qint64 nowMs, PushesReport pushes = {}, const QString &unknownAlertReceiver = QString());
// The same for the owner: with the rules file's path.
QByteArray alertsWithPath(const QByteArray &alerts, const QString &rulesPath);

} // namespace Gateway
