#include "gateway/watch/alertstore.h"
#include "gateway/store/storefile.h"
#include "common/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <sqlite3.h>

namespace Gateway {

namespace {
// Marks a file as this service's alert store ("TKAL").
constexpr int ApplicationId = 0x544b414c;
// How long after a commit it is flushed to the disk: the pushes it let go have left by then.
constexpr std::chrono::milliseconds FlushAfter {5};

QString errorOf(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

QString columnText(sqlite3_stmt *s, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, column)));
}

std::optional<qint64> columnTime(sqlite3_stmt *s, int column)
{
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(s, column);
}

void bindText(sqlite3_stmt *s, int at, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    sqlite3_bind_text(s, at, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void bindTime(sqlite3_stmt *s, int at, const std::optional<qint64> &ms)
{
    if (ms)
        sqlite3_bind_int64(s, at, *ms);
    else
        sqlite3_bind_null(s, at);
}
} // namespace

AlertStore::AlertStore(const QString &path, std::function<void(const QString &)> warn, int logKept)
    : m_path(path), m_warn(std::move(warn)), m_logKept(logKept), m_flushLater(std::make_unique<QObject>())
{
    open();
}

AlertStore::~AlertStore()
{
    flush();
    sqlite3_close_v2(m_db);
}

void AlertStore::fail(const QString &what)
{
    if (what != m_said && m_warn)
        m_warn(QStringLiteral("alerts %1: %2").arg(m_path, what));
    m_said = what;
}

bool AlertStore::open()
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        fail(QStringLiteral("cannot create its folder: the rules' states are not kept"));
        return false;
    }
    m_db = openStoreFile({m_path, ApplicationId,
                          // A commit is in the write-ahead log at once; commit() has it flushed after.
                          "PRAGMA synchronous=NORMAL;"
                          "CREATE TABLE IF NOT EXISTS firing (rule TEXT PRIMARY KEY, since_ms INTEGER NOT NULL,"
                          " text TEXT NOT NULL);"
                          "CREATE TABLE IF NOT EXISTS log (id INTEGER PRIMARY KEY, rule TEXT NOT NULL,"
                          " start_ms INTEGER NOT NULL, end_ms INTEGER, text TEXT NOT NULL);"
                          // An end finds its onset among the few that have none.
                          "CREATE INDEX IF NOT EXISTS log_open ON log (rule) WHERE end_ms IS NULL;"
                          "CREATE TABLE IF NOT EXISTS answers (rule TEXT PRIMARY KEY, ack_onset_ms INTEGER,"
                          " ack_at_ms INTEGER NOT NULL, ack_from TEXT NOT NULL, snooze_until_ms INTEGER,"
                          " snooze_at_ms INTEGER NOT NULL, snooze_from TEXT NOT NULL, lifted_at_ms INTEGER,"
                          " lifted_from TEXT NOT NULL, escalated_at_ms INTEGER NOT NULL,"
                          " escalations INTEGER NOT NULL);"
                          "CREATE TABLE IF NOT EXISTS answer_log (id INTEGER PRIMARY KEY, rule TEXT NOT NULL,"
                          " at_ms INTEGER NOT NULL, what TEXT NOT NULL, source TEXT NOT NULL, until_ms INTEGER);"
                          "CREATE TABLE IF NOT EXISTS outbox (id INTEGER PRIMARY KEY, receiver TEXT NOT NULL,"
                          " message BLOB NOT NULL);"
                          "CREATE TABLE IF NOT EXISTS keys (name TEXT PRIMARY KEY, value BLOB NOT NULL)",
                          QStringLiteral("an alert store of tikvora-quoted"),
                          QStringLiteral("the rules' states are not kept")},
                         [this](const QString &what) { fail(what); });
    return m_db != nullptr;
}

bool AlertStore::run(const char *sql, const std::function<void(sqlite3_stmt *)> &bind)
{
    if (!m_db)
        return false;
    sqlite3_stmt *s = nullptr;
    bool ok = sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) == SQLITE_OK;
    if (ok && bind)
        bind(s);
    ok = ok && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    if (!ok)
        fail(QStringLiteral("cannot write to it: %1").arg(errorOf(m_db)));
    return ok;
}

AlertStore::Batch::Batch(AlertStore &store) : m_store(&store)
{
    ++store.m_batchDepth;
}

AlertStore::Batch::~Batch()
{
    if (--m_store->m_batchDepth == 0)
        m_store->commit();
}

void AlertStore::begin()
{
    if (m_db && !m_inTransaction && run("BEGIN"))
        m_inTransaction = true;
}

void AlertStore::commit()
{
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    if (!run("COMMIT")) {
        run("ROLLBACK");
        return;
    }
    // Committed, the onsets and ends are in the write-ahead log, which a
    // killed service leaves to the next run: their pushes may leave. The
    // flush to the disk (against a power cut) comes a few milliseconds later,
    // once they have: done at once, it came between the tick and the onset's
    // POST (scripts/bench-floor-push.sh: 2.35 times the relay's time, 1.4
    // with the flush after).
    if (!m_flushOwed) {
        m_flushOwed = true;
        QTimer::singleShot(FlushAfter, Qt::PreciseTimer, m_flushLater.get(), [this] { flush(); });
    }
}

void AlertStore::flush()
{
    if (!m_flushOwed || !m_db)
        return;
    m_flushOwed = false;
    // What synchronous=FULL does at each commit: the write-ahead log to the disk.
    sqlite3_file *log = nullptr;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods)
        return;
    if (log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) != SQLITE_OK)
        fail(QStringLiteral("cannot flush it to the disk"));
}

void AlertStore::onset(const QString &rule, qint64 wallMs, const QString &text)
{
    const Batch together(*this);
    begin();
    const QByteArray name = rule.toUtf8();
    const QByteArray words = text.toUtf8();
    const auto bind = [&](sqlite3_stmt *s) {
        sqlite3_bind_text(s, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, wallMs);
        sqlite3_bind_text(s, 3, words.constData(), int(words.size()), SQLITE_TRANSIENT);
    };
    run("INSERT OR REPLACE INTO firing (rule, since_ms, text) VALUES (?1, ?2, ?3)", bind);
    run("INSERT INTO log (rule, start_ms, text) VALUES (?1, ?2, ?3)", bind);
    // The newest alerts are kept; those of a rule still firing whatever their age.
    run("DELETE FROM log WHERE end_ms IS NOT NULL AND id <= (SELECT max(id) FROM log) - ?1",
        [this](sqlite3_stmt *s) { sqlite3_bind_int(s, 1, m_logKept); });
}

void AlertStore::end(const QString &rule, qint64 wallMs)
{
    const Batch together(*this);
    begin();
    const QByteArray name = rule.toUtf8();
    const auto bind = [&](sqlite3_stmt *s) {
        sqlite3_bind_text(s, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, wallMs);
    };
    run("DELETE FROM firing WHERE rule = ?1",
        [&](sqlite3_stmt *s) { sqlite3_bind_text(s, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT); });
    run("UPDATE log SET end_ms = ?2 WHERE id = (SELECT max(id) FROM log WHERE rule = ?1 AND end_ms IS NULL)", bind);
}

std::vector<AlertStore::Firing> AlertStore::firing() const
{
    std::vector<Firing> out;
    sqlite3_stmt *s = nullptr;
    if (m_db && sqlite3_prepare_v2(m_db, "SELECT rule, since_ms, text FROM firing", -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW)
            out.push_back({columnText(s, 0), sqlite3_column_int64(s, 1), columnText(s, 2)});
    sqlite3_finalize(s);
    return out;
}

std::vector<AlertStore::LogRow> AlertStore::log(int count) const
{
    std::vector<LogRow> out;
    sqlite3_stmt *s = nullptr;
    if (m_db
        && sqlite3_prepare_v2(m_db, "SELECT rule, start_ms, end_ms, text FROM log ORDER BY id DESC LIMIT ?1", -1, &s,
                              nullptr)
            == SQLITE_OK) {
        sqlite3_bind_int(s, 1, count);
        while (sqlite3_step(s) == SQLITE_ROW)
            out.insert(out.begin(),
                       {columnText(s, 0), sqlite3_column_int64(s, 1),
                        sqlite3_column_type(s, 2) == SQLITE_NULL ? std::nullopt
                                                                 : std::optional<qint64>(sqlite3_column_int64(s, 2)),
                        columnText(s, 3)});
    }
    sqlite3_finalize(s);
    return out;
}

std::vector<AlertStore::Answer> AlertStore::answers() const
{
    std::vector<Answer> out;
    sqlite3_stmt *s = nullptr;
    if (m_db
        && sqlite3_prepare_v2(m_db,
                              "SELECT rule, ack_onset_ms, ack_at_ms, ack_from, snooze_until_ms, snooze_at_ms,"
                              " snooze_from, lifted_at_ms, lifted_from, escalated_at_ms, escalations FROM answers",
                              -1, &s, nullptr)
            == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW)
            out.push_back({columnText(s, 0), columnTime(s, 1), sqlite3_column_int64(s, 2), columnText(s, 3),
                           columnTime(s, 4), sqlite3_column_int64(s, 5), columnText(s, 6), columnTime(s, 7),
                           columnText(s, 8), sqlite3_column_int64(s, 9), sqlite3_column_int(s, 10)});
    sqlite3_finalize(s);
    return out;
}

void AlertStore::keepAnswer(const Answer &a)
{
    const Batch together(*this);
    begin();
    run("INSERT OR REPLACE INTO answers (rule, ack_onset_ms, ack_at_ms, ack_from, snooze_until_ms, snooze_at_ms,"
        " snooze_from, lifted_at_ms, lifted_from, escalated_at_ms, escalations)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        [&](sqlite3_stmt *s) {
            bindText(s, 1, a.rule);
            bindTime(s, 2, a.acknowledgedOnsetMs);
            sqlite3_bind_int64(s, 3, a.acknowledgedAtMs);
            bindText(s, 4, a.acknowledgedFrom);
            bindTime(s, 5, a.snoozedUntilMs);
            sqlite3_bind_int64(s, 6, a.snoozedAtMs);
            bindText(s, 7, a.snoozedFrom);
            bindTime(s, 8, a.liftedAtMs);
            bindText(s, 9, a.liftedFrom);
            sqlite3_bind_int64(s, 10, a.escalatedAtMs);
            sqlite3_bind_int(s, 11, a.escalations);
        });
}

void AlertStore::forgetAnswer(const QString &rule)
{
    const Batch together(*this);
    begin();
    run("DELETE FROM answers WHERE rule = ?1", [&](sqlite3_stmt *s) { bindText(s, 1, rule); });
}

std::vector<AlertStore::AnswerRow> AlertStore::answerLog(int count) const
{
    std::vector<AnswerRow> out;
    sqlite3_stmt *s = nullptr;
    if (m_db
        && sqlite3_prepare_v2(m_db,
                              "SELECT rule, at_ms, what, source, until_ms FROM answer_log ORDER BY id DESC LIMIT ?1",
                              -1, &s, nullptr)
            == SQLITE_OK) {
        sqlite3_bind_int(s, 1, count);
        while (sqlite3_step(s) == SQLITE_ROW)
            out.insert(
                out.begin(),
                {columnText(s, 0), sqlite3_column_int64(s, 1), columnText(s, 2), columnText(s, 3), columnTime(s, 4)});
    }
    sqlite3_finalize(s);
    return out;
}

void AlertStore::logAnswer(const AnswerRow &row)
{
    const Batch together(*this);
    begin();
    run("INSERT INTO answer_log (rule, at_ms, what, source, until_ms) VALUES (?1, ?2, ?3, ?4, ?5)",
        [&](sqlite3_stmt *s) {
            bindText(s, 1, row.rule);
            sqlite3_bind_int64(s, 2, row.atMs);
            bindText(s, 3, row.what);
            bindText(s, 4, row.from);
            bindTime(s, 5, row.untilMs);
        });
    run("DELETE FROM answer_log WHERE id <= (SELECT max(id) FROM answer_log) - ?1",
        [this](sqlite3_stmt *s) { sqlite3_bind_int(s, 1, m_logKept); });
}

qint64 AlertStore::keepOutgoing(const QString &receiver, const QByteArray &message)
{
    const Batch together(*this);
    begin();
    if (!run("INSERT INTO outbox (receiver, message) VALUES (?1, ?2)", [&](sqlite3_stmt *s) {
            bindText(s, 1, receiver);
            sqlite3_bind_blob(s, 2, message.constData(), int(message.size()), SQLITE_TRANSIENT);
        }))
        return 0;
    return sqlite3_last_insert_rowid(m_db);
}

void AlertStore::forgetOutgoing(qint64 id)
{
    const Batch together(*this);
    begin();
    run("DELETE FROM outbox WHERE id = ?1", [&](sqlite3_stmt *s) { sqlite3_bind_int64(s, 1, id); });
}

std::vector<AlertStore::Outgoing> AlertStore::outgoing() const
{
    std::vector<Outgoing> out;
    sqlite3_stmt *s = nullptr;
    if (m_db
        && sqlite3_prepare_v2(m_db, "SELECT id, receiver, message FROM outbox ORDER BY id", -1, &s, nullptr)
            == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW)
            out.push_back(
                {sqlite3_column_int64(s, 0), columnText(s, 1),
                 QByteArray(static_cast<const char *>(sqlite3_column_blob(s, 2)), sqlite3_column_bytes(s, 2))});
    sqlite3_finalize(s);
    return out;
}

QByteArray AlertStore::buttonKey()
{
    if (!m_db)
        return {};
    QByteArray key;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT value FROM keys WHERE name = 'buttons'", -1, &s, nullptr) == SQLITE_OK
        && sqlite3_step(s) == SQLITE_ROW)
        key = QByteArray(static_cast<const char *>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
    sqlite3_finalize(s);
    if (key.size() >= 32)
        return key;
    key.resize(32);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), 8);
    const Batch together(*this);
    begin();
    if (!run("INSERT OR REPLACE INTO keys (name, value) VALUES ('buttons', ?1)",
             [&](sqlite3_stmt *st) { sqlite3_bind_blob(st, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT); }))
        return {};
    return key;
}

} // namespace Gateway
