#pragma once
#include "gateway/exchanges/quote.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <variant>
#include <vector>

namespace Gateway {

// Why a reader made no quote of an answer.
struct ReadError {
    enum class Kind {
        NotJson, // not JSON at all: an error page, a cut answer
        Refused, // the exchange said why it gives no figures
        Unexpected, // JSON, but not in the shape the exchange documents
    };
    Kind kind = Kind::Unexpected;
    QString text;
};
// What a reader makes of a REST answer: a quote, or why not.
using Reading = std::variant<Quote, ReadError>;

// What one message of a stream says.
struct StreamMessage {
    enum class Kind {
        Quotes, // figures of one pair or more
        Alive, // a heartbeat, a pong, a subscription's answer, news of the service: the stream lives
        Failed, // the exchange refused or ended the subscription
        Reconnect, // the exchange asks the client to connect anew
        Welcome, // the exchange greets a new connection: it takes subscriptions now
    };
    Kind kind = Kind::Alive;
    std::vector<Quote> quotes;
    QString error;
    // What the client must send back at once (the answer to the exchange's own ping), if anything.
    QByteArray reply;

    static StreamMessage alive() { return {}; }
    static StreamMessage failed(const QString &why) { return {Kind::Failed, {}, why, {}}; }
    static StreamMessage reconnect()
    {
        return {Kind::Reconnect, {}, QStringLiteral("the exchange asks to reconnect"), {}};
    }
    static StreamMessage welcome() { return {Kind::Welcome, {}, {}, {}}; }
    static StreamMessage answer(const QByteArray &reply) { return {Kind::Alive, {}, {}, reply}; }
    // Figures read with tickerOf() and the like; nothing (unreadable) if one of them could not be read.
    static std::optional<StreamMessage> of(const std::vector<Reading> &readings);
};

// What a stream remembers between messages: Bitfinex numbers its channels;
// Bybit's ticker and book come on channels of their own, each joined with
// the other's last message.
struct StreamContext {
    QHash<qint64, Pair> channels;
    std::optional<Quote> ticker;
    bool hasBook = false;
    double bid = 0, ask = 0;
};

// Where a stream that wants a token first connects, as the exchange's answer
// to that request says, and how often it wants the client's ping.
struct StreamEndpoint {
    QString url; // with the token
    std::chrono::milliseconds pingInterval {0}; // 0: as the exchange's description says
    std::chrono::milliseconds pingTimeout {0}; // no answer to a ping this long after it: dead
};
using EndpointReading = std::variant<StreamEndpoint, ReadError>;
// Reads the answer to the token request; `connection` numbers the client's connections.
using EndpointReader = EndpointReading (*)(const QByteArray &answer, quint64 connection);
// The client's ping, numbered from 1 on each connection.
using PingMessage = QByteArray (*)(quint64 sequence);

// Reads the answers to one REST ticker's paths, in their order.
using RestReader = Reading (*)(const QList<QByteArray> &bodies);
// Reads one message of a stream; nothing for one that cannot be read.
using StreamReader = std::optional<StreamMessage> (*)(const QByteArray &message, StreamContext &context);
// The messages that subscribe a new connection to the pairs it serves.
using Subscriptions = QStringList (*)(const QList<Pair> &pairs);

// Everything the service knows of one exchange, as its public documentation
// describes it: where its REST tickers are and how to read them, where its
// stream is, what to subscribe to, how to read its messages and how it shows
// that a quiet stream still lives. Each exchange is described in a file of
// its own under exchanges/, part by part and by name.
class Exchange {
public:
    explicit Exchange(const QString &name) : m_name(name) { }

    // The currency its bitcoin market is quoted in (dollars unless said).
    Exchange &quotedIn(QuoteCurrency currency);
    // Its REST base URL, and the reader of its tickers' answers.
    Exchange &restAt(const QString &baseUrl, RestReader reader);
    // The paths asked for one pair's ticker, all answered before it is read.
    Exchange &restTicker(Pair pair, const QStringList &paths);
    // Its public stream: the URL (without streamPath) and the reader of its messages.
    Exchange &streamAt(const QString &url, StreamReader reader);
    // A path the stream's URL always ends in, given URL or not (Binance names the stream there).
    Exchange &streamPath(const QString &path);
    Exchange &subscribeWith(Subscriptions subscriptions);
    // Its stream also carries this pair, on the connection of its market.
    Exchange &streamAlsoCarries(Pair pair);
    // Its stream gives trades (the last price) alone: REST goes on for the rest.
    Exchange &streamGivesTradesOnly();
    // The longest a quiet stream stays silent, as documented: the interval
    // of its heartbeat (or of its tickers, where they come whatever happens).
    Exchange &heartbeatEvery(std::chrono::seconds interval);
    // Where the exchange wants the client to show it lives: the message sent
    // after this long without one. The exchange's answer is then the
    // heartbeat.
    Exchange &pingWhenQuiet(const QByteArray &message, std::chrono::seconds after);
    // Where the exchange wants the client's ping on a clock, whatever else
    // is sent: every `interval` from the connection on. The answers are the
    // heartbeat.
    Exchange &pingEvery(PingMessage message, std::chrono::seconds interval);
    // Every message it sends is gzip, in a binary frame.
    Exchange &sendsGzip();
    // Its stream's URL is not known in advance: before each connection a
    // token is asked for with a POST of the stream URL (given or its own)
    // and `path`, whose answer names the address to connect to.
    Exchange &streamEndpointFrom(const QString &path, EndpointReader reader);
    // It takes the subscriptions only once it greeted the connection.
    Exchange &subscribeWhenWelcomed();

    const QString &name() const { return m_name; }
    QuoteCurrency currency() const { return m_currency; }
    const QString &restBaseUrl() const { return m_restBaseUrl; }
    // Empty for a pair it is not asked for.
    QStringList restPaths(Pair pair) const;
    bool hasRestTicker(Pair pair) const { return !restPaths(pair).isEmpty(); }
    Reading readRest(const QList<QByteArray> &bodies) const { return m_restReader(bodies); }

    bool hasStream() const { return m_streamReader != nullptr; }
    const QString &defaultStreamUrl() const { return m_streamUrl; }
    QString streamUrl(const QString &base) const { return base + m_streamPath; }
    QStringList subscriptions(const QList<Pair> &pairs) const;
    std::optional<StreamMessage> readStream(const QByteArray &message, StreamContext &context) const;
    bool streamCarries(Pair pair) const;
    bool streamGivesAllFigures() const { return m_allFigures; }
    const QByteArray &keepAliveMessage() const { return m_keepAlive; }
    std::chrono::seconds keepAliveAfter() const { return m_keepAliveAfter; }
    std::chrono::seconds heartbeat() const { return m_heartbeat; }
    PingMessage ping() const { return m_ping; }
    std::chrono::seconds pingInterval() const { return m_pingInterval; }
    bool gzipped() const { return m_gzip; }
    bool needsEndpoint() const { return m_endpointReader != nullptr; }
    const QString &endpointPath() const { return m_endpointPath; }
    EndpointReading readEndpoint(const QByteArray &answer, quint64 connection) const
    {
        return m_endpointReader(answer, connection);
    }
    bool waitsForWelcome() const { return m_waitForWelcome; }
    // The longest silence that is not a dead stream: the heartbeat and a
    // margin for a heartbeat that comes late.
    std::chrono::milliseconds silenceLimit() const;
    // The least any setting may lower that limit to: a limit at the
    // heartbeat itself would race it.
    std::chrono::milliseconds silenceFloor() const;

private:
    QString m_name;
    QuoteCurrency m_currency = QuoteCurrency::Usd;
    QString m_restBaseUrl;
    RestReader m_restReader = nullptr;
    QMap<Pair, QStringList> m_restPaths;
    QString m_streamUrl;
    QString m_streamPath;
    StreamReader m_streamReader = nullptr;
    Subscriptions m_subscriptions = nullptr;
    QList<Pair> m_streamPairs {Pair::Market};
    bool m_allFigures = true;
    std::chrono::seconds m_heartbeat {1};
    QByteArray m_keepAlive;
    std::chrono::seconds m_keepAliveAfter {0};
    PingMessage m_ping = nullptr;
    std::chrono::seconds m_pingInterval {0};
    bool m_gzip = false;
    QString m_endpointPath;
    EndpointReader m_endpointReader = nullptr;
    bool m_waitForWelcome = false;
};

// The exchanges the service knows, in the order the document lists them.
const std::vector<Exchange> &knownExchanges();
// One of them by name, in any case; nullptr when there is none.
const Exchange *findExchange(const QString &name);

} // namespace Gateway
