#pragma once
#include "feed.h"
#include "marketbook.h"
#include "markethistory.h"
#include "options.h"
#include "quotesource.h"
#include "ratekeeper.h"

#include <vector>

class QNetworkAccessManager;
class QTimer;

namespace Gateway {

// The live exchanges as the quote service serves them. An exchange's figures
// go one way: its Feed hears them on the stream or asks for them over REST,
// the MarketBook judges and keeps them; document() and statusJson() write
// what the book holds, at the rate the RateKeeper has.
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

    // The poller of one pair by its name ("Kraken", "Kraken USDT/USD"), and
    // the stream of an exchange, if it has one and streams are on.
    FeedPoller *poller(const QString &name) const;
    StreamFeed *stream(const QString &exchange) const;
    const MarketBook &book() const { return m_book; }
    const MarketHistory *history() const override { return m_history; }
    RateKeeper &rateKeeper() { return *m_rate; }
    const RateKeeper &rateKeeper() const { return *m_rate; }

private:
    // After every quote, failure, new rate and turn of the clock.
    void update();
    void recordHistory(qint64 nowMs);
    QString stateOf(const Feed::Served &served, qint64 nowMs) const;

    Options m_options;
    QNetworkAccessManager *m_network;
    MarketBook m_book;
    std::vector<Feed *> m_feeds;
    RateKeeper *m_rate;
    MarketHistory *m_history;
    QTimer *m_clockTurn; // the next moment time alone changes the document
};

} // namespace Gateway
