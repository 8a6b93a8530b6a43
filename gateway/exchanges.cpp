#include "exchanges.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>

namespace Gateway {

namespace {
// A figure that exchanges send as a JSON number or as a text of one.
std::optional<double> figure(const QJsonValue &v)
{
    bool ok = v.isDouble();
    double value = v.toDouble();
    if (v.isString())
        value = v.toString().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

std::variant<QJsonDocument, QString> parse(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        const QByteArray start = body.left(40).simplified();
        return QStringLiteral("not JSON (%1): %2").arg(error.errorString(), QString::fromUtf8(start));
    }
    return doc;
}

// Builds the quote from four figures; names the first one missing.
TickerResult quoteOf(std::initializer_list<std::pair<const char *, QJsonValue>> fields,
                     std::optional<QDateTime> time = std::nullopt)
{
    double values[4] = {};
    int i = 0;
    for (const auto &[name, value] : fields) {
        const std::optional<double> v = figure(value);
        if (!v)
            return QStringLiteral("missing or bad \"%1\"").arg(QLatin1String(name));
        values[i++] = *v;
    }
    MarketQuote q;
    q.last = values[0];
    q.high = values[1];
    q.low = values[2];
    q.volume = values[3];
    q.exchangeTime = time;
    return q;
}

std::optional<QDateTime> fromMilliseconds(const QJsonValue &v)
{
    const std::optional<double> ms = figure(v);
    if (!ms || *ms <= 0)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(*ms), Qt::UTC);
}

#define PARSE_OR_FAIL(doc, body)                                                                                       \
    const auto parsed_##doc = parse(body);                                                                             \
    if (const QString *err = std::get_if<QString>(&parsed_##doc))                                                      \
        return *err;                                                                                                   \
    const QJsonDocument doc = std::get<QJsonDocument>(parsed_##doc)
} // namespace

TickerResult readBinance(const QList<QByteArray> &bodies)
{
    PARSE_OR_FAIL(doc, bodies.value(0));
    const QJsonObject o = doc.object();
    if (o.contains(QLatin1String("code")) && o.contains(QLatin1String("msg")))
        return QStringLiteral("error %1: %2").arg(o.value("code").toVariant().toString(), o.value("msg").toString());
    return quoteOf({{"lastPrice", o.value("lastPrice")},
                    {"highPrice", o.value("highPrice")},
                    {"lowPrice", o.value("lowPrice")},
                    {"volume", o.value("volume")}},
                   fromMilliseconds(o.value("closeTime")));
}

TickerResult readKraken(const QList<QByteArray> &bodies)
{
    PARSE_OR_FAIL(doc, bodies.value(0));
    const QJsonObject o = doc.object();
    const QJsonArray errors = o.value("error").toArray();
    if (!errors.isEmpty()) {
        QStringList texts;
        for (const QJsonValue &e : errors)
            texts << e.toString();
        return texts.join(QStringLiteral("; "));
    }
    // The result is keyed by Kraken's own pair name, not the one asked for.
    const QJsonObject result = o.value("result").toObject();
    if (result.size() != 1)
        return QStringLiteral("expected one pair in \"result\", got %1").arg(result.size());
    const QJsonObject t = result.begin()->toObject();
    return quoteOf({{"c", t.value("c").toArray().at(0)},
                    {"h", t.value("h").toArray().at(1)},
                    {"l", t.value("l").toArray().at(1)},
                    {"v", t.value("v").toArray().at(1)}});
}

TickerResult readCoinbase(const QList<QByteArray> &bodies)
{
    PARSE_OR_FAIL(ticker, bodies.value(0));
    PARSE_OR_FAIL(stats, bodies.value(1));
    const QJsonObject t = ticker.object();
    const QJsonObject s = stats.object();
    for (const QJsonObject &o : {t, s})
        if (o.contains(QLatin1String("message")))
            return o.value("message").toString();
    const QDateTime time = QDateTime::fromString(t.value("time").toString(), Qt::ISODateWithMs);
    return quoteOf({{"price", t.value("price")},
                    {"high", s.value("high")},
                    {"low", s.value("low")},
                    {"volume", t.value("volume")}},
                   time.isValid() ? std::optional<QDateTime>(time) : std::nullopt);
}

TickerResult readBitstamp(const QList<QByteArray> &bodies)
{
    PARSE_OR_FAIL(doc, bodies.value(0));
    const QJsonObject o = doc.object();
    if (o.value("status").toString() == QLatin1String("error")) {
        // The reason is a text or an object of field names and messages.
        const QJsonValue reason = o.value("reason");
        if (reason.isObject())
            return QString::fromUtf8(QJsonDocument(reason.toObject()).toJson(QJsonDocument::Compact));
        return reason.toVariant().toString();
    }
    std::optional<QDateTime> time;
    if (const std::optional<double> seconds = figure(o.value("timestamp")); seconds && *seconds > 0)
        time = QDateTime::fromSecsSinceEpoch(qint64(*seconds), Qt::UTC);
    return quoteOf(
        {{"last", o.value("last")}, {"high", o.value("high")}, {"low", o.value("low")}, {"volume", o.value("volume")}},
        time);
}

TickerResult readOkx(const QList<QByteArray> &bodies)
{
    PARSE_OR_FAIL(doc, bodies.value(0));
    const QJsonObject o = doc.object();
    if (o.value("code").toString() != QLatin1String("0"))
        return QStringLiteral("code %1: %2").arg(o.value("code").toVariant().toString(), o.value("msg").toString());
    const QJsonObject t = o.value("data").toArray().at(0).toObject();
    return quoteOf({{"last", t.value("last")},
                    {"high24h", t.value("high24h")},
                    {"low24h", t.value("low24h")},
                    {"vol24h", t.value("vol24h")}},
                   fromMilliseconds(t.value("ts")));
}

TickerResult readBitfinex(const QList<QByteArray> &bodies)
{
    PARSE_OR_FAIL(doc, bodies.value(0));
    const QJsonArray a = doc.array();
    if (a.at(0).toString() == QLatin1String("error"))
        return QStringLiteral("error %1: %2").arg(a.at(1).toVariant().toString(), a.at(2).toString());
    if (a.size() < 10)
        return QStringLiteral("expected 10 fields, got %1").arg(a.size());
    // [BID, BID_SIZE, ASK, ASK_SIZE, DAILY_CHANGE, DAILY_CHANGE_RELATIVE, LAST_PRICE, VOLUME, HIGH, LOW]
    return quoteOf({{"LAST_PRICE", a.at(6)}, {"HIGH", a.at(8)}, {"LOW", a.at(9)}, {"VOLUME", a.at(7)}});
}

const QList<ExchangeAdapter> &exchangeAdapters()
{
    static const QList<ExchangeAdapter> adapters = {
        {"Binance",
         "https://api.binance.com",
         {"/api/v3/ticker/24hr?symbol=BTCUSDT"},
         readBinance,
         QuoteCurrency::Usdt},
        {"Kraken", "https://api.kraken.com", {"/0/public/Ticker?pair=XBTUSD"}, readKraken},
        {"Coinbase",
         "https://api.exchange.coinbase.com",
         {"/products/BTC-USD/ticker", "/products/BTC-USD/stats"},
         readCoinbase},
        {"Bitstamp", "https://www.bitstamp.net", {"/api/v2/ticker/btcusd/"}, readBitstamp},
        {"OKX", "https://www.okx.com", {"/api/v5/market/ticker?instId=BTC-USDT"}, readOkx, QuoteCurrency::Usdt},
        {"Bitfinex", "https://api-pub.bitfinex.com", {"/v2/ticker/tBTCUSD"}, readBitfinex},
    };
    return adapters;
}

const ExchangeAdapter *findAdapter(const QString &name)
{
    for (const ExchangeAdapter &a : exchangeAdapters())
        if (a.name.compare(name, Qt::CaseInsensitive) == 0)
            return &a;
    return nullptr;
}

const QList<ExchangeAdapter> &usdtReferenceAdapters()
{
    static const QList<ExchangeAdapter> adapters = {
        {"Kraken", "https://api.kraken.com", {"/0/public/Ticker?pair=USDTUSD"}, readKraken, QuoteCurrency::Usd, 0.5, 2},
        {"Bitstamp", "https://www.bitstamp.net", {"/api/v2/ticker/usdtusd/"}, readBitstamp, QuoteCurrency::Usd, 0.5, 2},
    };
    return adapters;
}

QString currencyCode(QuoteCurrency currency)
{
    switch (currency) {
    case QuoteCurrency::Usd: return QStringLiteral("USD");
    case QuoteCurrency::Usdt: return QStringLiteral("USDT");
    }
    return QString();
}

std::optional<QString> implausibleQuote(const MarketQuote &q, double minPrice, double maxPrice)
{
    const std::pair<const char *, double> prices[] = {{"last", q.last}, {"high", q.high}, {"low", q.low}};
    for (const auto &[name, value] : prices) {
        if (!std::isfinite(value) || value < minPrice || value > maxPrice)
            return QStringLiteral("implausible %1 price %2").arg(QLatin1String(name)).arg(value);
    }
    if (q.high < q.low)
        return QStringLiteral("implausible quote: high %1 below low %2").arg(q.high).arg(q.low);
    if (!std::isfinite(q.volume) || q.volume < 0)
        return QStringLiteral("implausible volume %1").arg(q.volume);
    return std::nullopt;
}

} // namespace Gateway
