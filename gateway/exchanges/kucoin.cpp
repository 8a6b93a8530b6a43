// KuCoin: bitcoin in USDT (BTC-USDT, spot).
//   REST:   GET /api/v1/market/stats?symbol=BTC-USDT, the 24-hour figures
//           with the best bid ("buy") and ask ("sell"); "code" is "200000"
//           when it answers with figures.
//   Stream: a token first: POST /api/v1/bullet-public on the REST base
//           answers one and the servers to connect to, with the ping
//           interval and timeout they want. Each connection asks anew (the
//           endpoint may change; a token lasts at most 24 hours), connects
//           to endpoint?token=…&connectId=…, waits for "welcome" and
//           subscribes to /market/snapshot:BTC-USDT (the 24-hour figures
//           and the book, every 2 s; acknowledged with "response": true).
//           The client sends {"id": …, "type": "ping"} every pingInterval;
//           no answer within pingTimeout: the connection is dead.
//   Its --stream-url is therefore that REST base, not a WebSocket address.
// https://www.kucoin.com/docs/rest/spot-trading/market-data/get-24hr-stats,
// https://www.kucoin.com/docs/websocket/basic-info/apply-connect-token/public-token-no-authentication-required-,
// https://www.kucoin.com/docs/websocket/basic-info/ping,
// https://www.kucoin.com/docs/websocket/spot-trading/public-channels/symbol-snapshot
#include "gateway/exchanges/jsonreading.h"

#include <QUrl>

namespace Gateway::Exchanges {

namespace {
QString refusal(JsonValue o)
{
    return QStringLiteral("code %1: %2").arg(o.member("code").text(), o.member("msg").text());
}

Reading readTicker(const QList<QByteArray> &bodies)
{
    return readAnswer(bodies.value(0), [](JsonValue o) -> Reading {
        if (!o.member("code").is("200000"))
            return refused(refusal(o));
        const JsonValue d = o.member("data");
        return withBook(tickerOf({"last", d.member("last")}, {"high", d.member("high")}, {"low", d.member("low")},
                                 {"vol", d.member("vol")}, exchangeTime(d.member("time"), TimeForm::Milliseconds)),
                        d.member("buy"), d.member("sell"));
    });
}

EndpointReading readEndpoint(const QByteArray &answer, quint64 connection)
{
    const JsonMessage m(answer);
    const JsonValue o = m.root();
    if (!m.isJson())
        return m.notJson();
    if (!o.member("code").is("200000"))
        return refused(refusal(o));
    const JsonValue token = o.member("data").member("token");
    const JsonValue server = o.member("data").member("instanceServers").item(0);
    const QString endpoint = server.member("endpoint").text();
    if (token.text().isEmpty() || endpoint.isEmpty())
        return unexpected(QStringLiteral("no token or no endpoint in the answer"));
    StreamEndpoint e;
    e.url = endpoint + QStringLiteral("?token=") + QString::fromLatin1(QUrl::toPercentEncoding(token.text()))
        + QStringLiteral("&connectId=tikvora-%1").arg(connection);
    e.pingInterval = std::chrono::milliseconds(qint64(server.member("pingInterval").figure().value_or(0)));
    e.pingTimeout = std::chrono::milliseconds(qint64(server.member("pingTimeout").figure().value_or(0)));
    return e;
}

QStringList subscriptions(const QList<Pair> &)
{
    return {QStringLiteral(
        R"({"id":"1","privateChannel":false,"response":true,"topic":"/market/snapshot:BTC-USDT","type":"subscribe"})")};
}

std::optional<StreamMessage> readMessage(const QByteArray &message, StreamContext &)
{
    const JsonMessage m(message);
    const JsonValue o = m.root();
    if (!o.isObject())
        return std::nullopt;
    const JsonValue type = o.member("type");
    if (type.is("welcome"))
        return StreamMessage::welcome();
    if (type.is("error"))
        return StreamMessage::failed(QStringLiteral("%1: %2").arg(o.member("code").text(), o.member("data").text()));
    if (!type.is("message") || !o.member("topic").is("/market/snapshot:BTC-USDT"))
        return StreamMessage::alive(); // ack, pong
    const JsonValue d = o.member("data").member("data");
    return StreamMessage::of({withBook(
        tickerOf({"lastTradedPrice", d.member("lastTradedPrice")}, {"high", d.member("high")}, {"low", d.member("low")},
                 {"vol", d.member("vol")}, exchangeTime(d.member("datetime"), TimeForm::Milliseconds)),
        d.member("buy"), d.member("sell"))});
}
} // namespace

Exchange kucoin()
{
    using namespace std::chrono_literals;
    return Exchange(QStringLiteral("KuCoin"))
        .quotedIn(QuoteCurrency::Usdt)
        .restAt(QStringLiteral("https://api.kucoin.com"), readTicker)
        .restTicker(Pair::Market, {QStringLiteral("/api/v1/market/stats?symbol=BTC-USDT")})
        .streamAt(QStringLiteral("https://api.kucoin.com"), readMessage)
        .streamEndpointFrom(QStringLiteral("/api/v1/bullet-public"), readEndpoint)
        .subscribeWith(subscriptions)
        .subscribeWhenWelcomed()
        // The interval its answer gives overrides this one, its documented value.
        .pingEvery([](quint64 n) { return R"({"id":")" + QByteArray::number(n) + R"(","type":"ping"})"; }, 18s);
}

} // namespace Gateway::Exchanges
