#pragma once
#include "gateway/feeds/exchangefeed.h"
#include "gateway/market/servedmarkets.h"
#include "gateway/sources/quotesource.h"

#include <QByteArray>
#include <QJsonObject>
#include <vector>

namespace Proxies {
class ProxyRoutes;
} // namespace Proxies

namespace Gateway {

class MarketBook;
class RateKeeper;

// One pair the service follows: the feed of its exchange, its poller, and
// its entry in the book.
struct FollowedPair {
    const ExchangeFeed *feed;
    Pair pair;
    const RestPoller *poller;
    size_t entry;
};

// What the live markets show, written from what the book, the feeds and the
// rate keeper hold: the quote document, /status, the page's board, and the
// markets served.
struct LiveViews {
    const MarketBook &book;
    const std::vector<FollowedPair> &followed;
    const RateKeeper &rate;
    const Proxies::ProxyRoutes *proxyRoutes; // the service's; nullptr: every connection is direct

    QuoteSource::Document document(qint64 nowMs) const;
    QJsonObject status(qint64 nowMs) const;
    QByteArray board(qint64 nowMs) const;
    // The markets of the set, fresh or stale, at the exchanges' time.
    ServedMarkets served(qint64 nowMs) const;
    // What each served market's figures were worked out from.
    struct ServedFrom {
        std::optional<double> last, bid, ask, rate;
        bool operator==(const ServedFrom &o) const
        {
            return last == o.last && bid == o.bid && ask == o.ask && rate == o.rate;
        }
    };
    // The same written into `into`, which keeps its storage and its names
    // while the set stays the same (every tick asks this); `from`, kept with
    // it, lets a market whose figures are the same keep what they gave: a
    // tick works out the market that ticked.
    void refreshServed(qint64 nowMs, ServedMarkets &into, std::vector<ServedFrom> &from) const;
    // A market's fresh best bid and ask, in dollars and the window's yuan, and when they are from.
    std::optional<QJsonObject> bookJson(size_t entry, qint64 nowMs) const;
};

} // namespace Gateway
