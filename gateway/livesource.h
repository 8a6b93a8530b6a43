#pragma once
#include "feedpoller.h"
#include "marketbook.h"
#include "options.h"
#include "quotesource.h"
#include "ratekeeper.h"

#include <vector>

class QNetworkAccessManager;
class QTimer;

namespace Gateway {

// The live exchanges as the quote service serves them. An exchange's answer
// goes one way: its FeedPoller asks and reads it, the MarketBook keeps it and
// judges it, and document() and statusJson() write what the book holds, at
// the rate the RateKeeper has.
class LiveSource : public QuoteSource {
    Q_OBJECT
public:
    explicit LiveSource(const Options &options, QObject *parent = nullptr);
    ~LiveSource() override;

    void start() override;
    void stop() override;
    Document document() const override;
    QByteArray statusJson() const override;
    bool statusMovesWithTime() const override { return true; }

    // The poller of one feed, by name ("Kraken", or "Kraken USDT/USD" for a
    // reference), and what the book knows of all of them.
    FeedPoller *poller(const QString &name) const;
    const MarketBook &book() const { return m_book; }
    RateKeeper &rateKeeper() const { return *m_rate; }

private:
    void addFeed(const ExchangeAdapter &adapter, MarketBook::Role role);
    // After every answer, failure, new rate and turn of the clock.
    void update();
    QString stateOf(size_t index, qint64 nowMs) const;

    Options m_options;
    QNetworkAccessManager *m_network;
    MarketBook m_book;
    std::vector<FeedPoller *> m_pollers; // in the book's order
    RateKeeper *m_rate;
    QTimer *m_clockTurn; // the next moment time alone changes the document
};

} // namespace Gateway
