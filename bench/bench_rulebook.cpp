// The rule book's cost per tick: a thousand rules over six markets (bounds,
// spreads and moves, none holding, as scripts/bench-alerts.sh writes them),
// and ticks of one market after another, as six streams give them. What a
// tick costs with the rules, against the same ticks with none.
#include "common/clock.h"
#include "gateway/watch/rulebook.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace Gateway;

namespace {
const char *const Markets[] = {"Binance", "Kraken", "Coinbase", "Bitstamp", "OKX", "Bitfinex"};

QByteArray thousandRules()
{
    QByteArray text;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray a = Markets[i % 6], b = Markets[(i + 1) % 6];
        text += "[[rule]]\nname = \"rule " + QByteArray::number(i) + "\"\n";
        if (i % 3 == 0)
            text += "market = \"" + a + "\"\nabove_yuan = " + QByteArray::number(9000000 + i) + "\n";
        else if (i % 3 == 1)
            text += "spread = [\"" + a + "\", \"" + b + "\"]\nabove_yuan = " + QByteArray::number(100000 + i) + "\n";
        else
            text += "market = \"" + a + "\"\nmove_percent = " + QByteArray::number(50 + i % 7) + "\nwithin = \"5m\"\n";
    }
    return text;
}

void ticks(benchmark::State &state)
{
    RuleBook book(QStringLiteral("rules.toml"), [](const QString &) {});
    book.takeFile({true, state.range(0) ? thousandRules() : QByteArray(), {}});
    MarketPrices markets;
    for (const char *m : Markets)
        markets[QString::fromLatin1(m)] = MarketPrice {true, 73000, 525000, std::nullopt, std::nullopt, std::nullopt};
    qint64 now = Common::Clock::sinceBootMs();
    int tick = 0;
    for (auto _ : state) {
        // One market moves a little, 200 ms after the last tick: five a second on each of six streams.
        MarketPrice &m = markets[QString::fromLatin1(Markets[tick % 6])];
        m.dollars += (tick % 2 ? 0.5 : -0.5);
        m.yuan = *m.yuan + (tick % 2 ? 4 : -4);
        now += 200 / 6;
        book.observe(markets, now);
        ++tick;
    }
    state.counters["rules"] = book.ruleCount();
}
} // namespace

BENCHMARK(ticks)->Arg(0)->Arg(1000);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the book's timer
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
