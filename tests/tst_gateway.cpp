#include "gateway/service/demosource.h"
#include "gateway/market/documentwriter.h"
#include "gateway/front/httpfront.h"
#include "gateway/service/livesource.h"
#include "quotes/quoterows.h"
#include "support/loopbackserver.h"
#include "support/quotereading.h"
#include "support/statuscheck.h"
#include "support/testclock.h"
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
#include <sys/stat.h>

using namespace Gateway;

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

struct ExchangeFixture {
    QString name;
    QString file;
    QList<QByteArray> paths;
};

const QList<ExchangeFixture> &exchanges()
{
    static const QList<ExchangeFixture> list = {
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

// A Bitfinex answer with another last price, so that it is not the same answer again.
QByteArray bitfinexAt(int last)
{
    return "[73349,1.1,73351,2.2,1000,0.01," + QByteArray::number(last) + ",2638.4314844,73583,68643]";
}

// The live source with all its exchanges on one loopback stand-in, on a
// clock of the test's.
struct LiveService {
    TestClock clock;
    LoopbackServer exchange;
    Options options;
    std::unique_ptr<LiveSource> source;
    QTemporaryDir state; // where the source keeps its last good rate

    explicit LiveService(const QStringList &names = {})
    {
        options.exchanges = names;
        options.fallbackRate = 7.1932;
        options.fxUrl.clear();
        options.stateDir = state.path();
        for (const ExchangeFixture &e : exchanges())
            options.baseUrls.insert(e.name.toLower(), exchange.url(QString()).toString());
        exchange.answer(404, "<html><body>no such page</body></html>", "text/html");
    }
    LiveSource &make()
    {
        source = std::make_unique<LiveSource>(options);
        return *source;
    }
    // `headers`: further header lines for the answers, such as a Date.
    void serveRecorded(const ExchangeFixture &e, const QByteArray &headers = {})
    {
        exchange.answerPath(e.paths[0], httpReply(200, recorded(e.file).body, "application/json", headers));
        if (e.paths.size() > 1)
            exchange.answerPath(e.paths[1], httpReply(200, CoinbaseStats, "application/json", headers));
    }
    // Polls one feed and waits for its answer or failure.
    void poll(const QString &name)
    {
        QSignalSpy updated(source.get(), &QuoteSource::changed);
        source->poller(name)->pollNow();
        QVERIFY(updated.wait(5000));
    }
    // Kraken as recorded and Bitfinex at 73350 dollars, both asked once: the
    // market set is fixed with the two.
    void startWithKrakenAndBitfinex()
    {
        serveRecorded(exchanges()[1]);
        exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73350)));
        make();
        poll("Kraken");
        poll("Bitfinex");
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
    const MarketBook::Entry &market(const QString &name) const
    {
        return source->book().entries()[*source->book().find(name)];
    }
    const RestPoller &poller(const QString &name) const { return *source->poller(name); }
    QByteArray document() const { return source->document().body; }
    QJsonObject status() const { return QJsonDocument::fromJson(source->statusJson()).object(); }
    QJsonObject exchangeStatus(const QString &name) const
    {
        for (const QJsonValue &v : status().value("exchanges").toArray())
            if (v.toObject().value("name").toString() == name)
                return v.toObject();
        return {};
    }
};

// A front on a source, and a client of it.
struct Served {
    HttpFront front;
    quint16 port;
    explicit Served(QuoteSource *source) : front(source), port(front.listen(QHostAddress::LocalHost, 0)) { }
    QByteArray get(const QString &path, int *status = nullptr) const
    {
        return ::get(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)), status);
    }
};

// A Date header as an exchange sends it.
QByteArray dateHeader(const QDateTime &when)
{
    return "Date: " + QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1()
        + " GMT\r\n";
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
        const ExchangeFixture &e = exchanges()[index];
        LiveService live({e.name});
        live.serveRecorded(e);
        live.make();
        live.poll(e.name);
        const std::optional<MarketQuote> &quote = live.market(e.name).quote;
        QVERIFY2(quote, qPrintable(live.poller(e.name).lastError()));
        const QJsonObject parsed = recorded(e.file).parsed;
        QCOMPARE(quote->last, parsed.value("last").toDouble());
        QCOMPARE(quote->volume, parsed.value("baseVolume").toDouble());
        if (e.name == "Coinbase") {
            QCOMPARE(quote->high, 73650.0);
            QCOMPARE(quote->low, 68610.5);
        } else {
            QCOMPARE(quote->high, parsed.value("high").toDouble());
            QCOMPARE(quote->low, parsed.value("low").toDouble());
        }
        if (!parsed.value("timestamp").isNull())
            QCOMPARE(quote->exchangeTime->toMSecsSinceEpoch(), qint64(parsed.value("timestamp").toDouble()));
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
        LiveService live({exchange});
        live.exchange.answerRaw(raw);
        live.make();
        live.poll(exchange);
        const RestPoller &poller = live.poller(exchange);
        QVERIFY(!live.market(exchange).quote);
        QVERIFY(!poller.lastError().isEmpty());
        QVERIFY2(poller.lastError().startsWith(error), qPrintable(poller.lastError()));
        QCOMPARE(live.exchangeStatus(exchange).value("state").toString(), QStringLiteral("failing"));
        QCOMPARE(live.exchangeStatus(exchange).value("lastError").toString(), poller.lastError());
        QCOMPARE(live.source->document().unavailable, QByteArray("no fresh quote"));
        // Before the market set is fixed a failure is asked again at the plain interval.
        QCOMPARE(live.clock.wall().secsTo(poller.nextPoll()), qint64(10));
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
        QTest::newRow("date in the past") << QByteArray("Wed, 13 Mar 2024 10:00:00 GMT") << 10;
        QTest::newRow("unreadable") << QByteArray("soon") << 10;
    }
    void retryAfterIsHonouredWithinAnHour()
    {
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, wait);
        LiveService live({"Binance"});
        live.clock.setWall(QDateTime(QDate(2024, 3, 13), QTime(11, 11), Qt::UTC));
        live.exchange.answerRaw("HTTP/1.1 429 Too Many Requests\r\nRetry-After: " + retryAfter
                                + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        live.make();
        live.poll("Binance");
        const RestPoller &poller = live.poller("Binance");
        QCOMPARE(poller.lastError(), QStringLiteral("HTTP 429"));
        // 10: the plain interval, before the market set is fixed.
        QCOMPARE(live.clock.wall().secsTo(poller.nextPoll()), qint64(wait));
    }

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
        const Served served(live.source.get());
        QVERIFY(served.port);
        int status = 0;
        const QByteArray body = served.get("/bitcoin/bitcurrent", &status);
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

        const QJsonObject statusDoc = QJsonDocument::fromJson(served.get("/status")).object();
        QCOMPARE(statusDoc.value("exchanges").toArray().size(), 6);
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
    }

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
        const Served served(live.source.get());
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
        const Served served(live.source.get());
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
        const Served served(live.source.get());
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

    // Where the rate is kept can fail in ways a user meets: the service
    // neither hangs nor hides it, and a rate is used all the same.
    void keptRateProblemsAreShown_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::newRow("no folder can be made") << "unwritable";
        QTest::newRow("a FIFO at the state path") << "fifo";
        QTest::newRow("a kept rate two weeks old") << "old";
    }
    void keptRateProblemsAreShown()
    {
        QFETCH(QString, problem);
        const QString path = "/v1/latest?base=USD&symbols=CNY";
        LiveService live({"Kraken"});
        live.options.fxUrl = live.exchange.url(path).toString();
        live.exchange.answerPath(path.toUtf8(), httpReply(200, ReferenceRate));
        live.serveRecorded(exchanges()[1]);
        const QString file = live.state.filePath("usdcny.json");
        if (problem == "unwritable") {
            QFile blocker(live.state.filePath("blocker"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            live.options.stateDir = blocker.fileName() + "/tikvora"; // a folder under a file: never
        } else if (problem == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else {
            QFile kept(file);
            QVERIFY(kept.open(QIODevice::WriteOnly));
            kept.write("{\"rate\": 7.05, \"date\": \"2026-12-01\", \"saved\": \"2026-12-01T16:00:00Z\"}");
        }
        live.make(); // reads the kept rate without waiting on a FIFO
        live.poll("Kraken");
        if (problem == "old") {
            QVERIFY(live.document().contains("\"usdcny\":7.05,"));
            const QJsonObject rate = live.status().value("usdcny").toObject();
            QCOMPARE(rate.value("source").toString(), QStringLiteral("kept"));
            QCOMPARE(rate.value("ageDays").toInt(), 14);
            QCOMPARE(rate.value("old").toBool(), true);
            return;
        }
        QCOMPARE(live.source->rateKeeper().source(), QStringLiteral("--rate"));
        QSignalSpy updated(&live.source->rateKeeper(), &RateKeeper::updated);
        live.source->rateKeeper().pollNow();
        QVERIFY(updated.wait(5000));
        QVERIFY(live.document().contains("\"usdcny\":7.2461,"));
        const QJsonObject rate = live.status().value("usdcny").toObject();
        QCOMPARE(rate.value("source").toString(), QStringLiteral("reference"));
        QCOMPARE(rate.value("old").toBool(), false);
        const QString saveError = rate.value("lastSaveError").toString();
        QVERIFY2(saveError.contains(problem == "fifo" ? "not a regular file" : "cannot create the folder"),
                 qPrintable(saveError));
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

        // The USDT price goes stale (Kraken sends the same answer again): OKX is stale too.
        live.clock.advance(121);
        live.serveRecorded(exchanges()[4]);
        live.poll("Kraken USDT/USD");
        QVERIFY(!live.source->book().usdtUsd(live.clock.sinceBootMs()));
        QCOMPARE(live.exchangeStatus("OKX").value("state").toString(), QStringLiteral("stale"));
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

    void rateComesFromTheReferenceSourceAndIsKept()
    {
        const QString path = "/v1/latest?base=USD&symbols=CNY";
        LiveService live({"Kraken"});
        live.options.fallbackRate.reset();
        live.options.fxUrl = live.exchange.url(path).toString();
        live.exchange.answerPath(path.toUtf8(), httpReply(500, "oops"));
        live.serveRecorded(exchanges()[1]);
        live.make();
        live.poll("Kraken");
        QCOMPARE(live.source->document().unavailable, QByteArray("no USD/CNY rate yet"));
        RateKeeper &keeper = live.source->rateKeeper();
        QSignalSpy rate(&keeper, &RateKeeper::updated);
        // A missing rate is asked for again soon, backing off.
        for (int wait : {10, 20, 40}) {
            keeper.pollNow();
            QVERIFY(rate.wait(5000));
            QCOMPARE(live.status().value("usdcny").toObject().value("nextPoll").toString(),
                     live.clock.wall().addSecs(wait).toString(Qt::ISODate));
        }
        live.exchange.answerPath(path.toUtf8(), httpReply(200, ReferenceRate));
        keeper.pollNow();
        QVERIFY(rate.wait(5000));
        QCOMPARE(*keeper.rate(), 7.2461);
        QVERIFY(live.document().contains("\"usdcny\":7.2461"));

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
            keeper.pollNow();
            QVERIFY(rate.wait(5000));
            QCOMPARE(*keeper.rate(), 7.2461);
            QVERIFY2(live.status().value("usdcny").toObject().value("lastError").toString().startsWith(why),
                     qPrintable(why));
        }

        // The next start uses the kept rate before it asks again.
        LiveSource again(live.options);
        QCOMPARE(again.rateKeeper().rate(), std::optional<double>(7.2461));
        QCOMPARE(again.rateKeeper().source(), QStringLiteral("kept"));
        QVERIFY(again.statusJson().contains("2026-12-14"));
    }

    // Through the real program: a market that goes stale keeps its row, so
    // the threshold the user set on it stays with it and fires on no other.
    void staleMarketKeepsItsRowAndThresholdInTheProgram()
    {
        LiveService live({"Kraken", "Bitfinex"});
        live.startWithKrakenAndBitfinex();
        const Served served(live.source.get());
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
        Options options;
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
        QCOMPARE(a.document().body, b.document().body);
        QVERIFY(a.document().body != c.document().body);
        const auto snapshot = readQuoteDocument(a.document().body);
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
        Options options;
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
        QVERIFY(Common::tryReadInteger(w->cell(2, cny), &yuan)); // thresholds can read it
        // The yuan market's dollar price is its yuan price at the rate, to the dollar.
        QCOMPARE(w->cell(3, cny), QString::number(qRound64(yuan / 7.1932)));
        QCOMPARE(w->rateText(), QStringLiteral("当前汇率（美元：人民币）= 7.1932"));
    }
};

QTEST_MAIN(TestGateway)
#include "tst_gateway.moc"
