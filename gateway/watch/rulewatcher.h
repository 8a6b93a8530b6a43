#pragma once
#include "gateway/watch/alertstore.h"
#include "gateway/watch/conditions.h"
#include "gateway/watch/rule.h"
#include "gateway/watch/rulewatch.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <deque>
#include <memory>
#include <vector>

class QFileSystemWatcher;
class QTimer;

namespace Gateway {

// An onset, a reminder or an end of a rule, for whoever delivers it.
struct AlertNotice {
    enum class Kind {
        Onset,
        Reminder,
        End,
    };
    Kind kind = Kind::Onset;
    QString rule;
    QString text; // the condition in words, with its markets and prices
    QString push; // where it is pushed: the rule's own address, else the file's; empty: the service's
};

// The rules of the rules file, watched: each evaluated whenever the markets
// it names change, on fresh quotes only, and when time alone moves it on
// (hold_for or clear_for running out). The file is read again when it
// changes (also when an editor replaces it by renaming) and when asked; one
// that cannot be read or holds a mistake is said once, and the rules last
// read well go on being watched.
class RuleWatcher : public QObject {
    Q_OBJECT
public:
    // `path`: the rules file. `warn` says a mistake of the file (standard error).
    RuleWatcher(const QString &path, std::function<void(const QString &)> warn, QObject *parent = nullptr);
    ~RuleWatcher() override;

    // From now on the rules' firing states and the alert log are kept in
    // `store` (before the first reload, which takes up what it kept).
    void keep(std::unique_ptr<AlertStore> store) { m_store = std::move(store); }
    // Reads the rules file again (at start, after a change; `always`: even when
    // its bytes are those read before, as on SIGHUP, which says so).
    void reload(bool always = false);
    // The markets as they stand now (boot clock).
    void observe(const WatchedMarkets &markets, qint64 nowMs);

    int ruleCount() const { return int(m_watched.size()); }
    // Why the file was not taken, or empty.
    const RulesError *fileError() const { return m_error ? &*m_error : nullptr; }
    const QString &path() const { return m_path; }
    // GET /alerts: the rules and their states, the recent alerts, the file;
    // never an address to push to. Times as ISO 8601 (UTC), at `wallNow`.
    QByteArray alertsJson(const QDateTime &wallNow, qint64 nowMs) const;

signals:
    void notice(const Gateway::AlertNotice &notice);
    // A rule's state changed, or the rules did.
    void changed();

private:
    struct Watched {
        Rule rule;
        RuleWatch watch;
        QString text; // what its condition said at its last onset, reminder or end
        bool lookedAt = false; // since the rules were last read
    };
    struct LogEntry {
        QString rule;
        qint64 startMs = 0; // boot clock
        std::optional<qint64> endMs;
        QString text; // at the onset
    };
    void evaluate(Watched &w, qint64 nowMs);
    void scheduleNext(qint64 nowMs);
    void watchFile();
    // After a restart: what was firing goes on firing (no second onset) until
    // a fresh look ends it; the log comes back. Whether anything came back.
    bool restore();

    QString m_path;
    std::function<void(const QString &)> m_warn;
    QString m_filePush;
    std::vector<Watched> m_watched;
    std::optional<RulesError> m_error;
    QByteArray m_readBytes; // the file as last read, to tell a change from a touch
    bool m_readOnce = false;
    WatchedMarkets m_markets;
    std::optional<qint64> m_startMs;
    PriceMemory m_memory;
    std::deque<LogEntry> m_log; // newest last, bounded
    std::unique_ptr<AlertStore> m_store;
    bool m_restored = false;
    QFileSystemWatcher *m_files;
    QTimer *m_settle; // a change is read once the file has settled
    QTimer *m_next; // when time alone moves a rule on
};

} // namespace Gateway

Q_DECLARE_METATYPE(Gateway::AlertNotice)
