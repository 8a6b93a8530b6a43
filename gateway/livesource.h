#pragma once
#include "feedpoller.h"
#include "marketbook.h"
#include "options.h"
#include "quotesource.h"
#include "ratekeeper.h"
#include "streamfeed.h"

#include <vector>

class QNetworkAccessManager;
class QTimer;

namespace Gateway {

// The live exchanges as the quote service serves them. An exchange's figures
// go one way: its StreamFeed hears them live, or its FeedPoller asks for them
// while the stream is down (and for what a stream lacks); the MarketBook keeps
// and judges them; document() and statusJson() write what the book holds, at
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
    // The stream of an exchange, if it has one and streams are on.
    StreamFeed *stream(const QString &exchange) const;
    const MarketBook &book() const { return m_book; }
    RateKeeper &rateKeeper() const { return *m_rate; }

private:
    void addFeed(const ExchangeAdapter &adapter, MarketBook::Role role);
    void addStream(const StreamAdapter &adapter);
    void streamTicked(size_t stream, const StreamTick &tick, const QByteArray &message, qint64 receivedMs,
                      const QDateTime &receivedWall);
    void streamUpChanged(size_t stream, bool up);
    // After every answer, failure, new rate and turn of the clock.
    void update();
    QString stateOf(size_t index, qint64 nowMs) const;

    Options m_options;
    QNetworkAccessManager *m_network;
    MarketBook m_book;
    std::vector<FeedPoller *> m_pollers; // in the book's order
    std::vector<StreamFeed *> m_streams;
    // The book entries each stream serves: its market, and USDT/USD where it carries it.
    std::vector<std::vector<std::pair<StreamPair, size_t>>> m_servedBy;
    RateKeeper *m_rate;
    QTimer *m_clockTurn; // the next moment time alone changes the document
};

} // namespace Gateway
