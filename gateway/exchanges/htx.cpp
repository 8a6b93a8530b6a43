// HTX (formerly Huobi): bitcoin in USDT (btcusdt).
//   REST:   GET /market/detail/merged?symbol=btcusdt, the 24-hour figures
//           in "tick" as numbers (bid and ask as [price, size]), the time
//           at the top ("ts"); a refusal has "status": "error".
//   Stream: market.btcusdt.ticker. Every message the server sends is gzip
//           in a binary frame. It pings with {"ping": n} every 5 s and
//           closes a connection that leaves two unanswered: the answer is
//           {"pong": n}, the same integer. The ticker has no time of its
//           own: the message's "ts" is it.
// https://www.htx.com/en-us/opend/newApiPages/ (Spot: Market Data, Websocket Market Data)
#include "gateway/exchanges/jsonreading.h"

namespace Gateway::Exchanges {

namespace {
QString refusal(JsonValue o)
{
    return QStringLiteral("%1: %2").arg(o.member("err-code").text(), o.member("err-msg").text());
}

Reading readTicker(const QList<QByteArray> &bodies)
{
    return readAnswer(bodies.value(0), [](JsonValue o) -> Reading {
        if (!o.member("status").is("ok"))
            return refused(refusal(o));
        const JsonValue t = o.member("tick");
        return withBook(tickerOf({"close", t.member("close")}, {"high", t.member("high")}, {"low", t.member("low")},
                                 {"amount", t.member("amount")}, exchangeTime(o.member("ts"), TimeForm::Milliseconds)),
                        t.member("bid").item(0), t.member("ask").item(0));
    });
}

QStringList subscriptions(const QList<Pair> &)
{
    return {QStringLiteral(R"({"id":"tikvora","sub":"market.btcusdt.ticker"})")};
}

std::optional<StreamMessage> readMessage(const QByteArray &message, StreamContext &)
{
    const JsonMessage m(message);
    const JsonValue o = m.root();
    if (!o.isObject())
        return std::nullopt;
    // The integer as sent, digit for digit: numbers are read as their text.
    if (const JsonValue ping = o.member("ping"); ping.exists())
        return StreamMessage::answer("{\"pong\":" + ping.text().toUtf8() + "}");
    if (o.member("status").is("error"))
        return StreamMessage::failed(refusal(o));
    if (!o.member("ch").is("market.btcusdt.ticker"))
        return StreamMessage::alive(); // the subscription's answer
    const JsonValue t = o.member("tick");
    return StreamMessage::of(
        {withBook(tickerOf({"lastPrice", t.member("lastPrice")}, {"high", t.member("high")}, {"low", t.member("low")},
                           {"amount", t.member("amount")}, exchangeTime(o.member("ts"), TimeForm::Milliseconds)),
                  t.member("bid"), t.member("ask"))});
}
} // namespace

Exchange htx()
{
    using namespace std::chrono_literals;
    return Exchange(QStringLiteral("HTX"))
        .quotedIn(QuoteCurrency::Usdt)
        .restAt(QStringLiteral("https://api.huobi.pro"), readTicker)
        .restTicker(Pair::Market, {QStringLiteral("/market/detail/merged?symbol=btcusdt")})
        .streamAt(QStringLiteral("wss://api.huobi.pro/ws"), readMessage)
        .subscribeWith(subscriptions)
        .sendsGzip()
        .heartbeatEvery(5s); // its ping
}

} // namespace Gateway::Exchanges
