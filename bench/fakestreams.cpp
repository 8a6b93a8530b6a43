// Stand-ins of the ten exchanges' streams on loopback, for the stream
// benchmark (scripts/bench-streams.sh): each ticks with the current time at
// random moments, the interval given being their mean (trades come when they
// come, each exchange on its own), and prints "Exchange ws://127.0.0.1:PORT" for each
// (for KuCoin the address that gives its tokens, which name its stream). HTX
// pings every 5 s, as it does.
//   fake_streams MESSAGES_FOLDER [tick interval in ms, default 250]
#include "support/fakestream.h"
#include "support/loopbackserver.h"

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
        {"Bybit", "bybit.json"},     {"HTX", "htx.json"},           {"Bitget", "bitget.json"},
        {"KuCoin", "kucoin.json"},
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
        if (QLatin1String(name) == QLatin1String("HTX"))
            stream->setServerPingInterval(5000);
        if (QLatin1String(name) == QLatin1String("KuCoin")) {
            auto *tokens = new LoopbackServer(&app);
            tokens->answerPathWith("/api/v1/bullet-public",
                                   [stream] { return httpReply(200, stream->tokenAnswer(18000, 10000)); });
            std::printf("%s %s\n", name, qPrintable(tokens->url(QString()).toString()));
            continue;
        }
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
