#include "gateway/preview/rulepreview.h"
#include "gateway/market/documentwriter.h"
#include "gateway/watch/rulebook.h"

#include <algorithm>
#include <iterator>

namespace Gateway {

namespace {
constexpr qint64 SecondMs = 1000;
constexpr qint64 MinuteMs = 60 * SecondMs;
// How many looks between two readings of the clock (a look: a few microseconds).
constexpr qint64 LooksBetweenClocks = 64;

// A market's recorded prices as looks. Its book in yuan only when the rule
// looks at it (each conversion is the window's: by arithmetic, through text
// only near a rounding boundary), once a minute; a minute's extremes only for
// a rule on one market.
std::vector<PreviewTape::Look> looksOf(const MarketHistory::Recorded &recorded, PreviewTape::Reading reading)
{
    std::vector<PreviewTape::Look> looks;
    looks.reserve(recorded.minutes.size() * 4 + recorded.seconds.size() + recorded.staleSeconds.size());
    auto add = [&](qint64 ms, double dollars, const Candle &c, std::optional<double> bidYuan,
                   std::optional<double> askYuan) {
        looks.push_back({ms, servedPrice(dollars, yuanShown(dollars, c.rate), bidYuan, askYuan), false});
    };
    auto bookOf = [&](const Candle &c) {
        return reading.book ? std::pair {bookYuan(c.bid, c.rate), bookYuan(c.ask, c.rate)}
                            : std::pair<std::optional<double>, std::optional<double>> {};
    };
    for (const Candle &c : recorded.minutes) {
        const auto [bid, ask] = bookOf(c);
        if (!reading.extremes) {
            add(c.minuteMs + 59 * SecondMs, c.close, c, bid, ask);
            continue;
        }
        // Its path inside the minute is not kept: the low before the high in a minute that rose.
        const bool rose = c.close >= c.open;
        add(c.minuteMs, c.open, c, bid, ask);
        add(c.minuteMs + 20 * SecondMs, rose ? c.low : c.high, c, bid, ask);
        add(c.minuteMs + 40 * SecondMs, rose ? c.high : c.low, c, bid, ask);
        add(c.minuteMs + 59 * SecondMs, c.close, c, bid, ask);
    }
    for (const Candle &c : recorded.seconds) {
        const auto [bid, ask] = bookOf(c);
        add(c.minuteMs, c.close, c, bid, ask);
    }
    // In time order already (the minutes end where the seconds begin); the stale seconds merged in.
    const auto recordedEnd = qsizetype(looks.size());
    for (const qint64 ms : recorded.staleSeconds)
        looks.push_back({ms, MarketPrice {}, true});
    std::inplace_merge(looks.begin(), looks.begin() + recordedEnd, looks.end(),
                       [](const PreviewTape::Look &a, const PreviewTape::Look &b) { return a.ms < b.ms; });
    return looks;
}

// Every time something changes: a look, a market going stale; and `more`.
// Each market's times come in order: they are merged, not sorted.
std::vector<qint64> timesOf(const std::vector<std::vector<PreviewTape::Look>> &markets, qint64 fromMs, qint64 toMs,
                            qint64 staleAfterMs, const std::vector<qint64> &more)
{
    std::vector<qint64> out = more;
    std::vector<qint64> market, merged;
    for (const std::vector<PreviewTape::Look> &looks : markets) {
        market.clear();
        for (size_t i = 0; i < looks.size(); ++i) {
            if (looks[i].ms >= fromMs && looks[i].ms <= toMs)
                market.push_back(looks[i].ms);
            const qint64 stale = looks[i].ms + staleAfterMs + 1;
            if (!looks[i].stale && (i + 1 == looks.size() || looks[i + 1].ms > stale) && stale >= fromMs
                && stale <= toMs)
                market.push_back(stale);
        }
        merged.clear();
        merged.reserve(out.size() + market.size());
        std::merge(out.begin(), out.end(), market.begin(), market.end(), std::back_inserter(merged));
        out.swap(merged);
    }
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The tape's markets played forward: each at its last look no older than the
// staleness, at any time asked in order.
class Replay {
public:
    explicit Replay(const PreviewTape &tape) : m_tape(tape), m_next(tape.looks.size(), 0) { }
    // The markets at `ms` (never before a time asked already), into the same
    // `markets` each time; whether all are fresh.
    bool at(qint64 ms, MarketPrices &markets)
    {
        // Each market's place in them, found once: a look writes its prices there.
        if (m_slots.empty())
            for (const QString &market : m_tape.markets)
                m_slots.push_back(&markets[market]);
        bool allFresh = true;
        for (size_t m = 0; m < m_tape.looks.size(); ++m) {
            const std::vector<PreviewTape::Look> &looks = m_tape.looks[m];
            size_t &next = m_next[m];
            while (next < looks.size() && looks[next].ms <= ms)
                ++next;
            const bool fresh = next > 0 && !looks[next - 1].stale && ms - looks[next - 1].ms <= m_tape.staleAfterMs;
            allFresh = allFresh && fresh;
            *m_slots[m] = fresh ? looks[next - 1].price : MarketPrice {};
        }
        return allFresh;
    }

private:
    const PreviewTape &m_tape;
    std::vector<size_t> m_next;
    std::vector<MarketPrice *> m_slots;
};
} // namespace

const char PreviewTooLong[] = "the preview took too long: try a shorter range";

size_t PreviewTape::bytes() const
{
    size_t held = times.capacity() * sizeof(qint64) + looks.capacity() * sizeof(std::vector<Look>);
    for (const std::vector<Look> &market : looks)
        held += market.capacity() * sizeof(Look);
    return held;
}

std::variant<PreviewTape, QString> recordTape(const QStringList &markets, const MarketHistory &history, qint64 spanMs,
                                              PreviewTape::Reading reading, qint64 staleAfterMs)
{
    PreviewTape tape;
    tape.markets = markets;
    tape.staleAfterMs = staleAfterMs;
    tape.toMs = history.nowMs();
    tape.fromMs = tape.toMs - spanMs;
    std::optional<qint64> firstMinute, firstSecond;
    for (const QString &market : markets) {
        // Only the columns the looks are made of.
        const std::optional<MarketHistory::Recorded> recorded
            = history.recorded(market, tape.fromMs, HistoryColumns {reading.extremes, reading.book});
        if (!recorded)
            return QStringLiteral("unknown market \"%1\"").arg(market);
        if (!recorded->minutes.empty())
            firstMinute = std::min(firstMinute.value_or(recorded->minutes.front().minuteMs),
                                   recorded->minutes.front().minuteMs);
        if (!recorded->seconds.empty())
            firstSecond = std::min(firstSecond.value_or(recorded->seconds.front().minuteMs),
                                   recorded->seconds.front().minuteMs);
        tape.looks.push_back(looksOf(*recorded, reading));
    }
    if (!firstMinute && !firstSecond)
        return QStringLiteral("no history of %1 in this range: nothing to preview").arg(markets.join(" or "));
    if (firstMinute)
        tape.byMinute = RulePreview::Span {std::max(*firstMinute, tape.fromMs), firstSecond.value_or(tape.toMs)};
    if (firstSecond)
        tape.bySecond = RulePreview::Span {std::max(*firstSecond, tape.fromMs), tape.toMs};
    // The live service looks at the rules at every serve, several times a
    // second: over the last hour, at every second too (a quiet rule's reminder
    // comes at a look, not by time alone).
    std::vector<qint64> everySecond;
    if (tape.bySecond)
        for (qint64 t = (tape.bySecond->fromMs + SecondMs - 1) / SecondMs * SecondMs; t <= tape.toMs; t += SecondMs)
            everySecond.push_back(t);
    tape.times = timesOf(tape.looks, tape.fromMs, tape.toMs, staleAfterMs, everySecond);
    return tape;
}

std::variant<RulePreview, QString> playRule(const RuleSet &rules, const PreviewTape &tape,
                                            std::chrono::steady_clock::time_point deadline, size_t listed)
{
    if (rules.rules.empty())
        return QStringLiteral("no rule to preview");
    const Rule &rule = rules.rules.front();
    if (rule.markets != tape.markets)
        return QStringLiteral("the rule's markets are not the tape's");
    RulePreview preview;
    preview.fromMs = tape.fromMs;
    preview.toMs = tape.toMs;
    preview.byMinute = tape.byMinute;
    preview.bySecond = tape.bySecond;

    RuleBook book(QStringLiteral("preview"), [](const QString &) {});
    book.takeWritten({true, QByteArray(), std::nullopt}, RuleSet {{}, {}, rules.fees, {rule}});
    qint64 clock = preview.fromMs;
    std::optional<qint64> firingSince;
    // Words for the events listed alone; the others are counted.
    book.setWordsWanted([&] { return preview.events.size() < listed; });
    QObject::connect(&book, &RuleBook::notice, [&](const AlertNotice &n) {
        if (preview.events.size() < listed)
            preview.events.push_back({n.kind, clock, n.text});
        ++preview.eventCount;
        if (n.kind == Push::AlertEvent::Onset) {
            ++preview.onsets;
            firingSince = clock;
        } else if (n.kind == Push::AlertEvent::End && firingSince) {
            preview.firingMs += clock - *firingSince;
            firingSince.reset();
        }
    });

    Replay replay(tape);
    MarketPrices markets;
    bool unknown = true; // until every market of the rule has a fresh record
    qint64 unknownSince = preview.fromMs;
    auto seen = [&](RulePreview::Span span) {
        if (preview.unknown.size() < listed)
            preview.unknown.push_back(span);
        ++preview.unknownCount;
    };
    // The clock is read at the looks themselves: most of a rule's may come
    // between two times of the tape (a reminder a second) or after the last.
    bool late = false;
    qint64 looks = 0;
    auto lookAt = [&](qint64 ms) {
        if (late || (looks++ % LooksBetweenClocks == 0 && std::chrono::steady_clock::now() > deadline)) {
            late = true;
            return;
        }
        clock = ms;
        const bool allFresh = replay.at(ms, markets);
        if (!allFresh && !unknown) {
            unknown = true;
            unknownSince = ms;
        } else if (allFresh && unknown) {
            if (ms > unknownSince)
                seen({unknownSince, ms});
            unknown = false;
        }
        book.observe(markets, ms);
    };
    for (const qint64 t : tape.times) {
        // What time alone would have moved on before it (hold_for, clear_for, a reminder), as the live timer does.
        for (std::optional<qint64> due = book.nextDueMs(clock); due && *due < t && !late; due = book.nextDueMs(clock))
            lookAt(*due);
        lookAt(t);
        if (late)
            return QString::fromLatin1(PreviewTooLong);
    }
    for (std::optional<qint64> due = book.nextDueMs(clock); due && *due <= preview.toMs && !late;
         due = book.nextDueMs(clock))
        lookAt(*due);
    if (late)
        return QString::fromLatin1(PreviewTooLong);
    if (unknown && preview.toMs > unknownSince)
        seen({unknownSince, preview.toMs});
    if (firingSince)
        preview.firingMs += preview.toMs - *firingSince;
    return preview;
}

std::variant<RulePreview, QString> previewRule(const RuleSet &rules, const MarketHistory &history, qint64 spanMs,
                                               qint64 staleAfterMs, std::chrono::steady_clock::time_point deadline)
{
    if (rules.rules.empty())
        return QStringLiteral("no rule to preview");
    const Rule &rule = rules.rules.front();
    std::variant<PreviewTape, QString> tape
        = recordTape(rule.markets, history, spanMs, PreviewTape::readingFor(rule), staleAfterMs);
    if (const QString *why = std::get_if<QString>(&tape))
        return *why;
    return playRule(rules, std::get<PreviewTape>(tape), deadline);
}

} // namespace Gateway
