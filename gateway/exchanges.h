#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace Gateway {

// The currency an exchange quotes bitcoin in. The document serves dollars:
// other currencies are converted at a fresh price of their own.
enum class QuoteCurrency {
    Usd,
    Usdt,
};
QString currencyCode(QuoteCurrency currency);

// One market's latest ticker, in the exchange's quote currency (dollars, or
// USDT for the exchanges marked so).
struct MarketQuote {
    double last = 0;
    double high = 0;
    double low = 0;
    double volume = 0;
    std::optional<QDateTime> exchangeTime; // when the exchange says the figures are from
};

// What an adapter makes of an exchange's answers: a quote or why not.
using TickerResult = std::variant<MarketQuote, QString>;

// An exchange's public ticker: the paths to fetch (all answered before the
// quote is read) and how to read their bodies.
struct ExchangeAdapter {
    QString name; // the market's name in the quote document
    QString defaultBaseUrl;
    QStringList paths;
    TickerResult (*read)(const QList<QByteArray> &bodies);
    QuoteCurrency currency = QuoteCurrency::Usd;
    double minPrice = 1; // a last, high or low outside these bounds is not believed
    double maxPrice = 1e8;
};

const QList<ExchangeAdapter> &exchangeAdapters();
const ExchangeAdapter *findAdapter(const QString &name);
// Dollar markets that price USDT itself, to convert USDT quotes.
const QList<ExchangeAdapter> &usdtReferenceAdapters();

// Why a quote cannot be true: a price outside [minPrice, maxPrice], a high
// below the low, a volume that is negative or no number. Nothing when sound.
std::optional<QString> implausibleQuote(const MarketQuote &quote, double minPrice, double maxPrice);

// The readers, one per exchange, for tests.
TickerResult readBinance(const QList<QByteArray> &bodies);
TickerResult readKraken(const QList<QByteArray> &bodies);
TickerResult readCoinbase(const QList<QByteArray> &bodies);
TickerResult readBitstamp(const QList<QByteArray> &bodies);
TickerResult readOkx(const QList<QByteArray> &bodies);
TickerResult readBitfinex(const QList<QByteArray> &bodies);

} // namespace Gateway
