#include "gateway/exchanges/quote.h"

namespace Gateway {

QString currencyCode(QuoteCurrency currency)
{
    switch (currency) {
    case QuoteCurrency::Usd: return QStringLiteral("USD");
    case QuoteCurrency::Usdt: return QStringLiteral("USDT");
    }
    return QString();
}

QString pairName(const QString &exchange, Pair pair)
{
    switch (pair) {
    case Pair::Market: return exchange;
    case Pair::UsdtUsd: return exchange + QStringLiteral(" USDT/USD");
    }
    return exchange;
}

std::optional<MarketQuote> Quote::figures() const
{
    if (!complete())
        return std::nullopt;
    return MarketQuote {*last, *high, *low, *volume, exchangeTime};
}

} // namespace Gateway
