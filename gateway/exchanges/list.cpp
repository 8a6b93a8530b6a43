// The exchanges the service knows. Each is described in a file of its own in
// this folder; adding one is that file and a line here (two: its name, and
// its place in the list, which is its place in the document).
#include "exchange.h"

namespace Gateway {

namespace Exchanges {
Exchange binance();
Exchange kraken();
Exchange coinbase();
Exchange bitstamp();
Exchange okx();
Exchange bitfinex();
} // namespace Exchanges

const std::vector<Exchange> &knownExchanges()
{
    static const std::vector<Exchange> list = {
        Exchanges::binance(),  Exchanges::kraken(), Exchanges::coinbase(),
        Exchanges::bitstamp(), Exchanges::okx(),    Exchanges::bitfinex(),
    };
    return list;
}

} // namespace Gateway
