#include "streamadapters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace Gateway {

namespace {
// A figure sent as a JSON number or as a text of one.
std::optional<double> figure(const QJsonValue &v)
{
    bool ok = v.isDouble();
    double value = v.toDouble();
    if (v.isString())
        value = v.toString().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<QDateTime> fromMilliseconds(const QJsonValue &v)
{
    const std::optional<double> ms = figure(v);
    if (!ms || *ms <= 0)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(*ms), Qt::UTC);
}

std::optional<QDateTime> fromIso(const QJsonValue &v)
{
    const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return t.isValid() ? std::optional<QDateTime>(t.toUTC()) : std::nullopt;
}

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

StreamMessage alive()
{
    return {};
}
StreamMessage failed(const QString &why)
{
    StreamMessage m;
    m.kind = StreamMessage::Kind::Failed;
    m.error = why;
    return m;
}
StreamMessage ticks(std::vector<StreamTick> list)
{
    StreamMessage m;
    m.kind = StreamMessage::Kind::Ticks;
    m.ticks = std::move(list);
    return m;
}

std::optional<QJsonDocument> json(const QByteArray &message)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return doc;
}

// --- Binance: the raw stream <symbol>@ticker, a 24-hour ticker every second;
// the server pings, the socket answers by itself.
QString binanceUrl(const QString &base, bool)
{
    return base + QStringLiteral("/ws/btcusdt@ticker");
}
QStringList binanceSubscriptions(bool)
{
    return {};
}
std::optional<StreamMessage> readBinance(const QByteArray &message, StreamContext &)
{
    const auto doc = json(message);
    if (!doc || !doc->isObject())
        return std::nullopt;
    const QJsonObject o = doc->object();
    if (o.contains(QLatin1String("code")) && o.contains(QLatin1String("msg")))
        return failed(
            QStringLiteral("error %1: %2").arg(o.value("code").toVariant().toString(), o.value("msg").toString()));
    if (o.value("e").toString() != QLatin1String("24hrTicker"))
        return alive();
    StreamTick t;
    t.last = figure(o.value("c"));
    t.high = figure(o.value("h"));
    t.low = figure(o.value("l"));
    t.volume = figure(o.value("v"));
    t.exchangeTime = fromMilliseconds(o.value("E"));
    if (!t.complete())
        return std::nullopt;
    return ticks({t});
}

// --- Kraken, WebSocket v2: the ticker channel (updates on trades), a
// heartbeat every second.
QString krakenUrl(const QString &base, bool)
{
    return base;
}
QStringList krakenSubscriptions(bool withUsdt)
{
    QJsonArray symbols {QStringLiteral("BTC/USD")};
    if (withUsdt)
        symbols.append(QStringLiteral("USDT/USD"));
    return {QString::fromUtf8(compact(
        QJsonObject {{"method", "subscribe"}, {"params", QJsonObject {{"channel", "ticker"}, {"symbol", symbols}}}}))};
}
std::optional<StreamMessage> readKraken(const QByteArray &message, StreamContext &)
{
    const auto doc = json(message);
    if (!doc || !doc->isObject())
        return std::nullopt;
    const QJsonObject o = doc->object();
    if (o.value("method").toString() == QLatin1String("subscribe") && o.contains(QLatin1String("success"))
        && !o.value("success").toBool())
        return failed(o.value("error").toString());
    if (o.value("channel").toString() != QLatin1String("ticker"))
        return alive(); // heartbeat, status, the subscription's answer
    std::vector<StreamTick> list;
    for (const QJsonValue &v : o.value("data").toArray()) {
        const QJsonObject d = v.toObject();
        StreamTick t;
        const QString symbol = d.value("symbol").toString();
        if (symbol == QLatin1String("BTC/USD"))
            t.pair = StreamPair::Market;
        else if (symbol == QLatin1String("USDT/USD"))
            t.pair = StreamPair::UsdtUsd;
        else
            continue;
        t.last = figure(d.value("last"));
        t.high = figure(d.value("high"));
        t.low = figure(d.value("low"));
        t.volume = figure(d.value("volume"));
        t.exchangeTime = fromIso(d.value("timestamp"));
        if (!t.complete())
            return std::nullopt;
        list.push_back(t);
    }
    return ticks(list);
}

// --- Coinbase Exchange: the ticker channel (on every match) and the
// heartbeat channel (every second).
QString coinbaseUrl(const QString &base, bool)
{
    return base;
}
QStringList coinbaseSubscriptions(bool)
{
    return {QString::fromUtf8(
        compact(QJsonObject {{"type", "subscribe"},
                             {"product_ids", QJsonArray {QStringLiteral("BTC-USD")}},
                             {"channels", QJsonArray {QStringLiteral("ticker"), QStringLiteral("heartbeat")}}}))};
}
std::optional<StreamMessage> readCoinbase(const QByteArray &message, StreamContext &)
{
    const auto doc = json(message);
    if (!doc || !doc->isObject())
        return std::nullopt;
    const QJsonObject o = doc->object();
    const QString type = o.value("type").toString();
    if (type == QLatin1String("error"))
        return failed(o.value("message").toString() + QStringLiteral(": ") + o.value("reason").toString());
    if (type != QLatin1String("ticker"))
        return alive();
    StreamTick t;
    t.last = figure(o.value("price"));
    t.high = figure(o.value("high_24h"));
    t.low = figure(o.value("low_24h"));
    t.volume = figure(o.value("volume_24h"));
    t.exchangeTime = fromIso(o.value("time"));
    if (!t.complete())
        return std::nullopt;
    return ticks({t});
}

// --- OKX v5: the tickers channel; the client sends "ping" when nothing came
// for a while, and the server answers "pong".
QString okxUrl(const QString &base, bool)
{
    return base;
}
QStringList okxSubscriptions(bool)
{
    return {QString::fromUtf8(compact(QJsonObject {
        {"op", "subscribe"}, {"args", QJsonArray {QJsonObject {{"channel", "tickers"}, {"instId", "BTC-USDT"}}}}}))};
}
std::optional<StreamMessage> readOkx(const QByteArray &message, StreamContext &)
{
    if (message == "pong")
        return alive();
    const auto doc = json(message);
    if (!doc || !doc->isObject())
        return std::nullopt;
    const QJsonObject o = doc->object();
    if (o.value("event").toString() == QLatin1String("error"))
        return failed(
            QStringLiteral("code %1: %2").arg(o.value("code").toVariant().toString(), o.value("msg").toString()));
    if (o.value("arg").toObject().value("channel").toString() != QLatin1String("tickers") || !o.contains("data"))
        return alive();
    std::vector<StreamTick> list;
    for (const QJsonValue &v : o.value("data").toArray()) {
        const QJsonObject d = v.toObject();
        StreamTick t;
        t.last = figure(d.value("last"));
        t.high = figure(d.value("high24h"));
        t.low = figure(d.value("low24h"));
        t.volume = figure(d.value("vol24h"));
        t.exchangeTime = fromMilliseconds(d.value("ts"));
        if (!t.complete())
            return std::nullopt;
        list.push_back(t);
    }
    return ticks(list);
}

// --- Bitfinex v2: the ticker channel, numbered on subscription; a heartbeat
// [CHANNEL, "hb"] every 15 s.
QString bitfinexUrl(const QString &base, bool)
{
    return base;
}
QStringList bitfinexSubscriptions(bool)
{
    return {
        QString::fromUtf8(compact(QJsonObject {{"event", "subscribe"}, {"channel", "ticker"}, {"symbol", "tBTCUSD"}}))};
}
std::optional<StreamMessage> readBitfinex(const QByteArray &message, StreamContext &context)
{
    const auto doc = json(message);
    if (!doc)
        return std::nullopt;
    if (doc->isObject()) {
        const QJsonObject o = doc->object();
        const QString event = o.value("event").toString();
        if (event == QLatin1String("error"))
            return failed(
                QStringLiteral("error %1: %2").arg(o.value("code").toVariant().toString(), o.value("msg").toString()));
        if (event == QLatin1String("subscribed") && o.value("symbol").toString() == QLatin1String("tBTCUSD"))
            context.channels.insert(qint64(o.value("chanId").toDouble()), StreamPair::Market);
        if (event == QLatin1String("info") && o.value("code").toInt() == 20051)
            return StreamMessage {StreamMessage::Kind::Reconnect, {}, QStringLiteral("the server asks to reconnect")};
        return alive();
    }
    const QJsonArray a = doc->array();
    const qint64 channel = qint64(a.at(0).toDouble());
    if (!context.channels.contains(channel))
        return alive();
    if (a.at(1).isString()) // "hb"
        return alive();
    // [BID, BID_SIZE, ASK, ASK_SIZE, DAILY_CHANGE, DAILY_CHANGE_RELATIVE, LAST_PRICE, VOLUME, HIGH, LOW]
    const QJsonArray f = a.at(1).toArray();
    StreamTick t;
    t.pair = context.channels.value(channel);
    t.last = figure(f.at(6));
    t.volume = figure(f.at(7));
    t.high = figure(f.at(8));
    t.low = figure(f.at(9));
    if (!t.complete())
        return std::nullopt;
    return ticks({t});
}

// --- Bitstamp v2: live trades give the last price; its high, low and volume
// come from the REST ticker. The client sends a heartbeat event.
QString bitstampUrl(const QString &base, bool)
{
    return base;
}
QStringList bitstampSubscriptions(bool withUsdt)
{
    QStringList list;
    QStringList channels {QStringLiteral("live_trades_btcusd")};
    if (withUsdt)
        channels << QStringLiteral("live_trades_usdtusd");
    for (const QString &channel : channels)
        list << QString::fromUtf8(
            compact(QJsonObject {{"event", "bts:subscribe"}, {"data", QJsonObject {{"channel", channel}}}}));
    return list;
}
std::optional<StreamMessage> readBitstamp(const QByteArray &message, StreamContext &)
{
    const auto doc = json(message);
    if (!doc || !doc->isObject())
        return std::nullopt;
    const QJsonObject o = doc->object();
    const QString event = o.value("event").toString();
    if (event == QLatin1String("bts:error"))
        return failed(o.value("data").toObject().value("message").toString());
    if (event == QLatin1String("bts:request_reconnect"))
        return StreamMessage {StreamMessage::Kind::Reconnect, {}, QStringLiteral("the server asks to reconnect")};
    if (event != QLatin1String("trade"))
        return alive();
    const QString channel = o.value("channel").toString();
    StreamTick t;
    if (channel == QLatin1String("live_trades_btcusd"))
        t.pair = StreamPair::Market;
    else if (channel == QLatin1String("live_trades_usdtusd"))
        t.pair = StreamPair::UsdtUsd;
    else
        return alive();
    const QJsonObject d = o.value("data").toObject();
    t.last = figure(d.value("price"));
    if (const std::optional<double> micro = figure(d.value("microtimestamp")))
        t.exchangeTime = QDateTime::fromMSecsSinceEpoch(qint64(*micro / 1000), Qt::UTC);
    if (!t.last)
        return std::nullopt;
    return ticks({t});
}
} // namespace

const QList<StreamAdapter> &streamAdapters()
{
    static const QList<StreamAdapter> adapters = {
        {"Binance",
         "wss://stream.binance.com:9443",
         binanceUrl,
         binanceSubscriptions,
         readBinance,
         {},
         0,
         15,
         false,
         true},
        {"Kraken", "wss://ws.kraken.com/v2", krakenUrl, krakenSubscriptions, readKraken, {}, 0, 10, true, true},
        {"Coinbase",
         "wss://ws-feed.exchange.coinbase.com",
         coinbaseUrl,
         coinbaseSubscriptions,
         readCoinbase,
         {},
         0,
         10,
         false,
         true},
        {"OKX", "wss://ws.okx.com:8443/ws/v5/public", okxUrl, okxSubscriptions, readOkx, "ping", 10, 15, false, true},
        {"Bitfinex",
         "wss://api-pub.bitfinex.com/ws/2",
         bitfinexUrl,
         bitfinexSubscriptions,
         readBitfinex,
         {},
         0,
         20,
         false,
         true},
        {"Bitstamp", "wss://ws.bitstamp.net", bitstampUrl, bitstampSubscriptions, readBitstamp,
         "{\"event\":\"bts:heartbeat\"}", 10, 15, true, false},
    };
    return adapters;
}

const StreamAdapter *findStreamAdapter(const QString &exchange)
{
    for (const StreamAdapter &a : streamAdapters())
        if (a.exchange.compare(exchange, Qt::CaseInsensitive) == 0)
            return &a;
    return nullptr;
}

} // namespace Gateway
