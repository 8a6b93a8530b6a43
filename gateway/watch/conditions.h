#pragma once
#include "gateway/watch/rule.h"

#include <QString>
#include <deque>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace Gateway {

// A market as the rules see it at one look: its figures as the document
// gives them while it is fresh, and when it was last fresh.
struct MarketPrice {
    bool fresh = false;
    double dollars = 0; // the document's figure
    std::optional<qint64> yuan; // as the program's table shows it
    std::optional<qint64> lastFreshMs; // boot clock
    // Its best bid and ask in the window's yuan while they are fresh and believed.
    std::optional<double> bidYuan;
    std::optional<double> askYuan;
};
// A market's price as the rules are given it from what is served of it, live
// or as the history recorded it: fresh while it has a dollar figure, with its
// yuan and its book in yuan; stale without one. When it was last fresh is the
// rule book's to know.
inline MarketPrice servedPrice(std::optional<double> dollars, std::optional<qint64> yuan = std::nullopt,
                               std::optional<double> bidYuan = std::nullopt,
                               std::optional<double> askYuan = std::nullopt)
{
    MarketPrice price;
    price.fresh = dollars.has_value();
    price.dollars = dollars.value_or(0);
    price.yuan = yuan;
    price.bidYuan = bidYuan;
    price.askYuan = askYuan;
    return price;
}
using MarketPrices = std::map<QString, MarketPrice>;

// The lowest and highest of the prices of a window that slides forward: a
// queue of the candidates for each (a price that a later, lower price
// follows can never be the window's lowest again), so that a move rule is
// judged at each tick without a pass over its minutes of prices. A thousand
// move rules over six markets cost a third of the rule book's time with a
// pass each (scripts/bench-rulebook.sh); this is what it is for.
class SlidingRange {
public:
    explicit SlidingRange(qint64 windowMs) : m_windowMs(windowMs) { }
    qint64 windowMs() const { return m_windowMs; }
    // A price at `ms`; the times come in order (the same second again as its low or high moves).
    void add(qint64 ms, double low, double high);
    // The lowest and highest since `nowMs` less the window; `nowMs` never goes back.
    std::optional<std::pair<double, double>> at(qint64 nowMs);

private:
    struct Candidate {
        qint64 ms;
        double price;
    };
    qint64 m_windowMs;
    std::deque<Candidate> m_lows; // rising prices, oldest first
    std::deque<Candidate> m_highs; // falling prices, oldest first
};

// One market's fresh dollar prices of the last while, a second apart at
// most, for the move rules.
class PriceTrail {
public:
    void record(qint64 nowMs, double dollars);
    // Forgets what is older than `keepMs` before now.
    void prune(qint64 nowMs, qint64 keepMs);
    // The lowest and highest price of the last `windowMs` before `nowMs`.
    std::optional<std::pair<double, double>> range(qint64 nowMs, qint64 windowMs) const;

private:
    struct Sample {
        qint64 ms;
        double low;
        double high;
    };
    std::deque<Sample> m_samples;
    // One for each window asked for, kept from then on with every price.
    mutable std::vector<SlidingRange> m_windows;
};

// Every market's trail, by name.
class PriceMemory {
public:
    void record(const QString &market, qint64 nowMs, double dollars) { m_trails[market].record(nowMs, dollars); }
    void prune(qint64 nowMs, qint64 keepMs);
    const PriceTrail *trail(const QString &market) const;

private:
    std::map<QString, PriceTrail> m_trails;
};

// Why a rule cannot tell now.
struct CannotTell {
    enum class Why {
        Absent, // no market of that name
        Stale,
        NoYuan, // a yuan bound, and no yuan price
        NoRecentPrice, // a move, and no fresh price within its while
        NoBook, // a spread on the book, and no fresh best bid or ask (stale, crossed, never sent)
    };
    Why why = Why::Stale;
    QString market; // the market at fault (a spread's without yuan: empty, both are named)
};
// What each kind's condition was judged on.
struct BoundsFacts {
    double dollars = 0;
    std::optional<qint64> yuan;
};
struct SpreadFacts {
    qint64 yuanA = 0; // the last trade's, or on the book A's best bid (less its fee)
    qint64 yuanB = 0; // the last trade's, or on the book B's best ask (plus its fee)
    qint64 difference = 0; // A − B
    double percent = 0; // (A − B) / B
    bool onBook = false;
    bool netOfFees = false; // on the book, with a fee of either market
};
struct MoveFacts {
    double dollars = 0;
    double low = 0; // within its while
    double high = 0;
};
struct QuietFacts {
    bool fresh = false;
    qint64 quietMs = 0; // since it was last fresh
};

// What a rule's condition finds at one look, computed once: whether it
// holds (nothing: it cannot tell) and the facts it was judged on, from
// which its words are written.
struct Evaluation {
    std::optional<bool> holds;
    std::variant<CannotTell, BoundsFacts, SpreadFacts, MoveFacts, QuietFacts> facts;
};

// A rule's markets as one look sees them: its first (and a spread's second)
// market, null when there is none of that name, and the first's trail (for
// a move).
struct RuleInputs {
    const MarketPrice *a = nullptr;
    const MarketPrice *b = nullptr;
    const PriceTrail *trail = nullptr;
};
Evaluation evaluate(const Rule &rule, const RuleInputs &inputs, qint64 nowMs);
// The same by the markets' names.
Evaluation evaluate(const Rule &rule, const MarketPrices &markets, const PriceMemory &memory, qint64 nowMs);

// The condition in words, with its markets and prices, from what was found.
QString words(const Rule &rule, const Evaluation &evaluation);

} // namespace Gateway
