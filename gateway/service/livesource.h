#pragma once
#include "gateway/feeds/exchangefeed.h"
#include "gateway/front/quotesource.h"
#include "gateway/history/markethistory.h"
#include "gateway/market/marketbook.h"
#include "gateway/market/ratekeeper.h"
#include "gateway/service/liveviews.h"
#include "gateway/service/options.h"
#include "gateway/service/watchedalerts.h"

#include <vector>

class QNetworkAccessManager;
class QTimer;

namespace Gateway {

// The live exchanges as the quote service serves them, wired: each
// exchange's ExchangeFeed hears its figures on the stream or asks for them
// over REST, the MarketBook judges and keeps them, the RateKeeper has the
// rate, the MarketHistory remembers; liveviews.h writes what they hold.
class LiveSource : public QuoteSource {
    Q_OBJECT
public:
    explicit LiveSource(const Options &options, QObject *parent = nullptr);
    ~LiveSource() override;

    void start() override;
    void stop() override;
    Document document() const override;
    QByteArray statusJson() const override;
    QByteArray boardJson() const override;
    bool statusMovesWithTime() const override { return true; }
    void addRoutes(RouteTable &routes) const override;
    QByteArray alertsJson() const override { return m_alerts->json(); }
    void setPageAddress(const QUrl &page) override { m_alerts->setPage(page); }
    void reloadRules(bool always) override { m_alerts->reload(always); }

    // The poller of one pair by its name ("Kraken", "Kraken USDT/USD"), and
    // the stream of an exchange, if it has one and streams are on.
    RestPoller *poller(const QString &name) const;
    StreamFeed *stream(const QString &exchange) const;
    const MarketBook &book() const { return m_book; }
    const MarketHistory &history() const { return *m_history; }
    RateKeeper &rateKeeper() { return *m_rate; }
    const RateKeeper &rateKeeper() const { return *m_rate; }

private:
    // After every quote, failure, new rate and turn of the clock.
    void update();
    void recordHistory(qint64 nowMs);
    LiveViews views() const { return {m_book, m_followed, *m_rate, *m_history}; }

    Options m_options;
    QNetworkAccessManager *m_network;
    MarketBook m_book;
    std::vector<ExchangeFeed *> m_feeds;
    std::vector<FollowedPair> m_followed; // every pair of every feed, with its book entry
    RateKeeper *m_rate;
    MarketHistory *m_history;
    WatchedAlerts *m_alerts;
    QTimer *m_clockTurn; // the next moment time alone changes the document
};

} // namespace Gateway
