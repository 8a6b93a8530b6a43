#include "feed.h"
#include "options.h"

namespace Gateway {

Feed::Feed(const Exchange &exchange, const QList<Pair> &pairs, MarketBook &book, const Options &options,
           QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_exchange(exchange), m_book(book)
{
    const FeedPoller::Settings settings {options.intervalSeconds, std::chrono::seconds(options.timeoutSeconds),
                                         options.maxResponseBytes};
    const QString baseUrl = options.baseUrls.value(exchange.name().toLower(), exchange.restBaseUrl());
    for (const Pair pair : pairs) {
        const QuoteCurrency currency = pair == Pair::Market ? exchange.currency() : QuoteCurrency::Usd;
        const size_t entry = book.add(exchange.name(), pair, currency);
        auto *poller = new FeedPoller(
            exchange, pair, baseUrl, settings, network,
            [this, entry](const Quote &quote) { return m_book.record(entry, quote); }, this);
        // Until the set is fixed a failure is asked again at once: the network
        // may come up a moment later.
        poller->setBackOff(false);
        connect(poller, &FeedPoller::polled, this, &Feed::changed);
        m_served.push_back({pair, entry, poller});
    }

    // One connection for the pairs its stream carries, and only where its
    // own market is served.
    QList<Pair> streamed;
    for (const Served &s : m_served)
        if (exchange.streamCarries(s.pair))
            streamed << s.pair;
    if (options.streams && exchange.hasStream() && streamed.contains(Pair::Market)) {
        const StreamFeed::Settings streamSettings {options.streamSilenceSeconds, options.streamRetrySeconds, 300,
                                                   options.streamSecond};
        const QString url = options.streamUrls.value(exchange.name().toLower(), exchange.defaultStreamUrl());
        m_stream = new StreamFeed(
            exchange, exchange.streamUrl(url), streamed, streamSettings,
            [this](const Quote &quote) -> std::optional<QString> {
                for (const Served &s : m_served)
                    if (s.pair == quote.pair)
                        return m_book.record(s.entry, quote);
                return QStringLiteral("not a pair served");
            },
            this);
        connect(m_stream, &StreamFeed::quoted, this, &Feed::changed);
        connect(m_stream, &StreamFeed::upChanged, this, &Feed::streamUpChanged);
    }
}

QString Feed::path(Pair pair) const
{
    if (!m_stream || !m_stream->isUp() || !m_exchange.streamCarries(pair))
        return QStringLiteral("rest");
    return m_exchange.streamGivesAllFigures() ? QStringLiteral("stream") : QStringLiteral("stream and rest");
}

void Feed::start(std::chrono::milliseconds delay, std::chrono::milliseconds step)
{
    for (const Served &s : m_served) {
        s.poller->start(delay);
        delay += step;
    }
    if (m_stream)
        m_stream->start();
}

void Feed::stop()
{
    if (m_stream)
        m_stream->stop();
    for (const Served &s : m_served)
        s.poller->stop();
}

void Feed::setBackOff(bool on)
{
    for (const Served &s : m_served)
        s.poller->setBackOff(on);
}

void Feed::streamUpChanged(bool up)
{
    // REST rests while the stream gives everything; it asks at once when the
    // stream stops. A trades stream leaves REST on for high, low and volume.
    if (m_exchange.streamGivesAllFigures()) {
        for (const Served &s : m_served)
            if (m_exchange.streamCarries(s.pair))
                s.poller->setPaused(up);
    }
    emit changed();
}

} // namespace Gateway
