#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace Gateway {

// The currency an exchange quotes bitcoin in. The document serves dollars:
// other currencies are converted at a fresh price of their own.
enum class QuoteCurrency {
    Usd,
    Usdt,
};
QString currencyCode(QuoteCurrency currency);

// What an exchange is asked for: its bitcoin market, or the dollar price of
// one USDT, with which the USDT markets are converted.
enum class Pair {
    Market,
    UsdtUsd,
};
// How the service names one pair of an exchange ("Kraken", "Kraken USDT/USD").
QString pairName(const QString &exchange, Pair pair);

// The way a quote came: asked of the REST ticker, or pushed on the stream.
enum class QuotePath {
    Rest,
    Stream,
};

// A market's complete figures, in the exchange's quote currency.
struct MarketQuote {
    double last = 0;
    double high = 0;
    double low = 0;
    double volume = 0;
    std::optional<QDateTime> exchangeTime; // when the exchange says the figures are from
};

// One quote as an exchange gave it, by either path: what its reader found,
// and when and how it arrived. A ticker gives all four figures; a trade the
// last price alone.
struct Quote {
    Pair pair = Pair::Market;
    std::optional<double> last, high, low, volume;
    // The best bid and ask where the message carries them (both or neither):
    // what selling and buying at once would take.
    std::optional<double> bid, ask;
    std::optional<QDateTime> exchangeTime;

    QuotePath path = QuotePath::Rest;
    qint64 receivedMs = 0; // Common::Clock::sinceBootMs() at receipt
    QDateTime receivedWall; // the local wall clock at receipt
    std::optional<QDateTime> dateHeader; // a REST answer's Date: the exchange's clock, to the second
    QByteArray bytes; // as it came, to tell an answer that never changes

    bool complete() const { return last && high && low && volume; }
    std::optional<MarketQuote> figures() const;
};

// Takes a quote that a poller or a stream read: nothing when taken, else why
// it was refused.
using TakeQuote = std::function<std::optional<QString>(const Quote &)>;

} // namespace Gateway
