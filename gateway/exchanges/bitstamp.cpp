// Bitstamp: bitcoin in dollars (btcusd), and USDT in dollars (usdtusd).
//   REST:   GET /api/v2/ticker/btcusd/ (and usdtusd/); an error is
//           {"status": "error", "reason": a text or an object of messages}.
//   Stream: WebSocket v2, live trades (live_trades_btcusd, and
//           live_trades_usdtusd on the same connection): the last price
//           alone, so that REST goes on for the 24-hour high, low and
//           volume. The client sends bts:heartbeat and the server answers;
//           it may ask the client to reconnect (bts:request_reconnect).
// https://www.bitstamp.net/api/, https://www.bitstamp.net/websocket/v2/
#include "gateway/exchanges/jsonreading.h"

namespace Gateway::Exchanges {

namespace {
Reading readTicker(const QList<QByteArray> &bodies)
{
    return readAnswer(bodies.value(0), [](JsonValue o) -> Reading {
        if (o.member("status").is("error")) {
            const JsonValue reason = o.member("reason");
            return refused(reason.isObject() ? QString::fromUtf8(reason.json()) : reason.text());
        }
        return withBook(tickerOf({"last", o.member("last")}, {"high", o.member("high")}, {"low", o.member("low")},
                                 {"volume", o.member("volume")}, exchangeTime(o.member("timestamp"), TimeForm::Seconds)),
                        o.member("bid"), o.member("ask"));
    });
}

QStringList subscriptions(const QList<Pair> &pairs)
{
    QStringList list {QStringLiteral(R"({"data":{"channel":"live_trades_btcusd"},"event":"bts:subscribe"})")};
    if (pairs.contains(Pair::UsdtUsd))
        list << QStringLiteral(R"({"data":{"channel":"live_trades_usdtusd"},"event":"bts:subscribe"})");
    return list;
}

std::optional<StreamMessage> readMessage(const QByteArray &message, StreamContext &)
{
    const JsonMessage m(message);
    const JsonValue o = m.root();
    if (!o.isObject())
        return std::nullopt;
    const JsonValue event = o.member("event");
    if (event.is("bts:error"))
        return StreamMessage::failed(o.member("data").member("message").text());
    if (event.is("bts:request_reconnect"))
        return StreamMessage::reconnect();
    if (!event.is("trade"))
        return StreamMessage::alive();
    Quote trade;
    const JsonValue channel = o.member("channel");
    if (channel.is("live_trades_btcusd"))
        trade.pair = Pair::Market;
    else if (channel.is("live_trades_usdtusd"))
        trade.pair = Pair::UsdtUsd;
    else
        return StreamMessage::alive();
    const JsonValue d = o.member("data");
    trade.last = d.member("price").figure();
    trade.exchangeTime = exchangeTime(d.member("microtimestamp"), TimeForm::Microseconds);
    if (!trade.last)
        return std::nullopt;
    return StreamMessage::of({trade});
}
} // namespace

Exchange bitstamp()
{
    using namespace std::chrono_literals;
    return Exchange(QStringLiteral("Bitstamp"))
        .restAt(QStringLiteral("https://www.bitstamp.net"), readTicker)
        .restTicker(Pair::Market, {QStringLiteral("/api/v2/ticker/btcusd/")})
        .restTicker(Pair::UsdtUsd, {QStringLiteral("/api/v2/ticker/usdtusd/")})
        .streamAt(QStringLiteral("wss://ws.bitstamp.net"), readMessage)
        .subscribeWith(subscriptions)
        .streamAlsoCarries(Pair::UsdtUsd)
        .streamGivesTradesOnly()
        .pingWhenQuiet(R"({"event":"bts:heartbeat"})", 10s);
}

} // namespace Gateway::Exchanges
