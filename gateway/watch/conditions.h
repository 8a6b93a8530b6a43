#pragma once
#include "gateway/watch/rule.h"

#include <QString>
#include <deque>
#include <map>
#include <optional>

namespace Gateway {

// A market as the rules see it: its figures as the document gives them
// while it is fresh, and when it was last fresh.
struct WatchedMarket {
    bool fresh = false;
    double dollars = 0; // the document's figure
    std::optional<qint64> yuan; // as the program's table shows it
    std::optional<qint64> lastFreshMs; // boot clock
};
using WatchedMarkets = std::map<QString, WatchedMarket>;

// Each market's fresh dollar prices of the last while (a second apart at
// most), for the move rules.
class PriceMemory {
public:
    void record(const QString &market, qint64 nowMs, double dollars);
    // Forgets what is older than `keepMs` before now.
    void prune(qint64 nowMs, qint64 keepMs);
    // The lowest and highest price of the market since `fromMs`.
    std::optional<std::pair<double, double>> range(const QString &market, qint64 fromMs) const;

private:
    struct Sample {
        qint64 ms;
        double low;
        double high;
    };
    std::map<QString, std::deque<Sample>> m_samples;
};

// What a rule's condition says now: holds, does not, or nothing when its
// markets are stale or absent; and in words, with the markets and prices.
struct Verdict {
    std::optional<bool> holds;
    QString text;
};
Verdict judge(const Rule &rule, const WatchedMarkets &markets, const PriceMemory &memory, qint64 nowMs);
// Whether it holds, without the words: what is asked at every tick (judge() asks it too).
std::optional<bool> conditionHolds(const Rule &rule, const WatchedMarkets &markets, const PriceMemory &memory,
                                   qint64 nowMs);

} // namespace Gateway
