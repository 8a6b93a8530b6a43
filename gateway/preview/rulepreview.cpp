#include "gateway/preview/rulepreview.h"
#include "gateway/market/documentwriter.h"
#include "gateway/watch/rulebook.h"

#include <algorithm>

namespace Gateway {

namespace {
constexpr qint64 SecondMs = 1000;
constexpr qint64 MinuteMs = 60 * SecondMs;
// As live: a market without a fresh quote for two minutes is stale.
constexpr qint64 StaleAfterMs = 2 * MinuteMs;

// One recorded price of a market, as a look at the rules would have seen it.
struct Look {
    qint64 ms = 0;
    double dollars = 0;
    double rate = 0;
    std::optional<double> bid, ask;
    bool stale = false; // it went stale then
};

std::vector<Look> looksOf(const MarketHistory::Recorded &recorded)
{
    std::vector<Look> looks;
    looks.reserve(recorded.minutes.size() * 4 + recorded.seconds.size());
    for (const Candle &c : recorded.minutes) {
        // Its path inside the minute is not kept: the low before the high in a minute that rose.
        const bool rose = c.close >= c.open;
        looks.push_back({c.minuteMs, c.open, c.rate, c.bid, c.ask, false});
        looks.push_back({c.minuteMs + 20 * SecondMs, rose ? c.low : c.high, c.rate, c.bid, c.ask, false});
        looks.push_back({c.minuteMs + 40 * SecondMs, rose ? c.high : c.low, c.rate, c.bid, c.ask, false});
        looks.push_back({c.minuteMs + 59 * SecondMs, c.close, c.rate, c.bid, c.ask, false});
    }
    for (const Candle &c : recorded.seconds)
        looks.push_back({c.minuteMs, c.close, c.rate, c.bid, c.ask, false});
    for (const qint64 ms : recorded.staleSeconds)
        looks.push_back({ms, 0, 0, std::nullopt, std::nullopt, true});
    std::stable_sort(looks.begin(), looks.end(), [](const Look &a, const Look &b) { return a.ms < b.ms; });
    return looks;
}

std::optional<double> yuanOf(std::optional<double> dollars, double rate)
{
    const std::optional<qint64> yuan = dollars ? yuanShown(*dollars, rate) : std::nullopt;
    return yuan ? std::optional<double>(double(*yuan)) : std::nullopt;
}

// The rule's markets played forward: each at its last look no older than the
// staleness, at any time asked in order.
class Replay {
public:
    Replay(const QStringList &names, std::vector<std::vector<Look>> looks)
        : m_names(names), m_looks(std::move(looks)), m_next(m_names.size(), 0)
    {
    }
    // Every time something changes: a look, a market going stale.
    std::vector<qint64> times(qint64 fromMs, qint64 toMs) const
    {
        std::vector<qint64> out;
        for (const std::vector<Look> &looks : m_looks)
            for (size_t i = 0; i < looks.size(); ++i) {
                if (looks[i].ms >= fromMs && looks[i].ms <= toMs)
                    out.push_back(looks[i].ms);
                const qint64 stale = looks[i].ms + StaleAfterMs + 1;
                if (!looks[i].stale && (i + 1 == looks.size() || looks[i + 1].ms > stale) && stale >= fromMs
                    && stale <= toMs)
                    out.push_back(stale);
            }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    // The markets at `ms` (never before a time asked already); whether all are fresh.
    bool at(qint64 ms, MarketPrices &markets)
    {
        bool allFresh = true;
        for (qsizetype m = 0; m < m_names.size(); ++m) {
            const std::vector<Look> &looks = m_looks[size_t(m)];
            size_t &next = m_next[size_t(m)];
            while (next < looks.size() && looks[next].ms <= ms)
                ++next;
            MarketPrice price;
            if (next > 0 && !looks[next - 1].stale && ms - looks[next - 1].ms <= StaleAfterMs) {
                const Look &l = looks[next - 1];
                price = {true,
                         l.dollars,
                         yuanShown(l.dollars, l.rate),
                         std::nullopt,
                         yuanOf(l.bid, l.rate),
                         yuanOf(l.ask, l.rate)};
            }
            allFresh = allFresh && price.fresh;
            markets[m_names[m]] = price;
        }
        return allFresh;
    }

private:
    QStringList m_names;
    std::vector<std::vector<Look>> m_looks;
    std::vector<size_t> m_next;
};
} // namespace

std::variant<RulePreview, QString> previewRule(const RuleSet &rules, const MarketHistory &history, qint64 spanMs,
                                               std::chrono::steady_clock::time_point deadline)
{
    if (rules.rules.empty())
        return QStringLiteral("no rule to preview");
    const Rule &rule = rules.rules.front();
    RulePreview preview;
    preview.toMs = history.nowMs();
    preview.fromMs = preview.toMs - spanMs;

    std::vector<std::vector<Look>> looks;
    std::optional<qint64> firstMinute, firstSecond;
    for (const QString &market : rule.markets) {
        const std::optional<MarketHistory::Recorded> recorded = history.recorded(market, preview.fromMs);
        if (!recorded)
            return QStringLiteral("unknown market \"%1\"").arg(market);
        if (!recorded->minutes.empty())
            firstMinute = std::min(firstMinute.value_or(recorded->minutes.front().minuteMs),
                                   recorded->minutes.front().minuteMs);
        if (!recorded->seconds.empty())
            firstSecond = std::min(firstSecond.value_or(recorded->seconds.front().minuteMs),
                                   recorded->seconds.front().minuteMs);
        looks.push_back(looksOf(*recorded));
    }
    if (!firstMinute && !firstSecond)
        return QStringLiteral("no history of %1 in this range: nothing to preview").arg(rule.markets.join(" or "));
    if (firstMinute)
        preview.byMinute
            = RulePreview::Span {std::max(*firstMinute, preview.fromMs), firstSecond.value_or(preview.toMs)};
    if (firstSecond)
        preview.bySecond = RulePreview::Span {std::max(*firstSecond, preview.fromMs), preview.toMs};

    RuleBook book(QStringLiteral("preview"), [](const QString &) {});
    book.takeWritten({true, QByteArray(), std::nullopt}, RuleSet {{}, {}, rules.fees, {rule}});
    qint64 clock = preview.fromMs;
    std::optional<qint64> firingSince;
    QObject::connect(&book, &RuleBook::notice, [&](const AlertNotice &n) {
        const RulePreview::Event::Kind kind = n.kind == AlertNotice::Kind::Onset ? RulePreview::Event::Kind::Onset
            : n.kind == AlertNotice::Kind::End                                   ? RulePreview::Event::Kind::End
                                                                                 : RulePreview::Event::Kind::Reminder;
        preview.events.push_back({kind, clock, n.text});
        if (kind == RulePreview::Event::Kind::Onset) {
            ++preview.onsets;
            firingSince = clock;
        } else if (kind == RulePreview::Event::Kind::End && firingSince) {
            preview.firingMs += clock - *firingSince;
            firingSince.reset();
        }
    });

    Replay replay(rule.markets, std::move(looks));
    MarketPrices markets;
    bool unknown = true; // until every market of the rule has a fresh record
    qint64 unknownSince = preview.fromMs;
    auto lookAt = [&](qint64 ms) {
        clock = ms;
        const bool allFresh = replay.at(ms, markets);
        if (!allFresh && !unknown) {
            unknown = true;
            unknownSince = ms;
        } else if (allFresh && unknown) {
            if (ms > unknownSince)
                preview.unknown.push_back({unknownSince, ms});
            unknown = false;
        }
        book.observe(markets, ms);
    };
    size_t looked = 0;
    // The live service looks at the rules at every serve, several times a
    // second: over the last hour, at every second too (a quiet rule's reminder
    // comes at a look, not by time alone).
    std::vector<qint64> times = replay.times(preview.fromMs, preview.toMs);
    if (preview.bySecond) {
        const qint64 first = (preview.bySecond->fromMs + SecondMs - 1) / SecondMs * SecondMs;
        for (qint64 t = first; t <= preview.toMs; t += SecondMs)
            times.push_back(t);
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
    }
    for (const qint64 t : times) {
        // What time alone would have moved on before it (hold_for, clear_for, a reminder), as the live timer does.
        for (std::optional<qint64> due = book.nextDueMs(clock); due && *due < t; due = book.nextDueMs(clock))
            lookAt(*due);
        lookAt(t);
        if (++looked % 4096 == 0 && std::chrono::steady_clock::now() > deadline)
            return QStringLiteral("the preview took too long: try a shorter range");
    }
    for (std::optional<qint64> due = book.nextDueMs(clock); due && *due <= preview.toMs; due = book.nextDueMs(clock))
        lookAt(*due);
    if (unknown && preview.toMs > unknownSince)
        preview.unknown.push_back({unknownSince, preview.toMs});
    if (firingSince)
        preview.firingMs += preview.toMs - *firingSince;
    return preview;
}

} // namespace Gateway
