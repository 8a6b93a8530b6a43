#include "gateway/service/partsettings.h"
#include "gateway/exchanges/exchange.h"
#include "gateway/service/paths.h"

namespace Gateway {

QUrl pageAddress(const Options &o, quint16 port)
{
    // The address itself, not a name: "localhost" may lead a browser to [::1] first, where another
    // program could listen.
    QUrl page;
    page.setScheme(QStringLiteral("http"));
    page.setHost(o.address.toString()); // an IPv6 address in brackets
    page.setPort(port);
    page.setPath(QStringLiteral("/"));
    return page;
}

LiveSource::Settings liveSourceSettings(const Options &o)
{
    LiveSource::Settings s;
    s.exchanges = o.exchanges;
    s.intervalSeconds = o.intervalSeconds;
    s.staleSeconds = o.staleSeconds;
    s.startupGraceSeconds = o.startupGraceSeconds;
    s.feed = [o](const Exchange &exchange) { return exchangeFeedSettings(o, exchange); };
    s.rate = rateKeeperSettings(o);
    return s;
}

DemoSource::Settings demoSourceSettings(const Options &o)
{
    DemoSource::Settings s;
    if (o.fallbackRate)
        s.rate = *o.fallbackRate;
    s.seed = o.seed;
    s.intervalSeconds = o.intervalSeconds;
    return s;
}

ExchangeFeed::Settings exchangeFeedSettings(const Options &o, const Exchange &exchange)
{
    ExchangeFeed::Settings s;
    s.rest = {o.intervalSeconds, std::chrono::seconds(o.timeoutSeconds), o.maxResponseBytes};
    s.restBaseUrl = o.baseUrls.value(exchange.name().toLower());
    s.streams = o.streams;
    s.streamUrl = o.streamUrls.value(exchange.name().toLower());
    s.stream.silenceCapSeconds = o.streamSilenceSeconds;
    s.stream.firstRetrySeconds = o.streamRetrySeconds;
    s.stream.second = o.streamSecond;
    return s;
}

RateKeeper::Settings rateKeeperSettings(const Options &o)
{
    return {o.fxUrl,        o.fxIntervalSeconds, std::chrono::seconds(o.timeoutSeconds), o.maxResponseBytes,
            o.fallbackRate, ratePath(o)};
}

HistoryStore::Settings historyStoreSettings(const Options &o)
{
    HistoryStore::Settings s;
    s.path = historyStorePath(o);
    s.maxPages = o.historyMaxPages;
    return s;
}

std::variant<std::unique_ptr<Proxies::ProxyRoutes>, QString> proxyRoutes(const Options &o,
                                                                         const QProcessEnvironment &environment)
{
    Proxies::ProxyRoutes::Settings s;
    s.given = o.proxy;
    s.loopback = o.proxyLoopback;
    // An exchange's own proxy, for the hosts it is reached at: its REST and its stream.
    for (auto it = o.exchangeProxies.begin(); it != o.exchangeProxies.end(); ++it) {
        const Exchange *exchange = findExchange(it.key());
        const QString rest = o.baseUrls.value(it.key(), exchange->restBaseUrl());
        const QString stream = o.streamUrls.value(it.key(), exchange->defaultStreamUrl());
        for (const QString &url : {rest, stream})
            if (!url.isEmpty())
                s.hosts.insert(QUrl(url).host().toLower(), it.value());
    }
    return Proxies::ProxyRoutes::make(s, environment);
}

} // namespace Gateway
