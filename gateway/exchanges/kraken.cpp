// Kraken: bitcoin in dollars (XBTUSD), and USDT in dollars (USDTUSD), with
// which the USDT markets are converted.
//   REST:   GET /0/public/Ticker?pair=XBTUSD (and pair=USDTUSD); errors come
//           as a list in "error", with status 200.
//   Stream: WebSocket v2, the ticker channel (an update on every trade) for
//           BTC/USD and, on the same connection, USDT/USD; a heartbeat
//           message once a second while nothing else is sent.
// https://docs.kraken.com/api/docs/rest-api/get-ticker-information,
// https://docs.kraken.com/api/docs/websocket-v2/ticker, .../websocket-v2/heartbeat
#include "gateway/exchanges/jsonreading.h"

namespace Gateway::Exchanges {

namespace {
Reading readTicker(const QList<QByteArray> &bodies)
{
    return readAnswer(bodies.value(0), [](JsonValue o) -> Reading {
        const JsonValue errors = o.member("error");
        if (errors.size() > 0) {
            QStringList texts;
            for (unsigned i = 0; i < errors.size(); ++i)
                texts << errors.item(i).text();
            return refused(texts.join(QStringLiteral("; ")));
        }
        // The result is keyed by Kraken's own pair name, not the one asked for.
        const JsonValue result = o.member("result");
        if (result.size() != 1)
            return unexpected(QStringLiteral("expected one pair in \"result\", got %1").arg(result.size()));
        const JsonValue t = result.firstMember();
        return withBook(tickerOf({"c", t.member("c").item(0)}, {"h", t.member("h").item(1)},
                                 {"l", t.member("l").item(1)}, {"v", t.member("v").item(1)}),
                        t.member("b").item(0), t.member("a").item(0));
    });
}

QStringList subscriptions(const QList<Pair> &pairs)
{
    return {
        pairs.contains(Pair::UsdtUsd)
            ? QStringLiteral(R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USD","USDT/USD"]}})")
            : QStringLiteral(R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USD"]}})")};
}

std::optional<StreamMessage> readMessage(const QByteArray &message, StreamContext &)
{
    const JsonMessage m(message);
    const JsonValue o = m.root();
    if (!o.isObject())
        return std::nullopt;
    const JsonValue success = o.member("success");
    if (o.member("method").is("subscribe") && success.exists() && !success.isTrue())
        return StreamMessage::failed(o.member("error").text());
    if (!o.member("channel").is("ticker"))
        return StreamMessage::alive(); // heartbeat, status, the subscription's answer
    std::vector<Reading> readings;
    const JsonValue data = o.member("data");
    for (unsigned i = 0; i < data.size(); ++i) {
        const JsonValue d = data.item(i);
        Pair pair;
        if (d.member("symbol").is("BTC/USD"))
            pair = Pair::Market;
        else if (d.member("symbol").is("USDT/USD"))
            pair = Pair::UsdtUsd;
        else
            continue;
        Reading reading = withBook(tickerOf({"last", d.member("last")}, {"high", d.member("high")},
                                            {"low", d.member("low")}, {"volume", d.member("volume")},
                                            exchangeTime(d.member("timestamp"), TimeForm::Iso)),
                                   d.member("bid"), d.member("ask"));
        if (Quote *quote = std::get_if<Quote>(&reading))
            quote->pair = pair;
        readings.push_back(reading);
    }
    return StreamMessage::of(readings);
}
} // namespace

Exchange kraken()
{
    using namespace std::chrono_literals;
    return Exchange(QStringLiteral("Kraken"))
        .restAt(QStringLiteral("https://api.kraken.com"), readTicker)
        .restTicker(Pair::Market, {QStringLiteral("/0/public/Ticker?pair=XBTUSD")})
        .restTicker(Pair::UsdtUsd, {QStringLiteral("/0/public/Ticker?pair=USDTUSD")})
        .streamAt(QStringLiteral("wss://ws.kraken.com/v2"), readMessage)
        .subscribeWith(subscriptions)
        .streamAlsoCarries(Pair::UsdtUsd)
        .heartbeatEvery(1s);
}

} // namespace Gateway::Exchanges
