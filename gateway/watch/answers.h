#pragma once
#include "gateway/watch/alertstore.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <variant>

namespace Gateway {

// How long a snooze lasts, as the buttons and POST /alerts/snooze name it.
enum class SnoozeLength {
    QuarterHour, // "15m"
    Hour, // "1h"
    FourHours, // "4h"
    Morning, // "morning": until the next 08:00 on the local clock
};
std::optional<SnoozeLength> snoozeLengthNamed(const QString &name);
// When a snooze chosen at `now` ends. The morning's is the next 08:00 local
// time after `now` (today's when chosen in the small hours, tomorrow's when in
// the evening), in the zone the machine's clock is set to.
QDateTime snoozeEnd(SnoozeLength length, const QDateTime &now);
// The end of a snooze as a user gives it: ISO 8601 ("2027-01-05T09:00",
// local time without an offset, or with "Z" or "+08:00"), or "HH:mm" (the
// next time the local clock reads it); why not, in the page's words. It must
// be after `now` and within 30 days.
std::variant<QDateTime, QString> snoozeEndGiven(const QString &text, const QDateTime &now);
// A snooze's end as the messages say it, on the local clock: "09:00" today,
// "明天 08:00", else "1月6日 09:00".
QString snoozeEndText(const QDateTime &end, const QDateTime &now);

// Where an answer came from, as kept and shown: "telegram", "desktop", "page".
QString answerSourceText(const QString &from);

// What the user answered to each rule's alerts: an acknowledgement of its
// onset (no reminder and no escalation after it; its end still goes; the
// next onset starts afresh), a snooze until a time (nothing is sent for the
// rule meanwhile; it is still watched), a snooze lifted early; and the
// escalations sent for the onset. Every time on the wall clock, milliseconds
// since 1970: a snooze ends when the clock reads its end, whether the machine
// slept through it or the clock was put forward. Kept in the AlertStore, if
// there is one, each change at once (a kill loses none), and logged there.
class RuleAnswers {
public:
    explicit RuleAnswers(AlertStore *store = nullptr);

    // The rule's answers, or nullptr when it has none.
    const AlertStore::Answer *of(const QString &rule) const;
    // The onset that began at `onsetMs` is acknowledged.
    void acknowledge(const QString &rule, qint64 onsetMs, qint64 nowMs, const QString &from);
    bool acknowledged(const QString &rule, qint64 onsetMs) const;
    void snooze(const QString &rule, qint64 untilMs, qint64 nowMs, const QString &from);
    // Whether it was snoozed until then (then it is no longer).
    bool lift(const QString &rule, qint64 nowMs, const QString &from);
    bool snoozed(const QString &rule, qint64 nowMs) const;
    // The snoozes over by `nowMs`, each ended (and logged) once: their rules.
    QStringList endSnoozes(qint64 nowMs);
    // When the next snooze ends (wall clock), or nothing.
    std::optional<qint64> nextSnoozeEndMs() const;
    // A new onset of the rule: what was acknowledged, and escalated, was the last one's.
    void onset(const QString &rule);
    // An escalation of the onset was sent to `receivers`.
    void escalated(const QString &rule, qint64 nowMs, const QString &receivers);
    // Rules the file no longer has.
    void keepOnly(const QStringList &rules);

    // The log as kept (the newest `count`), oldest first; only this run's without a store.
    std::vector<AlertStore::AnswerRow> log(int count) const;

private:
    AlertStore::Answer &entry(const QString &rule);
    void keep(const AlertStore::Answer &answer);
    void logged(const AlertStore::AnswerRow &row);
    static bool empty(const AlertStore::Answer &answer);

    AlertStore *m_store;
    std::map<QString, AlertStore::Answer> m_answers;
    std::vector<AlertStore::AnswerRow> m_log; // without a store
};

} // namespace Gateway
