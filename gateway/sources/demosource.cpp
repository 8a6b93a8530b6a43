#include "gateway/sources/demosource.h"
#include "common/clock.h"
#include "gateway/market/documentwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cmath>

namespace Gateway {

DemoSource::DemoSource(const Settings &settings, QObject *parent)
    : QuoteSource(false, parent), m_settings(settings), m_rate(settings.rate), m_random(settings.seed)
{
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
    m_steppedMs = Common::Clock::wallUtc().toMSecsSinceEpoch();
}

void DemoSource::start()
{
    m_timer = new QTimer(this);
    m_timer->setInterval(m_settings.intervalSeconds * 1000);
    connect(m_timer, &QTimer::timeout, this, &DemoSource::step);
    m_timer->start();
    serve();
    emit changed();
}

void DemoSource::serve()
{
    m_steppedMs = Common::Clock::wallUtc().toMSecsSinceEpoch();
    // Every market fresh, as the document gives it, at the wall clock.
    ServedMarkets served {m_steppedMs, m_rate, {}};
    for (const Market &m : m_markets)
        served.markets.push_back(servedOf(m));
    emit marketsServed(served);
}

ServedMarket DemoSource::servedOf(const Market &m) const
{
    ServedMarket market {m.name,      documentFigure(m.price), yuanOf(m), std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt};
    // A book a few dollars wide about the price, so that rules on the book can be tried too.
    if (m.dollar) {
        market.bid = documentFigure(m.price - 2.5);
        market.ask = documentFigure(m.price + 2.5);
        market.bidYuan = bookYuan(market.bid, m_rate);
        market.askYuan = bookYuan(market.ask, m_rate);
    }
    return market;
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
        const ServedMarket served = servedOf(m);
        std::optional<DocumentBook> book;
        if (served.bid && served.ask)
            book = DocumentBook {documentNumber(*served.bid), documentNumber(*served.ask)};
        markets.append(documentMarket(m.name, m.dollar, m.dollar ? rate : rateNumber(1 / m_rate), figure(m.price),
                                      figure(m.high), figure(m.low), documentNumber(m.volume), std::nullopt, book));
    }
    Document d;
    d.body = quoteDocument(markets);
    return d;
}

QByteArray DemoSource::boardJson() const
{
    const qint64 now = m_steppedMs; // its figures are from its last step
    QJsonArray markets;
    for (const Market &m : m_markets) {
        QJsonObject market {{"name", m.name},
                            {"last", documentFigure(m.price)},
                            {"yuan", yuanOf(m) ? QJsonValue(*yuanOf(m)) : QJsonValue()},
                            {"high", documentFigure(m.high)},
                            {"low", documentFigure(m.low)},
                            {"vol", documentFigure(m.volume)},
                            {"time", now},
                            {"fresh", true},
                            {"path", "demo"}};
        const ServedMarket served = servedOf(m);
        if (served.bid)
            market.insert("book",
                          QJsonObject {{"bid", *served.bid},
                                       {"ask", *served.ask},
                                       {"bidYuan", served.bidYuan ? QJsonValue(*served.bidYuan) : QJsonValue()},
                                       {"askYuan", served.askYuan ? QJsonValue(*served.askYuan) : QJsonValue()},
                                       {"time", now}});
        markets.append(market);
    }
    return QJsonDocument(QJsonObject {{"now", now}, {"rate", m_rate}, {"markets", markets}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject DemoSource::status() const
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
    return root;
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
    serve();
    emit changed();
}

} // namespace Gateway
