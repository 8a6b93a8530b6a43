#pragma once
#include "gateway/history/historystore.h"

#include <QObject>
#include <QSet>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

class QTimer;

namespace Gateway {

// A range of history the page offers, with its step: a point every step, a
// few thousand at most; a pause longer than its gap between two points
// breaks the line.
struct HistoryRange {
    const char *name; // "1h", "24h", "7d", "30d"
    qint64 spanMs;
    qint64 stepMs;
    qint64 gapMs() const;
};
const std::vector<HistoryRange> &historyRanges();

// One market's history over a range, in time order: a point a step, and a
// row without one where the market was not served.
struct HistorySeries {
    struct Row {
        qint64 timeMs = 0;
        std::optional<Candle> point; // nothing: a gap
    };
    QString market;
    HistoryRange range;
    std::vector<Row> rows;
};

// What the history keeps and how its file fares.
struct HistoryStatus {
    bool kept = false; // on the disk (false: in memory alone)
    HistoryStore::Status store;
    qint64 minutesWaiting = 0; // over, not yet written
};

// What the service remembers of the markets it serves, for the page's
// charts: the last hour second by second in memory, and one-minute candles
// in the HistoryStore, written once a minute in one transaction (a killed
// service loses at most the minute under way). Only fresh, served prices
// come in: a stale market leaves a gap, never a flat line of an old price.
// Times are the exchanges' clock where known, as the document's.
class MarketHistory : public QObject {
    Q_OBJECT
public:
    // Its time is the time of the last record, moved on by the boot clock
    // (the wall clock before the first). Until keep() the history is in
    // memory alone.
    explicit MarketHistory(QObject *parent = nullptr);
    ~MarketHistory() override;

    // From now on minutes are written to `store` (the source has started).
    // It may keep nothing (its status says why): the last hour is kept all
    // the same.
    void keep(std::unique_ptr<HistoryStore> store);
    // The store it keeps, nothing before keep() (tests hold its reads).
    HistoryStore *store() const { return m_store.get(); }

    struct Price {
        QString market;
        double dollars = 0;
        std::optional<double> bid, ask; // its best bid and ask while fresh
    };
    // The served prices at `timeMs`, at the USD/CNY rate in force.
    void record(qint64 timeMs, const std::vector<Price> &prices, double rate);
    // The markets that may be asked for, whether or not they have a history yet.
    void setMarkets(const QStringList &markets);
    // Writes the minutes that are over; with `all`, the one under way too (at the end).
    void flush(bool all = false);

    // One market's history over a range by its name; why not, for an
    // unknown market or range. Safe from any thread.
    std::variant<HistorySeries, QString> series(const QString &market, const QString &range) const;
    HistoryStatus status() const;

    // One market's history as recorded since `fromMs`, for a replay: its
    // minutes (written, waiting and the one under way) before the seconds
    // kept, then those seconds (the last hour), in time order; nothing for a
    // market it does not know. Safe from any thread.
    struct Recorded {
        std::vector<Candle> minutes;
        std::vector<Candle> seconds;
        std::vector<qint64> staleSeconds; // when, among the seconds, it went stale
    };
    // `columns`: what of the stored minutes is read (a minute waiting or
    // under way comes whole).
    std::optional<Recorded> recorded(const QString &market, qint64 fromMs, HistoryColumns columns = {}) const;
    // The history's time now (the exchanges' clock where known). Safe from any thread.
    qint64 nowMs() const { return now(); }

private:
    struct Second {
        qint64 ms;
        double dollars;
        double rate;
        std::optional<double> bid, ask;
        bool stale = false; // no price: the market went stale at this second
    };
    void scheduleFlush();
    // `served`: the seconds of the markets of this record (m_mutex held).
    void markStaleLocked(qint64 second, const std::vector<const std::deque<Second> *> &served);
    // A market's minutes of [fromMs, toMs], each once (the newest of a minute
    // written again), in time order; with the mutex held.
    std::vector<Candle> minutesLocked(const QString &market, std::vector<Candle> written, qint64 fromMs) const;
    // Now: the time of the last record moved on by the boot clock, from any
    // thread (the source's clock is its own thread's to read).
    qint64 now() const;

    std::unique_ptr<HistoryStore> m_store;
    QTimer *m_minuteTimer;
    mutable std::mutex m_mutex; // what the front reads
    QSet<QString> m_markets;
    std::map<QString, std::deque<Second>> m_seconds; // the last hour
    std::vector<const std::deque<Second> *> m_recorded; // those a record() served, kept for the next (m_mutex)
    // The markets of the last record, in its order, and their seconds: a
    // tick records the same ones as the tick before, found again by their
    // names in order rather than looked up (m_mutex).
    struct Recording {
        QString market;
        std::deque<Second> *seconds;
    };
    std::vector<Recording> m_recording;
    std::map<QString, Candle> m_current; // the minute under way
    std::vector<MarketCandle> m_pending; // over, not yet written
    qint64 m_anchorMs = 0; // the time of the last record...
    qint64 m_anchorBootMs = -1; // ...and the boot clock then
};

} // namespace Gateway
