// One exchange's REST ticker asked by its poller, against a stand-in that
// answers as the exchange does: each exchange's recorded answer read as a
// mature exchange library reads it, from the paths of its documentation;
// every shape of refusal or damage said as the exchange says it; and
// Retry-After honoured, within an hour.
#include "support/liveservice.h"

#include <QJsonArray>
#include <QtTest>

using namespace Gateway;

namespace {
// Answers written from the exchanges' documentation.
const QByteArray KrakenError = "{\"error\":[\"EQuery:Unknown asset pair\"]}";
const QByteArray OkxError = "{\"code\":\"51001\",\"msg\":\"Instrument ID does not exist\",\"data\":[]}";
const QByteArray BinanceError = "{\"code\":-1121,\"msg\":\"Invalid symbol.\"}";
const QByteArray BitfinexError = "[\"error\",10020,\"symbol: invalid\"]";
const QByteArray Truncated = "{\"symbol\":\"BTCUSDT\",\"lastPrice\":\"733";
const QByteArray MissingVolume = "{\"last\":\"1\",\"high\":\"2\",\"low\":\"1\"}";
} // namespace

class TestRestPoller : public QObject {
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

    // An exchange that refuses again what comes before its Retry-After is
    // over: the next poll comes after it, and is answered.
    void aRetryAfterIsWaitedOutToTheEnd()
    {
        const ExchangeFixture &kraken = *std::find_if(exchanges().begin(), exchanges().end(),
                                                      [](const ExchangeFixture &e) { return e.name == "Kraken"; });
        LiveService live({"Kraken"});
        live.options.intervalSeconds = 1; // shorter than the exchange's wait
        std::optional<std::chrono::steady_clock::time_point> notBefore;
        int early = 0;
        live.exchange.respondWith([&](const LoopbackServer::Request &) {
            const auto now = std::chrono::steady_clock::now();
            if (!notBefore || now < *notBefore) {
                early += notBefore ? 1 : 0;
                if (!notBefore)
                    notBefore = now + std::chrono::seconds(2);
                return QByteArray("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 2\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n");
            }
            return httpReply(200, recorded(kraken.file).body);
        });
        live.make();
        live.poll("Kraken");
        QCOMPARE(live.poller("Kraken").lastError(), QStringLiteral("HTTP 429"));
        QTRY_VERIFY_WITH_TIMEOUT(live.poller("Kraken").lastSuccess().isValid(), 10000);
        QCOMPARE(early, 0);
        QCOMPARE(live.exchange.requestCount(), 2);
    }
};

QTEST_GUILESS_MAIN(TestRestPoller)
#include "tst_restpoller.moc"
