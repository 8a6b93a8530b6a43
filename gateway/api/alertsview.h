#pragma once
#include "gateway/watch/rule.h"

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
// rule's push names that the file lacks), the recent alerts, and the rules
// file's mistake if it holds one, its line and a reason in the service's
// words (plainMistake), never the file's text; never an address to push to,
// nor the file's path (which names the user's home); whether the pushes are
// withheld. Times as ISO 8601 (UTC), at `wallNow`, which is `nowMs` on the
// boot clock. `unknownAlertReceiver`: the receiver the service's own push
// (--alert-url NAME) names that the rules file lacks, so that it pushes
// nowhere; empty when there is none.
QByteArray alertsJson(const RuleBook &rules, const std::vector<ReceiverReport> &receivers, const QDateTime &wallNow,
                      qint64 nowMs, PushesReport pushes = {}, const QString &unknownAlertReceiver = QString());
// The same for the owner: with the rules file's path, and the file's
// `mistake` in the parser's words when it is the one `alerts` says.
QByteArray alertsWithPath(const QByteArray &alerts, const QString &rulesPath,
                          const std::optional<RulesError> &mistake = std::nullopt);
// A mistake of the rules file as anyone may read it: its line, and a reason
// that quotes nothing of the file (the parser's may: a number, a push topic).
std::optional<RulesError> plainMistake(const RulesError *mistake);

} // namespace Gateway
