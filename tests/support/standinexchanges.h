#pragma once
// The exchanges' REST tickers stood in for: their recorded answers
// (tests/data/recorded-tickers) and the paths each exchange's documentation
// gives, for a LoopbackServer to serve.
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

// A recorded answer of an exchange and what a mature exchange library read from it.
struct Recorded {
    QByteArray body;
    QJsonObject parsed;
};
Recorded recorded(const QString &file);

// Coinbase's ticker carries no high and low; they come from /stats.
extern const QByteArray CoinbaseStats;

struct ExchangeFixture {
    QString name;
    QString file;
    QList<QByteArray> paths;
};
// The exchanges, in the service's order.
const QList<ExchangeFixture> &exchanges();

// A Bitfinex answer with another last price, so that it is not the same answer again.
QByteArray bitfinexAt(int last);
// A Date header as an exchange sends it.
QByteArray dateHeader(const QDateTime &when);
