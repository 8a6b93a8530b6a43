// The quote service's live streams, against stand-ins of the exchanges'
// streams (their documented messages) and REST tickers on loopback: what a
// client of /bitcoin/bitcurrent and /status sees as streams tick, fall silent,
// close, babble, and come back.
#include "gateway/market/documentwriter.h"
#include "gateway/exchanges/exchange.h"
#include "gateway/service/partsettings.h"
#include "gateway/sources/livesource.h"
#include "support/fakestream.h"
#include "support/loopbackserver.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QWebSocket>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QtTest>

using namespace Gateway;

namespace {
QByteArray recordedBody(const QString &file)
{
    QFile f(QFINDTESTDATA("data/recorded-tickers/" + file));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing test fixture tests/data/recorded-tickers/%s", qPrintable(file));
    const QJsonObject sample = QJsonDocument::fromJson(f.readAll()).array().at(0).toObject();
    return QJsonDocument::fromVariant(sample.value("httpResponse").toVariant()).toJson(QJsonDocument::Compact);
}

// A recorded answer whose times (of 2024-03-13 11:10 UTC, in milliseconds) are now: as an exchange answers today.
QByteArray freshened(const QByteArray &body)
{
    return QString::fromUtf8(body)
        .replace(QRegularExpression(QStringLiteral("17103282\\d{5}")),
                 QString::number(QDateTime::currentMSecsSinceEpoch()))
        .toUtf8();
}

struct ExchangeFixture {
    QString name;
    QString streamFile;
    QByteArray restPath;
    QString restFile;
};
const QList<ExchangeFixture> &exchanges()
{
    static const QList<ExchangeFixture> list = {
        {"Binance", "binance.json", "/api/v3/ticker/24hr?symbol=BTCUSDT", "binance.json"},
        {"Kraken", "kraken.json", "/0/public/Ticker?pair=XBTUSD", "kraken.json"},
        {"Coinbase", "coinbase.json", "/products/BTC-USD/ticker", "coinbaseexchange.json"},
        {"OKX", "okx.json", "/api/v5/market/ticker?instId=BTC-USDT", "okx.json"},
        {"Bitfinex", "bitfinex.json", "/v2/ticker/tBTCUSD", "bitfinex.json"},
        {"Bitstamp", "bitstamp.json", "/api/v2/ticker/btcusd/", "bitstamp.json"},
        {"HTX", "htx.json", "/market/detail/merged?symbol=btcusdt", "htx.json"},
        {"Bitget", "bitget.json", "/api/v2/spot/market/tickers?symbol=BTCUSDT", "bitget.json"},
        {"Bybit", "bybit.json", "/v5/market/tickers?category=spot&symbol=BTCUSDT", "bybit.json"},
        {"KuCoin", "kucoin.json", "/api/v1/market/stats?symbol=BTC-USDT", "kucoin.json"},
    };
    return list;
}
const ExchangeFixture &exchange(const QString &name)
{
    for (const ExchangeFixture &e : exchanges())
        if (e.name == name)
            return e;
    qFatal("no exchange %s", qPrintable(name));
}

// One exchange served live: its stream on a stand-in, its REST ticker (and
// the USDT/USD price a USDT market needs) on a loopback server.
struct StreamedService {
    const ExchangeFixture &ex;
    LoopbackServer rest;
    FakeStream stream;
    QTemporaryDir state;
    Options options;
    std::unique_ptr<LiveSource> source;

    explicit StreamedService(const QString &name)
        : ex(exchange(name)), stream(QFINDTESTDATA("data/stream-messages/" + ex.streamFile))
    {
        options.exchanges = {name};
        options.fallbackRate = 7.1932;
        options.fxUrl.clear();
        options.stateDir = state.path();
        for (const ExchangeFixture &e : exchanges())
            options.baseUrls.insert(e.name.toLower(), rest.url(QString()).toString());
        options.streamUrls.insert(name.toLower(), stream.url().toString());
        rest.answer(404, "{}");
        // Answered as of the moment asked, as an exchange answers.
        rest.answerPathWith(ex.restPath,
                            [file = ex.restFile] { return httpReply(200, freshened(recordedBody(file))); });
        // KuCoin's stream is found through its REST base: a token, and the stand-in's address.
        if (name == QLatin1String("KuCoin")) {
            options.streamUrls.insert("kucoin", rest.url(QString()).toString());
            rest.answerPathWith("/api/v1/bullet-public",
                                [this] { return httpReply(200, stream.tokenAnswer(tokenPingMs, 10000)); });
        }
        rest.answerPath("/products/BTC-USD/stats",
                        httpReply(200, "{\"open\":\"1\",\"high\":\"73650.00\",\"low\":\"68610.50\",\"volume\":\"1\"}"));
        rest.answerPath("/0/public/Ticker?pair=USDTUSD",
                        httpReply(200,
                                  "{\"error\":[],\"result\":{\"USDTZUSD\":{\"c\":[\"1.0002\",\"1\"],\"h\":[\"1\","
                                  "\"1.001\"],\"l\":[\"1\",\"0.999\"],\"v\":[\"1\",\"1000\"]}}}"));
    }
    // The ping interval a token's answer gives (KuCoin's), in the exchange's milliseconds.
    int tokenPingMs = 18000;
    // Where a client of the stand-in connects: with a fresh token where the exchange wants one.
    QUrl streamUrlForAClient()
    {
        QUrl url = stream.url();
        if (ex.name == QLatin1String("KuCoin")) {
            const QJsonObject answer = QJsonDocument::fromJson(stream.tokenAnswer(tokenPingMs, 10000)).object();
            url.setQuery(QStringLiteral("token=") + answer.value("data").toObject().value("token").toString());
        }
        return url;
    }
    LiveSource &make()
    {
        source = std::make_unique<LiveSource>(liveSourceSettings(options));
        return *source;
    }
    // Asks a feed's REST ticker once and waits for the answer.
    void pollRest(const QString &feed)
    {
        QSignalSpy changed(source.get(), &QuoteSource::changed);
        source->poller(feed)->pollNow();
        QVERIFY(changed.wait(5000));
    }
    QByteArray document() const { return source->document().body; }
    QJsonObject status() const
    {
        const QJsonObject root = source->status();
        for (const QJsonValue &v : root.value("exchanges").toArray())
            if (v.toObject().value("name").toString() == ex.name)
                return v.toObject();
        return {};
    }
    QString path() const { return status().value("path").toString(); }
    QJsonObject streamStatus() const { return status().value("stream").toObject(); }
    bool restAsked() const { return rest.requestLines().contains("GET " + ex.restPath + " HTTP/1.1"); }
};
} // namespace

class TestStreams : public QObject {
    Q_OBJECT
private slots:
    // Each exchange's stream, as documented, feeds the served document; REST
    // rests while a full ticker streams (Bitstamp's trades leave it on).
    void streamedFiguresAreServed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("last"); // as the document shows it
        QTest::addColumn<QString>("path");
        QTest::addColumn<double>("ask"); // the book's, in dollars: the stream's, a tick above the last
        QTest::newRow("Binance, USDT at 1.0002") << "Binance" << QByteArray("\"last\":70137.4747") << "stream" << 70137.5247;
        QTest::newRow("Kraken") << "Kraken" << QByteArray("\"last\":70123.45") << "stream" << 70123.5;
        QTest::newRow("Coinbase") << "Coinbase" << QByteArray("\"last\":70123.45") << "stream" << 70123.5;
        QTest::newRow("OKX, USDT at 1.0002") << "OKX" << QByteArray("\"last\":70137.4747") << "stream" << 70137.5247;
        QTest::newRow("Bitfinex") << "Bitfinex" << QByteArray("\"last\":70123.45") << "stream" << 70123.5;
        QTest::newRow("HTX, gzip frames, USDT at 1.0002")
            << "HTX" << QByteArray("\"last\":70137.4747") << "stream" << 70137.5247;
        QTest::newRow("Bitget, USDT at 1.0002") << "Bitget" << QByteArray("\"last\":70137.4747") << "stream" << 70137.5247;
        QTest::newRow("Bybit, its book on a channel of its own") << "Bybit" << QByteArray("\"last\":70137.4747") << "stream" << 70137.5247;
        QTest::newRow("KuCoin, after its token, USDT at 1.0002") << "KuCoin" << QByteArray("\"last\":70137.4747") << "stream" << 70137.5247;
        // Trades carry no book, and its REST ticker here is a recording of 2024: no fresh book, the price fresh.
        QTest::newRow("Bitstamp, trades") << "Bitstamp" << QByteArray("\"last\":70123.45") << "stream and rest" << 0.0;
    }
    void streamedFiguresAreServed()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, last);
        QFETCH(QString, path);
        QFETCH(double, ask);
        StreamedService live(name);
        live.stream.setLast(70123.45);
        live.make();
        if (live.source->poller("Kraken USDT/USD"))
            live.pollRest("Kraken USDT/USD");
        if (name == "Bitstamp")
            live.pollRest("Bitstamp"); // trades give the last price; high, low and volume are REST's
        live.source->stream(name)->start();
        QTRY_VERIFY2(live.document().contains(last), live.document().constData());
        QVERIFY(live.source->book().fixed());
        QCOMPARE(live.path(), path);
        const QJsonObject stream = live.streamStatus();
        QCOMPARE(stream.value("state").toString(), QStringLiteral("up"));
        QVERIFY(stream.value("messagesPerMinute").toInt() >= 1);
        QCOMPARE(stream.value("reconnects").toInt(), 0);
        QCOMPARE(live.source->poller(name)->paused(), path == QLatin1String("stream"));
        // The document says when each market's figures are from.
        QVERIFY(live.document().contains(",\"time\":"));
        QCOMPARE(live.status().value("book").toObject().value("ask").toDouble(0), ask);
        // The document gives a fresh book beside the prices, and none without one.
        const QJsonObject now = QJsonDocument::fromJson(live.document())
                                    .object()
                                    .value("btc")
                                    .toObject()
                                    .value(name)
                                    .toObject()
                                    .value("now")
                                    .toObject();
        QCOMPARE(now.value("ask").toDouble(0), ask);
        QCOMPARE(now.contains("bid"), ask > 0);
    }

    // A USDT market is converted at the USDT/USD price Kraken streams on the
    // same connection as its own ticker.
    void usdtIsConvertedAtTheStreamedPrice()
    {
        StreamedService live("Binance");
        FakeStream kraken(QFINDTESTDATA("data/stream-messages/kraken.json"));
        live.options.exchanges = {"Binance", "Kraken"};
        live.options.streamUrls.insert("kraken", kraken.url().toString());
        live.stream.setLast(70123.45);
        live.make();
        live.source->stream("Binance")->start();
        live.source->stream("Kraken")->start();
        // 70123.45 USDT at Kraken's streamed 1.0002 dollars.
        QTRY_VERIFY2(live.document().contains("\"last\":70137.4747"), live.document().constData());
        QTRY_VERIFY(kraken.received().value(0).contains("\"USDT/USD\""));
        const QJsonObject root = live.source->status();
        const QJsonObject usdt = root.value("usdtusd").toObject();
        QCOMPARE(usdt.value("rate").toDouble(), 1.0002);
        QCOMPARE(usdt.value("sources").toArray().at(0).toObject().value("path").toString(), QStringLiteral("stream"));
        QCOMPARE(kraken.connections(), 1); // one connection for both pairs
        QVERIFY(!live.restAsked());
    }

    // A stream that falls silent is dropped within its limit; REST takes
    // over at once; the stream is tried again and takes over once it ticks.
    // Kraken's limit is cut to a second; the others' are their own, a
    // documented second lasting 50 ms.
    void aSilentStreamFallsBackToRestAndComesBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("restLast"); // REST's figures, as recorded, in dollars
        QTest::addColumn<QByteArray>("back"); // 70500 from the stream again, in dollars
        QTest::newRow("Kraken") << "Kraken"
                                << "silent for 1 s" << QByteArray("\"last\":73380.6") << QByteArray("\"last\":70500,");
        QTest::newRow("HTX") << "HTX"
                             << "silent for 10 s" << QByteArray("\"last\":73385.8742")
                             << QByteArray("\"last\":70514.1,");
        QTest::newRow("Bitget") << "Bitget"
                                << "silent for 45 s" << QByteArray("\"last\":73385.2241")
                                << QByteArray("\"last\":70514.1,");
        QTest::newRow("Bybit") << "Bybit"
                               << "silent for 30 s" << QByteArray("\"last\":73383.0737")
                               << QByteArray("\"last\":70514.1,");
        QTest::newRow("KuCoin") << "KuCoin"
                                << "silent for 28 s" << QByteArray("\"last\":73384.674")
                                << QByteArray("\"last\":70514.1,");
    }
    void aSilentStreamFallsBackToRestAndComesBack()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        QFETCH(QByteArray, restLast);
        QFETCH(QByteArray, back);
        StreamedService live(name);
        if (name == QLatin1String("Kraken"))
            live.options.streamSilenceSeconds = 1;
        else
            live.options.streamSecond = std::chrono::milliseconds(50);
        live.options.streamRetrySeconds = 1;
        live.make();
        if (live.source->poller("Kraken USDT/USD"))
            live.pollRest("Kraken USDT/USD");
        live.source->stream(name)->start();
        QTRY_COMPARE(live.path(), QStringLiteral("stream"));
        QVERIFY(!live.restAsked());

        live.stream.setBehaviour(FakeStream::Behaviour::Silent);
        QTRY_COMPARE(live.path(), QStringLiteral("rest"));
        // Fallen back for its silence, as its limit without a message said.
        QCOMPARE(live.streamStatus().value("lastError").toString(), error);
        QTRY_VERIFY(live.restAsked());
        QTRY_VERIFY2(live.document().contains(restLast), live.document().constData());

        live.stream.setBehaviour(FakeStream::Behaviour::Ticks);
        live.stream.setLast(70500);
        QTRY_COMPARE_WITH_TIMEOUT(live.path(), QStringLiteral("stream"), 5000);
        QTRY_VERIFY2(live.document().contains(back), live.document().constData());
        QCOMPARE(live.streamStatus().value("reconnects").toInt(), 1);
        QCOMPARE(live.stream.connections(), 2);
    }

    // A stream whose market is quiet sends heartbeats: they keep it up.
    void heartbeatsKeepAStreamUp_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"Kraken", "Coinbase", "Bitfinex"})
            QTest::newRow(name) << name;
    }
    void heartbeatsKeepAStreamUp()
    {
        QFETCH(QString, name);
        StreamedService live(name);
        live.options.streamSilenceSeconds = 1;
        live.make();
        live.source->stream(name)->start();
        QTRY_COMPARE(live.path(), QStringLiteral("stream"));

        live.stream.setBehaviour(FakeStream::Behaviour::Heartbeats);
        QTest::qWait(1600);
        QCOMPARE(live.path(), QStringLiteral("stream"));
        QCOMPARE(live.streamStatus().value("reconnects").toInt(), 0);
        QCOMPARE(live.streamStatus().value("lastError").toString(), QString());
        QCOMPARE(live.stream.connections(), 1);
    }

    // A quiet market: for three of its documented heartbeat intervals only
    // heartbeats come (or the answers to the client's pings). The stream
    // stays up and its last tick is still served, even with the service-wide
    // cap of 15 s, which lowers no limit below a heartbeat (Bitfinex beats
    // every 15 s). A documented second lasts 50 ms here.
    void aQuietMarketKeepsItsStream_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("last"); // as the document shows it
        QTest::newRow("Binance: its ticker, every second") << "Binance" << QByteArray("\"last\":70137.4747");
        QTest::newRow("Kraken: heartbeat every second") << "Kraken" << QByteArray("\"last\":70123.45");
        QTest::newRow("Coinbase: heartbeat every second") << "Coinbase" << QByteArray("\"last\":70123.45");
        QTest::newRow("OKX: pong to a ping after 10 s") << "OKX" << QByteArray("\"last\":70137.4747");
        QTest::newRow("Bitfinex: heartbeat every 15 s") << "Bitfinex" << QByteArray("\"last\":70123.45");
        QTest::newRow("Bitstamp: answer to a heartbeat after 10 s") << "Bitstamp" << QByteArray("\"last\":70123.45");
        QTest::newRow("HTX: its own ping every 5 s, answered") << "HTX" << QByteArray("\"last\":70137.4747");
        QTest::newRow("Bitget: pong to a ping every 30 s") << "Bitget" << QByteArray("\"last\":70137.4747");
        QTest::newRow("Bybit: its book re-sent, pong to a ping every 20 s") << "Bybit" << QByteArray("\"last\":70137.4747");
        QTest::newRow("KuCoin: pong to a ping every 18 s, as its token's answer says") << "KuCoin" << QByteArray("\"last\":70137.4747");
    }
    void aQuietMarketKeepsItsStream()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, last);
        constexpr int SecondMs = 50;
        StreamedService live(name);
        live.options.streamSecond = std::chrono::milliseconds(SecondMs);
        live.options.streamSilenceSeconds = 15;
        const int beatMs = int(findExchange(name)->heartbeat().count()) * SecondMs;
        live.stream.setTickInterval(beatMs);
        live.stream.setServerPingInterval(beatMs); // where the exchange pings
        live.stream.setLast(70123.45);
        live.make();
        if (live.source->poller("Kraken USDT/USD"))
            live.pollRest("Kraken USDT/USD");
        if (name == "Bitstamp")
            live.pollRest("Bitstamp");
        live.source->stream(name)->start();
        QTRY_VERIFY2(live.document().contains(last), live.document().constData());
        const QString path = live.path();
        QVERIFY(path.startsWith(QLatin1String("stream")));

        live.stream.setBehaviour(FakeStream::Behaviour::Heartbeats);
        QTest::qWait(3 * beatMs + beatMs / 2);
        QCOMPARE(live.path(), path);
        QCOMPARE(live.streamStatus().value("reconnects").toInt(), 0);
        QCOMPARE(live.streamStatus().value("lastError").toString(), QString());
        QCOMPARE(live.stream.connections(), 1);
        QVERIFY2(live.document().contains(last), live.document().constData());
    }

    // Bitfinex (info 20051) and Bitstamp (bts:request_reconnect) ask the
    // client to reconnect before they restart: a new connection at once, not
    // after the back-off's 5 s, no REST poll where the stream gives
    // everything, and no error shown.
    void aRequestedReconnectIsMadeAtOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("Bitfinex") << "Bitfinex";
        QTest::newRow("Bitstamp") << "Bitstamp";
    }
    void aRequestedReconnectIsMadeAtOnce()
    {
        QFETCH(QString, name);
        StreamedService live(name);
        live.stream.setLast(70123.45);
        live.make();
        if (name == "Bitstamp")
            live.pollRest("Bitstamp"); // trades give the last price; high, low and volume are REST's
        live.source->stream(name)->start();
        QTRY_VERIFY(live.document().contains("\"last\":70123.45,"));
        const QString path = live.path();
        const qsizetype restAsked = live.rest.requestLines().size();

        live.stream.requestReconnect();
        QTRY_COMPARE_WITH_TIMEOUT(live.stream.connections(), 2, 2500);
        live.stream.setLast(70200);
        QTRY_VERIFY(live.document().contains("\"last\":70200,"));
        QCOMPARE(live.path(), path);
        const QJsonObject stream = live.streamStatus();
        QCOMPARE(stream.value("state").toString(), QStringLiteral("up"));
        QCOMPARE(stream.value("reconnects").toInt(), 0);
        QCOMPARE(stream.value("reconnectsAsked").toInt(), 1);
        QCOMPARE(stream.value("lastError").toString(), QString());
        if (path == QLatin1String("stream"))
            QCOMPARE(live.rest.requestLines().size(), restAsked);
    }

    // A stream that closes, babbles or refuses the subscription is dropped,
    // REST serves meanwhile, and the next attempt waits its turn.
    void aStreamThatFailsIsDropped_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QString>("error");
        QTest::newRow("closes") << int(FakeStream::Behaviour::CloseAfterTick) << "closed: going away";
        QTest::newRow("sends garbage") << int(FakeStream::Behaviour::Garbage) << "unreadable message: {\"e\":";
        QTest::newRow("refuses the subscription")
            << int(FakeStream::Behaviour::Refuse) << "Failed to subscribe: BTC-USX is not a valid product";
    }
    void aStreamThatFailsIsDropped()
    {
        QFETCH(int, behaviour);
        QFETCH(QString, error);
        StreamedService live("Coinbase");
        live.options.streamRetrySeconds = 2;
        live.stream.setBehaviour(FakeStream::Behaviour(behaviour));
        live.make();
        live.source->start(); // the stream, and REST from the start

        QTRY_VERIFY(live.streamStatus().value("reconnects").toInt() >= 1);
        QVERIFY2(live.streamStatus().value("lastError").toString().startsWith(error),
                 qPrintable(live.streamStatus().value("lastError").toString()));
        QCOMPARE(live.path(), QStringLiteral("rest"));
        QVERIFY(!live.streamStatus().value("nextAttempt").toString().isEmpty());
        QTRY_VERIFY(live.restAsked());
        // Tried again after 2 s, then 4 s: no more than two connections in 3 s.
        QTest::qWait(3000);
        QCOMPARE(live.stream.connections(), 2);
    }

    // A stream that never connects says why, never that the exchange closed it.
    void aStreamThatCannotConnectSaysWhy_data()
    {
        QTest::addColumn<QString>("at"); // where the stream is asked for: %1 a port nothing listens on, %2 an HTTP server
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << "ws://127.0.0.1:%1/"
                                 << "could not connect: Connection refused";
        QTest::newRow("TLS with a server that speaks none") << "wss://127.0.0.1:%2/"
                                                            << "could not connect: the TLS handshake did not complete";
    }
    void aStreamThatCannotConnectSaysWhy()
    {
        QFETCH(QString, at);
        QFETCH(QString, error);
        StreamedService live("Coinbase");
        LoopbackServer plain;
        plain.answer(200, "{}");
        quint16 nothing = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            nothing = probe.serverPort();
        }
        live.options.streamUrls.insert("coinbase", at.arg(nothing).arg(plain.url().port()));
        live.make();
        live.source->start();
        QTRY_VERIFY(live.streamStatus().value("reconnects").toInt() >= 1);
        QVERIFY2(live.streamStatus().value("lastError").toString().startsWith(error),
                 qPrintable(live.streamStatus().value("lastError").toString()));
    }

    // Each exchange's refusal, as documented, is read as one: /status says
    // what the exchange said, and REST serves meanwhile.
    void eachExchangesRefusalIsShown_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("Binance") << "Binance"
                                 << "error 2: Invalid request: unknown variant `SUBSCRIB`";
        QTest::newRow("Kraken") << "Kraken"
                                << "Currency pair not supported BTC/USX";
        QTest::newRow("Coinbase") << "Coinbase"
                                  << "Failed to subscribe: BTC-USX is not a valid product";
        QTest::newRow("OKX") << "OKX"
                             << "code 60018: Wrong URL or channel:tickers,instId:BTC-USX doesn't exist.";
        QTest::newRow("Bitfinex") << "Bitfinex"
                                  << "error 10300: symbol: invalid";
        QTest::newRow("Bitstamp") << "Bitstamp"
                                  << "Bad subscription string.";
        QTest::newRow("HTX") << "HTX"
                             << "bad-request: invalid topic market.btcusx.ticker";
        QTest::newRow("Bitget") << "Bitget"
                                << "code 30001: instType:SPOT,channel:ticker,instId:BTCUSX doesn't exist";
        QTest::newRow("Bybit") << "Bybit"
                               << "Invalid symbol :[tickers.BTCUSX]";
        QTest::newRow("KuCoin") << "KuCoin"
                                << "404: topic /market/snapshot:BTC-USX is not found";
    }
    void eachExchangesRefusalIsShown()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        StreamedService live(name);
        live.stream.setBehaviour(FakeStream::Behaviour::Refuse);
        live.make();
        live.source->start();

        QTRY_VERIFY(live.streamStatus().value("reconnects").toInt() >= 1);
        QVERIFY2(live.streamStatus().value("lastError").toString().startsWith(error),
                 qPrintable(live.streamStatus().value("lastError").toString()));
        QCOMPARE(live.path(), QStringLiteral("rest"));
    }

    // Each exchange's rule of pings, kept by its stand-in as by the
    // exchange: a client that breaks it is closed (HTX: two of the server's
    // pings left unanswered; the others: no ping of the client's for twice
    // its interval). The service keeps it: one connection, up throughout. A
    // documented second lasts 20 ms here.
    void pingRulesAreKept_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("serverPings");
        QTest::newRow("HTX: its {\"ping\": n} answered {\"pong\": n}") << "HTX" << true;
        QTest::newRow("Bitget: \"ping\" every 30 s") << "Bitget" << false;
        QTest::newRow("Bybit: {\"op\": \"ping\"} every 20 s") << "Bybit" << false;
        QTest::newRow("KuCoin: {\"type\": \"ping\"} every pingInterval") << "KuCoin" << false;
    }
    void pingRulesAreKept()
    {
        QFETCH(QString, name);
        QFETCH(bool, serverPings);
        constexpr int SecondMs = 20;
        StreamedService live(name);
        const Exchange *exchange = findExchange(name);
        const int pingMs = int((serverPings ? exchange->heartbeat() : exchange->pingInterval()).count()) * SecondMs;
        live.tokenPingMs = pingMs * 1000 / SecondMs;
        if (serverPings)
            live.stream.setServerPingInterval(pingMs);
        else
            live.stream.setPingDeadline(2 * pingMs);

        // A client that subscribes and keeps no rule is closed.
        QWebSocket mute;
        QSignalSpy closed(&mute, &QWebSocket::disconnected);
        QSignalSpy connected(&mute, &QWebSocket::connected);
        mute.open(live.streamUrlForAClient());
        QVERIFY(connected.wait(5000));
        mute.sendTextMessage(findExchange(name)->subscriptions({Pair::Market}).value(0));
        QVERIFY(closed.wait(5000));
        QCOMPARE(live.stream.closedForPings(), 1);

        live.options.streamSecond = std::chrono::milliseconds(SecondMs);
        live.make();
        live.source->stream(name)->start();
        QTRY_COMPARE(live.path(), QStringLiteral("stream"));
        QTest::qWait(6 * pingMs);
        QCOMPARE(live.path(), QStringLiteral("stream"));
        QCOMPARE(live.stream.closedForPings(), 1);
        QCOMPARE(live.stream.connections(), 2); // the mute client's, and the service's one
        QCOMPARE(live.streamStatus().value("reconnects").toInt(), 0);
        QVERIFY(live.stream.pongsReceived() + live.stream.pingsReceived() >= 4);
    }

    // KuCoin's stream: a token asked for first (POST bullet-public on the
    // REST base), the subscription sent once welcomed, pings at the interval
    // the answer gave; when the token stops working, the connection closes,
    // and the next one asks for a fresh token. A documented second lasts 50 ms.
    void kucoinConnectsWithAFreshTokenEachTime()
    {
        StreamedService live("KuCoin");
        live.tokenPingMs = 4000; // 200 ms here, where its documented 18 s would be 900 ms
        live.options.streamSecond = std::chrono::milliseconds(50);
        live.options.streamRetrySeconds = 1;
        live.make();
        live.pollRest("Kraken USDT/USD");
        live.source->stream("KuCoin")->start();
        QTRY_COMPARE(live.path(), QStringLiteral("stream"));
        QCOMPARE(live.stream.tokensGiven(), 1);
        QVERIFY(live.rest.requestLines().contains("POST /api/v1/bullet-public HTTP/1.1"));
        const QString subscription = live.stream.received().value(0);
        QVERIFY2(subscription.contains(QLatin1String("\"topic\":\"/market/snapshot:BTC-USDT\""))
                     && subscription.contains(QLatin1String("\"response\":true")),
                 qPrintable(subscription));
        // Pings at the answer's interval: more in a second than its documented interval would send.
        QTest::qWait(1000);
        QVERIFY2(live.stream.pingsReceived() >= 3, qPrintable(QString::number(live.stream.pingsReceived())));

        live.stream.expireTokens();
        QTRY_VERIFY(live.streamStatus().value("reconnects").toInt() == 1);
        QCOMPARE(live.streamStatus().value("lastError").toString(), QStringLiteral("401: token is invalid"));
        live.stream.setLast(70500);
        QTRY_VERIFY2(live.document().contains("\"last\":70514.1,"), live.document().constData());
        QCOMPARE(live.path(), QStringLiteral("stream"));
        QCOMPARE(live.stream.tokensGiven(), 2);
        QCOMPARE(live.stream.connections(), 2);
    }

    // A REST answer and a stream tick for the same exchange: the newer wins,
    // whichever way it came.
    void theNewerFiguresWin()
    {
        StreamedService live("Bitstamp");
        // Bitstamp's recorded ticker is from 11:10:41 and its Date a second later.
        live.rest.answerPath(live.ex.restPath,
                             httpReply(200, recordedBody("bitstamp.json"), "application/json",
                                       "Date: Wed, 13 Mar 2024 11:10:42 GMT\r\n"));
        live.make();
        live.pollRest("Bitstamp");
        QVERIFY(live.document().contains("\"last\":73285,"));
        live.stream.setLast(70123.45);
        live.stream.setTime(QDateTime(QDate(2024, 3, 13), QTime(11, 10, 30), Qt::UTC)); // older than REST's
        live.source->stream("Bitstamp")->start();
        QTRY_VERIFY(live.stream.ticksSent() >= 3);
        QTRY_COMPARE(live.path(), QStringLiteral("stream and rest"));
        QVERIFY(live.document().contains("\"last\":73285,"));
        live.stream.setTime(QDateTime(QDate(2024, 3, 13), QTime(11, 10, 50), Qt::UTC)); // newer
        QTRY_VERIFY(live.document().contains("\"last\":70123.45,"));
        // REST's answer from 11:10:41 again: older now, it changes nothing.
        live.pollRest("Bitstamp");
        QVERIFY(live.document().contains("\"last\":70123.45,"));
    }
};

QTEST_MAIN(TestStreams)
#include "tst_streams.moc"
