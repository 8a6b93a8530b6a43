#include "gateway/service/demosource.h"
#include "common/clock.h"
#include "gateway/market/documentwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cmath>

namespace Gateway {

DemoSource::DemoSource(const Options &options, QObject *parent)
    : QuoteSource(parent), m_options(options), m_rate(options.fallbackRate.value_or(7.1932)), m_random(options.seed)
{
    m_options.demo = true; // its history is kept apart from the live one's
    const double base = 73000;
    const struct {
        const char *name;
        bool dollar;
        double premium;
    } markets[] = {
        {"Binance", true, 0.0},     {"Kraken", true, 0.0008}, {"Coinbase", true, -0.0006},
        {"Bitstamp", true, 0.0012}, {"Yuanex", false, 0.004},
    };
    for (const auto &m : markets) {
        const double price = base * (1 + m.premium);
        m_markets.push_back(
            Market {QString::fromLatin1(m.name), m.dollar, price, price * 1.01, price * 0.98, 1000 + 2000 * uniform()});
    }
    m_history = new MarketHistory([] { return Common::Clock::wallUtc().toMSecsSinceEpoch(); }, this);
    m_steppedMs = Common::Clock::wallUtc().toMSecsSinceEpoch();
    QStringList names;
    for (const Market &m : m_markets)
        names << m.name;
    m_history->setMarkets(names);
    m_alerts = new WatchedAlerts(rulesPath(m_options), alertStorePath(m_options), m_options.alertUrl,
                                 m_options.notifications, this);
    connect(m_alerts, &WatchedAlerts::changed, this, &QuoteSource::alertsChanged);
}

void DemoSource::addRoutes(RouteTable &routes) const
{
    m_history->addRoutes(routes);
}

void DemoSource::stop()
{
    m_history->flush(true);
}

void DemoSource::start()
{
    m_timer = new QTimer(this);
    m_timer->setInterval(m_options.intervalSeconds * 1000);
    connect(m_timer, &QTimer::timeout, this, &DemoSource::step);
    m_timer->start();
    // Simulated prices are kept apart from live history, in a file of their own.
    if (m_options.history)
        m_history->keep(std::make_unique<HistoryStore>(historyStoreSettings(m_options)));
    m_alerts->start();
    record();
    emit changed(); // its status has a history now
}

void DemoSource::record()
{
    m_steppedMs = Common::Clock::wallUtc().toMSecsSinceEpoch();
    std::vector<MarketHistory::Price> prices;
    for (const Market &m : m_markets)
        prices.push_back({m.name, m.price});
    m_history->record(Common::Clock::wallUtc().toMSecsSinceEpoch(), prices, m_rate);
    // The rules see the markets as the document gives them.
    WatchedMarkets watched;
    for (const Market &m : m_markets)
        watched[m.name] = WatchedMarket {true, documentFigure(m.price), yuanOf(m), std::nullopt};
    m_alerts->observe(watched, Common::Clock::sinceBootMs());
}

std::optional<qint64> DemoSource::yuanOf(const Market &m) const
{
    // A yuan market's price is the whole number its document gives.
    return m.dollar ? yuanShown(m.price, m_rate) : std::optional<qint64>(qint64(std::round(m.price * m_rate)));
}

QuoteSource::Document DemoSource::document() const
{
    const QByteArray rate = rateNumber(m_rate);
    QByteArrayList markets;
    for (const Market &m : m_markets) {
        // Yuan prices are whole numbers, so thresholds can compare them.
        const double r = m.dollar ? 1 : m_rate;
        const auto figure = [&](double v) { return m.dollar ? documentNumber(v) : documentNumber(std::round(v * r)); };
        markets.append(documentMarket(m.name, m.dollar, m.dollar ? rate : rateNumber(1 / m_rate), figure(m.price),
                                      figure(m.high), figure(m.low), documentNumber(m.volume)));
    }
    Document d;
    d.body = quoteDocument(markets);
    return d;
}

QByteArray DemoSource::boardJson() const
{
    const qint64 now = m_steppedMs; // its figures are from its last step
    QJsonArray markets;
    for (const Market &m : m_markets)
        markets.append(QJsonObject {{"name", m.name},
                                    {"last", documentFigure(m.price)},
                                    {"yuan", yuanOf(m) ? QJsonValue(*yuanOf(m)) : QJsonValue()},
                                    {"high", documentFigure(m.high)},
                                    {"low", documentFigure(m.low)},
                                    {"vol", documentFigure(m.volume)},
                                    {"time", now},
                                    {"fresh", true},
                                    {"path", "demo"}});
    return QJsonDocument(QJsonObject {{"now", now}, {"rate", m_rate}, {"markets", markets}})
        .toJson(QJsonDocument::Compact);
}

QByteArray DemoSource::statusJson() const
{
    QJsonArray markets;
    for (const Market &m : m_markets)
        markets.append(QJsonObject {{"name", m.name}, {"type", m.dollar ? "us" : "cn"}, {"lastUsd", m.price}});
    QJsonObject fx;
    fx.insert("rate", m_rate);
    fx.insert("source", "demo");
    fx.insert("date", "demo");
    fx.insert("lastError", QString());
    fx.insert("nextPoll", QJsonValue());
    QJsonObject root;
    root.insert("mode", "demo");
    root.insert("markets", markets);
    root.insert("usdcny", fx);
    root.insert("history", m_history->status());
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

double DemoSource::uniform()
{
    return double(m_random() >> 11) * (1.0 / 9007199254740992.0);
}

double DemoSource::gaussian()
{
    // Box-Muller, so that a seed gives the same walk with any standard library.
    const double u1 = 1.0 - uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

void DemoSource::step()
{
    const double common = gaussian() * 0.0015;
    for (Market &m : m_markets) {
        m.price *= std::exp(common + gaussian() * 0.0008);
        m.high = std::max(m.high, m.price);
        m.low = std::min(m.low, m.price);
        m.volume = std::max(0.0, m.volume + gaussian() * 5);
    }
    record();
    emit changed();
}

} // namespace Gateway
