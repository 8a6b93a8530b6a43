// The exchanges the service knows. Each is described in a file of its own in
// this folder; adding one is that file and a line here (two: its name, and
// its place in the list, which is its place in the document).
#include "gateway/exchanges/exchange.h"

namespace Gateway {

namespace Exchanges {
Exchange binance();
Exchange kraken();
Exchange coinbase();
Exchange bitstamp();
Exchange okx();
Exchange bitfinex();
Exchange bybit();
Exchange htx();
Exchange bitget();
Exchange kucoin();
} // namespace Exchanges

const std::vector<Exchange> &knownExchanges()
{
    // One line an exchange, so that adding one touches one line.
    // clang-format off
    static const std::vector<Exchange> list = {
        Exchanges::binance(),
        Exchanges::kraken(),
        Exchanges::coinbase(),
        Exchanges::bitstamp(),
        Exchanges::okx(),
        Exchanges::bitfinex(),
        Exchanges::bybit(),
        Exchanges::htx(),
        Exchanges::bitget(),
        Exchanges::kucoin(),
    };
    // clang-format on
    return list;
}

} // namespace Gateway
