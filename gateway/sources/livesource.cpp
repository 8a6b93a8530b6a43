#include "gateway/sources/livesource.h"
#include "common/clock.h"
#include "proxies/proxies.h"

#include <QNetworkAccessManager>
#include <QTimer>

namespace Gateway {

LiveSource::LiveSource(const Settings &settings, QObject *parent)
    : QuoteSource(true, parent), m_settings(settings), m_network(new QNetworkAccessManager(this)),
      m_book(settings.staleSeconds, settings.startupGraceSeconds), m_clockTurn(new QTimer(this))
{
    Proxies::followProxyRoutes(*m_network, m_settings.proxyRoutes); // the polls' and the rate keeper's
    auto chosen = [&](const Exchange &e) {
        return m_settings.exchanges.isEmpty() || m_settings.exchanges.contains(e.name(), Qt::CaseInsensitive);
    };
    bool anyUsdt = false;
    for (const Exchange &e : knownExchanges())
        anyUsdt = anyUsdt || (chosen(e) && e.currency() == QuoteCurrency::Usdt);
    for (const Exchange &e : knownExchanges()) {
        QList<Pair> pairs;
        if (chosen(e))
            pairs << Pair::Market;
        // Those that price USDT do so for the USDT markets.
        if (anyUsdt && e.hasRestTicker(Pair::UsdtUsd))
            pairs << Pair::UsdtUsd;
        if (pairs.isEmpty())
            continue;
        // The book judges what either path brings, by the entry of its pair.
        std::map<Pair, size_t> entries;
        for (const Pair pair : pairs)
            entries[pair] = m_book.add(e.name(), pair, pair == Pair::Market ? e.currency() : QuoteCurrency::Usd);
        ExchangeFeed::Settings feedSettings = m_settings.feed ? m_settings.feed(e) : ExchangeFeed::Settings();
        feedSettings.stream.proxyRoutes = m_settings.proxyRoutes;
        auto *feed = new ExchangeFeed(
            e, pairs, feedSettings, m_network,
            [this, entries](const Quote &quote) -> std::optional<QString> {
                const auto entry = entries.find(quote.pair);
                if (entry == entries.end())
                    return QStringLiteral("not a pair served");
                return m_book.record(entry->second, quote);
            },
            this);
        for (const ExchangeFeed::PairFeed &p : feed->pairs())
            m_followed.push_back({feed, p.pair, p.poller, entries.at(p.pair)});
        connect(feed, &ExchangeFeed::changed, this, &LiveSource::update);
        connect(feed, &ExchangeFeed::polled, this, [this, entries](Pair pair, const QString &error) {
            m_book.setLastError(entries.at(pair), error);
            update();
        });
        m_feeds.push_back(feed);
    }
    m_rate = new RateKeeper(m_settings.rate, m_network, this);
    connect(m_rate, &RateKeeper::updated, this, &LiveSource::update);
    m_clockTurn->setSingleShot(true);
    connect(m_clockTurn, &QTimer::timeout, this, &LiveSource::update);
}

LiveSource::~LiveSource() = default;

RestPoller *LiveSource::poller(const QString &name) const
{
    for (const FollowedPair &f : m_followed)
        if (m_book.entries()[f.entry].name.compare(name, Qt::CaseInsensitive) == 0)
            return const_cast<RestPoller *>(f.poller);
    return nullptr;
}

StreamFeed *LiveSource::stream(const QString &exchange) const
{
    for (const ExchangeFeed *feed : m_feeds)
        if (feed->exchange().name().compare(exchange, Qt::CaseInsensitive) == 0)
            return feed->stream();
    return nullptr;
}

void LiveSource::start()
{
    // Spread the polls over one interval so that the exchanges are not all asked at once.
    const std::chrono::milliseconds step(qint64(m_settings.intervalSeconds) * 1000
                                         / qint64(qMax<size_t>(1, m_followed.size())));
    std::chrono::milliseconds delay {0};
    for (ExchangeFeed *feed : m_feeds) {
        feed->start(delay, step);
        delay += step * qint64(feed->pairs().size());
    }
    m_rate->start();
    update();
}

void LiveSource::stop()
{
    for (ExchangeFeed *feed : m_feeds)
        feed->stop();
    m_clockTurn->stop();
    m_rate->stop();
}

void LiveSource::update()
{
    const qint64 now = Common::Clock::sinceBootMs();
    const bool wasFixed = m_book.fixed();
    m_book.update(now);
    if (m_book.fixed() && !wasFixed) {
        for (ExchangeFeed *feed : m_feeds)
            feed->setBackOff(true);
    }
    // Each tick moves the next change later: the turn already set, which comes
    // no later than needed, is kept rather than set again at every tick.
    // Coming early, it finds nothing to change and is set anew.
    if (const std::optional<qint64> next = m_book.nextChangeMs(now)) {
        const qint64 wait = std::min<qint64>(*next - now, 3600 * 1000);
        if (!m_clockTurn->isActive() || m_clockTurn->remainingTime() > wait)
            m_clockTurn->start(std::chrono::milliseconds(wait));
    } else {
        m_clockTurn->stop();
    }
    // The history and the rules see the markets once the set is fixed, fresh or stale.
    if (m_book.fixed()) {
        views().refreshServed(now, m_served, m_servedFrom);
        emit marketsServed(m_served);
    }
    emit changed();
}

QuoteSource::Document LiveSource::document() const
{
    return views().document(Common::Clock::sinceBootMs());
}

QJsonObject LiveSource::status() const
{
    return views().status(Common::Clock::sinceBootMs());
}

QByteArray LiveSource::boardJson() const
{
    return views().board(Common::Clock::sinceBootMs());
}

} // namespace Gateway
