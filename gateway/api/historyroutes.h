#pragma once
#include <QThreadPool>
#include <atomic>

namespace Gateway {

class MarketHistory;
class RouteTable;

// The history's paths, read by the page's charts:
//   GET /history?market=NAME&range=1h|24h|7d|30d  columns for a chart: times,
//       open, high, low, close in dollars, the rate and each close's yuan as
//       the program's table would show it; a null row where the market was
//       not served; 400 with the reason for an unknown market or range
//   GET /history/ranges  the ranges offered: names, spans, steps and gaps, in seconds
// A series is read (the store, tens of milliseconds for a month) on threads
// of its own, a few at once, so that the server's thread serves the document
// meanwhile; asked by anyone, they are bounded: beyond the reads waiting
// their turn, a request is refused with 429.
class HistoryApi {
public:
    static constexpr int Readers = 2; // reads under way at once
    static constexpr int MostAsked = 8; // reads under way or waiting their turn

    explicit HistoryApi(const MarketHistory &history);
    ~HistoryApi(); // waits for the reads under way
    void addRoutes(RouteTable &routes);

private:
    const MarketHistory &m_history;
    QThreadPool m_pool;
    std::atomic<int> m_asked {0};
};

} // namespace Gateway
