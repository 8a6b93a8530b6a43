#pragma once
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace Gateway {

// The markets a source serves at one moment, as its clients see them: what
// the history records and the rules look at. Each market with its price as
// the document gives it while it is fresh, and its yuan as the program's
// table shows it.
struct ServedMarket {
    QString name;
    std::optional<double> dollars; // nothing: stale, not served now
    std::optional<qint64> yuan;
    // Its best bid and ask while fresh and believed, in dollars and the window's yuan.
    std::optional<double> bid, ask;
    std::optional<double> bidYuan, askYuan;
};
struct ServedMarkets {
    qint64 timeMs = 0; // the exchanges' clock where known, milliseconds since 1970
    std::optional<double> rate; // USD/CNY, once known
    std::vector<ServedMarket> markets;
};

} // namespace Gateway
