#include "streamadapters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <cmath>
#include <rapidjson/document.h>
#include <string_view>

namespace Gateway {

namespace {
// Messages are read with rapidjson's DOM, numbers kept as the text they were
// sent as: a stream brings several messages a second, and reading them was
// most of what the service did while idle. Figures come as JSON numbers from
// some exchanges and as JSON texts of numbers from others; both are read
// from their text, exactly rounded and whatever the regional settings.
using Json = rapidjson::Value;
constexpr unsigned ReadFlags = rapidjson::kParseNumbersAsStringsFlag;

const Json *member(const Json *v, const char *name)
{
    if (!v || !v->IsObject())
        return nullptr;
    const auto it = v->FindMember(name);
    return it == v->MemberEnd() ? nullptr : &it->value;
}

const Json *item(const Json *v, rapidjson::SizeType i)
{
    if (!v || !v->IsArray() || i >= v->Size())
        return nullptr;
    return &(*v)[i];
}

std::string_view textOf(const Json *v)
{
    if (!v || !v->IsString())
        return {};
    return {v->GetString(), v->GetStringLength()};
}

// Whether `v` is the JSON text `text`.
bool is(const Json *v, std::string_view text)
{
    return v && v->IsString() && textOf(v) == text;
}

// A text, or a number as sent; empty for anything else.
QString text(const Json *v)
{
    const std::string_view t = textOf(v);
    return QString::fromUtf8(t.data(), qsizetype(t.size()));
}

// A figure sent as a JSON number or as a text of one.
std::optional<double> figure(const Json *v)
{
    const std::string_view t = textOf(v);
    double value = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || error != std::errc() || end != t.data() + t.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<QDateTime> fromMilliseconds(const Json *v)
{
    const std::optional<double> ms = figure(v);
    if (!ms || *ms <= 0)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(*ms), Qt::UTC);
}

std::optional<QDateTime> fromIso(const Json *v)
{
    const QDateTime t = QDateTime::fromString(text(v), Qt::ISODateWithMs);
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

// Reads a whole message as one JSON value; false for anything else.
bool parse(rapidjson::Document &doc, const QByteArray &message)
{
    doc.Parse<ReadFlags>(message.constData(), size_t(message.size()));
    return !doc.HasParseError();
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
    rapidjson::Document doc;
    if (!parse(doc, message) || !doc.IsObject())
        return std::nullopt;
    const Json *o = &doc;
    if (member(o, "code") && member(o, "msg"))
        return failed(QStringLiteral("error %1: %2").arg(text(member(o, "code")), text(member(o, "msg"))));
    if (!is(member(o, "e"), "24hrTicker"))
        return alive();
    StreamTick t;
    t.last = figure(member(o, "c"));
    t.high = figure(member(o, "h"));
    t.low = figure(member(o, "l"));
    t.volume = figure(member(o, "v"));
    t.exchangeTime = fromMilliseconds(member(o, "E"));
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
    rapidjson::Document doc;
    if (!parse(doc, message) || !doc.IsObject())
        return std::nullopt;
    const Json *o = &doc;
    const Json *success = member(o, "success");
    if (is(member(o, "method"), "subscribe") && success && !success->IsTrue())
        return failed(text(member(o, "error")));
    if (!is(member(o, "channel"), "ticker"))
        return alive(); // heartbeat, status, the subscription's answer
    std::vector<StreamTick> list;
    const Json *data = member(o, "data");
    for (rapidjson::SizeType i = 0; const Json *d = item(data, i); ++i) {
        StreamTick t;
        const Json *symbol = member(d, "symbol");
        if (is(symbol, "BTC/USD"))
            t.pair = StreamPair::Market;
        else if (is(symbol, "USDT/USD"))
            t.pair = StreamPair::UsdtUsd;
        else
            continue;
        t.last = figure(member(d, "last"));
        t.high = figure(member(d, "high"));
        t.low = figure(member(d, "low"));
        t.volume = figure(member(d, "volume"));
        t.exchangeTime = fromIso(member(d, "timestamp"));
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
    rapidjson::Document doc;
    if (!parse(doc, message) || !doc.IsObject())
        return std::nullopt;
    const Json *o = &doc;
    const Json *type = member(o, "type");
    if (is(type, "error"))
        return failed(text(member(o, "message")) + QStringLiteral(": ") + text(member(o, "reason")));
    if (!is(type, "ticker"))
        return alive();
    StreamTick t;
    t.last = figure(member(o, "price"));
    t.high = figure(member(o, "high_24h"));
    t.low = figure(member(o, "low_24h"));
    t.volume = figure(member(o, "volume_24h"));
    t.exchangeTime = fromIso(member(o, "time"));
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
    rapidjson::Document doc;
    if (!parse(doc, message) || !doc.IsObject())
        return std::nullopt;
    const Json *o = &doc;
    if (is(member(o, "event"), "error"))
        return failed(QStringLiteral("code %1: %2").arg(text(member(o, "code")), text(member(o, "msg"))));
    const Json *data = member(o, "data");
    if (!is(member(member(o, "arg"), "channel"), "tickers") || !data)
        return alive();
    std::vector<StreamTick> list;
    for (rapidjson::SizeType i = 0; const Json *d = item(data, i); ++i) {
        StreamTick t;
        t.last = figure(member(d, "last"));
        t.high = figure(member(d, "high24h"));
        t.low = figure(member(d, "low24h"));
        t.volume = figure(member(d, "vol24h"));
        t.exchangeTime = fromMilliseconds(member(d, "ts"));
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
    rapidjson::Document doc;
    if (!parse(doc, message) || !(doc.IsObject() || doc.IsArray()))
        return std::nullopt;
    if (doc.IsObject()) {
        const Json *o = &doc;
        const Json *event = member(o, "event");
        if (is(event, "error"))
            return failed(QStringLiteral("error %1: %2").arg(text(member(o, "code")), text(member(o, "msg"))));
        const std::optional<double> channel = figure(member(o, "chanId"));
        if (is(event, "subscribed") && is(member(o, "symbol"), "tBTCUSD") && channel)
            context.channels.insert(qint64(*channel), StreamPair::Market);
        if (is(event, "info") && figure(member(o, "code")) == 20051.0)
            return StreamMessage {StreamMessage::Kind::Reconnect, {}, QStringLiteral("the server asks to reconnect")};
        return alive();
    }
    const std::optional<double> channel = figure(item(&doc, 0));
    if (!channel || !context.channels.contains(qint64(*channel)))
        return alive();
    // [BID, BID_SIZE, ASK, ASK_SIZE, DAILY_CHANGE, DAILY_CHANGE_RELATIVE, LAST_PRICE, VOLUME, HIGH, LOW];
    // a heartbeat has "hb" in its place.
    const Json *f = item(&doc, 1);
    if (f && !f->IsArray())
        return alive();
    StreamTick t;
    t.pair = context.channels.value(qint64(*channel));
    t.last = figure(item(f, 6));
    t.volume = figure(item(f, 7));
    t.high = figure(item(f, 8));
    t.low = figure(item(f, 9));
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
    rapidjson::Document doc;
    if (!parse(doc, message) || !doc.IsObject())
        return std::nullopt;
    const Json *o = &doc;
    const Json *event = member(o, "event");
    if (is(event, "bts:error"))
        return failed(text(member(member(o, "data"), "message")));
    if (is(event, "bts:request_reconnect"))
        return StreamMessage {StreamMessage::Kind::Reconnect, {}, QStringLiteral("the server asks to reconnect")};
    if (!is(event, "trade"))
        return alive();
    const Json *channel = member(o, "channel");
    StreamTick t;
    if (is(channel, "live_trades_btcusd"))
        t.pair = StreamPair::Market;
    else if (is(channel, "live_trades_usdtusd"))
        t.pair = StreamPair::UsdtUsd;
    else
        return alive();
    const Json *d = member(o, "data");
    t.last = figure(member(d, "price"));
    if (const std::optional<double> micro = figure(member(d, "microtimestamp")))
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
