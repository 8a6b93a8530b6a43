// Stand-ins of the six exchanges' streams on loopback, for the stream
// benchmark (scripts/bench-streams.sh): each ticks with the current time at
// random moments, the interval given being their mean (trades come when they
// come, each exchange on its own), and prints "Exchange ws://127.0.0.1:PORT" for each.
//   fake_streams MESSAGES_FOLDER [tick interval in ms, default 250]
#include "support/fakestream.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <random>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: fake_streams MESSAGES_FOLDER [interval ms]\n");
        return 2;
    }
    const QDir folder(args.at(1));
    const int interval = args.value(2, QStringLiteral("250")).toInt();
    const std::pair<const char *, const char *> exchanges[] = {
        {"Binance", "binance.json"}, {"Kraken", "kraken.json"},     {"Coinbase", "coinbase.json"},
        {"OKX", "okx.json"},         {"Bitfinex", "bitfinex.json"}, {"Bitstamp", "bitstamp.json"},
    };
    // Prices walk, as real ones do: a stream that repeats itself is a frozen one.
    std::mt19937 random(1);
    std::normal_distribution<double> step(0, 2);
    double price = 73000;
    QList<FakeStream *> streams;
    for (const auto &[name, file] : exchanges) {
        auto *stream = new FakeStream(folder.filePath(QLatin1String(file)), &app);
        stream->setTickInterval(interval);
        stream->setRandomTicks(true);
        streams << stream;
        std::printf("%s %s\n", name, qPrintable(stream->url().toString()));
    }
    QTimer walk;
    QObject::connect(&walk, &QTimer::timeout, [&] {
        price += step(random);
        for (int i = 0; i < streams.size(); ++i)
            streams[i]->setLast(price + 10 * i + step(random));
    });
    walk.start(interval / 2);
    std::fflush(stdout);
    return app.exec();
}
