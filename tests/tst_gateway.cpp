#include "demosource.h"
#include "gateway.h"
#include "httpfront.h"
#include "quotes/quoterows.h"
#include "support/loopbackserver.h"
#include "support/statuscheck.h"
#include "support/testwindow.h"
#include "common/integerreading.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QCheckBox>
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
const QByteArray CoinbaseStats = "{\"open\":\"72144.01\",\"high\":\"73650.00\",\"low\":\"68610.50\",\"last\":\"73367."
                                 "8\",\"volume\":\"1207.50668151\"}";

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

    QTemporaryDir state; // where the gateway keeps its last good rate

    explicit LiveGateway(const QStringList &names = {})
    {
        options.exchanges = names;
        options.fallbackRate = 7.1932;
        options.fxUrl.clear();
        options.stateDir = state.path();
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
    // Kraken prices USDT itself: the reference for the USDT markets.
    void serveUsdtUsd(const QByteArray &price)
    {
        exchange.answerPath("/0/public/Ticker?pair=USDTUSD",
                            httpReply(200,
                                      "{\"error\":[],\"result\":{\"USDTZUSD\":{\"c\":[\"" + price
                                          + "\",\"1\"],\"h\":[\"1\",\"1.001\"],\"l\":[\"1\",\"0.999\"],"
                                            "\"v\":[\"1\",\"1000\"]}}}"));
    }
    QJsonObject status() const { return QJsonDocument::fromJson(gateway->statusJson()).object(); }
    QJsonObject exchangeStatus(const QString &name) const
    {
        for (const QJsonValue &v : status().value("exchanges").toArray())
            if (v.toObject().value("name").toString() == name)
                return v.toObject();
        return {};
    }
};

// A Bitfinex answer with another last price, so that it is not the same answer again.
QByteArray bitfinexAt(int last)
{
    return "[73349,1.1,73351,2.2,1000,0.01," + QByteArray::number(last) + ",2638.4314844,73583,68643]";
}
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
        QTest::newRow("OKX code not 0") << "OKX" << httpReply(200, OkxError)
                                        << "code 51001: Instrument ID does not exist";
        QTest::newRow("Binance error with 400")
            << "Binance" << httpReply(400, BinanceError) << "HTTP 400: error -1121: Invalid symbol.";
        QTest::newRow("Bitfinex error array")
            << "Bitfinex" << httpReply(200, BitfinexError) << "error 10020: symbol: invalid";
        QTest::newRow("HTML error page") << "Bitstamp" << httpReply(502, "<html>Bad gateway</html>", "text/html")
                                         << "HTTP 502";
        QTest::newRow("truncated JSON") << "Binance" << httpReply(200, Truncated) << "not JSON";
        QTest::newRow("missing field") << "Bitstamp" << httpReply(200, MissingVolume) << "missing or bad \"volume\"";
        QTest::newRow("Bitstamp reason object")
            << "Bitstamp" << httpReply(200, "{\"status\":\"error\",\"reason\":{\"__all__\":[\"Invalid pair\"]}}")
            << "{\"__all__\":[\"Invalid pair\"]}";
        // Prices no market can have: refused, so the market counts as not fresh.
        auto bitfinex = [](const QByteArray &last, const QByteArray &high = "73583", const QByteArray &low = "68643") {
            return httpReply(200, "[1,1,1,1,1,0.01," + last + ",2638.4," + high + "," + low + "]");
        };
        QTest::newRow("last price 0") << "Bitfinex" << bitfinex("0") << "implausible last price 0";
        QTest::newRow("last price 0.00001") << "Bitfinex" << bitfinex("0.00001") << "implausible last price";
        QTest::newRow("last price 2e18") << "Bitfinex" << bitfinex("2e18") << "implausible last price";
        QTest::newRow("last price 1e300") << "Bitfinex" << bitfinex("1e300") << "implausible last price";
        QTest::newRow("high below low") << "Bitfinex" << bitfinex("70000", "68000", "69000")
                                        << "implausible quote: high 68000 below low 69000";
        QTest::newRow("cut off with status 200")
            << "Bitfinex" << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n[1,1,1")
            << "";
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
        QVERIFY(!feed->lastError.isEmpty());
        QVERIFY2(feed->lastError.startsWith(error), qPrintable(feed->lastError));
        // A market that fails through the first round stays out, and says why.
        live.gateway->fixMarketSet(); // USDT markets also wait for the USDT/USD price

        QCOMPARE(live.exchangeStatus(exchange).value("state").toString(), QStringLiteral("excluded"));
        QCOMPARE(live.exchangeStatus(exchange).value("excludedBecause").toString(), feed->lastError);
        QVERIFY(!live.gateway->document());
        // Failures back off beyond the normal interval.
        QVERIFY(feed->nextPoll >= live.clock.addSecs(20));
    }

    void retryAfterIsHonouredWithinAnHour_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<int>("wait"); // seconds from the poll
        QTest::newRow("seconds") << QByteArray("240") << 240;
        QTest::newRow("overflows 32-bit milliseconds") << QByteArray("4294968") << 3600;
        QTest::newRow("negative timer in 32 bits") << QByteArray("2147484") << 3600;
        QTest::newRow("more digits than 64 bits") << QByteArray("99999999999999999999999") << 3600;
        QTest::newRow("HTTP date") << QByteArray("Wed, 13 Mar 2024 11:21:00 GMT") << 600;
        QTest::newRow("date in the past") << QByteArray("Wed, 13 Mar 2024 10:00:00 GMT") << 20;
        QTest::newRow("unreadable") << QByteArray("soon") << 20;
    }
    void retryAfterIsHonouredWithinAnHour()
    {
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, wait);
        LiveGateway live({"Binance"});
        live.clock = QDateTime(QDate(2024, 3, 13), QTime(11, 11), Qt::UTC);
        live.exchange.answerRaw("HTTP/1.1 429 Too Many Requests\r\nRetry-After: " + retryAfter
                                + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        live.make();
        live.poll("Binance");
        const QuoteGateway::Feed *feed = live.gateway->feed("Binance");
        QCOMPARE(feed->lastError, QStringLiteral("HTTP 429"));
        QCOMPARE(live.clock.secsTo(feed->nextPoll), qint64(wait)); // 20: the first back-off step
    }

    // An exchange that drips its answer, or sends more than the cap in
    // chunks, fails the poll at the deadline or the cap.
    void pollsEndAtTheirDeadlineAndCap_data()
    {
        QTest::addColumn<bool>("drip");
        QTest::addColumn<QString>("error");
        QTest::newRow("drip") << true << "no complete answer within the deadline";
        QTest::newRow("chunked beyond the cap") << false << "answer too large";
    }
    void pollsEndAtTheirDeadlineAndCap()
    {
        QFETCH(bool, drip);
        QFETCH(QString, error);
        LiveGateway live({"Bitfinex"});
        live.options.timeoutSeconds = 2;
        live.options.maxResponseBytes = 4096;
        if (drip) {
            live.exchange.drip(httpReply(200, bitfinexAt(73350)), 1000);
        } else {
            QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
            for (int i = 0; i < 64; ++i)
                chunked += "400\r\n" + QByteArray(1024, ' ') + "\r\n";
            live.exchange.answerRaw(chunked + "0\r\n\r\n");
        }
        live.make();
        QElapsedTimer elapsed;
        elapsed.start();
        live.poll("Bitfinex");
        QVERIFY(elapsed.elapsed() < 4000);
        const QuoteGateway::Feed *feed = live.gateway->feed("Bitfinex");
        QVERIFY(!feed->quote);
        QCOMPARE(feed->lastError, error);
        QVERIFY(feed->nextPoll > live.clock);
    }

    void servedDocumentReadsBackInTheProgram()
    {
        LiveGateway live;
        live.clock = QDateTime(QDate(2024, 3, 13), QTime(11, 11), Qt::UTC); // when the answers were recorded
        for (const Exchange &e : exchanges())
            live.serveRecorded(e);
        live.serveUsdtUsd("1.0002");
        live.make();
        for (const Exchange &e : exchanges())
            live.poll(e.name);
        live.poll("Kraken USDT/USD");
        live.poll("Bitstamp USDT/USD"); // not answered: Kraken's is enough
        QVERIFY(live.gateway->marketSetFixed());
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

        const QJsonObject statusDoc
            = QJsonDocument::fromJson(get(QUrl(QStringLiteral("http://127.0.0.1:%1/status").arg(port)))).object();
        QCOMPARE(statusDoc.value("exchanges").toArray().size(), 6);
        QCOMPARE(statusDoc.value("usdcny").toObject().value("rate").toDouble(), 7.1932);
        QCOMPARE(statusDoc.value("usdcny").toObject().value("source").toString(), QStringLiteral("configured"));
        QCOMPARE(statusDoc.value("usdtusd").toObject().value("rate").toDouble(), 1.0002);
        for (const QJsonValue &v : statusDoc.value("exchanges").toArray()) {
            const QJsonObject e = v.toObject();
            QCOMPARE(e.value("state").toString(), QStringLiteral("fresh"));
            QVERIFY(!e.value("lastSuccess").toString().isEmpty());
            QCOMPARE(e.value("failures").toInt(), 0);
            QVERIFY(e.value("ageSeconds").toInt() <= 120);
        }
    }

    // The document lists the markets of the first round for good: a market
    // that goes stale keeps its place and last price, with a note where its
    // high, low and volume were; only when none is fresh is the answer 503.
    void staleMarketsKeepTheirPlace()
    {
        LiveGateway live({"Kraken", "Bitfinex"});
        live.serveRecorded(exchanges()[1]);
        live.exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73350)));
        live.make();
        live.poll("Kraken");
        QVERIFY(!live.gateway->document()); // the first round is not over
        live.poll("Bitfinex");
        QVERIFY(live.gateway->marketSetFixed());
        const QByteArray first = *live.gateway->document();
        QVERIFY(
            first.contains("\"Kraken\":{\"type\":\"us\",\"usdcny\":7.1932,\"now\":{\"last\":73380.6,\"high\":73580"));

        live.clock = live.clock.addSecs(100);
        live.exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73400)));
        live.poll("Bitfinex");
        live.clock = live.clock.addSecs(21); // Kraken's quote is 121 s old now
        const QByteArray later = *live.gateway->document();
        const QString note = staleNote(live.clock.addSecs(-121));
        QVERIFY2(later.contains("\"Kraken\":{\"type\":\"us\",\"usdcny\":7.1932,\"now\":{\"last\":73380.6,\"high\":\""
                                + note.toUtf8() + "\",\"low\":\"" + note.toUtf8() + "\",\"vol\":\"" + note.toUtf8()
                                + "\"}}"),
                 later.constData());
        QVERIFY(later.contains("\"Bitfinex\":{\"type\":\"us\",\"usdcny\":7.1932,\"now\":{\"last\":73400,"));
        QCOMPARE(live.exchangeStatus("Kraken").value("state").toString(), QStringLiteral("stale"));
        QCOMPARE(live.exchangeStatus("Kraken").value("ageSeconds").toInt(), 121);

        // The same answer again is a frozen one: it ages from its first arrival.
        live.clock = live.clock.addSecs(100);
        live.poll("Bitfinex");
        QVERIFY(!live.gateway->document());
        HttpFront front(live.gateway.get());
        const quint16 port = front.listen(QHostAddress::LocalHost, 0);
        int status = 0;
        get(QUrl(QStringLiteral("http://127.0.0.1:%1/bitcoin/bitcurrent").arg(port)), &status);
        QCOMPARE(status, 503);
    }

    // USDT markets are served in dollars, at a fresh USDT/USD price; without
    // one they count as stale.
    void usdtMarketsAreConvertedToDollars()
    {
        LiveGateway live({"Kraken", "OKX"});
        live.clock = QDateTime(QDate(2024, 3, 13), QTime(11, 11), Qt::UTC);
        live.serveRecorded(exchanges()[1]);
        live.serveRecorded(exchanges()[4]);
        live.serveUsdtUsd("0.9990");
        live.make();
        for (const char *name : {"Kraken", "OKX", "Kraken USDT/USD", "Bitstamp USDT/USD"})
            live.poll(name);
        QCOMPARE(live.gateway->usdtUsd(), std::optional<double>(0.999));
        // 73384.8 USDT x 0.999 = 73311.4152 dollars.
        QVERIFY(live.gateway->document()->contains(
            "\"OKX\":{\"type\":\"us\",\"usdcny\":7.1932,\"now\":{\"last\":73311.4152,"));
        QCOMPARE(live.exchangeStatus("OKX").value("quoteCurrency").toString(), QStringLiteral("USDT"));

        // The USDT price goes stale (Kraken sends the same answer again): OKX is stale too.
        live.clock = live.clock.addSecs(121);
        live.serveRecorded(exchanges()[4]);
        live.poll("Kraken USDT/USD");
        QVERIFY(!live.gateway->usdtUsd());
        QCOMPARE(live.exchangeStatus("OKX").value("state").toString(), QStringLiteral("stale"));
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
        QCOMPARE(live.exchangeStatus("Bitstamp").value("state").toString(), QStringLiteral("excluded"));
    }

    void rateComesFromTheReferenceSourceAndIsKept()
    {
        const QString path = "/v1/latest?base=USD&symbols=CNY";
        LiveGateway live({"Kraken"});
        live.options.fallbackRate.reset();
        live.options.fxUrl = live.exchange.url(path).toString();
        live.exchange.answerPath(path.toUtf8(), httpReply(500, "oops"));
        live.serveRecorded(exchanges()[1]);
        live.make();
        live.poll("Kraken");
        QVERIFY(!live.gateway->document()); // no rate yet
        QSignalSpy rate(live.gateway.get(), &QuoteGateway::rateUpdated);
        // A missing rate is asked for again soon, backing off.
        for (int wait : {10, 20, 40}) {
            live.gateway->pollRateNow();
            QVERIFY(rate.wait(5000));
            QCOMPARE(live.status().value("usdcny").toObject().value("nextPoll").toString(),
                     live.clock.addSecs(wait).toString(Qt::ISODate));
        }
        live.exchange.answerPath(path.toUtf8(), httpReply(200, ReferenceRate));
        live.gateway->pollRateNow();
        QVERIFY(rate.wait(5000));
        QCOMPARE(*live.gateway->rate(), 7.2461);
        QVERIFY(live.gateway->document()->contains("\"usdcny\":7.2461"));

        // Answers that cannot be right keep the last good rate.
        const QList<QPair<QByteArray, QString>> refused = {
            {httpReply(500, "oops"), "HTTP 500"},
            {httpReply(200, "{\"base\":\"EUR\",\"date\":\"2026-12-14\",\"rates\":{\"CNY\":7.8}}"),
             "the answer's base is \"EUR\""},
            {httpReply(200, "{\"base\":\"USD\",\"date\":\"2026-12-14\",\"rates\":{\"CNY\":0.138}}"),
             "implausible USD/CNY rate 0.138"},
            {httpReply(200, "{\"base\":\"USD\",\"rates\":{}}"), "no CNY rate"},
        };
        for (const auto &[answer, why] : refused) {
            live.exchange.answerPath(path.toUtf8(), answer);
            live.gateway->pollRateNow();
            QVERIFY(rate.wait(5000));
            QCOMPARE(*live.gateway->rate(), 7.2461);
            QVERIFY2(live.status().value("usdcny").toObject().value("lastError").toString().startsWith(why),
                     qPrintable(why));
        }

        // The next start uses the kept rate before it asks again.
        QuoteGateway again(live.options);
        QCOMPARE(again.rate(), std::optional<double>(7.2461));
        QCOMPARE(again.rateSource(), QStringLiteral("saved"));
        QVERIFY(again.statusJson().contains("2026-12-14"));
    }

    // Through the real program: a market that goes stale keeps its row, so
    // the threshold the user set on it stays with it and fires on no other.
    void staleMarketKeepsItsRowAndThresholdInTheProgram()
    {
        LiveGateway live({"Kraken", "Bitfinex"});
        live.serveRecorded(exchanges()[1]);
        live.exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73350)));
        live.make();
        live.poll("Kraken");
        live.poll("Bitfinex");
        HttpFront front(live.gateway.get());
        const quint16 port = front.listen(QHostAddress::LocalHost, 0);
        TestWindow w(QUrl(QStringLiteral("http://127.0.0.1:%1/bitcoin/bitcurrent").arg(port)));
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

        live.clock = live.clock.addSecs(100);
        live.exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73400)));
        live.poll("Bitfinex");
        live.clock = live.clock.addSecs(21); // Kraken is stale now
        front.publish(); // at once, not at the next quarter second
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, QStringLiteral("状态：数据分析完毕  ")));
        QCOMPARE(w->cell(0, kraken), QStringLiteral("Kraken"));
        QCOMPARE(w->cell(2, kraken), QStringLiteral("527841"));
        const QString note = staleNote(live.clock.addSecs(-121));
        QCOMPARE(QStringList({w->cell(4, kraken), w->cell(5, kraken), w->cell(6, kraken)}),
                 QStringList({note, note, note}));
        QCOMPARE(w->cell(7, kraken), QStringLiteral("527900"));
        QCOMPARE(w->cell(0, bitfinex), QStringLiteral("Bitfinex"));
        QCOMPARE(w->cell(2, bitfinex), QStringLiteral("527981"));
    }

    void demoIsReproducibleWithASeed()
    {
        GatewayOptions options;
        options.demo = true;
        options.seed = 7;
        DemoSource a(options), b(options);
        options.seed = 8;
        DemoSource c(options);
        for (int i = 0; i < 25; ++i) {
            a.step();
            b.step();
            c.step();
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

    void ratesKeepEveryDigit_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("four decimals") << 7.1932 << QByteArray("7.1932");
        QTest::newRow("inverse rate") << 1 / 7.1932 << QByteArray("0.13902018573096814");
        QTest::newRow("whole") << 7.0 << QByteArray("7");
    }
    void ratesKeepEveryDigit()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(rateNumber(value), text);
        QCOMPARE(text.toDouble(), value);
    }

    void programFillsItsTableFromTheDemoGateway()
    {
        GatewayOptions options;
        options.demo = true;
        DemoSource gateway(options);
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
        const int cny = [&] {
            for (int r = 1; r <= 5; ++r)
                if (w->cell(0, r) == "Yuanex")
                    return r;
            return 0;
        }();
        QCOMPARE(w->cell(1, cny), QStringLiteral("人民币"));
        int yuan = 0;
        QVERIFY(tryReadInteger(w->cell(2, cny), &yuan)); // thresholds can read it
        // The yuan market's dollar price is its yuan price at the rate, to the dollar.
        QCOMPARE(w->cell(3, cny), QString::number(qRound64(yuan / 7.1932)));
        QCOMPARE(w->rateText(), QStringLiteral("当前汇率（美元：人民币）= 7.1932"));
    }
};

QTEST_MAIN(TestGateway)
#include "tst_gateway.moc"
