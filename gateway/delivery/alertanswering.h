#pragma once
#include "push/telegramupdates.h"
#include "gateway/watch/answers.h"
#include "gateway/watch/rulebook.h"

#include <QDateTime>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace Gateway {

class AlertDelivery;

// What the user answers to the rules' alerts, and what it changes of what is
// sent: between the rule book's notices and their delivery. An acknowledged
// onset sends no more reminders and no escalation (its end still goes; the
// next onset starts afresh); a snoozed rule sends nothing (it is still
// watched and shown) until its snooze ends, when one message says it still
// holds if it does; a firing rule not acknowledged within its escalate_after
// goes to its escalate_to receivers too, again every escalate_every. The
// answers come from Telegram's buttons (read by long polling while there is
// something to answer), the page's (the API beneath) and the desktop's
// notification, and are kept in the alert store (RuleAnswers). Every time on
// the wall clock, looked at again at least every minute while a snooze or an
// escalation waits, so that one whose time came while the machine slept goes
// at its wake.
class AlertAnswering : public QObject {
    Q_OBJECT
public:
    struct Escalation {
        Milliseconds after {0};
        std::optional<Milliseconds> every;
        QStringList to; // receivers' names
    };
    struct Settings {
        bool readTelegram = true; // false: the pushes reach no receiver (the demo's), so no button either
        Push::TelegramUpdates::Limits telegram;
    };
    AlertAnswering(AlertDelivery &delivery, const Settings &settings, QObject *parent = nullptr);
    ~AlertAnswering() override;

    // The answers, the buttons' key and the firing rules' onsets are kept in
    // `store` (nullptr: this run's alone); before the first notice.
    void keep(AlertStore *store);
    // A rule's escalation, if it has one.
    std::function<std::optional<Escalation>(const QString &rule)> escalationOf;

    // The rule book's notices, and its rules firing since before a restart.
    void take(const AlertNotice &notice);
    void resume(const AlertNotice &notice);
    // The markets were looked at: a snooze over or an escalation due since
    // (the machine asleep meanwhile, the clock put forward) goes now.
    void tick();
    // The rules file was taken: the names of the rules watched and its receivers; `readWell` false when it has a
    // mistake (the rules read before go on, and so do the answers of those it lacks for now).
    void rulesTaken(const QStringList &rules, const Push::Receivers &receivers, bool readWell = true);

    // An answer, from the page or the desktop ("page", "desktop") as from a
    // button: its HTTP status and the words the user is shown.
    struct Result {
        int status = 200;
        QString text;
    };
    Result acknowledge(const QString &rule, const QString &from);
    Result snooze(const QString &rule, const QDateTime &until, const QString &from);
    Result lift(const QString &rule, const QString &from);

    const RuleAnswers &answers() const { return *m_answers; }
    // The onset (wall clock) of a rule firing now.
    std::optional<qint64> onsetOf(const QString &rule) const;
    // Telegram's bots read for presses now.
    int telegramReaders() const { return int(m_readers.size()); }

signals:
    // An answer was given, a snooze ended, an escalation went: /alerts reads differently.
    void changed();

private:
    struct Firing {
        qint64 onsetMs = 0; // wall clock
        AlertNotice notice; // the last said of it
        std::optional<qint64> quietUntilMs; // the end of a snooze while it fired: escalation counts from there
    };
    void send(AlertNotice notice);
    std::vector<Push::PushMessage::Button> buttonsFor(const QString &rule, qint64 onsetMs, bool snoozed) const;
    void pressed(Push::TelegramUpdates *reader, const Push::TelegramUpdates::Press &press);
    // The bots the notice goes to are read for presses from now on.
    void readTelegram(const AlertNotice &notice);
    // Snoozes over and escalations due, sent; the next look set.
    void look();
    void schedule();
    std::optional<qint64> escalationDueMs(const QString &rule, const Firing &firing) const;
    bool known(const QString &rule) const { return m_rules.contains(rule); }

    AlertDelivery &m_delivery;
    Settings m_settings;
    std::unique_ptr<RuleAnswers> m_answers;
    AlertStore *m_store = nullptr;
    QByteArray m_key;
    QStringList m_rules;
    Push::Receivers m_receivers;
    std::map<QString, Firing> m_firing;
    std::map<QString, Push::TelegramUpdates *> m_readers; // by the bot's address
    QTimer *m_timer;
    std::optional<qint64> m_nextMs; // when look() is next due (wall clock)
};

} // namespace Gateway
