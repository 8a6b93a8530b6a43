// Coinbase Exchange: bitcoin in dollars (BTC-USD).
//   REST:   GET /products/BTC-USD/ticker (last price, volume, time) and
//           /products/BTC-USD/stats (the 24-hour high and low).
//   Stream: the ticker channel (a message on every match) and the heartbeat
//           channel (one a second).
// https://docs.cdp.coinbase.com/exchange/reference/exchangerestapi_getproductticker,
// https://docs.cdp.coinbase.com/exchange/websocket-feed/channels
#include "gateway/exchanges/jsonreading.h"

namespace Gateway::Exchanges {

namespace {
Reading readTicker(const QList<QByteArray> &bodies)
{
    const JsonMessage ticker(bodies.value(0));
    const JsonMessage stats(bodies.value(1));
    for (const JsonMessage *answer : {&ticker, &stats}) {
        if (!answer->isJson())
            return answer->notJson();
        if (const JsonValue message = answer->root().member("message"); message.exists())
            return refused(message.text());
    }
    const JsonValue t = ticker.root();
    const JsonValue s = stats.root();
    return withBook(tickerOf({"price", t.member("price")}, {"high", s.member("high")}, {"low", s.member("low")},
                             {"volume", t.member("volume")}, exchangeTime(t.member("time"), TimeForm::Iso)),
                    t.member("bid"), t.member("ask"));
}

QStringList subscriptions(const QList<Pair> &)
{
    return {QStringLiteral(R"({"channels":["ticker","heartbeat"],"product_ids":["BTC-USD"],"type":"subscribe"})")};
}

std::optional<StreamMessage> readMessage(const QByteArray &message, StreamContext &)
{
    const JsonMessage m(message);
    const JsonValue o = m.root();
    if (!o.isObject())
        return std::nullopt;
    const JsonValue type = o.member("type");
    if (type.is("error"))
        return StreamMessage::failed(o.member("message").text() + QStringLiteral(": ") + o.member("reason").text());
    if (!type.is("ticker"))
        return StreamMessage::alive();
    return StreamMessage::of(
        {withBook(tickerOf({"price", o.member("price")}, {"high_24h", o.member("high_24h")},
                           {"low_24h", o.member("low_24h")}, {"volume_24h", o.member("volume_24h")},
                           exchangeTime(o.member("time"), TimeForm::Iso)),
                  o.member("best_bid"), o.member("best_ask"))});
}
} // namespace

Exchange coinbase()
{
    using namespace std::chrono_literals;
    return Exchange(QStringLiteral("Coinbase"))
        .restAt(QStringLiteral("https://api.exchange.coinbase.com"), readTicker)
        .restTicker(Pair::Market,
                    {QStringLiteral("/products/BTC-USD/ticker"), QStringLiteral("/products/BTC-USD/stats")})
        .streamAt(QStringLiteral("wss://ws-feed.exchange.coinbase.com"), readMessage)
        .subscribeWith(subscriptions)
        .heartbeatEvery(1s);
}

} // namespace Gateway::Exchanges
