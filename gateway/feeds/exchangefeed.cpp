#include "gateway/feeds/exchangefeed.h"

namespace Gateway {

ExchangeFeed::ExchangeFeed(const Exchange &exchange, const QList<Pair> &pairs, const Settings &settings,
                           QNetworkAccessManager *network, TakeQuote take, QObject *parent)
    : QObject(parent), m_exchange(exchange)
{
    const QString baseUrl = settings.restBaseUrl.isEmpty() ? exchange.restBaseUrl() : settings.restBaseUrl;
    for (const Pair pair : pairs) {
        auto *poller = new RestPoller(exchange, pair, baseUrl, settings.rest, network, take, this);
        // Until the set is fixed a failure is asked again at once: the network
        // may come up a moment later.
        poller->setBackOff(false);
        connect(poller, &RestPoller::polled, this, [this, pair, poller] { emit polled(pair, poller->lastError()); });
        m_pairs.push_back({pair, poller});
    }

    // One connection for the pairs its stream carries, and only where its
    // own market is served.
    QList<Pair> streamed;
    for (const PairFeed &p : m_pairs)
        if (exchange.streamCarries(p.pair))
            streamed << p.pair;
    if (settings.streams && exchange.hasStream() && streamed.contains(Pair::Market)) {
        const QString url = settings.streamUrl.isEmpty() ? exchange.defaultStreamUrl() : settings.streamUrl;
        m_stream = new StreamFeed(exchange, exchange.streamUrl(url), streamed, settings.stream, std::move(take),
                                  network, this);
        connect(m_stream, &StreamFeed::quoted, this, &ExchangeFeed::changed);
        connect(m_stream, &StreamFeed::upChanged, this, &ExchangeFeed::streamUpChanged);
    }
}

QString ExchangeFeed::path(Pair pair) const
{
    if (!m_stream || !m_stream->isUp() || !m_exchange.streamCarries(pair))
        return QStringLiteral("rest");
    return m_exchange.streamGivesAllFigures() ? QStringLiteral("stream") : QStringLiteral("stream and rest");
}

void ExchangeFeed::start(std::chrono::milliseconds delay, std::chrono::milliseconds step)
{
    for (const PairFeed &p : m_pairs) {
        p.poller->start(delay);
        delay += step;
    }
    if (m_stream)
        m_stream->start();
}

void ExchangeFeed::stop()
{
    if (m_stream)
        m_stream->stop();
    for (const PairFeed &p : m_pairs)
        p.poller->stop();
}

void ExchangeFeed::setBackOff(bool on)
{
    for (const PairFeed &p : m_pairs)
        p.poller->setBackOff(on);
}

void ExchangeFeed::streamUpChanged(bool up)
{
    // REST rests while the stream gives everything; it asks at once when the
    // stream stops. A trades stream leaves REST on for high, low and volume.
    if (m_exchange.streamGivesAllFigures()) {
        for (const PairFeed &p : m_pairs)
            if (m_exchange.streamCarries(p.pair))
                p.poller->setPaused(up);
    }
    emit changed();
}

} // namespace Gateway
