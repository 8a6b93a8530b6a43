#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace Gateway {

// The pairs a stream carries: the market's bitcoin pair, and on Kraken and
// Bitstamp also USDT/USD where a USDT market needs its price.
enum class StreamPair {
    Market,
    UsdtUsd,
};

// Figures of one pair, as one message of a stream gives them. A ticker
// channel gives all four; a trades channel the last price alone.
struct StreamTick {
    StreamPair pair = StreamPair::Market;
    std::optional<double> last, high, low, volume;
    std::optional<QDateTime> exchangeTime;
    bool complete() const { return last && high && low && volume; }
};

// What one message of a stream says.
struct StreamMessage {
    enum class Kind {
        Ticks, // figures (ticks)
        Alive, // a heartbeat, a pong, a subscription's answer, news of the service: the stream lives
        Failed, // the exchange refused or ended the subscription (error)
        Reconnect, // the exchange asks the client to connect again
    };
    Kind kind = Kind::Alive;
    std::vector<StreamTick> ticks;
    QString error;
};

// What a stream remembers between messages (Bitfinex numbers its channels).
struct StreamContext {
    QHash<qint64, StreamPair> channels;
};

// An exchange's public stream, as its documentation describes it: where to
// connect, what to subscribe to, how to read its messages and how to keep it
// alive.
struct StreamAdapter {
    QString exchange; // the name of its market ("Kraken")
    QString defaultUrl; // with the path, for the market pair alone
    // The URL to connect to, from the base (default or given) and the pairs.
    QString (*url)(const QString &base, bool withUsdt);
    // The messages to send once connected.
    QStringList (*subscriptions)(bool withUsdt);
    // Reads one message; nothing for one that cannot be read.
    std::optional<StreamMessage> (*read)(const QByteArray &message, StreamContext &context);
    // Sent when nothing has come for keepAliveSeconds, where the exchange
    // wants the client to show it lives (0: the exchange pings itself).
    QByteArray keepAlive;
    int keepAliveSeconds = 0;
    // The longest silence that is not a dead stream: its heartbeat interval
    // and a margin, 15 s where it sends ticks every second.
    int silenceSeconds = 15;
    bool carriesUsdtUsd = false;
    // Whether its ticks carry all four figures; otherwise (trades) the last
    // price alone, and the REST ticker goes on for the rest.
    bool fullTicker = true;
};

const QList<StreamAdapter> &streamAdapters();
const StreamAdapter *findStreamAdapter(const QString &exchange);

} // namespace Gateway
