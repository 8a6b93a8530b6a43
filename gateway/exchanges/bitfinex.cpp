// Bitfinex: bitcoin in dollars (tBTCUSD).
//   REST:   GET /v2/ticker/tBTCUSD, an array of ten figures; an error is
//           ["error", CODE, "message"].
//   Stream: WebSocket v2, the ticker channel, numbered when subscribed; a
//           heartbeat [CHANNEL, "hb"] every 15 s while the market is quiet;
//           info 20051 asks the client to reconnect.
// https://docs.bitfinex.com/reference/rest-public-ticker,
// https://docs.bitfinex.com/reference/ws-public-ticker, https://docs.bitfinex.com/docs/ws-general
#include "gateway/exchanges/jsonreading.h"

namespace Gateway::Exchanges {

namespace {
// [BID, BID_SIZE, ASK, ASK_SIZE, DAILY_CHANGE, DAILY_CHANGE_RELATIVE, LAST_PRICE, VOLUME, HIGH, LOW]
Reading tickerFields(JsonValue a)
{
    return withBook(tickerOf({"LAST_PRICE", a.item(6)}, {"HIGH", a.item(8)}, {"LOW", a.item(9)}, {"VOLUME", a.item(7)}),
                    a.item(0), a.item(2));
}

Reading readTicker(const QList<QByteArray> &bodies)
{
    return readAnswer(bodies.value(0), [](JsonValue a) -> Reading {
        if (a.item(0).is("error"))
            return refused(QStringLiteral("error %1: %2").arg(a.item(1).text(), a.item(2).text()));
        const unsigned fields = a.isArray() ? a.size() : 0;
        if (fields < 10)
            return unexpected(QStringLiteral("expected 10 fields, got %1").arg(fields));
        return tickerFields(a);
    });
}

QStringList subscriptions(const QList<Pair> &)
{
    return {QStringLiteral(R"({"channel":"ticker","event":"subscribe","symbol":"tBTCUSD"})")};
}

std::optional<StreamMessage> readMessage(const QByteArray &message, StreamContext &context)
{
    const JsonMessage m(message);
    const JsonValue root = m.root();
    if (root.isObject()) {
        const JsonValue event = root.member("event");
        if (event.is("error"))
            return StreamMessage::failed(
                QStringLiteral("error %1: %2").arg(root.member("code").text(), root.member("msg").text()));
        const std::optional<double> channel = root.member("chanId").figure();
        if (event.is("subscribed") && root.member("symbol").is("tBTCUSD") && channel)
            context.channels.insert(qint64(*channel), Pair::Market);
        if (event.is("info") && root.member("code").is("20051"))
            return StreamMessage::reconnect();
        return StreamMessage::alive();
    }
    if (!root.isArray())
        return std::nullopt;
    const std::optional<double> channel = root.item(0).figure();
    if (!channel || !context.channels.contains(qint64(*channel)))
        return StreamMessage::alive();
    const JsonValue fields = root.item(1);
    if (fields.exists() && !fields.isArray())
        return StreamMessage::alive(); // "hb" in the place of the figures: a heartbeat
    Reading reading = tickerFields(fields);
    if (Quote *quote = std::get_if<Quote>(&reading))
        quote->pair = context.channels.value(qint64(*channel));
    return StreamMessage::of({reading});
}
} // namespace

Exchange bitfinex()
{
    using namespace std::chrono_literals;
    return Exchange(QStringLiteral("Bitfinex"))
        .restAt(QStringLiteral("https://api-pub.bitfinex.com"), readTicker)
        .restTicker(Pair::Market, {QStringLiteral("/v2/ticker/tBTCUSD")})
        .streamAt(QStringLiteral("wss://api-pub.bitfinex.com/ws/2"), readMessage)
        .subscribeWith(subscriptions)
        .heartbeatEvery(15s);
}

} // namespace Gateway::Exchanges
