// Binance: bitcoin in USDT (BTCUSDT).
//   REST:   GET /api/v3/ticker/24hr?symbol=BTCUSDT, the rolling 24-hour ticker.
//   Stream: the raw stream btcusdt@ticker, named in the URL (no subscription),
//           a 24-hour ticker every second whatever the market does; the
//           server's pings are answered by the socket itself.
// https://developers.binance.com/docs/binance-spot-api-docs/rest-api,
// https://developers.binance.com/docs/binance-spot-api-docs/web-socket-streams
#include "gateway/exchanges/jsonreading.h"

namespace Gateway::Exchanges {

namespace {
Reading readTicker(const QList<QByteArray> &bodies)
{
    return readAnswer(bodies.value(0), [](JsonValue o) -> Reading {
        if (o.member("code").exists() && o.member("msg").exists())
            return refused(QStringLiteral("error %1: %2").arg(o.member("code").text(), o.member("msg").text()));
        return withBook(tickerOf({"lastPrice", o.member("lastPrice")}, {"highPrice", o.member("highPrice")},
                                 {"lowPrice", o.member("lowPrice")}, {"volume", o.member("volume")},
                                 exchangeTime(o.member("closeTime"), TimeForm::Milliseconds)),
                        o.member("bidPrice"), o.member("askPrice"));
    });
}

std::optional<StreamMessage> readMessage(const QByteArray &message, StreamContext &)
{
    const JsonMessage m(message);
    const JsonValue o = m.root();
    if (!o.isObject())
        return std::nullopt;
    if (o.member("code").exists() && o.member("msg").exists())
        return StreamMessage::failed(
            QStringLiteral("error %1: %2").arg(o.member("code").text(), o.member("msg").text()));
    if (!o.member("e").is("24hrTicker"))
        return StreamMessage::alive();
    return StreamMessage::of({withBook(tickerOf({"c", o.member("c")}, {"h", o.member("h")}, {"l", o.member("l")},
                                                {"v", o.member("v")}, exchangeTime(o.member("E"), TimeForm::Milliseconds)),
                                       o.member("b"), o.member("a"))});
}
} // namespace

Exchange binance()
{
    using namespace std::chrono_literals;
    return Exchange(QStringLiteral("Binance"))
        .quotedIn(QuoteCurrency::Usdt)
        .restAt(QStringLiteral("https://api.binance.com"), readTicker)
        .restTicker(Pair::Market, {QStringLiteral("/api/v3/ticker/24hr?symbol=BTCUSDT")})
        .streamAt(QStringLiteral("wss://stream.binance.com:9443"), readMessage)
        .streamPath(QStringLiteral("/ws/btcusdt@ticker"))
        .heartbeatEvery(1s); // the ticker itself, every 1000 ms
}

} // namespace Gateway::Exchanges
