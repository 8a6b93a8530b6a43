// The window against the real service: the document the service serves
// read back by the program's own reader, the program's table filled from
// it, a stale market keeping its row and its threshold, and the demo's walk
// reproducible.
#include "common/integerreading.h"
#include "gateway/market/documentwriter.h"
#include "gateway/sources/demosource.h"
#include "support/liveservice.h"
#include "support/memberorder.h"
#include "support/quotereading.h"
#include "support/statuscheck.h"
#include "support/testwindow.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QtTest>

using namespace Gateway;

class TestGateway : public QObject {
    Q_OBJECT
private slots:
    void servedDocumentReadsBackInTheProgram()
    {
        LiveService live;
        live.clock.setWall(QDateTime(QDate(2024, 3, 13), QTime(11, 11), Qt::UTC)); // when the answers were recorded
        for (const ExchangeFixture &e : exchanges())
            live.serveRecorded(e);
        live.serveUsdtUsd("1.0002");
        live.make();
        for (const ExchangeFixture &e : exchanges())
            live.poll(e.name);
        live.poll("Kraken USDT/USD");
        live.poll("Bitstamp USDT/USD"); // not answered: Kraken's is enough
        QVERIFY(live.source->book().fixed());
        const Served served(*live.service);
        QVERIFY(served.port);
        int status = 0;
        const QByteArray body = served.get("/bitcoin/bitcurrent", &status);
        QCOMPARE(status, 200);
        QVERIFY(!body.contains('e') || !body.contains("e+")); // never in exponent form
        const auto snapshot = readQuoteDocument(body);
        QVERIFY(snapshot);
        QCOMPARE(snapshot->markets.size(), size_t(10));
        for (size_t m = 0; m < snapshot->markets.size(); ++m) {
            QCOMPARE(snapshot->cell(m, 1), QStringLiteral("美元"));
            const QString last = snapshot->cell(m, 3);
            QVERIFY2(!last.contains('.') || last.size() - last.indexOf('.') - 1 <= 4, qPrintable(last));
            if (snapshot->cell(m, 0) == QLatin1String("Binance")) {
                // 73369.84 USDT at 1.0002 dollars: 73384.513968 dollars.
                QCOMPARE(last, QStringLiteral("73384.514"));
                QCOMPARE(snapshot->cell(m, 6), QStringLiteral("72140.3486")); // 72140.348628 rounded
                QCOMPARE(snapshot->cell(m, 2), QStringLiteral("527869")); // 73384.514 x 7.1932 = 527869.49
            }
            if (snapshot->cell(m, 0) == QLatin1String("Kraken"))
                QCOMPARE(last, QStringLiteral("73380.6")); // a dollar market as sent
        }
        QCOMPARE(*snapshot->ratePanel, QStringLiteral("当前汇率（美元：人民币）= 7.1932"));

        const QJsonObject statusDoc = QJsonDocument::fromJson(served.get("/status")).object();
        QCOMPARE(statusDoc.value("exchanges").toArray().size(), 10);
        QCOMPARE(statusDoc.value("usdcny").toObject().value("rate").toDouble(), 7.1932);
        QCOMPARE(statusDoc.value("usdcny").toObject().value("source").toString(), QStringLiteral("--rate"));
        QCOMPARE(statusDoc.value("usdtusd").toObject().value("rate").toDouble(), 1.0002);
        for (const QJsonValue &v : statusDoc.value("exchanges").toArray()) {
            const QJsonObject e = v.toObject();
            QCOMPARE(e.value("state").toString(), QStringLiteral("fresh"));
            QVERIFY(!e.value("lastSuccess").toString().isEmpty());
            QCOMPARE(e.value("failures").toInt(), 0);
            QVERIFY(e.value("ageSeconds").toInt() <= 120);
        }

        // The window's ten rows, all full, in the document's member order.
        TestWindow w(QUrl(QStringLiteral("http://127.0.0.1:%1/bitcoin/bitcurrent").arg(served.port)));
        w->RefreshQuotes();
        QTRY_VERIFY2(w->statusText().startsWith(QStringLiteral("状态：数据分析完毕  ")), qPrintable(w->statusText()));
        QStringList names;
        for (const ExchangeFixture &e : exchanges())
            names << e.name;
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return memberOrderLess(a, b); });
        QStringList rows;
        for (int r = 1; r <= 10; ++r) {
            rows << w->cell(0, r);
            QVERIFY2(!w->cell(2, r).isEmpty() && !w->cell(3, r).isEmpty(), qPrintable(w->cell(0, r)));
        }
        QCOMPARE(rows, names);
    }

    // Through the real program: a market that goes stale keeps its row, so
    // the threshold the user set on it stays with it and fires on no other.
    void staleMarketKeepsItsRowAndThresholdInTheProgram()
    {
        LiveService live({"Kraken", "Bitfinex"});
        live.startWithKrakenAndBitfinex();
        const Served served(*live.service);
        TestWindow w(QUrl(QStringLiteral("http://127.0.0.1:%1/bitcoin/bitcurrent").arg(served.port)));
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, QStringLiteral("状态：数据分析完毕  ")));
        const int kraken = w->cell(0, 1) == QLatin1String("Kraken") ? 1 : 2;
        const int bitfinex = 3 - kraken;
        QCOMPARE(w->cell(0, kraken), QStringLiteral("Kraken"));
        QCOMPARE(w->cell(0, bitfinex), QStringLiteral("Bitfinex"));
        QCOMPARE(w->cell(2, kraken), QStringLiteral("527841")); // 73380.6 x 7.1932
        // Above Kraken's price, below Bitfinex's once it rises to 73400 dollars (527981 yuan).
        w->setCell(7, kraken, QStringLiteral("527900"));
        w->MonitorChecks[kraken - 1]->setChecked(true);

        live.clock.advance(100);
        live.exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73400)));
        live.poll("Bitfinex");
        live.clock.advance(21); // Kraken is stale now: the front publishes anew when asked
        w->RefreshQuotes();
        QTRY_COMPARE(w->statusText(), QStringLiteral("状态：数据分析完毕  16:11:14")); // 121 s later
        QCOMPARE(w->cell(0, kraken), QStringLiteral("Kraken"));
        QCOMPARE(w->cell(2, kraken), QStringLiteral("527841"));
        const QString note = staleNote(live.clock.wall().addSecs(-121));
        QCOMPARE(QStringList({w->cell(4, kraken), w->cell(5, kraken), w->cell(6, kraken)}),
                 QStringList({note, note, note}));
        QCOMPARE(w->cell(7, kraken), QStringLiteral("527900"));
        QCOMPARE(w->cell(0, bitfinex), QStringLiteral("Bitfinex"));
        QCOMPARE(w->cell(2, bitfinex), QStringLiteral("527981"));
    }

    void demoIsReproducibleWithASeed()
    {
        DemoSource::Settings settings;
        settings.seed = 7;
        DemoSource a(settings), b(settings);
        settings.seed = 8;
        DemoSource c(settings);
        for (int i = 0; i < 25; ++i) {
            a.step();
            b.step();
            c.step();
        }
        QCOMPARE(a.document().body, b.document().body);
        QVERIFY(a.document().body != c.document().body);
        const auto snapshot = readQuoteDocument(a.document().body);
        QVERIFY(snapshot);
        QCOMPARE(snapshot->markets.size(), size_t(5));
    }

    void programFillsItsTableFromTheDemoGateway()
    {
        Options options;
        options.demo = true;
        options.port = 0;
        options.history = false;
        Service gateway(Service::makeSource(options), options);
        const quint16 port = gateway.listen();
        QVERIFY(port);
        TestWindow w(QUrl(QStringLiteral("http://127.0.0.1:%1/bitcoin/bitcurrent").arg(port)));
        w->RefreshQuotes();
        QTRY_VERIFY2(w->statusText().startsWith(QStringLiteral("状态：数据分析完毕  ")), qPrintable(w->statusText()));
        QStringList names;
        for (int r = 1; r <= 5; ++r)
            names << w->cell(0, r);
        names.sort();
        QCOMPARE(names, QStringList({"Binance", "Bitstamp", "Coinbase", "Kraken", "Yuanex"}));
        const int cny = [&] {
            for (int r = 1; r <= 5; ++r)
                if (w->cell(0, r) == "Yuanex")
                    return r;
            return 0;
        }();
        QCOMPARE(w->cell(1, cny), QStringLiteral("人民币"));
        int yuan = 0;
        QVERIFY(Common::tryReadInteger(w->cell(2, cny), &yuan)); // thresholds can read it
        // The yuan market's dollar price is its yuan price at the rate, to the dollar.
        QCOMPARE(w->cell(3, cny), QString::number(qRound64(yuan / 7.1932)));
        QCOMPARE(w->rateText(), QStringLiteral("当前汇率（美元：人民币）= 7.1932"));
    }
};

QTEST_MAIN(TestGateway)
#include "tst_gateway.moc"
