#pragma once
#include <QDateTime>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;

namespace Gateway {

// One minute of one market: the served dollar price's open, high, low and
// close, the USD/CNY rate in force, and its closing best bid and ask.
struct Candle {
    qint64 minuteMs = 0; // its start, milliseconds since 1970 (UTC)
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double rate = 0;
    // The minute's last fresh best bid and ask, in dollars; nothing in a
    // minute without a fresh book (and in every minute kept before books were).
    std::optional<double> bid;
    std::optional<double> ask;
};

// The columns of the stored minutes a read needs besides the minute, the
// close and the rate.
struct HistoryColumns {
    bool extremes = true; // open, high, low (else 0)
    bool book = true; // bid, ask (else none)
};

struct MarketCandle {
    QString market;
    Candle candle;
};

// The markets' history in an SQLite file: one row per market and minute,
// written a minute at a time in one transaction (WAL, so that a reader never
// waits and a killed service loses at most what it had not committed), kept
// 90 days. It is this service's own: a file that is not (another program's,
// or damaged) is moved aside under a dated name and a new one started; a
// second service on the same file finds it locked, says so, and keeps none.
// Writes happen on the source's thread; reads, on any thread, each through
// a reader connection of its own (a few kept open for the next), so that
// readers never wait on each other nor on the writer.
class HistoryStore {
public:
    struct Settings {
        QString path;
        qint64 keepMs = 90ll * 24 * 3600 * 1000;
        int maxPages = 0; // a cap on the file's pages (a disk that fills, in tests); 0: none
    };
    struct Status {
        QString path;
        bool open = false;
        qint64 rows = 0;
        std::optional<qint64> oldestMs;
        QDateTime lastWrite; // local wall clock
        QString lastError;
    };

    explicit HistoryStore(const Settings &settings);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    // Writes the candles in one transaction and drops rows older than the
    // keeping time before `nowMs`. False, with the reason in the status,
    // when it could not.
    bool write(const std::vector<MarketCandle> &candles, qint64 nowMs);
    // One market's candles of [fromMs, toMs), in time order. Any thread.
    std::vector<Candle> read(const QString &market, qint64 fromMs, qint64 toMs, HistoryColumns columns = {}) const;
    Status status() const;

    // Where a problem is said, once each (standard error; tests put their own).
    std::function<void(const QString &)> warn;
    // Called by each read in the middle of it (its transaction open), on the
    // reader's thread: tests hold a read there. Set before reads begin.
    std::function<void()> whileReading;

private:
    bool open();
    bool addBookColumns();
    void fail(const QString &what);
    void count();
    sqlite3 *openReader() const;
    // A reader connection not in use (opened when none is), and back after the read.
    sqlite3 *takeReader() const;
    void giveBack(sqlite3 *reader) const;

    Settings m_settings;
    sqlite3 *m_db = nullptr;
    int m_lock = -1;
    mutable std::mutex m_readersMutex; // the idle readers
    mutable std::vector<sqlite3 *> m_idleReaders;
    mutable std::mutex m_mutex; // the status
    Status m_status;
    QString m_said;
};

} // namespace Gateway
