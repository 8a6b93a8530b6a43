// The book that judges the exchanges' quotes, seen through the live source
// and its document: the set of markets fixed after the first round, or
// without an exchange that is down; stale markets keeping their place; ages
// by the exchanges' clock, whatever the local one says; a sleep; USDT
// markets converted at a fresh USDT price. Each market's best bid and ask,
// judged on their own and with an age of their own.
#include "gateway/market/documentwriter.h"
#include "support/liveservice.h"

#include <QJsonArray>
#include <QtTest>

using namespace Gateway;

class TestMarketBook : public QObject {
    Q_OBJECT
private slots:
    // The document lists the markets of the first round for good: a market
    // that goes stale keeps its place and last price, with a note where its
    // high, low and volume were; only when none is fresh is the answer 503.
    void staleMarketsKeepTheirPlace()
    {
        LiveService live({"Kraken", "Bitfinex"});
        live.serveRecorded(exchanges()[1]);
        live.exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73350)));
        live.make();
        live.poll("Kraken");
        QVERIFY(live.document().isEmpty()); // the first round is not over
        live.poll("Bitfinex");
        QVERIFY(live.source->book().fixed());
        const QByteArray first = live.document();
        QVERIFY(
            first.contains("\"Kraken\":{\"type\":\"us\",\"usdcny\":7.1932,\"now\":{\"last\":73380.6,\"high\":73580"));

        live.clock.advance(100);
        live.exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73400)));
        live.poll("Bitfinex");
        live.clock.advance(21); // Kraken's quote is 121 s old now
        const QByteArray later = live.document();
        const QString note = staleNote(live.clock.wall().addSecs(-121));
        QVERIFY2(later.contains("\"Kraken\":{\"type\":\"us\",\"usdcny\":7.1932,\"now\":{\"last\":73380.6,\"high\":\""
                                + note.toUtf8() + "\",\"low\":\"" + note.toUtf8() + "\",\"vol\":\"" + note.toUtf8()
                                + "\"},\"time\":"
                                + QByteArray::number(live.clock.wall().addSecs(-121).toMSecsSinceEpoch()) + "}"),
                 later.constData());
        QVERIFY(later.contains("\"Bitfinex\":{\"type\":\"us\",\"usdcny\":7.1932,\"now\":{\"last\":73400,"));
        QCOMPARE(live.exchangeStatus("Kraken").value("state").toString(), QStringLiteral("stale"));
        QCOMPARE(live.exchangeStatus("Kraken").value("ageSeconds").toInt(), 121);

        // The same answer again is a frozen one: it ages from its first arrival.
        live.clock.advance(100);
        live.poll("Bitfinex");
        QVERIFY(live.document().isEmpty());
        const Served served(*live.service);
        int status = 0;
        QCOMPARE(served.get("/bitcoin/bitcurrent", &status), QByteArray("{\"error\":\"no fresh quote\"}"));
        QCOMPARE(status, 503);
    }

    // Started before the network is up: every exchange refuses for a minute,
    // long past the grace period. Nothing is fixed meanwhile, failures are
    // asked again at the plain interval, and once the exchanges answer the set
    // holds all of them.
    void setWaitsForTheNetwork()
    {
        LiveService live({"Kraken", "Bitfinex"});
        live.serveRecorded(exchanges()[1]);
        live.exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73350)));
        live.exchange.refuse();
        live.make();
        const Served served(*live.service);
        for (int round = 0; round < 6; ++round) {
            live.poll("Kraken");
            live.poll("Bitfinex");
            QCOMPARE(live.clock.wall().secsTo(live.poller("Kraken").nextPoll()), qint64(10));
            live.clock.advance(10);
        }
        QVERIFY(!live.source->book().fixed());
        QCOMPARE(live.exchangeStatus("Kraken").value("state").toString(), QStringLiteral("failing"));
        QCOMPARE(live.exchangeStatus("Kraken").value("failures").toInt(), 6);
        int status = 0;
        QCOMPARE(served.get("/bitcoin/bitcurrent", &status), QByteArray("{\"error\":\"no fresh quote\"}"));
        QCOMPARE(status, 503);

        live.exchange.accept();
        live.poll("Kraken"); // the first fresh quote: the grace period begins
        QVERIFY(!live.source->book().fixed());
        QCOMPARE(served.get("/bitcoin/bitcurrent", &status),
                 QByteArray("{\"error\":\"waiting for the first round of quotes\"}"));
        live.poll("Bitfinex"); // every exchange has answered
        QVERIFY(live.source->book().fixed());
        const QByteArray document = served.get("/bitcoin/bitcurrent", &status);
        QCOMPARE(status, 200);
        QVERIFY(document.contains("\"Kraken\":") && document.contains("\"Bitfinex\":"));
        QCOMPARE(live.exchangeStatus("Bitfinex").value("state").toString(), QStringLiteral("fresh"));
    }

    // One exchange is down at start: the set is fixed without it 30 s after
    // the first fresh quote, and it stays out; when it answers again, the
    // status says since when, and that a restart brings it in.
    void anExchangeDownAtStartStaysOut()
    {
        LiveService live({"Kraken", "Bitfinex"});
        live.serveRecorded(exchanges()[1]);
        live.exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(503, "{}"));
        live.make();
        live.poll("Bitfinex");
        live.clock.advance(60); // no fresh quote yet: no grace period runs
        live.poll("Bitfinex");
        live.poll("Kraken");
        live.clock.advance(29);
        live.poll("Kraken");
        QVERIFY(!live.source->book().fixed());
        live.clock.advance(1);
        live.poll("Kraken");
        QVERIFY(live.source->book().fixed());
        QJsonObject bitfinex = live.exchangeStatus("Bitfinex");
        QCOMPARE(bitfinex.value("state").toString(), QStringLiteral("excluded"));
        QVERIFY(bitfinex.value("excludedBecause").toString().startsWith(QStringLiteral("HTTP 503")));
        QVERIFY(bitfinex.value("answeringSince").isNull());
        // Once the set is fixed, failures back off: the third in a row waits 10 s x 2^3.
        live.poll("Bitfinex");
        QCOMPARE(live.clock.wall().secsTo(live.poller("Bitfinex").nextPoll()), qint64(80));

        live.clock.advance(40);
        live.exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73350)));
        live.poll("Bitfinex");
        bitfinex = live.exchangeStatus("Bitfinex");
        QCOMPARE(bitfinex.value("state").toString(), QStringLiteral("excluded"));
        QCOMPARE(bitfinex.value("answeringSince").toString(), live.clock.wall().toString(Qt::ISODate));
        QVERIFY(live.document().contains("\"Kraken\":"));
        QVERIFY(!live.document().contains("Bitfinex"));
    }

    // Ages are read against the exchanges' own clock: a local clock hours
    // ahead, or minutes behind, changes nothing in the document or the set.
    void aWrongLocalClockChangesNothing_data()
    {
        QTest::addColumn<int>("skew"); // seconds the local clock is ahead
        QTest::newRow("right") << 0;
        QTest::newRow("8 hours ahead") << 8 * 3600;
        QTest::newRow("3 minutes behind") << -180;
        QTest::newRow("a day behind") << -86400;
    }

    void aWrongLocalClockChangesNothing()
    {
        QFETCH(int, skew);
        LiveService live({"Coinbase", "Bitstamp"});
        // A second after Bitstamp's quote time, by the exchanges' clock.
        const QDateTime exchangeNow = QDateTime::fromMSecsSinceEpoch(1710328242000, Qt::UTC);
        live.clock.setWall(exchangeNow.addSecs(skew));
        live.serveRecorded(exchanges()[2], dateHeader(exchangeNow));
        live.serveRecorded(exchanges()[3], dateHeader(exchangeNow));
        live.make();
        live.poll("Coinbase");
        live.poll("Bitstamp");
        QVERIFY(live.source->book().fixed());
        QVERIFY(live.document().contains("\"Bitstamp\":{\"type\":\"us\",\"usdcny\":7.1932,\"now\":{\"last\":73285,"
                                         "\"high\":"));
        QVERIFY(!live.document().contains("过时于"));
        for (const auto &[name, age] : {std::pair("Coinbase", 1), std::pair("Bitstamp", 1)}) {
            const QJsonObject e = live.exchangeStatus(name);
            QCOMPARE(e.value("state").toString(), QStringLiteral("fresh"));
            QCOMPARE(e.value("clockOffsetSeconds").toInteger(), qint64(-skew));
            QCOMPARE(e.value("ageSeconds").toInt(), age);
        }
        // They turn stale 120 s after their own time: Bitstamp's quote was 1.5 s old
        // (its Date names a second: the middle of it counts).
        live.clock.advance(118);
        QVERIFY(live.document().contains("\"Bitstamp\":{\"type\":\"us\",\"usdcny\":7.1932,\"now\":{\"last\":73285,"
                                         "\"high\":7"));
        live.clock.advance(2);
        QCOMPARE(live.source->document().unavailable, QByteArray("no fresh quote"));
    }

    // The machine sleeps past the staleness limit: at waking nothing is
    // served as fresh, and every market that answers is fresh again at its
    // next poll, which was due during the sleep.
    void freshAgainAfterASleep()
    {
        LiveService live({"Kraken", "Bitfinex"});
        live.startWithKrakenAndBitfinex();
        const Served served(*live.service);
        int status = 0;
        served.get("/bitcoin/bitcurrent", &status);
        QCOMPARE(status, 200);

        live.clock.advance(600); // asleep: no poll, no timer ran
        QCOMPARE(served.get("/bitcoin/bitcurrent", &status), QByteArray("{\"error\":\"no fresh quote\"}"));
        QCOMPARE(status, 503);
        for (const char *name : {"Kraken", "Bitfinex"})
            QVERIFY(live.poller(name).nextPoll() <= live.clock.wall());

        const QByteArray kraken = recorded(exchanges()[1].file).body;
        live.exchange.answerPath(exchanges()[1].paths[0],
                                 httpReply(200, QByteArray(kraken).replace("73380.6", "73391.2")));
        live.exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73390)));
        live.poll("Kraken");
        live.poll("Bitfinex");
        const QByteArray document = served.get("/bitcoin/bitcurrent", &status);
        QCOMPARE(status, 200);
        QVERIFY2(document.contains("\"last\":73391.2") && document.contains("\"last\":73390")
                     && !document.contains("过时于"),
                 document.constData());
    }

    // USDT markets are served in dollars, at a fresh USDT/USD price; without
    // one they count as stale.
    void usdtMarketsAreConvertedToDollars()
    {
        LiveService live({"Kraken", "OKX"});
        live.clock.setWall(QDateTime(QDate(2024, 3, 13), QTime(11, 11), Qt::UTC));
        live.serveRecorded(exchanges()[1]);
        live.serveRecorded(exchanges()[4]);
        live.serveUsdtUsd("0.9990");
        live.make();
        for (const char *name : {"Kraken", "OKX", "Kraken USDT/USD", "Bitstamp USDT/USD"})
            live.poll(name);
        QCOMPARE(live.source->book().usdtUsd(live.clock.sinceBootMs()), std::optional<double>(0.999));
        // 73384.8 USDT x 0.999 = 73311.4152 dollars.
        QVERIFY(live.document().contains("\"OKX\":{\"type\":\"us\",\"usdcny\":7.1932,\"now\":{\"last\":73311.4152,"));
        QCOMPARE(live.exchangeStatus("OKX").value("quoteCurrency").toString(), QStringLiteral("USDT"));
        // Its book too: 73384.7 and 73384.8 USDT; and Kraken's in dollars as it came.
        const QJsonObject okxBook = live.exchangeStatus("OKX").value("book").toObject();
        QCOMPARE(okxBook.value("bid").toDouble(), 73311.3153);
        QCOMPARE(okxBook.value("ask").toDouble(), 73311.4152);
        QCOMPARE(okxBook.value("ageSeconds"), live.exchangeStatus("OKX").value("ageSeconds")); // from one ticker
        QVERIFY(okxBook.value("bidYuan").isDouble() && okxBook.value("askYuan").toDouble() >= okxBook.value("bidYuan").toDouble());
        QCOMPARE(live.exchangeStatus("Kraken").value("book").toObject().value("bid").toDouble(), 73380.6);

        // The USDT price goes stale (Kraken sends the same answer again): OKX is stale too.
        live.clock.advance(121);
        live.serveRecorded(exchanges()[4]);
        live.poll("Kraken USDT/USD");
        QVERIFY(!live.source->book().usdtUsd(live.clock.sinceBootMs()));
        QCOMPARE(live.exchangeStatus("OKX").value("state").toString(), QStringLiteral("stale"));
        QVERIFY(!live.exchangeStatus("OKX").value("book").toObject().contains("bid"));
    }

    // A best bid and ask are believed or not apart from the price beside
    // them: a crossed book (a bid above the ask) is refused and said, the
    // last price is taken.
    void theBookIsJudgedOnItsOwn_data()
    {
        QTest::addColumn<double>("bid");
        QTest::addColumn<double>("ask");
        QTest::addColumn<QString>("refused"); // empty: believed
        QTest::newRow("a sound book") << 73000.0 << 73000.5 << QString();
        QTest::newRow("a locked book (bid at the ask)") << 73000.0 << 73000.0 << QString();
        QTest::newRow("a crossed book") << 73001.0 << 73000.5 << "a crossed book: bid 73001 above ask 73000.5";
        QTest::newRow("an ask of nothing") << 73000.0 << 0.0 << "implausible ask 0";
    }
    void theBookIsJudgedOnItsOwn()
    {
        QFETCH(double, bid);
        QFETCH(double, ask);
        QFETCH(QString, refused);
        MarketBook book(120, 30);
        const size_t kraken = book.add("Kraken", Pair::Market, QuoteCurrency::Usd);
        Quote q;
        q.last = 73000.2;
        q.high = 74000;
        q.low = 71000;
        q.volume = 10;
        q.bid = bid;
        q.ask = ask;
        q.receivedMs = 1000;
        q.bytes = "one";
        QCOMPARE(book.record(kraken, q), std::optional<QString>());
        QCOMPARE(book.dollarQuote(kraken, 1000)->last, 73000.2);
        QCOMPARE(book.entries()[kraken].bookRefused, refused);
        QCOMPARE(bool(book.dollarBook(kraken, 1000)), refused.isEmpty());
        // Believed books after it clear what was said.
        q.bid = 73000.0;
        q.ask = 73000.5;
        q.receivedMs = 2000;
        q.bytes = "two";
        book.record(kraken, q);
        QCOMPARE(book.entries()[kraken].bookRefused, QString());
        QCOMPARE(book.dollarBook(kraken, 2000)->ask, 73000.5);
    }

    // A trade carries a price but no book: the book ages while the trades
    // keep the price fresh, and goes stale on its own.
    void aBookStaleWhileTradesAreFresh()
    {
        MarketBook book(120, 30);
        const size_t bitstamp = book.add("Bitstamp", Pair::Market, QuoteCurrency::Usd);
        Quote ticker;
        ticker.last = 73000;
        ticker.high = 74000;
        ticker.low = 71000;
        ticker.volume = 10;
        ticker.bid = 72999;
        ticker.ask = 73001;
        ticker.receivedMs = 0;
        ticker.bytes = "ticker";
        QCOMPARE(book.record(bitstamp, ticker), std::optional<QString>());
        for (qint64 at = 10000; at <= 130000; at += 10000) {
            Quote trade;
            trade.last = 73000 + double(at) / 1000;
            trade.path = QuotePath::Stream;
            trade.receivedMs = at;
            trade.bytes = QByteArray::number(at);
            QCOMPARE(book.record(bitstamp, trade), std::optional<QString>());
        }
        QCOMPARE(book.dollarQuote(bitstamp, 130000)->last, 73130.0);
        QVERIFY(book.isBookFresh(bitstamp, 120000));
        QVERIFY(!book.isBookFresh(bitstamp, 120001));
        QVERIFY(!book.dollarBook(bitstamp, 130000));
        QCOMPARE(book.nextChangeMs(110000), std::optional<qint64>(120001)); // the book turning stale is a change
    }

    void exchangeTimeCountsForStaleness()
    {
        // Bitstamp's recorded answer is from 2024: old the moment it arrives.
        LiveService live({"Bitstamp"});
        live.serveRecorded(exchanges()[3]);
        live.make();
        live.poll("Bitstamp");
        QVERIFY(live.market("Bitstamp").quote);
        QCOMPARE(live.source->document().unavailable, QByteArray("no fresh quote"));
        QCOMPARE(live.exchangeStatus("Bitstamp").value("state").toString(), QStringLiteral("stale"));
        // No set is fixed while no market is fresh.
        QVERIFY(!live.source->book().fixed());
    }
};

QTEST_GUILESS_MAIN(TestMarketBook)
#include "tst_marketbook.moc"
