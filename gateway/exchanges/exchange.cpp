#include "gateway/exchanges/exchange.h"

namespace Gateway {

namespace {
// A heartbeat may come late: by half its interval, and by a few seconds on
// a network that stalls a moment.
constexpr std::chrono::milliseconds LeastLateness {5000};
} // namespace

std::optional<StreamMessage> StreamMessage::of(const std::vector<Reading> &readings)
{
    StreamMessage message;
    message.kind = Kind::Quotes;
    for (const Reading &reading : readings) {
        const Quote *quote = std::get_if<Quote>(&reading);
        if (!quote)
            return std::nullopt;
        message.quotes.push_back(*quote);
    }
    return message;
}

Exchange &Exchange::quotedIn(QuoteCurrency currency)
{
    m_currency = currency;
    return *this;
}

Exchange &Exchange::restAt(const QString &baseUrl, RestReader reader)
{
    m_restBaseUrl = baseUrl;
    m_restReader = reader;
    return *this;
}

Exchange &Exchange::restTicker(Pair pair, const QStringList &paths)
{
    m_restPaths.insert(pair, paths);
    return *this;
}

Exchange &Exchange::streamAt(const QString &url, StreamReader reader)
{
    m_streamUrl = url;
    m_streamReader = reader;
    return *this;
}

Exchange &Exchange::streamPath(const QString &path)
{
    m_streamPath = path;
    return *this;
}

Exchange &Exchange::subscribeWith(Subscriptions subscriptions)
{
    m_subscriptions = subscriptions;
    return *this;
}

Exchange &Exchange::streamAlsoCarries(Pair pair)
{
    if (!m_streamPairs.contains(pair))
        m_streamPairs.append(pair);
    return *this;
}

Exchange &Exchange::streamGivesTradesOnly()
{
    m_allFigures = false;
    return *this;
}

Exchange &Exchange::heartbeatEvery(std::chrono::seconds interval)
{
    m_heartbeat = interval;
    return *this;
}

Exchange &Exchange::pingWhenQuiet(const QByteArray &message, std::chrono::seconds after)
{
    m_keepAlive = message;
    m_keepAliveAfter = after;
    m_heartbeat = after;
    return *this;
}

Exchange &Exchange::pingEvery(PingMessage message, std::chrono::seconds interval)
{
    m_ping = message;
    m_pingInterval = interval;
    m_heartbeat = interval;
    return *this;
}

Exchange &Exchange::sendsGzip()
{
    m_gzip = true;
    return *this;
}

Exchange &Exchange::streamEndpointFrom(const QString &path, EndpointReader reader)
{
    m_endpointPath = path;
    m_endpointReader = reader;
    return *this;
}

Exchange &Exchange::subscribeWhenWelcomed()
{
    m_waitForWelcome = true;
    return *this;
}

QStringList Exchange::restPaths(Pair pair) const
{
    return m_restPaths.value(pair);
}

QStringList Exchange::subscriptions(const QList<Pair> &pairs) const
{
    return m_subscriptions ? m_subscriptions(pairs) : QStringList();
}

std::optional<StreamMessage> Exchange::readStream(const QByteArray &message, StreamContext &context) const
{
    return m_streamReader(message, context);
}

bool Exchange::streamCarries(Pair pair) const
{
    return hasStream() && m_streamPairs.contains(pair);
}

std::chrono::milliseconds Exchange::silenceLimit() const
{
    const std::chrono::milliseconds heartbeat = m_heartbeat;
    return heartbeat + std::max(heartbeat / 2, LeastLateness);
}

std::chrono::milliseconds Exchange::silenceFloor() const
{
    const std::chrono::milliseconds heartbeat = m_heartbeat;
    return heartbeat + heartbeat / 4;
}

const Exchange *findExchange(const QString &name)
{
    for (const Exchange &e : knownExchanges())
        if (e.name().compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

} // namespace Gateway
