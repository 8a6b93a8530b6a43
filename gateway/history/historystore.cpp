#include "gateway/history/historystore.h"
#include "common/clock.h"
#include "gateway/store/storefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace Gateway {

namespace {
// Marks a file as this service's history ("TIKV"), and the layout of its rows.
constexpr int ApplicationId = 0x54494b56;
// 2: a minute's closing bid and ask (files of layout 1 gain the columns, empty, when opened).
constexpr int LayoutVersion = 2;
// Reader connections kept open for the next reads; any more are closed after their read.
constexpr size_t IdleReadersKept = 4;

// A statement that finalizes itself.
struct Statement {
    sqlite3_stmt *stmt = nullptr;
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    explicit operator bool() const { return stmt != nullptr; }
};

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The first column of the first row of a query, as an integer; nothing when it fails.
std::optional<qint64> integer(sqlite3 *db, const char *sql)
{
    Statement s(db, sql);
    if (!s || sqlite3_step(s.stmt) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(s.stmt, 0);
}

void bindOptional(sqlite3_stmt *stmt, int index, std::optional<double> value)
{
    if (value)
        sqlite3_bind_double(stmt, index, *value);
    else
        sqlite3_bind_null(stmt, index);
}

std::optional<double> optionalColumn(sqlite3_stmt *stmt, int index)
{
    if (sqlite3_column_type(stmt, index) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(stmt, index);
}

QString errorOf(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}
} // namespace

HistoryStore::HistoryStore(const Settings &settings) : m_settings(settings)
{
    warn = [](const QString &text) { std::fprintf(stderr, "tikvora-quoted: %s\n", qPrintable(text)); };
    m_status.path = settings.path;
    open();
}

HistoryStore::~HistoryStore()
{
    for (sqlite3 *reader : m_idleReaders)
        sqlite3_close_v2(reader);
    sqlite3_close_v2(m_db);
    if (m_lock >= 0)
        ::close(m_lock);
}

void HistoryStore::fail(const QString &what)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.lastError = what;
    }
    // Said once on standard error; the status keeps saying it.
    if (what != m_said && warn)
        warn(QStringLiteral("history %1: %2").arg(m_settings.path, what));
    m_said = what;
}

bool HistoryStore::open()
{
    const QString path = m_settings.path;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        fail(QStringLiteral("cannot create the folder %1: no history is kept").arg(info.absolutePath()));
        return false;
    }
    // One service a file: a second one keeps no history rather than mix two.
    m_lock = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(),
                    O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0) {
        fail(QStringLiteral("cannot open its lock file: %1: no history is kept")
                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lock);
        m_lock = -1;
        fail(QStringLiteral("another tikvora-quoted keeps its history in this file: this one keeps none"));
        return false;
    }
    const QByteArray setup = "PRAGMA synchronous=NORMAL;"
                             "CREATE TABLE IF NOT EXISTS candles (market TEXT NOT NULL, minute INTEGER NOT NULL,"
                             " open REAL NOT NULL, high REAL NOT NULL, low REAL NOT NULL, close REAL NOT NULL,"
                             " rate REAL NOT NULL, bid REAL, ask REAL, PRIMARY KEY (market, minute)) WITHOUT ROWID;"
                             // Old rows are found by their minute alone, once a minute.
                             "CREATE INDEX IF NOT EXISTS candles_by_minute ON candles (minute);";
    m_db = openStoreFile({path, ApplicationId, setup, QStringLiteral("a history of tikvora-quoted"),
                          QStringLiteral("no history is kept")},
                         [this](const QString &what) { fail(what); });
    if (!m_db)
        return false;
    if (!addBookColumns()) {
        fail(QStringLiteral("cannot add the book's columns: %1: no history is kept").arg(errorOf(m_db)));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    if (m_settings.maxPages > 0)
        exec(m_db, ("PRAGMA max_page_count=" + QByteArray::number(m_settings.maxPages)).constData());
    if (sqlite3 *reader = openReader())
        m_idleReaders.push_back(reader);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.open = true;
    }
    count();
    return true;
}

// A file kept before minutes had a book gains its two columns, empty: its
// minutes stay as they were, served without a bid and ask.
bool HistoryStore::addBookColumns()
{
    const std::optional<qint64> present
        = integer(m_db, "SELECT count(*) FROM pragma_table_info('candles') WHERE name IN ('bid', 'ask')");
    if (!present)
        return false;
    if (*present < 2
        && !exec(m_db,
                 "BEGIN IMMEDIATE; ALTER TABLE candles ADD COLUMN bid REAL; ALTER TABLE candles ADD COLUMN ask REAL;"
                 " COMMIT")) {
        exec(m_db, "ROLLBACK");
        return false;
    }
    return exec(m_db, ("PRAGMA user_version=" + QByteArray::number(LayoutVersion)).constData());
}

bool HistoryStore::write(const std::vector<MarketCandle> &candles, qint64 nowMs)
{
    if (!m_db)
        return false;
    qint64 added = 0; // rows new to the file (a minute written again replaces its row)
    bool ok = exec(m_db, "BEGIN IMMEDIATE");
    if (ok) {
        Statement exists(m_db, "SELECT 1 FROM candles WHERE market = ? AND minute = ?");
        Statement insert(m_db,
                         "INSERT OR REPLACE INTO candles (market, minute, open, high, low, close, rate,"
                         " bid, ask) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        ok = exists && insert;
        for (const MarketCandle &c : candles) {
            if (!ok)
                break;
            const QByteArray market = c.market.toUtf8();
            sqlite3_bind_text(exists.stmt, 1, market.constData(), int(market.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(exists.stmt, 2, c.candle.minuteMs);
            added += sqlite3_step(exists.stmt) == SQLITE_ROW ? 0 : 1;
            sqlite3_reset(exists.stmt);
            sqlite3_bind_text(insert.stmt, 1, market.constData(), int(market.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert.stmt, 2, c.candle.minuteMs);
            sqlite3_bind_double(insert.stmt, 3, c.candle.open);
            sqlite3_bind_double(insert.stmt, 4, c.candle.high);
            sqlite3_bind_double(insert.stmt, 5, c.candle.low);
            sqlite3_bind_double(insert.stmt, 6, c.candle.close);
            sqlite3_bind_double(insert.stmt, 7, c.candle.rate);
            bindOptional(insert.stmt, 8, c.candle.bid);
            bindOptional(insert.stmt, 9, c.candle.ask);
            ok = sqlite3_step(insert.stmt) == SQLITE_DONE;
            sqlite3_reset(insert.stmt);
        }
    }
    qint64 pruned = 0;
    if (ok) {
        Statement prune(m_db, "DELETE FROM candles WHERE minute < ?");
        sqlite3_bind_int64(prune.stmt, 1, nowMs - m_settings.keepMs);
        ok = prune && sqlite3_step(prune.stmt) == SQLITE_DONE;
        pruned = sqlite3_changes(m_db);
    }
    ok = ok && exec(m_db, "COMMIT");
    if (!ok) {
        const QString why = errorOf(m_db);
        exec(m_db, "ROLLBACK");
        fail(QStringLiteral("cannot write a minute: %1").arg(why));
        return false;
    }
    const std::optional<qint64> oldest = integer(m_db, "SELECT min(minute) FROM candles");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.lastWrite = Common::Clock::wallUtc();
    m_status.rows += added - pruned;
    m_status.oldestMs = m_status.rows > 0 ? oldest : std::nullopt;
    return true;
}

// The rows at start (counted once; kept up to date by each write after).
void HistoryStore::count()
{
    const std::optional<qint64> rows = integer(m_db, "SELECT count(*) FROM candles");
    const std::optional<qint64> oldest = integer(m_db, "SELECT min(minute) FROM candles");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.rows = rows.value_or(0);
    m_status.oldestMs = m_status.rows > 0 ? oldest : std::nullopt;
}

sqlite3 *HistoryStore::openReader() const
{
    sqlite3 *reader = nullptr;
    // Each connection is used by one thread at a time: SQLite's own locking of it is not needed.
    if (sqlite3_open_v2(QFile::encodeName(m_settings.path).constData(), &reader,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        sqlite3_close_v2(reader);
        return nullptr;
    }
    sqlite3_busy_timeout(reader, 1000);
    return reader;
}

sqlite3 *HistoryStore::takeReader() const
{
    {
        std::lock_guard<std::mutex> lock(m_readersMutex);
        if (!m_idleReaders.empty()) {
            sqlite3 *reader = m_idleReaders.back();
            m_idleReaders.pop_back();
            return reader;
        }
    }
    return openReader();
}

void HistoryStore::giveBack(sqlite3 *reader) const
{
    {
        std::lock_guard<std::mutex> lock(m_readersMutex);
        if (m_idleReaders.size() < IdleReadersKept) {
            m_idleReaders.push_back(reader);
            return;
        }
    }
    sqlite3_close_v2(reader);
}

std::vector<Candle> HistoryStore::read(const QString &market, qint64 fromMs, qint64 toMs, HistoryColumns columns) const
{
    std::vector<Candle> candles;
    if (!m_db)
        return candles;
    sqlite3 *reader = takeReader();
    if (!reader)
        return candles;
    {
        // Only the columns asked for are read: a preview of a spread over a
        // month reads its two markets' closes, a third of the time of every
        // column (each column a call a row, and its decoding).
        QByteArray sql = "SELECT minute, close, rate";
        if (columns.extremes)
            sql += ", open, high, low";
        if (columns.book)
            sql += ", bid, ask";
        sql += " FROM candles WHERE market = ? AND minute >= ? AND minute < ? ORDER BY minute";
        Statement select(reader, sql.constData());
        if (select) {
            const QByteArray name = market.toUtf8();
            sqlite3_bind_text(select.stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(select.stmt, 2, fromMs);
            sqlite3_bind_int64(select.stmt, 3, toMs);
            int step = sqlite3_step(select.stmt);
            if (whileReading)
                whileReading();
            const int book = columns.extremes ? 6 : 3;
            for (; step == SQLITE_ROW; step = sqlite3_step(select.stmt)) {
                Candle &c = candles.emplace_back();
                c.minuteMs = sqlite3_column_int64(select.stmt, 0);
                c.close = sqlite3_column_double(select.stmt, 1);
                c.rate = sqlite3_column_double(select.stmt, 2);
                if (columns.extremes) {
                    c.open = sqlite3_column_double(select.stmt, 3);
                    c.high = sqlite3_column_double(select.stmt, 4);
                    c.low = sqlite3_column_double(select.stmt, 5);
                }
                if (columns.book) {
                    c.bid = optionalColumn(select.stmt, book);
                    c.ask = optionalColumn(select.stmt, book + 1);
                }
            }
        }
    }
    giveBack(reader);
    return candles;
}

HistoryStore::Status HistoryStore::status() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

} // namespace Gateway
