#pragma once

namespace Gateway {

class MarketHistory;
class RouteTable;

// The history's paths, read by the page's charts:
//   GET /history?market=NAME&range=1h|24h|7d|30d  columns for a chart: times,
//       open, high, low, close in dollars, the rate and each close's yuan as
//       the program's table would show it; a null row where the market was
//       not served; 400 with the reason for an unknown market or range
//   GET /history/ranges  the ranges offered: names, spans, steps and gaps, in seconds
void addHistoryRoutes(RouteTable &routes, const MarketHistory &history);

} // namespace Gateway
