#pragma once
#include "gateway/history/historystore.h"
#include "gateway/front/routetable.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QTimer;

namespace Gateway {

// What the service remembers of the markets it serves, for the page's
// charts: the last hour second by second in memory, and one-minute candles
// in the HistoryStore, written once a minute in one transaction (a killed
// service loses at most the minute under way). Only fresh, served prices
// come in: a stale market leaves a gap, never a flat line of an old price.
// Times are the exchanges' clock where known, as the document's.
class MarketHistory : public QObject {
    Q_OBJECT
public:
    // `now` gives the time, in milliseconds since 1970. Until keep() the
    // history is in memory alone.
    explicit MarketHistory(std::function<qint64()> now, QObject *parent = nullptr);
    ~MarketHistory() override;

    // From now on minutes are written to `store` (the source has started).
    // It may keep nothing (its status says why): the last hour is kept all
    // the same.
    void keep(std::unique_ptr<HistoryStore> store);

    struct Price {
        QString market;
        double dollars = 0;
    };
    // The served prices at `timeMs`, at the USD/CNY rate in force.
    void record(qint64 timeMs, const std::vector<Price> &prices, double rate);
    // The markets that may be asked for, whether or not they have a history yet.
    void setMarkets(const QStringList &markets);
    // Writes the minutes that are over; with `all`, the one under way too (at the end).
    void flush(bool all = false);

    // The answer to /history?market=NAME&range=1h|24h|7d|30d: columns for a
    // chart (times, open, high, low, close in dollars, the rate), a null row
    // where a market was not served; 400 with the reason for an unknown
    // market or range. Safe from the front's thread.
    Answer answer(const QByteArray &market, const QByteArray &range) const;
    // The store's path, rows, oldest minute, last write and last error.
    QJsonObject status() const;
    // Serves /history by answer().
    void addRoutes(RouteTable &routes) const;

private:
    struct Second {
        qint64 ms;
        double dollars;
        double rate;
    };
    void scheduleFlush();
    // Now, on the front's thread: the time of the last record moved on by
    // the boot clock (the source's clock is its own thread's to read).
    qint64 answerNow() const;

    std::unique_ptr<HistoryStore> m_store;
    std::function<qint64()> m_now;
    QTimer *m_minuteTimer;
    mutable std::mutex m_mutex; // what the front reads
    QSet<QString> m_markets;
    std::map<QString, std::deque<Second>> m_seconds; // the last hour
    std::map<QString, Candle> m_current; // the minute under way
    std::vector<MarketCandle> m_pending; // over, not yet written
    qint64 m_anchorMs = 0; // the time of the last record...
    qint64 m_anchorBootMs = -1; // ...and the boot clock then
};

} // namespace Gateway
