#include "gateway/history/markethistory.h"
#include "common/clock.h"
#include "gateway/market/documentwriter.h"

#include <QJsonValue>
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

// The ranges the page offers, each with its step: a point every step, a few
// thousand at most.
struct Range {
    const char *name;
    qint64 spanMs;
    qint64 stepMs;
};
constexpr Range Ranges[] = {
    {"1h", HourMs, SecondMs},
    {"24h", 24 * HourMs, MinuteMs},
    {"7d", 7 * 24 * HourMs, 5 * MinuteMs},
    {"30d", 30 * 24 * HourMs, 15 * MinuteMs},
};
std::optional<Range> rangeOf(const QByteArray &name)
{
    for (const Range &r : Ranges)
        if (name == r.name)
            return r;
    return std::nullopt;
}
// A pause longer than this between two points of a range breaks its line.
qint64 gapOf(const Range &range)
{
    return std::max(LeastGapMs, 2 * range.stepMs);
}

Answer refusal(const QByteArray &why)
{
    return {400, "application/json", "{\"error\":" + jsonText(QString::fromUtf8(why)) + "}", {}};
}

// Candles merged into buckets of `stepMs`, in time order.
std::vector<Candle> bucketed(const std::vector<Candle> &candles, qint64 stepMs)
{
    std::vector<Candle> out;
    for (const Candle &c : candles) {
        const qint64 bucket = c.minuteMs - c.minuteMs % stepMs;
        if (!out.empty() && out.back().minuteMs == bucket) {
            Candle &b = out.back();
            b.high = std::max(b.high, c.high);
            b.low = std::min(b.low, c.low);
            b.close = c.close;
            b.rate = c.rate;
        } else {
            Candle b = c;
            b.minuteMs = bucket;
            out.push_back(b);
        }
    }
    return out;
}
} // namespace

MarketHistory::MarketHistory(std::function<qint64()> now, QObject *parent)
    : QObject(parent), m_now(std::move(now)), m_minuteTimer(new QTimer(this))
{
    m_minuteTimer->setSingleShot(true);
    connect(m_minuteTimer, &QTimer::timeout, this, [this] { flush(); });
}

void MarketHistory::keep(std::unique_ptr<HistoryStore> store)
{
    m_store = std::move(store);
}

MarketHistory::~MarketHistory() = default;

void MarketHistory::setMarkets(const QStringList &markets)
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
        for (const Price &p : prices) {
            m_markets.insert(p.market);
            std::deque<Second> &seconds = m_seconds[p.market];
            if (!seconds.empty() && seconds.back().ms == second)
                seconds.back() = {second, p.dollars, rate};
            else if (seconds.empty() || seconds.back().ms < second)
                seconds.push_back({second, p.dollars, rate});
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
                m_current.emplace(p.market, Candle {minute, p.dollars, p.dollars, p.dollars, p.dollars, rate});
            } else if (current->second.minuteMs == minute) {
                Candle &c = current->second;
                c.high = std::max(c.high, p.dollars);
                c.low = std::min(c.low, p.dollars);
                c.close = p.dollars;
                c.rate = rate;
            }
        }
    }
    if (minuteOver)
        flush();
    else if (!m_minuteTimer->isActive())
        scheduleFlush();
}

void MarketHistory::scheduleFlush()
{
    const qint64 now = m_now();
    m_minuteTimer->start(std::chrono::milliseconds(MinuteMs - now % MinuteMs + 50));
}

void MarketHistory::flush(bool all)
{
    const qint64 now = m_now();
    const qint64 minute = now - now % MinuteMs;
    std::vector<MarketCandle> writing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_current.begin(); it != m_current.end();) {
            if (all || it->second.minuteMs < minute) {
                m_pending.push_back({it->first, it->second});
                it = m_current.erase(it);
            } else {
                ++it;
            }
        }
        writing = m_pending;
    }
    if (!m_current.empty())
        scheduleFlush();
    const bool written = !writing.empty() && m_store && m_store->isOpen() && m_store->write(writing, now);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (written)
        m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(writing.size()));
    // Minutes no store takes (a full disk, or none to write to) are kept a day, for the charts.
    const size_t most = MaxPendingMinutes * std::max<size_t>(1, size_t(m_markets.size()));
    if (m_pending.size() > most)
        m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(m_pending.size() - most));
}

qint64 MarketHistory::answerNow() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_anchorBootMs < 0)
        return Common::Clock::wallUtc().toMSecsSinceEpoch(); // nothing recorded yet
    return m_anchorMs + (Common::Clock::sinceBootMs() - m_anchorBootMs);
}

void MarketHistory::addRoutes(RouteTable &routes) const
{
    routes.add("/history",
               SimpleRoute([this](const auto &argument) { return answer(argument("market"), argument("range")); }));
    // The ranges, for the page to offer: names, spans, steps and gaps, in seconds.
    QByteArray ranges;
    for (const Range &r : Ranges)
        ranges += QByteArray(ranges.isEmpty() ? "" : ",") + "{\"name\":\"" + r.name + "\",\"span\":"
            + QByteArray::number(r.spanMs / SecondMs) + ",\"step\":" + QByteArray::number(r.stepMs / SecondMs)
            + ",\"gap\":" + QByteArray::number(gapOf(r) / SecondMs) + "}";
    const Answer rangesAnswer {200, "application/json", "{\"ranges\":[" + ranges + "]}", {}};
    routes.add("/history/ranges", SimpleRoute([rangesAnswer](const auto &) { return rangesAnswer; }));
}

Answer MarketHistory::answer(const QByteArray &marketName, const QByteArray &rangeName) const
{
    const std::optional<Range> range = rangeOf(rangeName);
    if (!range)
        return refusal("unknown range \"" + rangeName + "\": 1h, 24h, 7d or 30d");
    const QString market = QString::fromUtf8(marketName);
    const qint64 now = answerNow();
    const qint64 from = now - range->spanMs;

    // Minutes: written, waiting, and the one under way.
    std::vector<Candle> minutes = m_store ? m_store->read(market, from, now + 1) : std::vector<Candle>();
    std::vector<Candle> points;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_markets.contains(market))
            return refusal("unknown market \"" + marketName + "\"");
        for (const MarketCandle &p : m_pending)
            if (p.market == market && p.candle.minuteMs >= from)
                minutes.push_back(p.candle);
        if (const auto current = m_current.find(market); current != m_current.end())
            minutes.push_back(current->second);
        std::stable_sort(minutes.begin(), minutes.end(),
                         [](const Candle &a, const Candle &b) { return a.minuteMs < b.minuteMs; });
        // A minute written again (after a failed write) counts once: the newest.
        std::vector<Candle> unique;
        for (const Candle &c : minutes) {
            if (!unique.empty() && unique.back().minuteMs == c.minuteMs)
                unique.back() = c;
            else
                unique.push_back(c);
        }
        minutes.swap(unique);
        if (range->stepMs < MinuteMs) {
            // The last hour second by second; before the seconds kept (a
            // service started a moment ago), its minutes.
            const auto seconds = m_seconds.find(market);
            const qint64 firstSecond
                = seconds != m_seconds.end() && !seconds->second.empty() ? seconds->second.front().ms : now + 1;
            for (const Candle &c : minutes)
                if (c.minuteMs + MinuteMs <= firstSecond)
                    points.push_back(c);
            if (seconds != m_seconds.end())
                for (const Second &s : seconds->second)
                    if (s.ms >= from)
                        points.push_back({s.ms, s.dollars, s.dollars, s.dollars, s.dollars, s.rate});
        }
    }
    if (range->stepMs >= MinuteMs)
        points = bucketed(minutes, range->stepMs);

    // Each close's yuan too, as the program's table would show it.
    QByteArray time, open, high, low, close, rate, yuan;
    const qint64 gapMs = gapOf(*range);
    auto add = [&](const QByteArray &t, const QByteArray &o, const QByteArray &h, const QByteArray &l,
                   const QByteArray &c, const QByteArray &r, const QByteArray &y) {
        for (auto [column, value] :
             {std::pair {&time, &t}, {&open, &o}, {&high, &h}, {&low, &l}, {&close, &c}, {&rate, &r}, {&yuan, &y}})
            *column += (column->isEmpty() ? "" : ",") + *value;
    };
    for (size_t i = 0; i < points.size(); ++i) {
        const Candle &p = points[i];
        if (i > 0 && p.minuteMs - points[i - 1].minuteMs > gapMs) {
            const QByteArray null = "null";
            add(QByteArray::number(points[i - 1].minuteMs + range->stepMs), null, null, null, null, null, null);
        }
        const std::optional<qint64> shown = yuanShown(p.close, p.rate);
        add(QByteArray::number(p.minuteMs), documentNumber(p.open), documentNumber(p.high), documentNumber(p.low),
            documentNumber(p.close), rateNumber(p.rate), shown ? QByteArray::number(*shown) : QByteArray("null"));
    }
    Answer a;
    a.body = "{\"market\":" + jsonText(market) + ",\"range\":\"" + rangeName + "\",\"step\":"
        + QByteArray::number(range->stepMs / SecondMs) + ",\"gap\":" + QByteArray::number(gapMs / SecondMs)
        + ",\"time\":[" + time + "],\"open\":[" + open + "],\"high\":[" + high + "],\"low\":[" + low + "],\"close\":["
        + close + "],\"rate\":[" + rate + "],\"yuan\":[" + yuan + "]}";
    return a;
}

QJsonObject MarketHistory::status() const
{
    QJsonObject o;
    if (!m_store) {
        o.insert("recording", false);
        o.insert("lastError", QStringLiteral("no history is kept on disk (--no-history, or not started)"));
        return o;
    }
    const HistoryStore::Status s = m_store->status();
    o.insert("path", s.path);
    o.insert("recording", s.open);
    o.insert("rows", s.rows);
    o.insert("oldest", s.oldestMs ? isoOrNull(QDateTime::fromMSecsSinceEpoch(*s.oldestMs, Qt::UTC)) : QJsonValue());
    o.insert("lastWrite", isoOrNull(s.lastWrite));
    o.insert("lastError", s.lastError);
    std::lock_guard<std::mutex> lock(m_mutex);
    o.insert("minutesWaiting", qint64(m_pending.size()));
    return o;
}

} // namespace Gateway
