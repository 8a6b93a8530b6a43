// Writes market history into a file as the quote service does (one
// transaction a minute, five markets), minute after minute as fast as it can,
// printing each minute once it is committed: the history test kills it with
// SIGKILL in the middle of its writing.
//   historywriter FILE FIRST_MINUTE_MS
#include "gateway/history/historystore.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    Gateway::HistoryStore store({QString::fromLocal8Bit(argv[1])});
    if (!store.isOpen())
        return 1;
    const char *markets[] = {"Binance", "Kraken", "Coinbase", "Bitstamp", "Yuanex"};
    for (qint64 minute = std::atoll(argv[2]);; minute += 60000) {
        std::vector<Gateway::MarketCandle> candles;
        for (const char *m : markets)
            candles.push_back({QString::fromLatin1(m), {minute, 73000, 73100, 72900, 73050, 7.1932, 73049.5, 73050.5}});
        if (!store.write(candles, minute))
            return 1;
        std::printf("%lld\n", minute);
        std::fflush(stdout);
    }
}
