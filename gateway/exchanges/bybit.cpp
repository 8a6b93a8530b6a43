// Bybit: bitcoin in USDT (BTCUSDT, spot).
//   REST:   GET /v5/market/tickers?category=spot&symbol=BTCUSDT, the figures
//           as texts in result.list[0], the time only at the top ("time");
//           a refusal is status 200 with "retCode" other than 0.
//   Stream: v5 public spot. Its ticker (tickers.BTCUSDT) carries no bid or
//           ask: the book comes on orderbook.1.BTCUSDT, a snapshot of the
//           best bid and ask, re-sent every 3 s when unchanged. The client
//           sends {"op": "ping"} every 20 s, as recommended (protocol pings
//           are reported not to keep the connection); the answer has
//           "op": "ping" and "ret_msg": "pong".
// https://bybit-exchange.github.io/docs/v5/market/tickers,
// https://bybit-exchange.github.io/docs/v5/websocket/public/ticker,
// https://bybit-exchange.github.io/docs/v5/websocket/public/orderbook,
// https://bybit-exchange.github.io/docs/v5/ws/connect
#include "gateway/exchanges/jsonreading.h"

namespace Gateway::Exchanges {

namespace {
Reading tickerFields(JsonValue d, std::optional<QDateTime> time)
{
    return tickerOf({"lastPrice", d.member("lastPrice")}, {"highPrice24h", d.member("highPrice24h")},
                    {"lowPrice24h", d.member("lowPrice24h")}, {"volume24h", d.member("volume24h")}, time);
}

Reading readTicker(const QList<QByteArray> &bodies)
{
    return readAnswer(bodies.value(0), [](JsonValue o) -> Reading {
        if (!o.member("retCode").is("0"))
            return refused(QStringLiteral("retCode %1: %2").arg(o.member("retCode").text(), o.member("retMsg").text()));
        const JsonValue t = o.member("result").member("list").item(0);
        return withBook(tickerFields(t, exchangeTime(o.member("time"), TimeForm::Milliseconds)), t.member("bid1Price"),
                        t.member("ask1Price"));
    });
}

QStringList subscriptions(const QList<Pair> &)
{
    return {QStringLiteral(R"({"args":["tickers.BTCUSDT","orderbook.1.BTCUSDT"],"op":"subscribe"})")};
}

std::optional<StreamMessage> readMessage(const QByteArray &message, StreamContext &context)
{
    const JsonMessage m(message);
    const JsonValue o = m.root();
    if (!o.isObject())
        return std::nullopt;
    if (o.member("op").exists()) { // the answer to a subscription or a ping
        const JsonValue success = o.member("success");
        if (success.exists() && !success.isTrue())
            return StreamMessage::failed(o.member("ret_msg").text());
        return StreamMessage::alive();
    }
    const JsonValue topic = o.member("topic");
    const std::optional<QDateTime> time = exchangeTime(o.member("ts"), TimeForm::Milliseconds);
    if (topic.is("tickers.BTCUSDT"))
        return StreamMessage::of({withKeptBook(tickerFields(o.member("data"), time), context)});
    if (topic.is("orderbook.1.BTCUSDT")) {
        const JsonValue d = o.member("data");
        return bookBesideTicker(context, d.member("b").item(0).item(0), d.member("a").item(0).item(0), time);
    }
    return StreamMessage::alive();
}
} // namespace

Exchange bybit()
{
    using namespace std::chrono_literals;
    return Exchange(QStringLiteral("Bybit"))
        .quotedIn(QuoteCurrency::Usdt)
        .restAt(QStringLiteral("https://api.bybit.com"), readTicker)
        .restTicker(Pair::Market, {QStringLiteral("/v5/market/tickers?category=spot&symbol=BTCUSDT")})
        .streamAt(QStringLiteral("wss://stream.bybit.com/v5/public/spot"), readMessage)
        .subscribeWith(subscriptions)
        .pingEvery([](quint64) { return QByteArrayLiteral(R"({"op":"ping"})"); }, 20s);
}

} // namespace Gateway::Exchanges
