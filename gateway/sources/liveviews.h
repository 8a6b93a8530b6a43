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
    // The same written into `into`, which keeps its storage and its names
    // while the set stays the same (every tick asks this).
    void refreshServed(qint64 nowMs, ServedMarkets &into) const;
    // A market's fresh best bid and ask, in dollars and the window's yuan, and when they are from.
    std::optional<QJsonObject> bookJson(size_t entry, qint64 nowMs) const;
};

} // namespace Gateway
