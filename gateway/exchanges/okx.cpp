// OKX: bitcoin in USDT (BTC-USDT).
//   REST:   GET /api/v5/market/ticker?instId=BTC-USDT; "code" is "0" when
//           it answers with figures.
//   Stream: API v5, the public tickers channel (a push when the ticker
//           changes); the client sends "ping" when nothing came for a while
//           (under 30 s) and the server answers "pong".
// https://www.okx.com/docs-v5/en/#public-data-rest-api-get-ticker,
// https://www.okx.com/docs-v5/en/#public-data-websocket-tickers-channel
#include "gateway/exchanges/jsonreading.h"

namespace Gateway::Exchanges {

namespace {
Reading readTicker(const QList<QByteArray> &bodies)
{
    return readAnswer(bodies.value(0), [](JsonValue o) -> Reading {
        if (!o.member("code").is("0"))
            return refused(QStringLiteral("code %1: %2").arg(o.member("code").text(), o.member("msg").text()));
        const JsonValue t = o.member("data").item(0);
        return withBook(tickerOf({"last", t.member("last")}, {"high24h", t.member("high24h")},
                                 {"low24h", t.member("low24h")}, {"vol24h", t.member("vol24h")},
                                 exchangeTime(t.member("ts"), TimeForm::Milliseconds)),
                        t.member("bidPx"), t.member("askPx"));
    });
}

QStringList subscriptions(const QList<Pair> &)
{
    return {QStringLiteral(R"({"args":[{"channel":"tickers","instId":"BTC-USDT"}],"op":"subscribe"})")};
}

std::optional<StreamMessage> readMessage(const QByteArray &message, StreamContext &)
{
    if (message == "pong")
        return StreamMessage::alive();
    const JsonMessage m(message);
    const JsonValue o = m.root();
    if (!o.isObject())
        return std::nullopt;
    if (o.member("event").is("error"))
        return StreamMessage::failed(
            QStringLiteral("code %1: %2").arg(o.member("code").text(), o.member("msg").text()));
    const JsonValue data = o.member("data");
    if (!o.member("arg").member("channel").is("tickers") || !data.exists())
        return StreamMessage::alive();
    std::vector<Reading> readings;
    for (unsigned i = 0; i < data.size(); ++i) {
        const JsonValue d = data.item(i);
        readings.push_back(withBook(tickerOf({"last", d.member("last")}, {"high24h", d.member("high24h")},
                                             {"low24h", d.member("low24h")}, {"vol24h", d.member("vol24h")},
                                             exchangeTime(d.member("ts"), TimeForm::Milliseconds)),
                                    d.member("bidPx"), d.member("askPx")));
    }
    return StreamMessage::of(readings);
}
} // namespace

Exchange okx()
{
    using namespace std::chrono_literals;
    return Exchange(QStringLiteral("OKX"))
        .quotedIn(QuoteCurrency::Usdt)
        .restAt(QStringLiteral("https://www.okx.com"), readTicker)
        .restTicker(Pair::Market, {QStringLiteral("/api/v5/market/ticker?instId=BTC-USDT")})
        .streamAt(QStringLiteral("wss://ws.okx.com:8443/ws/v5/public"), readMessage)
        .subscribeWith(subscriptions)
        .pingWhenQuiet("ping", 10s);
}

} // namespace Gateway::Exchanges
