#pragma once
#include "exchange.h"
#include "feedpoller.h"
#include "marketbook.h"
#include "streamfeed.h"

#include <QObject>
#include <vector>

class QNetworkAccessManager;

namespace Gateway {

struct Options;

// One exchange as the service follows it: a REST poller for each pair it
// serves (its market, and USDT/USD where it prices USDT for a USDT market),
// its live stream where it has one, and the book entries they fill. Both
// paths only fetch and read; the book judges what they bring.
class Feed : public QObject {
    Q_OBJECT
public:
    struct Served {
        Pair pair;
        size_t entry; // in the book
        FeedPoller *poller;
    };

    // Serves `pairs` of `exchange`, adding their entries to `book`.
    Feed(const Exchange &exchange, const QList<Pair> &pairs, MarketBook &book, const Options &options,
         QNetworkAccessManager *network, QObject *parent = nullptr);

    const Exchange &exchange() const { return m_exchange; }
    const std::vector<Served> &served() const { return m_served; }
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
    // A quote came or a poll failed: what the book holds may read differently.
    void changed();

private:
    void streamUpChanged(bool up);

    const Exchange &m_exchange;
    MarketBook &m_book;
    std::vector<Served> m_served;
    StreamFeed *m_stream = nullptr;
};

} // namespace Gateway
