#include "gateway/history/markethistory.h"
#include "common/clock.h"

#include <QTimer>
#include <algorithm>

namespace Gateway {

namespace {
constexpr qint64 SecondMs = 1000;
constexpr qint64 MinuteMs = 60 * SecondMs;
constexpr qint64 HourMs = 60 * MinuteMs;
// Unwritten minutes kept while the store refuses them (a full disk): a day of them.
constexpr size_t MaxPendingMinutes = 24 * 60;
// A pause between two points longer than this (at the least) is a gap: the
// market was not served (it turns stale after two minutes).
constexpr qint64 LeastGapMs = 150 * SecondMs;

std::optional<HistoryRange> rangeOf(const QString &name)
{
    for (const HistoryRange &r : historyRanges())
        if (name == QLatin1String(r.name))
            return r;
    return std::nullopt;
}

// The closing book of a span is its last fresh one: a moment without one
// leaves the one before.
void keepBook(Candle &c, std::optional<double> bid, std::optional<double> ask)
{
    // Taken only as a pair, so that the bid of one moment is not set beside the ask of another.
    if (bid && ask) {
        c.bid = bid;
        c.ask = ask;
    }
}

// Candles merged into buckets of `stepMs`, in time order.
std::vector<Candle> bucketed(const std::vector<Candle> &candles, qint64 stepMs)
{
    // Needs candles in time order, since each is compared with the last bucket alone.
    std::vector<Candle> out;
    for (const Candle &c : candles) {
        // Buckets align to the epoch, not to the range's start: with a step of five minutes 12:07
        // falls into 12:05. The first bucket can thus begin before the range and hold only part of
        // its minutes.
        const qint64 bucket = c.minuteMs - c.minuteMs % stepMs;
        if (!out.empty() && out.back().minuteMs == bucket) {
            Candle &b = out.back();
            // The open stays that of the bucket's first candle, while close and rate follow the
            // latest.
            b.high = std::max(b.high, c.high);
            b.low = std::min(b.low, c.low);
            b.close = c.close;
            b.rate = c.rate;
            keepBook(b, c.bid, c.ask);
        } else {
            Candle b = c;
            b.minuteMs = bucket;
            out.push_back(b);
        }
    }
    return out;
}
} // namespace

qint64 HistoryRange::gapMs() const
{
    // Gives 150 seconds for 1h and 24h, ten minutes for 7d and half an hour for 30d, so that one
    // missing bucket does not break a line.
    return std::max(LeastGapMs, 2 * stepMs);
}

const std::vector<HistoryRange> &historyRanges()
{
    // series() spells these names out in its error text, so the two change together. A step under
    // a minute makes it use the seconds, and record() keeps only one hour of those.
    static const std::vector<HistoryRange> ranges = {
        {"1h", HourMs, SecondMs},
        {"24h", 24 * HourMs, MinuteMs},
        {"7d", 7 * 24 * HourMs, 5 * MinuteMs},
        {"30d", 30 * 24 * HourMs, 15 * MinuteMs},
    };
    return ranges;
}

MarketHistory::MarketHistory(QObject *parent) : QObject(parent), m_minuteTimer(new QTimer(this))
{
    // Fires once per start: each flush works out the next minute's end afresh, so delays do not
    // add up.
    m_minuteTimer->setSingleShot(true);
    connect(m_minuteTimer, &QTimer::timeout, this, [this] { flush(); });
}

// Without a store the minutes wait in memory, up to the cap in flush(). The pointer is read
// without the mutex, so it is set before other threads ask for a series.
void MarketHistory::keep(std::unique_ptr<HistoryStore> store)
{
    m_store = std::move(store);
}

// Writes nothing: the minute under way reaches the store only if flush(true) ran before.
MarketHistory::~MarketHistory() = default;

void MarketHistory::setMarkets(const QStringList &markets)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A name known here gets an empty series before its first price, not the "unknown market"
    // answer.
    for (const QString &m : markets)
        m_markets.insert(m);
}

void MarketHistory::record(qint64 timeMs, const std::vector<Price> &prices, double rate)
{
    const qint64 minute = timeMs - timeMs % MinuteMs;
    const qint64 second = timeMs - timeMs % SecondMs;
    bool minuteOver = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_anchorMs = timeMs;
        m_anchorBootMs = Common::Clock::sinceBootMs();
        bool sameMarkets = m_recording.size() == prices.size();
        for (size_t i = 0; sameMarkets && i < prices.size(); ++i)
            sameMarkets = m_recording[i].market == prices[i].market;
        if (!sameMarkets) {
            m_recording.clear();
            for (const Price &p : prices) {
                m_markets.insert(p.market);
                m_recording.push_back({p.market, &m_seconds[p.market]});
            }
        }
        m_recorded.clear();
        for (size_t i = 0; i < prices.size(); ++i) {
            const Price &p = prices[i];
            std::deque<Second> &seconds = *m_recording[i].seconds;
            m_recorded.push_back(&seconds);
            if (!seconds.empty() && seconds.back().ms == second)
                seconds.back() = {second, p.dollars, rate, p.bid, p.ask, false};
            else if (seconds.empty() || seconds.back().ms < second)
                seconds.push_back({second, p.dollars, rate, p.bid, p.ask, false});
            while (!seconds.empty() && seconds.front().ms < timeMs - HourMs)
                seconds.pop_front();

            auto current = m_current.find(p.market);
            if (current != m_current.end() && current->second.minuteMs < minute) {
                m_pending.push_back({p.market, current->second});
                m_current.erase(current);
                current = m_current.end();
                minuteOver = true;
            }
            if (current == m_current.end()) {
                m_current.emplace(p.market,
                                  Candle {minute, p.dollars, p.dollars, p.dollars, p.dollars, rate, p.bid, p.ask});
            } else if (current->second.minuteMs == minute) {
                Candle &c = current->second;
                c.high = std::max(c.high, p.dollars);
                c.low = std::min(c.low, p.dollars);
                c.close = p.dollars;
                c.rate = rate;
                keepBook(c, p.bid, p.ask);
            }
        }
        markStaleLocked(second, m_recorded);
    }
    if (minuteOver)
        flush();
    else if (!m_minuteTimer->isActive())
        scheduleFlush();
}

// A market served before and not now went stale: when is kept among its
// seconds, so that a replay knows it to the second.
// (Each tick asks this of every market: the markets served are told by
// their seconds' place, not their names.)
void MarketHistory::markStaleLocked(qint64 second, const std::vector<const std::deque<Second> *> &served)
{
    for (auto &[market, seconds] : m_seconds) {
        if (seconds.empty() || seconds.back().stale || seconds.back().ms > second)
            continue;
        if (std::find(served.begin(), served.end(), &seconds) == served.end())
            seconds.push_back({second, 0, 0, std::nullopt, std::nullopt, true});
    }
}

void MarketHistory::scheduleFlush()
{
    const qint64 now = this->now();
    // At 12:00:45.000 this waits 15,050 ms. The extra 50 ms put the wake-up past the boundary, as
    // flush() closes only minutes that are over.
    m_minuteTimer->start(std::chrono::milliseconds(MinuteMs - now % MinuteMs + 50));
}

void MarketHistory::flush(bool all)
{
    const qint64 now = this->now();
    const qint64 minute = now - now % MinuteMs;
    std::vector<MarketCandle> writing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_current.begin(); it != m_current.end();) {
            // With `all` the minute under way is closed too, though it is not over.
            if (all || it->second.minuteMs < minute) {
                m_pending.push_back({it->first, it->second});
                it = m_current.erase(it);
            } else {
                ++it;
            }
        }
        // Copied, not moved: charts still find these minutes during the write, and a failed write
        // loses none.
        writing = m_pending;
    }
    if (!m_current.empty())
        scheduleFlush();
    const bool written = !writing.empty() && m_store && m_store->isOpen() && m_store->write(writing, now);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the front that was copied goes; anything appended since stays behind it.
    if (written)
        m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(writing.size()));
    // Minutes no store takes (a full disk, or none to write to) are kept a day, for the charts.
    const size_t most = MaxPendingMinutes * std::max<size_t>(1, size_t(m_markets.size()));
    // The oldest go first. With three markets the cap is 1440 * 3 = 4320, so 4325 waiting minutes
    // lose their first five.
    if (m_pending.size() > most)
        m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(m_pending.size() - most));
}

qint64 MarketHistory::now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A negative boot time means there is no anchor to count from.
    if (m_anchorBootMs < 0)
        return Common::Clock::wallUtc().toMSecsSinceEpoch(); // nothing recorded yet
    // Recorded at 10,000 with the boot clock at 500, a boot clock of 2,500 gives 12,000. Setting
    // the wall clock does not move this.
    return m_anchorMs + (Common::Clock::sinceBootMs() - m_anchorBootMs);
}

std::variant<HistorySeries, QString> MarketHistory::series(const QString &market, const QString &rangeName) const
{
    const std::optional<HistoryRange> range = rangeOf(rangeName);
    if (!range)
        return QStringLiteral("unknown range \"%1\": 1h, 24h, 7d or 30d").arg(rangeName);
    const qint64 now = this->now();
    const qint64 from = now - range->spanMs;

    std::vector<Candle> points;
    if (range->stepMs < MinuteMs) {
        // The last hour second by second; before the seconds kept (a service
        // started a moment ago), its minutes.
        std::optional<Recorded> r = recorded(market, from);
        if (!r)
            return QStringLiteral("unknown market \"%1\"").arg(market);
        points = std::move(r->minutes);
        points.insert(points.end(), r->seconds.begin(), r->seconds.end());
    } else {
        // Read before the mutex is taken, so that a slow disk does not hold up record(). The store
        // excludes the end, so now + 1 takes in a minute that starts right now.
        std::vector<Candle> written = m_store ? m_store->read(market, from, now + 1) : std::vector<Candle>();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_markets.contains(market))
            return QStringLiteral("unknown market \"%1\"").arg(market);
        points = bucketed(minutesLocked(market, std::move(written), from), range->stepMs);
    }

    HistorySeries series {market, *range, {}};
    for (size_t i = 0; i < points.size(); ++i) {
        // An empty row one step after the last point breaks the line. In the 24h range, points at
        // 12:00 and 12:03 lie 180 seconds apart, over the 150 allowed, so 12:01 gets one; 12:00
        // and 12:02 are joined.
        if (i > 0 && points[i].minuteMs - points[i - 1].minuteMs > range->gapMs())
            series.rows.push_back({points[i - 1].minuteMs + range->stepMs, std::nullopt});
        series.rows.push_back({points[i].minuteMs, points[i]});
    }
    return series;
}

std::vector<Candle> MarketHistory::minutesLocked(const QString &market, std::vector<Candle> minutes,
                                                 qint64 fromMs) const
{
    // Minutes: written, waiting, and the one under way.
    for (const MarketCandle &p : m_pending)
        if (p.market == market && p.candle.minuteMs >= fromMs)
            minutes.push_back(p.candle);
    if (const auto current = m_current.find(market); current != m_current.end())
        minutes.push_back(current->second);
    // The store gives its rows in time order, and the minutes waiting and
    // under way follow them: sorted only when they are not (a minute kept
    // back by a failed write).
    const auto earlier = [](const Candle &a, const Candle &b) { return a.minuteMs < b.minuteMs; };
    if (!std::is_sorted(minutes.begin(), minutes.end(), earlier))
        std::stable_sort(minutes.begin(), minutes.end(), earlier);
    // A minute written again (after a failed write) counts once: the newest. In place.
    size_t kept = 0;
    for (size_t i = 0; i < minutes.size(); ++i) {
        if (kept > 0 && minutes[kept - 1].minuteMs == minutes[i].minuteMs)
            minutes[kept - 1] = minutes[i];
        else
            minutes[kept++] = minutes[i];
    }
    minutes.resize(kept);
    return minutes;
}

std::optional<MarketHistory::Recorded> MarketHistory::recorded(const QString &market, qint64 fromMs,
                                                               HistoryColumns columns) const
{
    const qint64 now = this->now();
    std::vector<Candle> written = m_store ? m_store->read(market, fromMs, now + 1, columns) : std::vector<Candle>();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_markets.contains(market))
        return std::nullopt;
    Recorded r;
    const auto seconds = m_seconds.find(market);
    const qint64 firstSecond
        = seconds != m_seconds.end() && !seconds->second.empty() ? seconds->second.front().ms : now + 1;
    // The minutes before the seconds kept: in time order, so the others are the last.
    r.minutes = minutesLocked(market, std::move(written), fromMs);
    r.minutes.erase(std::partition_point(r.minutes.begin(), r.minutes.end(),
                                         [&](const Candle &c) { return c.minuteMs + MinuteMs <= firstSecond; }),
                    r.minutes.end());
    if (seconds != m_seconds.end())
        for (const Second &s : seconds->second) {
            if (s.ms < fromMs)
                continue;
            if (s.stale)
                r.staleSeconds.push_back(s.ms);
            else
                r.seconds.push_back({s.ms, s.dollars, s.dollars, s.dollars, s.dollars, s.rate, s.bid, s.ask});
        }
    return r;
}

HistoryStatus MarketHistory::status() const
{
    HistoryStatus s;
    s.kept = m_store != nullptr;
    // Asked before this object's mutex is taken, so the two locks are not held together.
    if (m_store)
        s.store = m_store->status();
    std::lock_guard<std::mutex> lock(m_mutex);
    s.minutesWaiting = qint64(m_pending.size());
    return s;
}

} // namespace Gateway
