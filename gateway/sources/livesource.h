#pragma once
#include "gateway/feeds/exchangefeed.h"
#include "gateway/market/marketbook.h"
#include "gateway/market/ratekeeper.h"
#include "gateway/sources/liveviews.h"
#include "gateway/sources/quotesource.h"

#include <QStringList>
#include <functional>
#include <vector>

class QNetworkAccessManager;
class QTimer;

namespace Gateway {

// The live exchanges as the quote service serves them, wired: each
// exchange's ExchangeFeed hears its figures on the stream or asks for them
// over REST, the MarketBook judges and keeps them, the RateKeeper has the
// rate; liveviews.h writes what they hold.
class LiveSource : public QuoteSource {
    Q_OBJECT
public:
    struct Settings {
        QStringList exchanges; // empty: all of them
        int intervalSeconds = 10; // between two polls of one exchange
        int staleSeconds = 120;
        int startupGraceSeconds = 30;
        std::function<ExchangeFeed::Settings(const Exchange &)> feed; // each exchange's
        RateKeeper::Settings rate;
        // The service's proxy routes, which every connection to the exchanges goes by (they outlive the
        // source); none: direct.
        Proxies::ProxyRoutes *proxyRoutes = nullptr;
    };
    explicit LiveSource(const Settings &settings, QObject *parent = nullptr);
    ~LiveSource() override;

    void start() override;
    void stop() override;
    Document document() const override;
    QJsonObject status() const override;
    QByteArray boardJson() const override;

    // The poller of one pair by its name ("Kraken", "Kraken USDT/USD"), and
    // the stream of an exchange, if it has one and streams are on.
    RestPoller *poller(const QString &name) const;
    StreamFeed *stream(const QString &exchange) const;
    const MarketBook &book() const { return m_book; }
    RateKeeper &rateKeeper() { return *m_rate; }
    const RateKeeper &rateKeeper() const { return *m_rate; }

private:
    // After every quote, failure, new rate and turn of the clock.
    void update();
    LiveViews views() const { return {m_book, m_followed, *m_rate, m_settings.proxyRoutes}; }

    Settings m_settings;
    QNetworkAccessManager *m_network;
    MarketBook m_book;
    std::vector<ExchangeFeed *> m_feeds;
    std::vector<FollowedPair> m_followed; // every pair of every feed, with its book entry
    ServedMarkets m_served; // written in place at each update: its storage and names are kept
    std::vector<LiveViews::ServedFrom> m_servedFrom; // what each of its markets' figures came from
    RateKeeper *m_rate;
    QTimer *m_clockTurn; // the next moment time alone changes the document
};

} // namespace Gateway
