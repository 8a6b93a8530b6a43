// Thirty days of the demo's five markets written into a history file as the
// service writes them (a random walk, one transaction a minute), on a clock
// that runs as fast as the writes go. Prints the time it took and the size.
//   bench_historymonth FILE [DAYS, default 30] [without-book]
#include "gateway/history/historystore.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <random>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int days = argc > 2 ? std::atoi(argv[2]) : 30;
    // Each minute with its closing bid and ask, unless "without-book" (a file kept before books were).
    const bool withBook = !(argc > 3 && QByteArray(argv[3]) == "without-book");
    Gateway::HistoryStore store({file});
    if (!store.isOpen())
        return 1;
    const char *markets[] = {"Binance", "Kraken", "Coinbase", "Bitstamp", "Yuanex"};
    std::mt19937_64 random(1);
    std::normal_distribution<double> step(0, 0.0008);
    double price = 73000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 60000 * 60000;
    QElapsedTimer t;
    t.start();
    for (qint64 minute = now - qint64(days) * 24 * 3600 * 1000; minute < now; minute += 60000) {
        std::vector<Gateway::MarketCandle> candles;
        for (const char *m : markets) {
            const double open = price * std::exp(step(random));
            const double close = open * std::exp(step(random));
            Gateway::Candle candle {minute,
                                    open,
                                    std::max(open, close) * 1.0002,
                                    std::min(open, close) * 0.9998,
                                    close,
                                    7.1932,
                                    std::nullopt,
                                    std::nullopt};
            if (withBook) {
                candle.bid = close - 0.5;
                candle.ask = close + 0.5;
            }
            candles.push_back({QString::fromLatin1(m), candle});
        }
        price *= std::exp(step(random));
        if (!store.write(candles, minute))
            return 1;
    }
    const qint64 ms = t.elapsed();
    std::printf("%d days, %lld rows written a minute at a time in %.1f s; file %.1f MiB (with its WAL %.1f MiB)\n",
                days, (long long)store.status().rows, double(ms) / 1000, double(QFileInfo(file).size()) / (1 << 20),
                double(QFileInfo(file).size() + QFileInfo(file + QStringLiteral("-wal")).size()) / (1 << 20));
    return 0;
}
