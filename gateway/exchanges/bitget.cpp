// Bitget: bitcoin in USDT (BTCUSDT, spot).
//   REST:   GET /api/v2/spot/market/tickers?symbol=BTCUSDT; "data" is a list
//           and every figure a text, the time ("ts") too; "code" is
//           "00000" when it answers with figures.
//   Stream: API v2, the public spot ticker channel ("instType" is
//           required), "data" a list. The client sends the text "ping"
//           every 30 s and the server answers "pong"; it closes a
//           connection without a ping for 2 minutes (older pages: 30 s).
// https://www.bitget.com/api-doc/spot/market/Get-Tickers,
// https://www.bitget.com/api-doc/spot/websocket/public/Tickers-Channel,
// https://www.bitget.com/api-doc/common/websocket-intro
#include "gateway/exchanges/jsonreading.h"

namespace Gateway::Exchanges {

namespace {
Reading tickerFields(JsonValue d)
{
    return withBook(tickerOf({"lastPr", d.member("lastPr")}, {"high24h", d.member("high24h")},
                             {"low24h", d.member("low24h")}, {"baseVolume", d.member("baseVolume")},
                             exchangeTime(d.member("ts"), TimeForm::Milliseconds)),
                    d.member("bidPr"), d.member("askPr"));
}

Reading readTicker(const QList<QByteArray> &bodies)
{
    return readAnswer(bodies.value(0), [](JsonValue o) -> Reading {
        if (!o.member("code").is("00000"))
            return refused(QStringLiteral("code %1: %2").arg(o.member("code").text(), o.member("msg").text()));
        return tickerFields(o.member("data").item(0));
    });
}

QStringList subscriptions(const QList<Pair> &)
{
    return {QStringLiteral(R"({"args":[{"channel":"ticker","instId":"BTCUSDT","instType":"SPOT"}],"op":"subscribe"})")};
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
    if (!o.member("arg").member("channel").is("ticker") || !data.exists())
        return StreamMessage::alive(); // the subscription's answer
    std::vector<Reading> readings;
    for (unsigned i = 0; i < data.size(); ++i)
        readings.push_back(tickerFields(data.item(i)));
    return StreamMessage::of(readings);
}
} // namespace

Exchange bitget()
{
    using namespace std::chrono_literals;
    return Exchange(QStringLiteral("Bitget"))
        .quotedIn(QuoteCurrency::Usdt)
        .restAt(QStringLiteral("https://api.bitget.com"), readTicker)
        .restTicker(Pair::Market, {QStringLiteral("/api/v2/spot/market/tickers?symbol=BTCUSDT")})
        .streamAt(QStringLiteral("wss://ws.bitget.com/v2/ws/public"), readMessage)
        .subscribeWith(subscriptions)
        .pingEvery([](quint64) { return QByteArrayLiteral("ping"); }, 30s);
}

} // namespace Gateway::Exchanges
