#pragma once
#include "gateway/exchanges/exchange.h"
#include "gateway/feeds/restpoller.h"
#include "gateway/feeds/streamfeed.h"

#include <QObject>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace Gateway {

// One exchange as the service follows it: a REST poller for each pair it
// serves (its market, and USDT/USD where it prices USDT for a USDT market)
// and its live stream where it has one. Both paths only fetch and read: what
// they bring goes to `take`, which judges it.
class ExchangeFeed : public QObject {
    Q_OBJECT
public:
    struct Settings {
        RestPoller::Settings rest;
        QString restBaseUrl; // empty: the exchange's own
        bool streams = true; // its stream where it has one, REST as the fallback
        QString streamUrl; // empty: the exchange's own
        StreamFeed::Settings stream;
    };
    struct PairFeed {
        Pair pair;
        RestPoller *poller;
    };

    // Serves `pairs` of `exchange`.
    ExchangeFeed(const Exchange &exchange, const QList<Pair> &pairs, const Settings &settings,
                 QNetworkAccessManager *network, TakeQuote take, QObject *parent = nullptr);

    const Exchange &exchange() const { return m_exchange; }
    const std::vector<PairFeed> &pairs() const { return m_pairs; }
    // Its stream, if it has one and streams are on.
    StreamFeed *stream() const { return m_stream; }
    // Where the figures of one pair come from now: "stream", "rest", or
    // "stream and rest" where the stream gives trades alone.
    QString path(Pair pair) const;

    // Starts the pollers, the first after `delay` and each next `step` later, and the stream.
    void start(std::chrono::milliseconds delay, std::chrono::milliseconds step);
    void stop();
    // Once the market set is fixed, failing polls back off.
    void setBackOff(bool on);

signals:
    // A quote came by the stream, or its state changed: what the book holds may read differently.
    void changed();
    // A REST poll of `pair` ended; `error` says why it failed (empty: it did not).
    void polled(Gateway::Pair pair, const QString &error);

private:
    void streamUpChanged(bool up);

    const Exchange &m_exchange;
    std::vector<PairFeed> m_pairs;
    StreamFeed *m_stream = nullptr;
};

} // namespace Gateway
