#include "support/standinexchanges.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

Recorded recorded(const QString &file)
{
    // The tests run in tests/ (their working folder), the benchmarks in the project's.
    QFile f(QStringLiteral("data/recorded-tickers/") + file);
    if (!f.exists())
        f.setFileName(QStringLiteral("tests/data/recorded-tickers/") + file);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing test fixture tests/data/recorded-tickers/%s", qPrintable(file));
    const QJsonObject sample = QJsonDocument::fromJson(f.readAll()).array().at(0).toObject();
    return {QJsonDocument::fromVariant(sample.value("httpResponse").toVariant()).toJson(QJsonDocument::Compact),
            sample.value("parsed").toObject()};
}

const QByteArray CoinbaseStats = "{\"open\":\"72144.01\",\"high\":\"73650.00\",\"low\":\"68610.50\",\"last\":\"73367."
                                 "8\",\"volume\":\"1207.50668151\"}";

const QList<ExchangeFixture> &exchanges()
{
    static const QList<ExchangeFixture> list = {
        {"Binance", "binance.json", {"/api/v3/ticker/24hr?symbol=BTCUSDT"}},
        {"Kraken", "kraken.json", {"/0/public/Ticker?pair=XBTUSD"}},
        {"Coinbase", "coinbaseexchange.json", {"/products/BTC-USD/ticker", "/products/BTC-USD/stats"}},
        {"Bitstamp", "bitstamp.json", {"/api/v2/ticker/btcusd/"}},
        {"OKX", "okx.json", {"/api/v5/market/ticker?instId=BTC-USDT"}},
        {"Bitfinex", "bitfinex.json", {"/v2/ticker/tBTCUSD"}},
        {"HTX", "htx.json", {"/market/detail/merged?symbol=btcusdt"}},
        {"Bitget", "bitget.json", {"/api/v2/spot/market/tickers?symbol=BTCUSDT"}},
        {"Bybit", "bybit.json", {"/v5/market/tickers?category=spot&symbol=BTCUSDT"}},
        {"KuCoin", "kucoin.json", {"/api/v1/market/stats?symbol=BTC-USDT"}},
    };
    return list;
}

QByteArray bitfinexAt(int last)
{
    return "[73349,1.1,73351,2.2,1000,0.01," + QByteArray::number(last) + ",2638.4314844,73583,68643]";
}

QByteArray dateHeader(const QDateTime &when)
{
    return "Date: " + QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1()
        + " GMT\r\n";
}
