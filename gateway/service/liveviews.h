#pragma once
#include "gateway/feeds/exchangefeed.h"
#include "gateway/front/quotesource.h"
#include "gateway/watch/conditions.h"

#include <QByteArray>
#include <vector>

namespace Gateway {

class MarketBook;
class MarketHistory;
class RateKeeper;

// One pair the service follows: the feed of its exchange, its poller, and
// its entry in the book.
struct FollowedPair {
    const ExchangeFeed *feed;
    Pair pair;
    const RestPoller *poller;
    size_t entry;
};

// What the live markets show, written from what the book, the feeds, the
// rate keeper and the history hold: the quote document, /status, and the
// page's board.
struct LiveViews {
    const MarketBook &book;
    const std::vector<FollowedPair> &followed;
    const RateKeeper &rate;
    const MarketHistory &history;

    QuoteSource::Document document(qint64 nowMs) const;
    QByteArray status(qint64 nowMs) const;
    QByteArray board(qint64 nowMs) const;
    // The markets of the set as the alert rules see them.
    WatchedMarkets watched(qint64 nowMs) const;
};

} // namespace Gateway
