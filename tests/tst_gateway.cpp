#include "gateway.h"
#include "httpfront.h"
#include "quotes/quoterows.h"
#include "support/loopbackserver.h"
#include "support/statuscheck.h"
#include "support/testwindow.h"
#include "app/integerreading.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

namespace {
// A recorded answer of an exchange and what a mature exchange library read from it.
struct Recorded {
    QByteArray body;
    QJsonObject parsed;
};

Recorded recorded(const QString &file)
{
    const QString path = QFINDTESTDATA("data/recorded-tickers/" + file);
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        qFatal("missing test fixture tests/data/recorded-tickers/%s", qPrintable(file));
    const QJsonObject sample = QJsonDocument::fromJson(f.readAll()).array().at(0).toObject();
    return {QJsonDocument::fromVariant(sample.value("httpResponse").toVariant()).toJson(QJsonDocument::Compact),
            sample.value("parsed").toObject()};
}

// Coinbase's ticker carries no high and low; they come from /stats.
const QByteArray CoinbaseStats = "{\"open\":\"72144.01\",\"high\":\"73650.00\",\"low\":\"68610.50\",\"last\":\"73367.8\",\"volume\":\"1207.50668151\"}";

struct Exchange {
    QString name;
    QString file;
    QList<QByteArray> paths;
};

const QList<Exchange> &exchanges()
{
    static const QList<Exchange> list = {
        {"Binance", "binance.json", {"/api/v3/ticker/24hr?symbol=BTCUSDT"}},
        {"Kraken", "kraken.json", {"/0/public/Ticker?pair=XBTUSD"}},
        {"Coinbase", "coinbaseexchange.json", {"/products/BTC-USD/ticker", "/products/BTC-USD/stats"}},
        {"Bitstamp", "bitstamp.json", {"/api/v2/ticker/btcusd/"}},
        {"OKX", "okx.json", {"/api/v5/market/ticker?instId=BTC-USDT"}},
        {"Bitfinex", "bitfinex.json", {"/v2/ticker/tBTCUSD"}},
    };
    return list;
}

QByteArray get(const QUrl &url, int *status = nullptr)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(5000);
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

// A gateway whose exchanges all live on one loopback stand-in.
struct LiveGateway {
    LoopbackServer exchange;
    GatewayOptions options;
    std::unique_ptr<QuoteGateway> gateway;
    QDateTime clock = QDateTime::currentDateTimeUtc();

    explicit LiveGateway(const QStringList &names = {})
    {
        options.exchanges = names;
        options.fixedRate = 7.1932;
        for (const Exchange &e : exchanges())
            options.baseUrls.insert(e.name.toLower(), exchange.url(QString()).toString());
        exchange.answer(404, "<html><body>no such page</body></html>", "text/html");
    }
    QuoteGateway &make()
    {
        gateway = std::make_unique<QuoteGateway>(options);
        gateway->setClock([this] { return clock; });
        return *gateway;
    }
    void serveRecorded(const Exchange &e)
    {
        exchange.answerPath(e.paths[0], httpReply(200, recorded(e.file).body));
        if (e.paths.size() > 1)
            exchange.answerPath(e.paths[1], httpReply(200, CoinbaseStats));
    }
    void poll(const QString &name)
    {
        QSignalSpy updated(gateway.get(), &QuoteGateway::feedUpdated);
        gateway->pollNow(name);
        QVERIFY(updated.wait(5000));
    }
};
// Answers written from the exchanges' documentation.
const QByteArray KrakenError = "{\"error\":[\"EQuery:Unknown asset pair\"]}";
const QByteArray OkxError = "{\"code\":\"51001\",\"msg\":\"Instrument ID does not exist\",\"data\":[]}";
const QByteArray BinanceError = "{\"code\":-1121,\"msg\":\"Invalid symbol.\"}";
const QByteArray BitfinexError = "[\"error\",10020,\"symbol: invalid\"]";
const QByteArray Truncated = "{\"symbol\":\"BTCUSDT\",\"lastPrice\":\"733";
const QByteArray MissingVolume = "{\"last\":\"1\",\"high\":\"2\",\"low\":\"1\"}";
const QByteArray ReferenceRate = "{\"amount\":1.0,\"base\":\"USD\",\"date\":\"2026-12-14\",\"rates\":{\"CNY\":7.2461}}";
} // namespace

class TestGateway : public QObject {
    Q_OBJECT
private slots:
    void adaptersReadTheRecordedAnswers_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < exchanges().size(); ++i)
            QTest::newRow(qPrintable(exchanges()[i].name)) << i;
    }
    void adaptersReadTheRecordedAnswers()
    {
        QFETCH(int, index);
        const Exchange &e = exchanges()[index];
        LiveGateway live({e.name});
        live.serveRecorded(e);
        live.make();
        live.poll(e.name);
        const QuoteGateway::Feed *feed = live.gateway->feed(e.name);
        QVERIFY2(feed->quote, qPrintable(feed->lastError));
        const QJsonObject parsed = recorded(e.file).parsed;
        QCOMPARE(feed->quote->last, parsed.value("last").toDouble());
        QCOMPARE(feed->quote->volume, parsed.value("baseVolume").toDouble());
        if (e.name == "Coinbase") {
            QCOMPARE(feed->quote->high, 73650.0);
            QCOMPARE(feed->quote->low, 68610.5);
        } else {
            QCOMPARE(feed->quote->high, parsed.value("high").toDouble());
            QCOMPARE(feed->quote->low, parsed.value("low").toDouble());
        }
        if (!parsed.value("timestamp").isNull())
            QCOMPARE(feed->quote->exchangeTime->toMSecsSinceEpoch(), qint64(parsed.value("timestamp").toDouble()));
        // The requests went to the paths of the exchange's documentation.
        for (const QByteArray &path : e.paths)
            QVERIFY(live.exchange.requestLines().contains("GET " + path + " HTTP/1.1"));
    }

    void errorShapes_data()
    {
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("error");
        QTest::newRow("Kraken error array with 200")
            << "Kraken" << httpReply(200, KrakenError) << "EQuery:Unknown asset pair";
        QTest::newRow("OKX code not 0")
            << "OKX" << httpReply(200, OkxError)
            << "code 51001: Instrument ID does not exist";
        QTest::newRow("Binance error with 400")
            << "Binance" << httpReply(400, BinanceError) << "HTTP 400: error -1121: Invalid symbol.";
        QTest::newRow("Bitfinex error array")
            << "Bitfinex" << httpReply(200, BitfinexError) << "error 10020: symbol: invalid";
        QTest::newRow("HTML error page") << "Bitstamp" << httpReply(502, "<html>Bad gateway</html>", "text/html") << "HTTP 502";
        QTest::newRow("truncated JSON") << "Binance" << httpReply(200, Truncated)
                                        << "not JSON";
        QTest::newRow("missing field") << "Bitstamp" << httpReply(200, MissingVolume)
                                       << "missing or bad \"volume\"";
    }
    void errorShapes()
    {
        QFETCH(QString, exchange);
        QFETCH(QByteArray, raw);
        QFETCH(QString, error);
        LiveGateway live({exchange});
        live.exchange.answerRaw(raw);
        live.make();
        live.poll(exchange);
        const QuoteGateway::Feed *feed = live.gateway->feed(exchange);
        QVERIFY(!feed->quote);
        QVERIFY2(feed->lastError.startsWith(error), qPrintable(feed->lastError));
        QVERIFY(!live.gateway->document());
        // Failures back off beyond the normal interval.
        QVERIFY(feed->nextPoll >= live.clock.addSecs(20));
    }

    void tooManyRequestsWaitsAsAsked()
    {
        LiveGateway live({"Binance"});
        live.exchange.answerRaw("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 240\r\nContent-Length: 0\r\n"
                                "Connection: close\r\n\r\n");
        live.make();
        live.poll("Binance");
        const QuoteGateway::Feed *feed = live.gateway->feed("Binance");
        QCOMPARE(feed->lastError, QStringLiteral("HTTP 429"));
        QVERIFY(feed->nextPoll >= live.clock.addSecs(240));
    }

    void servedDocumentReadsBackInTheProgram()
    {
        LiveGateway live;
        live.clock = QDateTime(QDate(2024, 3, 13), QTime(11, 11), Qt::UTC); // when the answers were recorded
        for (const Exchange &e : exchanges())
            live.serveRecorded(e);
        live.make();
        for (const Exchange &e : exchanges())
            live.poll(e.name);
        HttpFront front(live.gateway.get());
        const quint16 port = front.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port);
        int status = 0;
        const QByteArray body = get(QUrl(QStringLiteral("http://127.0.0.1:%1/bitcoin/bitcurrent").arg(port)), &status);
        QCOMPARE(status, 200);
        QVERIFY(!body.contains('e') || !body.contains("e+")); // never in exponent form
        const auto snapshot = readQuoteDocument(body);
        QVERIFY(snapshot);
        QCOMPARE(snapshot->markets.size(), size_t(6));
        for (size_t m = 0; m < snapshot->markets.size(); ++m) {
            QCOMPARE(snapshot->cell(m, 1), QStringLiteral("美元"));
            const QString last = snapshot->cell(m, 3).toString();
            QVERIFY2(!last.contains('.') || last.size() - last.indexOf('.') - 1 <= 4, qPrintable(last));
            if (snapshot->name(m) == QLatin1String("Binance")) {
                QCOMPARE(last, QStringLiteral("73369.84"));
                QCOMPARE(snapshot->cell(m, 6), QStringLiteral("72140.3486")); // 72140.348628 rounded
                QCOMPARE(snapshot->cell(m, 2), QStringLiteral("527764")); // 73369.84 x 7.1932 = 527763.93
            }
        }
        QCOMPARE(*snapshot->ratePanel, QStringLiteral("当前汇率（美元：人民币）= 7.1932"));

        const QJsonObject statusDoc =
            QJsonDocument::fromJson(get(QUrl(QStringLiteral("http://127.0.0.1:%1/status").arg(port)))).object();
        QCOMPARE(statusDoc.value("exchanges").toArray().size(), 6);
        QCOMPARE(statusDoc.value("usdcny").toObject().value("rate").toDouble(), 7.1932);
        QVERIFY(!statusDoc.value("exchanges").toArray().at(0).toObject().value("lastSuccess").toString().isEmpty());
    }

    void staleQuotesAreLeftOutAndNothingFreshIs503()
    {
        LiveGateway live({"Kraken", "Bitfinex"});
        live.serveRecorded(exchanges()[1]);
        live.serveRecorded(exchanges()[5]);
        live.make();
        live.poll("Kraken");
        live.clock = live.clock.addSecs(100);
        live.poll("Bitfinex");
        QVERIFY(live.gateway->document()->contains("Kraken"));
        live.clock = live.clock.addSecs(21); // Kraken's quote is 121 s old now
        QVERIFY(!live.gateway->document()->contains("Kraken"));
        QVERIFY(live.gateway->document()->contains("Bitfinex"));
        live.clock = live.clock.addSecs(100);
        QVERIFY(!live.gateway->document());

        HttpFront front(live.gateway.get());
        const quint16 port = front.listen(QHostAddress::LocalHost, 0);
        int status = 0;
        get(QUrl(QStringLiteral("http://127.0.0.1:%1/bitcoin/bitcurrent").arg(port)), &status);
        QCOMPARE(status, 503);
    }

    void exchangeTimeCountsForStaleness()
    {
        // Bitstamp's recorded answer is from 2024: old the moment it arrives.
        LiveGateway live({"Bitstamp"});
        live.serveRecorded(exchanges()[3]);
        live.make();
        live.poll("Bitstamp");
        QVERIFY(live.gateway->feed("Bitstamp")->quote);
        QVERIFY(!live.gateway->document());
    }

    void rateComesFromTheReferenceSource()
    {
        LiveGateway live({"Kraken"});
        live.options.fixedRate.reset();
        live.exchange.answerPath("/latest?from=USD&to=CNY",
                                 httpReply(200, ReferenceRate));
        live.options.fxUrl = live.exchange.url("/latest?from=USD&to=CNY").toString();
        live.serveRecorded(exchanges()[1]);
        live.make();
        live.poll("Kraken");
        QVERIFY(!live.gateway->document()); // no rate yet
        QSignalSpy rate(live.gateway.get(), &QuoteGateway::rateUpdated);
        live.gateway->pollRateNow();
        QVERIFY(rate.wait(5000));
        QCOMPARE(*live.gateway->rate(), 7.2461);
        QVERIFY(live.gateway->document()->contains("\"usdcny\":7.2461"));
        // A failed update keeps the last good rate.
        live.exchange.answerPath("/latest?from=USD&to=CNY", httpReply(500, "oops"));
        live.gateway->pollRateNow();
        QVERIFY(rate.wait(5000));
        QCOMPARE(*live.gateway->rate(), 7.2461);
        QVERIFY(live.gateway->statusJson().contains("HTTP 500"));
    }

    void demoIsReproducibleWithASeed()
    {
        GatewayOptions options;
        options.demo = true;
        options.seed = 7;
        QuoteGateway a(options), b(options);
        options.seed = 8;
        QuoteGateway c(options);
        for (int i = 0; i < 25; ++i) {
            a.demoStep();
            b.demoStep();
            c.demoStep();
        }
        QCOMPARE(*a.document(), *b.document());
        QVERIFY(*a.document() != *c.document());
        const auto snapshot = readQuoteDocument(*a.document());
        QVERIFY(snapshot);
        QCOMPARE(snapshot->markets.size(), size_t(5));
    }

    void numbersHaveAtMostFourDecimals_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 73000.0 << QByteArray("73000");
        QTest::newRow("rounded") << 598.03698452 << QByteArray("598.037");
        QTest::newRow("tiny") << 0.00001 << QByteArray("0");
        QTest::newRow("large") << 1e16 << QByteArray("10000000000000000");
        QTest::newRow("rounded to four") << 2.71828 << QByteArray("2.7183");
    }
    void numbersHaveAtMostFourDecimals()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(documentNumber(value), text);
    }

    void programFillsItsTableFromTheDemoGateway()
    {
        GatewayOptions options;
        options.demo = true;
        QuoteGateway gateway(options);
        HttpFront front(&gateway);
        const quint16 port = front.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port);
        TestWindow w(QUrl(QStringLiteral("http://127.0.0.1:%1/bitcoin/bitcurrent").arg(port)));
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, QStringLiteral("状态：数据分析完毕  ")));
        QStringList names;
        for (int r = 1; r <= 5; ++r)
            names << w->cell(0, r);
        names.sort();
        QCOMPARE(names, QStringList({"Binance", "Bitstamp", "Coinbase", "Kraken", "Yuanex"}));
        const int cny = [&] { for (int r = 1; r <= 5; ++r) if (w->cell(0, r) == "Yuanex") return r; return 0; }();
        QCOMPARE(w->cell(1, cny), QStringLiteral("人民币"));
        int yuan = 0;
        QVERIFY(tryReadInteger(w->cell(2, cny), &yuan)); // thresholds can read it
        QCOMPARE(w->rateText(), QStringLiteral("当前汇率（美元：人民币）= 7.1932"));
    }
};

QTEST_MAIN(TestGateway)
#include "tst_gateway.moc"
