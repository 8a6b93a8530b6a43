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

void LiveSource::start()
{
    // Spread the exchanges over one interval so that they are not all asked at once.
    const int count = int(m_pollers.size());
    for (int i = 0; i < count; ++i)
        m_pollers[size_t(i)]->start(std::chrono::milliseconds(qint64(i) * m_options.intervalSeconds * 1000 / count));
    m_rate->start();
    update();
}

void LiveSource::stop()
{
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
        markets.append(documentMarket(e.name, true, rate, documentNumber(e.served->last), high, low, vol));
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
