#pragma once
#include "push/pushforms.h"
#include "gateway/watch/alertstore.h"
#include "gateway/watch/conditions.h"
#include "gateway/watch/rule.h"
#include "gateway/watch/rulesfile.h"
#include "gateway/watch/rulestate.h"

#include <QHash>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class QTimer;

namespace Gateway {

// An onset, a reminder or an end of a rule, for whoever delivers it.
struct AlertNotice {
    Push::AlertEvent kind = Push::AlertEvent::Onset; // never a test
    QString rule;
    QString text; // the condition in words, with its markets and prices
    // Where it is pushed, as the rule names it, else the file: receivers of the file by their names, or addresses;
    // none: the service's. Whoever delivers it finds the receivers.
    QStringList receivers;
    // The rule or the file says where it goes, though to no receiver the file has: then nowhere, not the service's.
    bool pushNamed = false;
    std::vector<Push::PushMessage::Market> markets; // the rule's, with their prices then
    std::vector<Push::PushMessage::Button> buttons; // the answers offered (Telegram's buttons)
};

// The rules of the rules file and their states: each rule looked at when a
// market it names changes, on fresh quotes only, and when time alone moves
// it on (hold_for or clear_for running out, a reminder, a market quiet long
// enough); put in words when it says something. A file that cannot be read
// or holds a mistake is said once, and the rules last read well go on being
// watched. Which rules fire and the recent alerts are kept in an AlertStore,
// so that a restart sends no second onset.
class RuleBook : public QObject {
    Q_OBJECT
public:
    // `path`: the rules file, as its messages name it. `warn` says a mistake of the file (standard error).
    RuleBook(const QString &path, std::function<void(const QString &)> warn, QObject *parent = nullptr);
    ~RuleBook() override;

    // From now on the rules' firing states and the alert log are kept in
    // `store` (before the rules are first taken, which takes up what it kept).
    void keep(std::unique_ptr<AlertStore> store) { m_store = std::move(store); }
    // The rules file as read from the disk: its rules are taken if it reads
    // differently from what was taken last, or `always` (SIGHUP, which says so).
    void takeFile(const RulesFileText &read, bool always = false);
    // The rules file just written, and its rules, read already.
    void takeWritten(const RulesFileText &written, const RuleSet &rules);
    // The markets as they stand now (boot clock).
    void observe(const MarketPrices &markets, qint64 nowMs);
    // Asked before a notice is put in words: a replay that lists its first
    // events alone counts the others without their words (the notice's text
    // and the log's are then empty). Unset, every notice has its words.
    void setWordsWanted(std::function<bool()> wanted) { m_wordsWanted = std::move(wanted); }

    // When, after `afterMs`, time alone next moves a rule on (what its timer
    // waits for, and a replay on a clock of its own looks then); nothing when
    // nothing will.
    std::optional<qint64> nextDueMs(qint64 afterMs) const;

    int ruleCount() const { return int(m_rules.size()); }
    // The rule watched under `name`, or nullptr.
    const Rule *rule(const QString &name) const;
    // The rules file's receivers, by name.
    const Push::Receivers &receivers() const { return m_receivers; }
    // The file as last taken and what was read of it (nothing before the
    // first): for any thread, so that the rules API and the preview parse
    // nothing the book has read already.
    std::shared_ptr<const RulesRead> lastRead() const;
    // The addresses the file's pushes and the rules' name (not by a receiver's name).
    QStringList pushAddresses() const;
    const QString &path() const { return m_path; }
    // Why the file was not taken, or nothing.
    const RulesError *fileError() const { return m_error ? &*m_error : nullptr; }

    // A rule as it stands, for GET /alerts: never an address to push to.
    struct Report {
        QString name;
        QStringList markets;
        RuleState::State state = RuleState::State::Inactive;
        qint64 sinceMs = 0; // boot clock
        std::optional<qint64> firingSinceMs;
        QString text; // in words now; while it cannot tell, its last onset's
        QString reason; // why it cannot tell, while it cannot
        QStringList missingReceivers; // named in its push, not in the file: nothing goes there
    };
    std::vector<Report> report(qint64 nowMs) const;
    struct LogEntry {
        QString rule;
        qint64 startMs = 0; // boot clock
        std::optional<qint64> endMs;
        QString text; // at the onset
    };
    // The recent alerts, oldest first.
    const std::deque<LogEntry> &log() const { return m_log; }

signals:
    void notice(const Gateway::AlertNotice &notice);
    // After a restart, a rule that was firing and holds at its first look:
    // nothing new to push (its onset went out before), but the desktop's
    // notification went with the run before and is shown again, in words of
    // now. An onset by its kind.
    void resumedFiring(const Gateway::AlertNotice &notice);
    // A rule's state changed, or the rules did.
    void changed();
    // The rules file was taken (read anew, written, or read again when asked), well or with a mistake.
    void taken();

private:
    // A market the rules have seen or name, by its place.
    struct Slot {
        QString name;
        MarketPrice price;
        bool seen = false; // in a look yet
        PriceTrail trail;
        std::vector<int> rules; // those that name it
    };
    struct Watched {
        Watched(Rule rule, RuleState state) : rule(std::move(rule)), state(state) { }
        Rule rule;
        RuleState state;
        QString text; // what its condition said at its last onset, reminder or end
        int slotA = -1;
        int slotB = -1;
        std::optional<qint64> dueMs; // when time alone moves it on
        bool resumed = false; // firing since before a restart, not looked at since
    };
    void take(const RulesFileText &read, const std::variant<RuleSet, RulesError> &rules, bool always);
    int slotOf(const QString &name);
    // `markets` as m_given, with the slot of each.
    void takeGiven(const MarketPrices &markets);
    RuleInputs inputsOf(const Watched &w) const;
    // Looks at the rules whose markets moved, that are due, or not yet looked at.
    void look(const std::vector<int> &movedSlots, qint64 nowMs);
    void lookAt(int rule, qint64 nowMs);
    void setDue(int rule, std::optional<qint64> dueMs);
    void scheduleNext(qint64 nowMs);
    // After a restart: what was firing goes on firing (no second onset) until
    // a fresh look ends it; the log comes back. Whether anything came back.
    bool restore();

    QString m_path;
    std::function<void(const QString &)> m_warn;
    QStringList m_filePush;
    Push::Receivers m_receivers;
    std::vector<Watched> m_rules;
    MarketPrices m_given; // as last given
    std::vector<int> m_givenSlots; // the slot of each of m_given's markets, in its order
    std::vector<bool> m_givenNow; // observe()'s: which slots were given, kept for the next
    std::vector<int> m_moved; // observe()'s: the slots that moved
    std::function<bool()> m_wordsWanted; // none: always
    std::optional<qint64> m_nextSetFor; // what m_next was last set for
    std::vector<Slot> m_slots;
    QHash<QString, int> m_slotOf;
    std::vector<int> m_quietRules; // moved on by time alone, looked at every time
    std::vector<int> m_unlooked; // not looked at since the rules were taken
    std::vector<quint64> m_chosenAt; // by rule: the look that last chose it
    std::vector<int> m_looking; // those a look chose
    quint64 m_looks = 0;
    qint64 m_longestMove = 0;
    std::set<std::pair<qint64, int>> m_due; // (when, rule)
    std::optional<RulesError> m_error;
    RulesFileText m_taken; // the file as last taken, to tell a change from a touch
    mutable std::mutex m_lastReadLock;
    std::shared_ptr<const RulesRead> m_lastRead; // with m_lastReadLock held
    bool m_takenOnce = false;
    bool m_takenWell = false; // a file without a mistake taken yet: rules are watched
    std::optional<qint64> m_startMs;
    static constexpr size_t LogKept = 200; // alerts the log keeps
    std::deque<LogEntry> m_log; // newest last, bounded
    std::unique_ptr<AlertStore> m_store;
    bool m_restored = false;
    QTimer *m_next; // when time alone moves a rule on
};

} // namespace Gateway

Q_DECLARE_METATYPE(Gateway::AlertNotice)
