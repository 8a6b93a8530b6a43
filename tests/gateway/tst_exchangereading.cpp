// What each exchange's readers make of its REST answers and stream
// messages: the same quote whether figures come as JSON numbers or as texts
// of numbers, and a reason (or an unreadable message) when a member is
// missing or of the wrong type. The messages have the shapes of the
// exchanges' documentation (see tests/data/stream-messages/README.md).
#include "gateway/exchanges/exchange.h"
#include "support/standinexchanges.h"

#include <QtTest>

using namespace Gateway;

namespace {
QString figure(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// A quote as one line: its pair where not the market, the figures it has and its time.
QString described(const Quote &q)
{
    QStringList parts;
    if (q.pair == Pair::UsdtUsd)
        parts << QStringLiteral("pair=USDT/USD");
    for (const auto &[name, value] : {std::pair {"last", q.last}, std::pair {"high", q.high}, std::pair {"low", q.low},
                                      std::pair {"volume", q.volume}})
        if (value)
            parts << QLatin1String(name) + u'=' + figure(*value);
    if (q.exchangeTime)
        parts << QStringLiteral("time=%1").arg(q.exchangeTime->toMSecsSinceEpoch());
    return parts.join(u' ');
}

QString described(const Reading &reading)
{
    if (const ReadError *error = std::get_if<ReadError>(&reading))
        return QStringLiteral("error: ") + error->text;
    return described(std::get<Quote>(reading));
}

QString described(const std::optional<StreamMessage> &message)
{
    if (!message)
        return QStringLiteral("unreadable");
    switch (message->kind) {
    case StreamMessage::Kind::Alive:
        return message->reply.isEmpty() ? QStringLiteral("alive") : QStringLiteral("answer: ") + message->reply;
    case StreamMessage::Kind::Welcome: return QStringLiteral("welcome");
    case StreamMessage::Kind::Failed: return QStringLiteral("failed: ") + message->error;
    case StreamMessage::Kind::Reconnect: return QStringLiteral("reconnect");
    case StreamMessage::Kind::Quotes: break;
    }
    QStringList quotes;
    for (const Quote &q : message->quotes)
        quotes << described(q);
    return quotes.join(QStringLiteral(" | "));
}

// A reading's best bid and ask, as one line.
QString bookOf(const Reading &reading)
{
    if (const ReadError *error = std::get_if<ReadError>(&reading))
        return QStringLiteral("error: ") + error->text;
    const Quote &q = std::get<Quote>(reading);
    if (!q.bid || !q.ask)
        return QStringLiteral("no book, last=%1").arg(figure(q.last.value_or(0)));
    return QStringLiteral("bid=%1 ask=%2").arg(figure(*q.bid), figure(*q.ask));
}

const QString Ticker = QStringLiteral("last=70123.45 high=74000 low=71000 volume=1234.5");
const QString Timed = Ticker + QStringLiteral(" time=1710328241000"); // 2024-03-13T11:10:41Z
} // namespace

class TestExchangeReading : public QObject {
    Q_OBJECT
private slots:
    // `input`: the answers to a REST ticker's paths, or the messages of one
    // connection, a line each; the last message's reading counts.
    void readersGiveTheSameQuote_data()
    {
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("read");
        auto rest = [](const char *row, const char *exchange, const char *input, const QString &read) {
            QTest::newRow(row) << exchange << false << QByteArray(input) << read;
        };
        auto stream = [](const char *row, const char *exchange, const char *input, const QString &read) {
            QTest::newRow(row) << exchange << true << QByteArray(input) << read;
        };

        rest(
            "Binance REST, texts", "Binance",
            R"({"lastPrice":"70123.45","highPrice":"74000.00","lowPrice":"71000.00","volume":"1234.50000","closeTime":1710328241000})",
            Timed);
        rest("Binance REST, numbers", "Binance",
             R"({"lastPrice":70123.45,"highPrice":74000,"lowPrice":71000,"volume":1234.5,"closeTime":1710328241000})",
             Timed);
        rest("Binance REST, no volume", "Binance", R"({"lastPrice":"70123.45","highPrice":"74000","lowPrice":"71000"})",
             R"(error: missing or bad "volume")");
        rest("Binance REST, an object for a price", "Binance",
             R"({"lastPrice":{"v":1},"highPrice":"74000","lowPrice":"71000","volume":"1"})",
             R"(error: missing or bad "lastPrice")");
        rest("Binance REST, refused", "Binance", R"({"code":-1121,"msg":"Invalid symbol."})",
             "error: error -1121: Invalid symbol.");
        stream("Binance stream, texts", "Binance",
               R"({"e":"24hrTicker","E":1710328241000,"c":"70123.45","h":"74000","l":"71000","v":"1234.5"})", Timed);
        stream("Binance stream, numbers", "Binance",
               R"({"e":"24hrTicker","E":1710328241000,"c":70123.45,"h":74000,"l":71000,"v":1234.5})", Timed);
        stream("Binance stream, no volume", "Binance",
               R"({"e":"24hrTicker","E":1710328241000,"c":"70123.45","h":"74000","l":"71000"})", "unreadable");

        rest(
            "Kraken REST, texts", "Kraken",
            R"({"error":[],"result":{"XXBTZUSD":{"c":["70123.45","0.001"],"h":["73000","74000"],"l":["70500","71000"],"v":["100","1234.5"]}}})",
            Ticker);
        rest(
            "Kraken REST, numbers", "Kraken",
            R"({"error":[],"result":{"XXBTZUSD":{"c":[70123.45,0.001],"h":[73000,74000],"l":[70500,71000],"v":[100,1234.5]}}})",
            Ticker);
        rest("Kraken REST, a text for a list", "Kraken",
             R"({"error":[],"result":{"XXBTZUSD":{"c":"70123.45","h":["1","74000"],"l":["1","71000"],"v":["1","1"]}}})",
             R"(error: missing or bad "c")");
        rest("Kraken REST, refused", "Kraken", R"({"error":["EQuery:Unknown asset pair"]})",
             "error: EQuery:Unknown asset pair");
        stream(
            "Kraken stream, numbers", "Kraken",
            R"({"channel":"ticker","type":"update","data":[{"symbol":"BTC/USD","last":70123.45,"high":74000,"low":71000,"volume":1234.5,"timestamp":"2024-03-13T11:10:41.000Z"}]})",
            Timed);
        stream(
            "Kraken stream, texts", "Kraken",
            R"({"channel":"ticker","type":"update","data":[{"symbol":"BTC/USD","last":"70123.45","high":"74000","low":"71000","volume":"1234.5","timestamp":"2024-03-13T11:10:41.000Z"}]})",
            Timed);
        stream(
            "Kraken stream, USDT/USD", "Kraken",
            R"({"channel":"ticker","type":"update","data":[{"symbol":"USDT/USD","last":1.0002,"high":1.0004,"low":0.9998,"volume":52000.5,"timestamp":"2024-03-13T11:10:41.000Z"}]})",
            "pair=USDT/USD last=1.0002 high=1.0004 low=0.9998 volume=52000.5 time=1710328241000");
        stream("Kraken stream, heartbeat", "Kraken", R"({"channel":"heartbeat"})", "alive");

        rest("Coinbase REST, texts", "Coinbase",
             "{\"price\":\"70123.45\",\"volume\":\"1234.5\",\"time\":\"2024-03-13T11:10:41.000Z\"}\n"
             "{\"open\":\"72000\",\"high\":\"74000\",\"low\":\"71000\"}",
             Timed);
        rest("Coinbase REST, numbers", "Coinbase",
             "{\"price\":70123.45,\"volume\":1234.5,\"time\":\"2024-03-13T11:10:41.000Z\"}\n{\"high\":74000,\"low\":"
             "71000}",
             Timed);
        rest("Coinbase REST, refused", "Coinbase", "{\"message\":\"NotFound\"}\n{\"message\":\"NotFound\"}",
             "error: NotFound");
        stream(
            "Coinbase stream, texts", "Coinbase",
            R"({"type":"ticker","price":"70123.45","high_24h":"74000","low_24h":"71000","volume_24h":"1234.5","time":"2024-03-13T11:10:41.000Z"})",
            Timed);
        stream(
            "Coinbase stream, numbers", "Coinbase",
            R"({"type":"ticker","price":70123.45,"high_24h":74000,"low_24h":71000,"volume_24h":1234.5,"time":"2024-03-13T11:10:41.000Z"})",
            Timed);
        stream("Coinbase stream, a null price", "Coinbase",
               R"({"type":"ticker","price":null,"high_24h":"74000","low_24h":"71000","volume_24h":"1234.5"})",
               "unreadable");

        rest("Bitstamp REST, texts", "Bitstamp",
             R"({"last":"70123.45","high":"74000","low":"71000","volume":"1234.5","timestamp":"1710328241"})", Timed);
        rest("Bitstamp REST, numbers", "Bitstamp",
             R"({"last":70123.45,"high":74000,"low":71000,"volume":1234.5,"timestamp":1710328241})", Timed);
        rest("Bitstamp REST, a list for a price", "Bitstamp",
             R"({"last":"70123.45","high":["74000"],"low":"71000","volume":"1234.5"})",
             R"(error: missing or bad "high")");
        stream(
            "Bitstamp stream, a trade", "Bitstamp",
            R"({"data":{"price":70123.45,"price_str":"70123.45","microtimestamp":"1710328241000000"},"channel":"live_trades_btcusd","event":"trade"})",
            "last=70123.45 time=1710328241000");
        stream(
            "Bitstamp stream, a trade's price as a text", "Bitstamp",
            R"({"data":{"price":"70123.45","microtimestamp":"1710328241000000"},"channel":"live_trades_btcusd","event":"trade"})",
            "last=70123.45 time=1710328241000");
        stream("Bitstamp stream, a trade without a price", "Bitstamp",
               R"({"data":{"amount":0.01},"channel":"live_trades_btcusd","event":"trade"})", "unreadable");
        stream("Bitstamp stream, asked to reconnect", "Bitstamp",
               R"({"event":"bts:request_reconnect","channel":"","data":""})", "reconnect");

        rest(
            "OKX REST, texts", "OKX",
            R"({"code":"0","msg":"","data":[{"last":"70123.45","high24h":"74000","low24h":"71000","vol24h":"1234.5","ts":"1710328241000"}]})",
            Timed);
        rest(
            "OKX REST, numbers", "OKX",
            R"({"code":"0","msg":"","data":[{"last":70123.45,"high24h":74000,"low24h":71000,"vol24h":1234.5,"ts":1710328241000}]})",
            Timed);
        rest("OKX REST, an object for the list", "OKX", R"({"code":"0","msg":"","data":{}})",
             R"(error: missing or bad "last")");
        stream(
            "OKX stream, texts", "OKX",
            R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"last":"70123.45","high24h":"74000","low24h":"71000","vol24h":"1234.5","ts":"1710328241000"}]})",
            Timed);
        stream(
            "OKX stream, numbers", "OKX",
            R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"last":70123.45,"high24h":74000,"low24h":71000,"vol24h":1234.5,"ts":1710328241000}]})",
            Timed);
        stream("OKX stream, pong", "OKX", "pong", "alive");

        rest("Bitfinex REST, numbers", "Bitfinex", "[73000,1.5,73000.1,2.5,1000,0.0139,70123.45,1234.5,74000,71000]",
             Ticker);
        rest("Bitfinex REST, texts", "Bitfinex",
             R"(["73000","1.5","73000.1","2.5","1000","0.0139","70123.45","1234.5","74000","71000"])", Ticker);
        rest("Bitfinex REST, too few fields", "Bitfinex", "[1,2,3]", "error: expected 10 fields, got 3");
        rest("Bitfinex REST, refused", "Bitfinex", R"(["error",10020,"symbol: invalid"])",
             "error: error 10020: symbol: invalid");
        const char *subscribed = R"({"event":"subscribed","channel":"ticker","chanId":224555,"symbol":"tBTCUSD"})";
        stream("Bitfinex stream, numbers", "Bitfinex",
               qPrintable(subscribed
                          + QStringLiteral("\n[224555,[73000,1.5,73000.1,2.5,1000,0.0139,70123.45,1234.5,"
                                           "74000,71000]]")),
               Ticker);
        stream("Bitfinex stream, a text that is no number", "Bitfinex",
               qPrintable(subscribed
                          + QStringLiteral("\n[224555,[73000,1.5,73000.1,2.5,1000,0.0139,\"soon\",1234.5,"
                                           "74000,71000]]")),
               "unreadable");
        stream("Bitfinex stream, heartbeat", "Bitfinex", qPrintable(subscribed + QStringLiteral("\n[224555,\"hb\"]")),
               "alive");
        stream("Bitfinex stream, a channel not subscribed", "Bitfinex",
               "[99,[73000,1.5,73000.1,2.5,1000,0.0139,70123.45,1234.5,74000,71000]]", "alive");
        stream("Bitfinex stream, asked to reconnect", "Bitfinex",
               R"x({"event":"info","code":20051,"msg":"Stop/Restart Websocket Server (please reconnect)"})x",
               "reconnect");

        rest(
            "HTX REST, numbers", "HTX",
            R"({"ch":"market.btcusdt.detail.merged","status":"ok","ts":1710328241000,"tick":{"close":70123.45,"high":74000,"low":71000,"amount":1234.5,"vol":86572839.1,"bid":[70123.4,0.5],"ask":[70123.5,0.7]}})",
            Timed);
        rest("HTX REST, refused", "HTX",
             R"({"status":"error","err-code":"invalid-parameter","err-msg":"invalid symbol","ts":1710328241000})",
             "error: invalid-parameter: invalid symbol");
        stream(
            "HTX stream, numbers", "HTX",
            R"({"ch":"market.btcusdt.ticker","ts":1710328241000,"tick":{"open":72000,"high":74000,"low":71000,"close":70123.45,"amount":1234.5,"vol":86572839.1,"count":6389427,"bid":70123.4,"bidSize":0.5,"ask":70123.5,"askSize":0.7,"lastPrice":70123.45,"lastSize":0.01}})",
            Timed);
        stream("HTX stream, its ping: the same integer back", "HTX", R"({"ping":1710328241512})",
               R"(answer: {"pong":1710328241512})");
        stream("HTX stream, the subscription's answer", "HTX",
               R"({"id":"tikvora","status":"ok","subbed":"market.btcusdt.ticker","ts":1710328241000})", "alive");

        rest(
            "Bitget REST, texts", "Bitget",
            R"({"code":"00000","msg":"success","requestTime":1710328241100,"data":[{"symbol":"BTCUSDT","high24h":"74000","open":"72000","lastPr":"70123.45","low24h":"71000","quoteVolume":"86572839.1","baseVolume":"1234.5","usdtVolume":"86572839.1","bidPr":"70123.4","askPr":"70123.5","bidSz":"0.5","askSz":"0.7","ts":"1710328241000"}]})",
            Timed);
        rest("Bitget REST, refused", "Bitget",
             R"({"code":"40034","msg":"Parameter does not exist","requestTime":1710328241100,"data":null})",
             "error: code 40034: Parameter does not exist");
        stream(
            "Bitget stream, texts", "Bitget",
            R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDT"},"data":[{"instId":"BTCUSDT","lastPr":"70123.45","open24h":"72000","high24h":"74000","low24h":"71000","bidPr":"70123.4","askPr":"70123.5","bidSz":"0.5","askSz":"0.7","baseVolume":"1234.5","quoteVolume":"86572839.1","ts":"1710328241000"}],"ts":1710328241002})",
            Timed);
        stream("Bitget stream, pong", "Bitget", "pong", "alive");

        rest(
            "Bybit REST, texts", "Bybit",
            R"({"retCode":0,"retMsg":"OK","result":{"category":"spot","list":[{"symbol":"BTCUSDT","bid1Price":"70123.4","bid1Size":"0.5","ask1Price":"70123.5","ask1Size":"0.7","lastPrice":"70123.45","prevPrice24h":"72000","price24hPcnt":"-0.026","highPrice24h":"74000","lowPrice24h":"71000","turnover24h":"86572839.1","volume24h":"1234.5"}]},"retExtInfo":{},"time":1710328241000})",
            Timed);
        rest("Bybit REST, refused with status 200", "Bybit",
             R"({"retCode":10001,"retMsg":"Not supported symbols","result":{},"retExtInfo":{},"time":1710328241000})",
             "error: retCode 10001: Not supported symbols");
        stream(
            "Bybit stream, its ticker", "Bybit",
            R"({"topic":"tickers.BTCUSDT","ts":1710328241000,"type":"snapshot","cs":2588407389,"data":{"symbol":"BTCUSDT","lastPrice":"70123.45","highPrice24h":"74000","lowPrice24h":"71000","prevPrice24h":"72000","volume24h":"1234.5","turnover24h":"86572839.1","price24hPcnt":"-0.026"}})",
            Timed);
        stream("Bybit stream, a book before any ticker", "Bybit",
               R"({"topic":"orderbook.1.BTCUSDT","ts":1710328241000,"type":"snapshot","data":{"s":"BTCUSDT","b":[["70123.4","0.5"]],"a":[["70123.5","0.7"]],"u":1,"seq":1}})",
               "alive");
        stream("Bybit stream, the answer to its ping", "Bybit",
               R"({"success":true,"ret_msg":"pong","conn_id":"0970e817-426e-429a-a679-ff7f55e0b16a","op":"ping"})",
               "alive");
        stream("Bybit stream, a refused subscription", "Bybit",
               R"({"success":false,"ret_msg":"Invalid symbol :[tickers.BTCUSX]","conn_id":"c1","req_id":"","op":"subscribe"})",
               "failed: Invalid symbol :[tickers.BTCUSX]");

        rest(
            "KuCoin REST, texts", "KuCoin",
            R"({"code":"200000","data":{"time":1710328241000,"symbol":"BTC-USDT","buy":"70123.4","sell":"70123.5","changeRate":"-0.026","changePrice":"-1876.55","high":"74000","low":"71000","vol":"1234.5","volValue":"86572839.1","last":"70123.45","averagePrice":"71000","takerFeeRate":"0.001","makerFeeRate":"0.001"}})",
            Timed);
        rest("KuCoin REST, refused", "KuCoin", R"({"code":"900001","msg":"Symbol [BTC-USX] Not Exists"})",
             "error: code 900001: Symbol [BTC-USX] Not Exists");
        stream(
            "KuCoin stream, numbers", "KuCoin",
            R"({"type":"message","topic":"/market/snapshot:BTC-USDT","subject":"trade.snapshot","data":{"sequence":"1545896669291","data":{"averagePrice":71000,"baseCurrency":"BTC","buy":70123.4,"changePrice":-1876.55,"changeRate":-0.026,"close":70123.45,"datetime":1710328241000,"high":74000,"lastTradedPrice":70123.45,"low":71000,"open":72000,"quoteCurrency":"USDT","sell":70123.5,"symbol":"BTC-USDT","trading":true,"vol":1234.5,"volValue":86572839.1}}})",
            Timed);
        stream("KuCoin stream, welcome", "KuCoin", R"({"id":"hQvf8jkno","type":"welcome"})", "welcome");
        stream("KuCoin stream, pong", "KuCoin", R"({"id":"3","type":"pong"})", "alive");
        stream("KuCoin stream, a token no longer good", "KuCoin",
               R"({"id":"1","type":"error","code":401,"data":"token is invalid"})", "failed: 401: token is invalid");
    }
    void readersGiveTheSameQuote()
    {
        QFETCH(QString, exchange);
        QFETCH(bool, stream);
        QFETCH(QByteArray, input);
        QFETCH(QString, read);
        const Exchange *e = findExchange(exchange);
        QVERIFY(e);
        if (!stream) {
            QCOMPARE(described(e->readRest(input.split('\n'))), read);
            return;
        }
        StreamContext context;
        std::optional<StreamMessage> last;
        for (const QByteArray &message : input.split('\n'))
            last = e->readStream(message, context);
        QCOMPARE(described(last), read);
    }

    // KuCoin's answer to a token request: where to connect, with the token
    // and a number of the client's own, and the ping interval it wants.
    void aTokensAnswerGivesTheEndpoint_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("read");
        QTest::newRow("documented")
            // Not a raw string: moc takes the "//" of an address in one for a comment.
            << QByteArray("{\"code\":\"200000\",\"data\":{\"token\":\"2neAiuYvAU61ZDXANAGAsiL4-iAExhsBXZxftpOeh_"
                          "55i3Ysy2q2LEsEWU64mdzUOPusi34M_wGoSf7iNyEWJ5GYhjg==\",\"instanceServers\":[{\"endpoint\":"
                          "\"wss://ws-api-spot.kucoin.com/\",\"encrypt\":true,\"protocol\":\"websocket\","
                          "\"pingInterval\":18000,\"pingTimeout\":10000}]}}")
            << "wss://ws-api-spot.kucoin.com/?token=2neAiuYvAU61ZDXANAGAsiL4-iAExhsBXZxftpOeh_55i3Ysy2q2LEsEWU64mdzUOPusi34M_"
               "wGoSf7iNyEWJ5GYhjg%3D%3D&connectId=tikvora-7 ping 18000 ms, timeout 10000 ms";
        QTest::newRow("refused") << QByteArray(R"({"code":"429000","msg":"Too Many Requests"})")
                                 << "error: code 429000: Too Many Requests";
        QTest::newRow("no servers") << QByteArray(R"({"code":"200000","data":{"token":"t","instanceServers":[]}})")
                                    << "error: no token or no endpoint in the answer";
    }
    void aTokensAnswerGivesTheEndpoint()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, read);
        const Exchange *kucoin = findExchange(QStringLiteral("KuCoin"));
        QVERIFY(kucoin && kucoin->needsEndpoint());
        const EndpointReading reading = kucoin->readEndpoint(answer, 7);
        if (const ReadError *error = std::get_if<ReadError>(&reading)) {
            QCOMPARE(QStringLiteral("error: ") + error->text, read);
            return;
        }
        const StreamEndpoint &e = std::get<StreamEndpoint>(reading);
        QCOMPARE(e.url + QStringLiteral(" ping %1 ms, timeout %2 ms").arg(e.pingInterval.count()).arg(e.pingTimeout.count()),
                 read);
    }

    // The best bid and ask, where each exchange's ticker carries them: its
    // recorded REST answer (tests/data/recorded-tickers), and a stream
    // message of its documented shape. A message without them is still
    // taken for its price; Bitstamp's trades carry none (its REST ticker does).
    void eachExchangesBookIsRead_data()
    {
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QByteArray>("input"); // empty for REST: the recorded answer
        QTest::addColumn<QString>("book");
        const QMap<QString, QString> recordedBooks {
            {"Binance", "bid=73369.83 ask=73369.84"}, {"Kraken", "bid=73380.6 ask=73380.7"},
            {"Coinbase", "bid=73360.34 ask=73369.19"}, {"OKX", "bid=73384.7 ask=73384.8"},
            {"Bitfinex", "bid=73350 ask=73351"},      {"Bitstamp", "bid=73353 ask=73367"},
            {"HTX", "bid=73371.19 ask=73371.2"},      {"Bitget", "bid=73370.54 ask=73370.55"},
            {"Bybit", "bid=73368.3 ask=73368.4"},     {"KuCoin", "bid=73369.9 ask=73370"}};
        for (const ExchangeFixture &e : exchanges())
            QTest::newRow(qPrintable(e.name + QStringLiteral(" REST, recorded"))) << e.name << false << QByteArray()
                                                                                  << recordedBooks.value(e.name);
        const QString book = QStringLiteral("bid=70123.4 ask=70123.5");
        QTest::newRow("Binance stream") << "Binance" << true
                                        << QByteArray(R"({"e":"24hrTicker","E":1710328241000,"c":"70123.45","b":"70123.40",)"
                                                      R"("B":"1.2","a":"70123.50","A":"0.8","h":"74000","l":"71000","v":"1234.5"})")
                                        << book;
        QTest::newRow("Kraken stream") << "Kraken" << true
                                       << QByteArray(R"({"channel":"ticker","type":"update","data":[{"symbol":"BTC/USD",)"
                                                     R"("bid":70123.4,"bid_qty":0.5,"ask":70123.5,"ask_qty":1.1,"last":70123.45,)"
                                                     R"("volume":1234.5,"low":71000,"high":74000,"timestamp":"2024-03-13T11:10:41.000Z"}]})")
                                       << book;
        QTest::newRow("Coinbase stream") << "Coinbase" << true
                                         << QByteArray(R"({"type":"ticker","product_id":"BTC-USD","price":"70123.45",)"
                                                       R"("best_bid":"70123.40","best_bid_size":"0.1","best_ask":"70123.50",)"
                                                       R"("best_ask_size":"0.2","high_24h":"74000","low_24h":"71000",)"
                                                       R"("volume_24h":"1234.5","time":"2024-03-13T11:10:41.000Z"})")
                                         << book;
        QTest::newRow("OKX stream") << "OKX" << true
                                    << QByteArray(R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"last":"70123.45",)"
                                                  R"("askPx":"70123.5","askSz":"0.4","bidPx":"70123.4","bidSz":"0.06",)"
                                                  R"("high24h":"74000","low24h":"71000","vol24h":"1234.5","ts":"1710328241000"}]})")
                                    << book;
        QTest::newRow("Bitfinex stream")
            << "Bitfinex" << true
            << QByteArray(R"({"event":"subscribed","channel":"ticker","chanId":224555,"symbol":"tBTCUSD"})"
                          "\n[224555,[70123.4,1.5,70123.5,2.5,1000,0.0139,70123.45,1234.5,74000,71000]]")
            << book;
        QTest::newRow("HTX stream") << "HTX" << true
                                    << QByteArray(R"({"ch":"market.btcusdt.ticker","ts":1710328241000,"tick":{"high":74000,)"
                                                  R"("low":71000,"amount":1234.5,"bid":70123.4,"ask":70123.5,"lastPrice":70123.45}})")
                                    << book;
        // Bybit's book on its own channel: joined with the ticker before it, and the ticker after it.
        const QByteArray bybitTicker
            = R"({"topic":"tickers.BTCUSDT","ts":1710328241000,"type":"snapshot","data":{"lastPrice":"70123.45",)"
              R"("highPrice24h":"74000","lowPrice24h":"71000","volume24h":"1234.5"}})";
        const QByteArray bybitBook = R"({"topic":"orderbook.1.BTCUSDT","ts":1710328242000,"type":"snapshot",)"
                                     R"("data":{"s":"BTCUSDT","b":[["70123.4","0.5"]],"a":[["70123.5","0.7"]]}})";
        QTest::newRow("Bybit stream, a book after its ticker") << "Bybit" << true << bybitTicker + '\n' + bybitBook
                                                               << book;
        QTest::newRow("Bybit stream, a ticker after a book") << "Bybit" << true << bybitBook + '\n' + bybitTicker
                                                             << book;
        QTest::newRow("a ticker without them: its price alone")
            << "Binance" << true
            << QByteArray(R"({"e":"24hrTicker","E":1710328241000,"c":"70123.45","h":"74000","l":"71000","v":"1234.5"})")
            << "no book, last=70123.45";
        QTest::newRow("a bid that is no number: its price alone")
            << "OKX" << true
            << QByteArray(R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"last":"70123.45","askPx":"70123.5",)"
                          R"("bidPx":"","high24h":"74000","low24h":"71000","vol24h":"1234.5","ts":"1710328241000"}]})")
            << "no book, last=70123.45";
    }
    void eachExchangesBookIsRead()
    {
        QFETCH(QString, exchange);
        QFETCH(bool, stream);
        QFETCH(QByteArray, input);
        QFETCH(QString, book);
        const Exchange *e = findExchange(exchange);
        QVERIFY(e);
        if (!stream) {
            const auto fixture = std::find_if(exchanges().begin(), exchanges().end(),
                                              [&](const ExchangeFixture &f) { return f.name == exchange; });
            QList<QByteArray> bodies {recorded(fixture->file).body};
            if (exchange == QLatin1String("Coinbase"))
                bodies << CoinbaseStats;
            QCOMPARE(bookOf(e->readRest(bodies)), book);
            return;
        }
        StreamContext context;
        std::optional<StreamMessage> last;
        for (const QByteArray &message : input.split('\n'))
            last = e->readStream(message, context);
        QVERIFY2(last && last->kind == StreamMessage::Kind::Quotes && last->quotes.size() == 1,
                 qPrintable(described(last)));
        QCOMPARE(bookOf(last->quotes.front()), book);
    }
};

QTEST_MAIN(TestExchangeReading)
#include "tst_exchangereading.moc"
