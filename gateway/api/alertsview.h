#pragma once
#include "gateway/watch/rule.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace Gateway {

class RuleBook;
class RuleAnswers;

// What the user answered to the rules' alerts (answers.h), for /alerts: and the onset each firing rule has now.
struct AnswersReport {
    const RuleAnswers *answers = nullptr;
    std::function<std::optional<qint64>(const QString &rule)> onsetOf; // wall clock
};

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

// What the owner alone is told of the rules file, since it may quote the
// file (a push's "receiver" may be a mistyped topic, which is a secret): the
// parser's words for its mistake, and the names a rule's push or
// --alert-url give that the file has no receiver of.
struct OwnersWords {
    std::optional<RulesError> mistake;
    std::map<QString, QStringList> missingReceivers; // by rule
    QString alertUrlReceiver;
};
OwnersWords ownersWords(const RuleBook &rules, qint64 nowMs, const QString &unknownAlertReceiver);

// GET /alerts: the rules with their states and words (and how many
// receivers a rule's push names that the file lacks), the recent alerts, and
// the rules file's mistake if it holds one, its line and a reason in the
// service's words (plainMistake), never the file's text; never an address to
// push to, nor the file's path (which names the user's home); whether the
// pushes are withheld. Times as ISO 8601 (UTC), at `wallNow`, which is
// `nowMs` on the boot clock. `unknownAlertReceiver`: the receiver the
// service's own push (--alert-url NAME) names that the rules file lacks, so
// that it pushes nowhere (said, not named); empty when there is none.
// With `answers`, each rule's acknowledgement of its onset now (when, from
// where), its snooze (until when, since when, from where) or the snooze
// lifted, its escalations; and the answers' log ("answers").
QByteArray alertsJson(const RuleBook &rules, const std::vector<ReceiverReport> &receivers, const QDateTime &wallNow,
                      qint64 nowMs, PushesReport pushes = {}, const QString &unknownAlertReceiver = QString(),
                      const AnswersReport &answers = {});
// The same for the owner: with the rules file's path, the file's `mistake`
// in the parser's words when it is the one `alerts` says, and the names.
QByteArray alertsWithPath(const QByteArray &alerts, const QString &rulesPath, const OwnersWords &words = {});
// A mistake of the rules file as anyone may read it: its line, and a reason
// that quotes nothing of the file (the parser's may: a number, a push topic).
std::optional<RulesError> plainMistake(const RulesError *mistake);

} // namespace Gateway
