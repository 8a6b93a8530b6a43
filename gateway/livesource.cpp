#include "livesource.h"
#include "common/clock.h"
#include "documentwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTimer>

namespace Gateway {

LiveSource::LiveSource(const Options &options, QObject *parent)
    : QuoteSource(parent), m_options(options), m_network(new QNetworkAccessManager(this)),
      m_book(options.staleSeconds, options.startupGraceSeconds), m_clockTurn(new QTimer(this))
{
    auto chosen = [&](const Exchange &e) {
        return m_options.exchanges.isEmpty() || m_options.exchanges.contains(e.name(), Qt::CaseInsensitive);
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
        auto *feed = new Feed(e, pairs, m_book, m_options, m_network, this);
        connect(feed, &Feed::changed, this, &LiveSource::update);
        m_feeds.push_back(feed);
    }
    // History is kept in the exchanges' time, as the document's.
    m_history = new MarketHistory(
        [this] { return m_book.exchangeNow(Clock::sinceBootMs()).value_or(Clock::wallUtc()).toMSecsSinceEpoch(); },
        this);
    m_rate = new RateKeeper(m_options, m_network, this);
    connect(m_rate, &RateKeeper::updated, this, &LiveSource::update);
    m_clockTurn->setSingleShot(true);
    connect(m_clockTurn, &QTimer::timeout, this, &LiveSource::update);
}

LiveSource::~LiveSource() = default;

FeedPoller *LiveSource::poller(const QString &name) const
{
    for (const Feed *feed : m_feeds)
        for (const Feed::Served &s : feed->served())
            if (m_book.entries()[s.entry].name.compare(name, Qt::CaseInsensitive) == 0)
                return s.poller;
    return nullptr;
}

StreamFeed *LiveSource::stream(const QString &exchange) const
{
    for (const Feed *feed : m_feeds)
        if (feed->exchange().name().compare(exchange, Qt::CaseInsensitive) == 0)
            return feed->stream();
    return nullptr;
}

void LiveSource::start()
{
    // Spread the polls over one interval so that the exchanges are not all asked at once.
    size_t pollers = 0;
    for (const Feed *feed : m_feeds)
        pollers += feed->served().size();
    const std::chrono::milliseconds step(qint64(m_options.intervalSeconds) * 1000 / qint64(qMax<size_t>(1, pollers)));
    std::chrono::milliseconds delay {0};
    for (Feed *feed : m_feeds) {
        feed->start(delay, step);
        delay += step * qint64(feed->served().size());
    }
    m_rate->start();
    if (m_options.history)
        m_history->keep(std::make_unique<HistoryStore>(
            HistoryStore::Settings {stateDirectory(m_options) + QStringLiteral("/history.sqlite"),
                                    HistoryStore::Settings().keepMs, m_options.historyMaxPages}));
    update();
}

void LiveSource::stop()
{
    for (Feed *feed : m_feeds)
        feed->stop();
    m_clockTurn->stop();
    m_rate->stop();
    m_history->flush(true);
}

void LiveSource::update()
{
    const qint64 now = Clock::sinceBootMs();
    m_book.update(now, [this](size_t entry) {
        for (const Feed *feed : m_feeds)
            for (const Feed::Served &s : feed->served())
                if (s.entry == entry)
                    return s.poller->lastError();
        return QString();
    });
    if (m_book.fixed()) {
        for (Feed *feed : m_feeds)
            feed->setBackOff(true);
        recordHistory(now);
    }
    if (const std::optional<qint64> next = m_book.nextChangeMs(now))
        m_clockTurn->start(std::chrono::milliseconds(*next - now));
    else
        m_clockTurn->stop();
    emit changed();
}

void LiveSource::recordHistory(qint64 nowMs)
{
    // What the document serves, and only while it serves it: a stale market leaves a gap.
    if (!m_rate->rate())
        return;
    std::vector<MarketHistory::Price> prices;
    QStringList markets;
    const std::vector<MarketBook::Entry> &entries = m_book.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].membership != MarketBook::Membership::InSet)
            continue;
        markets << entries[i].name;
        if (const std::optional<MarketQuote> q = m_book.dollarQuote(i, nowMs))
            prices.push_back({entries[i].name, q->last});
    }
    m_history->setMarkets(markets);
    const QDateTime clockNow = m_book.exchangeNow(nowMs).value_or(Clock::wallUtc());
    m_history->record(clockNow.toMSecsSinceEpoch(), prices, *m_rate->rate());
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

QByteArray LiveSource::boardJson() const
{
    const qint64 now = Clock::sinceBootMs();
    const QDateTime clockNow = m_book.exchangeNow(now).value_or(Clock::wallUtc());
    QJsonArray markets;
    for (const Feed *feed : m_feeds) {
        for (const Feed::Served &s : feed->served()) {
            const MarketBook::Entry &e = m_book.entries()[s.entry];
            if (e.pair != Pair::Market || e.membership == MarketBook::Membership::Excluded)
                continue;
            const std::optional<MarketQuote> fresh = m_book.dollarQuote(s.entry, now);
            // Before the set is fixed, those with a fresh quote; after, the set, stale or not.
            if (e.membership != MarketBook::Membership::InSet && !fresh)
                continue;
            const std::optional<MarketQuote> shown = fresh ? fresh : e.served;
            if (!shown)
                continue;
            const qint64 asOfMs = fresh ? e.asOfMs : e.servedAsOfMs;
            QJsonObject m {{"name", e.name},
                           {"last", shown->last},
                           {"time", clockNow.addMSecs(asOfMs - now).toMSecsSinceEpoch()},
                           {"fresh", bool(fresh)},
                           {"path", feed->path(s.pair)}};
            if (fresh) {
                m.insert("high", fresh->high);
                m.insert("low", fresh->low);
                m.insert("vol", fresh->volume);
            }
            markets.append(m);
        }
    }
    QJsonObject root {{"now", clockNow.toMSecsSinceEpoch()}, {"markets", markets}};
    root.insert("rate", m_rate->rate() ? QJsonValue(*m_rate->rate()) : QJsonValue());
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QString LiveSource::stateOf(const Feed::Served &served, qint64 nowMs) const
{
    const MarketBook::Entry &e = m_book.entries()[served.entry];
    if (e.membership == MarketBook::Membership::Excluded)
        return QStringLiteral("excluded");
    if (e.pair == Pair::UsdtUsd ? m_book.isFresh(served.entry, nowMs) : bool(m_book.dollarQuote(served.entry, nowMs)))
        return QStringLiteral("fresh");
    if (served.poller->failures() > 0)
        return QStringLiteral("failing");
    return e.quote ? QStringLiteral("stale") : QStringLiteral("waiting");
}

QByteArray LiveSource::statusJson() const
{
    const qint64 now = Clock::sinceBootMs();
    const QDateTime wallNow = Clock::wallUtc();
    QJsonArray exchanges, references;
    for (const Feed *feed : m_feeds) {
        for (const Feed::Served &s : feed->served()) {
            const MarketBook::Entry &e = m_book.entries()[s.entry];
            const FeedPoller &p = *s.poller;
            QJsonObject o;
            o.insert("name", e.name);
            o.insert("state", stateOf(s, now));
            o.insert("quoteCurrency", currencyCode(e.currency));
            o.insert("ageSeconds", e.quote ? QJsonValue((now - e.asOfMs) / 1000) : QJsonValue());
            o.insert("exchangeTime",
                     e.quote && e.quote->exchangeTime ? isoOrNull(*e.quote->exchangeTime) : QJsonValue());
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
            o.insert("path", feed->path(s.pair));
            if (const StreamFeed *stream = feed->stream(); stream && feed->exchange().streamCarries(s.pair)) {
                o.insert("stream",
                         QJsonObject {{"state", stream->state()},
                                      {"messagesPerMinute", stream->messagesInTheLastMinute()},
                                      {"reconnects", stream->reconnects()},
                                      {"reconnectsAsked", stream->reconnectsAsked()},
                                      {"lastError", stream->lastError()},
                                      {"nextAttempt", isoOrNull(stream->nextAttempt())}});
            }
            if (e.membership == MarketBook::Membership::Excluded) {
                o.insert("excludedBecause", e.excludedWhy);
                // It answers now, but the set is fixed: a restart of the service brings it in.
                o.insert("answeringSince", isoOrNull(p.answeringSince()));
            }
            (s.pair == Pair::UsdtUsd ? references : exchanges).append(o);
        }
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
    root.insert("history", m_history->status());
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace Gateway
