#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Gateway {

// The rules that are firing and the log of alerts (its newest 10,000), in
// an SQLite file of the service's own (WAL, each change committed at once:
// they are rare; a killed service's last commit is in the log, and each is
// flushed to the disk a few milliseconds later), so that
// a restart or a kill neither sends a second onset for a rule that still
// holds nor forgets to end one that stopped. A file that is not this
// service's, or is damaged, is moved aside under a dated name and a new one
// begun, as the history's is; one that cannot be written keeps nothing and
// says so once.
class AlertStore {
public:
    struct Firing {
        QString rule;
        qint64 sinceMs = 0; // wall clock, milliseconds since 1970
        QString text;
    };
    struct LogRow {
        QString rule;
        qint64 startMs = 0; // wall clock
        std::optional<qint64> endMs;
        QString text; // at the onset
    };
    // What the user answered to a rule's alerts (answers.h), every time on the wall clock.
    struct Answer {
        QString rule;
        std::optional<qint64> acknowledgedOnsetMs; // the onset acknowledged (its start)
        qint64 acknowledgedAtMs = 0;
        QString acknowledgedFrom; // "telegram", "desktop", "page"
        std::optional<qint64> snoozedUntilMs;
        qint64 snoozedAtMs = 0;
        QString snoozedFrom;
        std::optional<qint64> liftedAtMs; // a snooze lifted before its end
        QString liftedFrom;
        qint64 escalatedAtMs = 0; // the last escalation of the onset, and how many went
        int escalations = 0;
    };
    // An acknowledgement, a snooze, its lift or its end, an escalation, as the alert log keeps it.
    struct AnswerRow {
        QString rule;
        qint64 atMs = 0;
        QString what; // "acknowledged", "snoozed", "lifted", "snooze-ended", "escalated"
        QString from; // where it was answered; for an escalation, the receivers
        std::optional<qint64> untilMs; // a snooze's end
    };

    // An onset's or an end's message to one receiver, kept from the commit of the rule's state until its push
    // settles: what a killed service had not delivered goes at its next start.
    struct Outgoing {
        qint64 id = 0; // in the order they were sent
        QString receiver; // its name in the rules file, or the address given alone
        QByteArray message; // as the delivery writes it
    };

    // The alerts the log keeps: the newest, and those of rules still firing.
    static constexpr int LogKept = 10000;

    AlertStore(const QString &path, std::function<void(const QString &)> warn, int logKept = LogKept);
    ~AlertStore();
    AlertStore(const AlertStore &) = delete;
    AlertStore &operator=(const AlertStore &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    std::vector<Firing> firing() const;
    // The last `count` alerts, oldest first.
    std::vector<LogRow> log(int count) const;
    void onset(const QString &rule, qint64 wallMs, const QString &text);
    void end(const QString &rule, qint64 wallMs);

    std::vector<Answer> answers() const;
    void keepAnswer(const Answer &answer);
    void forgetAnswer(const QString &rule);
    // The last `count` answers and escalations, oldest first.
    std::vector<AnswerRow> answerLog(int count) const;
    void logAnswer(const AnswerRow &row);
    // Kept with the batch it is written in (the rule's onset or end); its id, 0 when nothing is kept.
    qint64 keepOutgoing(const QString &receiver, const QByteArray &message);
    void forgetOutgoing(qint64 id);
    std::vector<Outgoing> outgoing() const; // oldest first
    // The key the alerts' buttons are signed with (made at the first start,
    // kept with the states: a button of a message sent before a restart still
    // answers); empty when nothing is kept.
    QByteArray buttonKey();
    // Takes what was committed to the disk now, rather than a few
    // milliseconds later (done when the store closes, too).
    void flush();

    // While one lives, what is written goes to the disk in one transaction,
    // when it ends: each commit is flushed, and twenty rules firing on one
    // tick would otherwise wait for sixty flushes. One inside another is part
    // of the outer one.
    class Batch {
    public:
        explicit Batch(AlertStore &store);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        AlertStore *m_store;
    };

private:
    bool open();
    bool run(const char *sql, const std::function<void(sqlite3_stmt *)> &bind = {});
    void fail(const QString &what);
    // A transaction begun at the first write of a batch (a tick that fires nothing writes nothing), ended with it.
    void begin();
    void commit();

    QString m_path;
    std::function<void(const QString &)> m_warn;
    sqlite3 *m_db = nullptr;
    QString m_said;
    int m_logKept;
    int m_batchDepth = 0;
    bool m_inTransaction = false;
    bool m_flushOwed = false; // a commit not yet flushed to the disk
    std::unique_ptr<QObject> m_flushLater; // the flush's turn goes with the store
};

} // namespace Gateway
