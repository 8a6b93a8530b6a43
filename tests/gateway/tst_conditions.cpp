// What a rule's condition finds of the markets, once, and says in words
// from what it found: each kind over fresh, stale and absent markets, a
// move within its while and out of it, a market quiet long enough; a
// spread on the last trades and on the book (best bid against best ask),
// with fees and without.
#include "gateway/watch/conditions.h"
#include "gateway/watch/rulesfile.h"

#include <QtTest>
#include <map>
#include <random>

using namespace Gateway;

namespace {
QString errorOf(const std::variant<RuleSet, RulesError> &read)
{
    const RulesError *e = std::get_if<RulesError>(&read);
    return e ? e->text() : QString();
}
} // namespace

class TestConditions : public QObject {
    Q_OBJECT
private slots:
    void conditionsOfTheMarkets_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<int>("holds"); // -1: cannot tell
        QTest::addColumn<QString>("said");
        QTest::newRow("a spread above its amount") << QByteArray("spread = [\"A\", \"B\"]\nabove_yuan = 500\n") << 1
                                                   << "A 528001 元，B 527500 元，差价 501 元（提醒线 500 元）";
        QTest::newRow("a spread at its amount")
            << QByteArray("spread = [\"A\", \"B\"]\nabove_yuan = 501\n") << 0 << "差价 501 元";
        QTest::newRow("a spread in percent")
            << QByteArray("spread = [\"A\", \"B\"]\nabove_percent = 0.09\n") << 1 << "0.09%";
        QTest::newRow("a stale market") << QByteArray("spread = [\"A\", \"Stale\"]\nabove_yuan = -1000000\n") << -1
                                        << "Stale 的报价已过时";
        QTest::newRow("an absent market")
            << QByteArray("market = \"Gone\"\nabove_usd = 1\n") << -1 << "没有名为 Gone 的交易市场";
        QTest::newRow("above in yuan") << QByteArray("market = \"A\"\nabove_yuan = 528000\n") << 1 << "高于 528000 元";
        QTest::newRow("below in dollars")
            << QByteArray("market = \"A\"\nbelow_usd = 73000\nabove_yuan = 600000\n") << 0 << "A 最新价 528001 元";
        QTest::newRow("a move down within the window")
            << QByteArray("market = \"A\"\nmove_percent = 1\nwithin = \"5m\"\ndirection = \"down\"\n") << 1
            << "最高 74400";
        QTest::newRow("a move up, the price fell")
            << QByteArray("market = \"A\"\nmove_percent = 1\nwithin = \"5m\"\ndirection = \"up\"\n") << 0
            << "最低 73000";
        QTest::newRow("a move older than the window")
            << QByteArray("market = \"A\"\nmove_percent = 1\nwithin = \"1m\"\n") << 0 << "最高 73405";
        QTest::newRow("quiet long enough")
            << QByteArray("market = \"Stale\"\nquiet_for = \"5m\"\n") << 1 << "已10分钟没有新鲜报价";
        QTest::newRow("not quiet yet") << QByteArray("market = \"Stale\"\nquiet_for = \"15m\"\n") << 0 << "已10分钟";
        QTest::newRow("quiet, the market fresh")
            << QByteArray("market = \"A\"\nquiet_for = \"1m\"\n") << 0 << "A 有新鲜报价";

        // A's last trade 528001 and best bid 527990, B's 527500 and best ask 527510: 501 on the
        // last trades, 480 on the book. C traded at 527000 a while ago, its book has moved up to
        // 527600: −500 against B on the last trades, 90 on the book.
        const QByteArray fees = "[fees]\nA = 0.05\nB = 0.05\nC = 0.01\n";
        QTest::newRow("last trades hold, the book does not")
            << QByteArray("spread = [\"A\", \"B\"]\nabove_yuan = 490\n") << 1 << "差价 501 元（提醒线 490 元）";
        QTest::newRow("the book does not hold where the last trades do")
            << QByteArray("spread = [\"A\", \"B\"]\nabove_yuan = 490\nprices = \"book\"\n") << 0
            << "A 买一价 527990 元，B 卖一价 527510 元，可成交差价 480 元（提醒线 490 元）";
        QTest::newRow("the book holds where the last trades do not")
            << QByteArray("spread = [\"C\", \"B\"]\nabove_yuan = 0\nprices = \"book\"\n") << 1 << "可成交差价 90 元";
        QTest::newRow("the last trades do not hold there")
            << QByteArray("spread = [\"C\", \"B\"]\nabove_yuan = 0\n") << 0 << "差价 -500 元";
        QTest::newRow("on the book, net of fees: no longer") // 527600 × 0.9999 = 527547, 527510 × 1.0005 = 527774
            << QByteArray("spread = [\"C\", \"B\"]\nabove_yuan = 0\nprices = \"book\"\n" + fees) << 0
            << "C 买一价扣手续费后 527547 元，B 卖一价加手续费后 527774 元，可成交差价 -227 元";
        QTest::newRow("fees leave a spread of last trades as it is")
            << QByteArray("spread = [\"A\", \"B\"]\nabove_yuan = 490\n" + fees) << 1 << "差价 501 元";
        QTest::newRow("on the book, in percent, net of fees") // 527726 − 527774 = −48: −0.0091 %
            << QByteArray("spread = [\"A\", \"B\"]\nabove_percent = -0.01\nprices = \"book\"\n" + fees) << 1
            << "可成交差价 -48 元，-0.01%";
        QTest::newRow("a market without a book cannot tell")
            << QByteArray("spread = [\"A\", \"NoBook\"]\nabove_yuan = 0\nprices = \"book\"\n") << -1
            << "NoBook 没有新鲜的买一、卖一价";
    }
    void conditionsOfTheMarkets()
    {
        QFETCH(QByteArray, rule);
        QFETCH(int, holds);
        QFETCH(QString, said);
        const auto read = readRules("[[rule]]\nname = \"r\"\n" + rule);
        QVERIFY2(std::holds_alternative<RuleSet>(read), qPrintable(errorOf(read)));
        const qint64 now = 3600 * 1000;
        const MarketPrices markets = {
            {"A", {true, 73400.1, 528001, now, 527990, 528010}},
            {"B", {true, 73330.5, 527500, now, 527490, 527510}},
            {"C", {true, 73260.9, 527000, now, 527600, 527610}},
            {"NoBook", {true, 73330.5, 527500, now, std::nullopt, std::nullopt}},
            {"Stale", {false, 0, std::nullopt, now - 600 * 1000, std::nullopt, std::nullopt}},
        };
        PriceMemory memory;
        memory.record("A", now - 240 * 1000, 74400); // 4 minutes ago: down 1.34 % since
        memory.record("A", now - 200 * 1000, 73000);
        memory.record("A", now - 50 * 1000, 73405);
        memory.record("A", now, 73400.1);
        const Rule &r = std::get<RuleSet>(read).rules.front();
        const Evaluation found = evaluate(r, markets, memory, now);
        QCOMPARE(found.holds ? int(*found.holds) : -1, holds);
        const QString text = words(r, found); // from the facts found, not judged again
        QVERIFY2(text.contains(said), qPrintable(text));
    }

    // The lowest and highest of a move's while, kept as prices come, agree
    // with a pass over every price of the while: a random walk of twenty
    // minutes, several ticks a second, asked at every tick over two whiles.
    void aSlidingWindowAgreesWithEveryPrice()
    {
        PriceTrail trail;
        std::vector<std::pair<qint64, double>> prices;
        std::map<qint64, qint64> firstOfSecond; // the trail keeps a second as one sample, at its first price
        std::mt19937 random(7);
        std::normal_distribution<double> step(0, 5);
        double price = 73000;
        for (qint64 now = 0; now < 20 * 60 * 1000; now += 150 + qint64(random() % 300)) {
            price += step(random);
            trail.record(now, price);
            prices.push_back({now, price});
            firstOfSecond.emplace(now / 1000, now);
            trail.prune(now, 5 * 60 * 1000);
            for (const qint64 window : {qint64(60 * 1000), qint64(5 * 60 * 1000)}) {
                double low = price, high = price;
                for (const auto &[ms, p] : prices)
                    if (firstOfSecond.at(ms / 1000) >= now - window)
                        low = std::min(low, p), high = std::max(high, p);
                const std::optional<std::pair<double, double>> kept = trail.range(now, window);
                QVERIFY(kept);
                QCOMPARE(kept->first, low);
                QCOMPARE(kept->second, high);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestConditions)
#include "tst_conditions.moc"
