#include "livesource.h"
#include "common/clock.h"
#include "documentwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTimer>

namespace Gateway {

namespace {
QJsonValue isoOrNull(const QDateTime &t)
{
    return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODate)) : QJsonValue();
}
} // namespace

LiveSource::LiveSource(const Options &options, QObject *parent)
    : QuoteSource(parent), m_options(options), m_network(new QNetworkAccessManager(this)),
      m_book(options.staleSeconds, options.startupGraceSeconds), m_clockTurn(new QTimer(this))
{
    bool anyUsdt = false;
    for (const ExchangeAdapter &adapter : exchangeAdapters()) {
        if (!m_options.exchanges.isEmpty() && !m_options.exchanges.contains(adapter.name, Qt::CaseInsensitive))
            continue;
        addFeed(adapter, MarketBook::Role::Market);
        anyUsdt = anyUsdt || adapter.currency == QuoteCurrency::Usdt;
    }
    if (anyUsdt) {
        for (const ExchangeAdapter &adapter : usdtReferenceAdapters())
            addFeed(adapter, MarketBook::Role::UsdtReference);
    }
    if (m_options.streams) {
        for (const StreamAdapter &adapter : streamAdapters())
            if (m_book.find(adapter.exchange))
                addStream(adapter);
    }
    m_rate = new RateKeeper(m_options, m_network, this);
    connect(m_rate, &RateKeeper::updated, this, &LiveSource::update);
    m_clockTurn->setSingleShot(true);
    connect(m_clockTurn, &QTimer::timeout, this, &LiveSource::update);
}

LiveSource::~LiveSource() = default;

void LiveSource::addFeed(const ExchangeAdapter &adapter, MarketBook::Role role)
{
    const QString name
        = role == MarketBook::Role::UsdtReference ? adapter.name + QStringLiteral(" USDT/USD") : adapter.name;
    const size_t index = m_book.add(name, adapter.currency, role);
    const FeedPoller::Settings settings {m_options.intervalSeconds, std::chrono::seconds(m_options.timeoutSeconds),
                                         m_options.maxResponseBytes};
    auto *poller
        = new FeedPoller(adapter, name, m_options.baseUrls.value(adapter.name.toLower(), adapter.defaultBaseUrl),
                         settings, m_network, this);
    // Until the set is fixed a failure is asked again at once: the network
    // may come up a moment later.
    poller->setBackOff(false);
    connect(poller, &FeedPoller::answered, this, [this, index](const FeedAnswer &answer) {
        m_book.record(index, answer);
        update();
    });
    connect(poller, &FeedPoller::failed, this, &LiveSource::update);
    m_pollers.push_back(poller);
}

FeedPoller *LiveSource::poller(const QString &name) const
{
    const std::optional<size_t> index = m_book.find(name);
    return index ? m_pollers[*index] : nullptr;
}

StreamFeed *LiveSource::stream(const QString &exchange) const
{
    for (StreamFeed *s : m_streams)
        if (s->adapter().exchange.compare(exchange, Qt::CaseInsensitive) == 0)
            return s;
    return nullptr;
}

void LiveSource::addStream(const StreamAdapter &adapter)
{
    // The book entries it serves: its market, and USDT/USD on the same
    // connection where this exchange is a USDT/USD source.
    std::vector<std::pair<StreamPair, size_t>> served;
    if (const std::optional<size_t> market = m_book.find(adapter.exchange))
        served.emplace_back(StreamPair::Market, *market);
    if (adapter.carriesUsdtUsd) {
        if (const std::optional<size_t> usdt = m_book.find(adapter.exchange + QStringLiteral(" USDT/USD")))
            served.emplace_back(StreamPair::UsdtUsd, *usdt);
    }
    const bool withUsdt = !served.empty() && served.back().first == StreamPair::UsdtUsd;
    const StreamFeed::Settings settings {m_options.streamSilenceSeconds, m_options.streamRetrySeconds, 300};
    const QString url = m_options.streamUrls.value(adapter.exchange.toLower(), adapter.defaultUrl);
    auto *feed = new StreamFeed(adapter, url, withUsdt, settings, this);
    const size_t index = m_streams.size();
    connect(feed, &StreamFeed::ticked, this,
            [this, index](const StreamTick &tick, const QByteArray &message, qint64 ms, const QDateTime &wall) {
                streamTicked(index, tick, message, ms, wall);
            });
    connect(feed, &StreamFeed::upChanged, this, [this, index](bool up) { streamUpChanged(index, up); });
    m_streams.push_back(feed);
    m_servedBy.push_back(std::move(served));
}

void LiveSource::streamTicked(size_t stream, const StreamTick &tick, const QByteArray &message, qint64 receivedMs,
                              const QDateTime &receivedWall)
{
    for (const auto &[pair, index] : m_servedBy[stream]) {
        if (pair != tick.pair)
            continue;
        const MarketBook::Entry &entry = m_book.entries()[index];
        MarketQuote quote;
        if (tick.complete()) {
            quote = {*tick.last, *tick.high, *tick.low, *tick.volume, tick.exchangeTime};
        } else {
            // Trades give the last price: the rest is the REST ticker's, once there is one.
            if (!entry.quote)
                return;
            quote = *entry.quote;
            quote.last = *tick.last;
            quote.exchangeTime = tick.exchangeTime;
        }
        const ExchangeAdapter &adapter = m_pollers[index]->adapter();
        if (implausibleQuote(quote, adapter.minPrice, adapter.maxPrice))
            return; // not believed, as a REST answer would not be
        FeedAnswer answer;
        answer.quote = quote;
        answer.bytes = message;
        answer.receivedMs = receivedMs;
        answer.receivedWall = receivedWall;
        answer.streamed = true;
        // The exchange's clock by the offset its REST answers showed; without
        // one, the tick's own time (a live push is fresh when it arrives).
        if (entry.clockOffsetMs) // of a Date header: the middle of its second
            answer.exchangeClock = receivedWall.addMSecs(*entry.clockOffsetMs + 500);
        else
            answer.exchangeClock = tick.exchangeTime;
        m_book.record(index, answer);
    }
    update();
}

void LiveSource::streamUpChanged(size_t stream, bool up)
{
    // REST rests while the stream gives everything; it asks at once when the
    // stream stops. A trades stream leaves REST on for high, low and volume.
    if (m_streams[stream]->adapter().fullTicker) {
        for (const auto &[pair, index] : m_servedBy[stream])
            m_pollers[index]->setPaused(up);
    }
    update();
}

void LiveSource::start()
{
    // Spread the exchanges over one interval so that they are not all asked at once.
    const int count = int(m_pollers.size());
    for (int i = 0; i < count; ++i)
        m_pollers[size_t(i)]->start(std::chrono::milliseconds(qint64(i) * m_options.intervalSeconds * 1000 / count));
    m_rate->start();
    for (StreamFeed *s : m_streams)
        s->start();
    update();
}

void LiveSource::stop()
{
    for (StreamFeed *s : m_streams)
        s->stop();
    for (FeedPoller *p : m_pollers)
        p->stop();
    m_clockTurn->stop();
    m_rate->stop();
}

void LiveSource::update()
{
    const qint64 now = Clock::sinceBootMs();
    m_book.update(now, [this](size_t i) { return m_pollers[i]->lastError(); });
    if (m_book.fixed()) {
        for (FeedPoller *p : m_pollers)
            p->setBackOff(true);
    }
    if (const std::optional<qint64> next = m_book.nextChangeMs(now))
        m_clockTurn->start(std::chrono::milliseconds(*next - now));
    else
        m_clockTurn->stop();
    emit changed();
}

QuoteSource::Document LiveSource::document() const
{
    const qint64 now = Clock::sinceBootMs();
    Document d;
    d.validUntilMs = m_book.nextChangeMs(now);
    if (!m_book.anyServable(now)) {
        d.unavailable = "no fresh quote";
        return d;
    }
    if (!m_book.fixed()) {
        d.unavailable = "waiting for the first round of quotes";
        return d;
    }
    if (!m_rate->rate()) {
        d.unavailable = "no USD/CNY rate yet";
        return d;
    }
    const QByteArray rate = rateNumber(*m_rate->rate());
    const QDateTime wallNow = Clock::wallUtc();
    const QDateTime clockNow = m_book.exchangeNow(now).value_or(wallNow);
    QByteArrayList markets;
    const std::vector<MarketBook::Entry> &entries = m_book.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const MarketBook::Entry &e = entries[i];
        if (e.membership != MarketBook::Membership::InSet)
            continue;
        QByteArray high, low, vol;
        if (const std::optional<MarketQuote> q = m_book.dollarQuote(i, now)) {
            high = documentNumber(q->high);
            low = documentNumber(q->low);
            vol = documentNumber(q->volume);
        } else {
            // Keeps its place and its last fresh price; says so where the user looks.
            high = low = vol = jsonText(staleNote(wallNow.addMSecs(e.servedAsOfMs - now)));
        }
        // When its figures are from, on the exchanges' clock where known.
        const qint64 timeMs = clockNow.addMSecs(e.servedAsOfMs - now).toMSecsSinceEpoch();
        markets.append(documentMarket(e.name, true, rate, documentNumber(e.served->last), high, low, vol, timeMs));
    }
    d.body = quoteDocument(markets);
    return d;
}

QString LiveSource::stateOf(size_t index, qint64 nowMs) const
{
    const MarketBook::Entry &e = m_book.entries()[index];
    if (e.membership == MarketBook::Membership::Excluded)
        return QStringLiteral("excluded");
    if (e.role == MarketBook::Role::UsdtReference ? m_book.isFresh(index, nowMs)
                                                  : bool(m_book.dollarQuote(index, nowMs)))
        return QStringLiteral("fresh");
    if (m_pollers[index]->failures() > 0)
        return QStringLiteral("failing");
    return e.quote ? QStringLiteral("stale") : QStringLiteral("waiting");
}

QByteArray LiveSource::statusJson() const
{
    const qint64 now = Clock::sinceBootMs();
    const QDateTime wallNow = Clock::wallUtc();
    QJsonArray exchanges, references;
    const std::vector<MarketBook::Entry> &entries = m_book.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const MarketBook::Entry &e = entries[i];
        const FeedPoller &p = *m_pollers[i];
        QJsonObject o;
        o.insert("name", e.name);
        o.insert("state", stateOf(i, now));
        o.insert("quoteCurrency", currencyCode(e.currency));
        o.insert("ageSeconds", e.quote ? QJsonValue((now - e.asOfMs) / 1000) : QJsonValue());
        o.insert("exchangeTime", e.quote && e.quote->exchangeTime ? isoOrNull(*e.quote->exchangeTime) : QJsonValue());
        // How far the local clock is behind the exchange's (negative: ahead).
        o.insert("clockOffsetSeconds",
                 e.clockOffsetMs ? QJsonValue(qRound64(double(*e.clockOffsetMs) / 1000)) : QJsonValue());
        o.insert("lastSuccess", isoOrNull(p.lastSuccess()));
        o.insert("failures", p.failures());
        o.insert("lastError", p.lastError());
        o.insert("nextPoll", isoOrNull(p.nextPoll()));
        if (e.quote)
            o.insert("last", e.quote->last);
        // Where its figures come from now, and how its stream fares.
        const QString exchange = e.name.section(QLatin1Char(' '), 0, 0);
        StreamFeed *s = stream(exchange);
        const bool serves = s && (e.role == MarketBook::Role::Market || s->adapter().carriesUsdtUsd);
        QString path = QStringLiteral("rest");
        if (serves && s->isUp())
            path = s->adapter().fullTicker ? QStringLiteral("stream") : QStringLiteral("stream and rest");
        o.insert("path", path);
        if (serves) {
            o.insert("stream",
                     QJsonObject {{"state", s->state()},
                                  {"messagesPerMinute", s->messagesInTheLastMinute()},
                                  {"reconnects", s->reconnects()},
                                  {"lastError", s->lastError()},
                                  {"nextAttempt", isoOrNull(s->nextAttempt())}});
        }
        if (e.membership == MarketBook::Membership::Excluded) {
            o.insert("excludedBecause", e.excludedWhy);
            // It answers now, but the set is fixed: a restart of the service brings it in.
            o.insert("answeringSince", isoOrNull(p.answeringSince()));
        }
        (e.role == MarketBook::Role::UsdtReference ? references : exchanges).append(o);
    }
    QJsonObject root;
    root.insert("mode", "live");
    root.insert("marketSetFixed", m_book.fixed());
    root.insert("exchanges", exchanges);
    if (!references.isEmpty()) {
        const std::optional<double> usdt = m_book.usdtUsd(now);
        root.insert("usdtusd",
                    QJsonObject {{"rate", usdt ? QJsonValue(*usdt) : QJsonValue()}, {"sources", references}});
    }
    // The rate's age by the exchanges' clock where one is known: ours may be off.
    root.insert("usdcny", m_rate->status(m_book.exchangeNow(now).value_or(wallNow)));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace Gateway
