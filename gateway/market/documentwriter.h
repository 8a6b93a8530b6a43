#pragma once
#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <optional>

// How the quote service writes the quote document, for the live and the
// simulated markets alike.
namespace Gateway {

// A figure as the document shows it: at most four fraction digits, rounded,
// trailing zeros dropped, never in exponent form.
QByteArray documentNumber(double value);
// A figure as the document gives it, read back: the number a client of the
// document works with.
double documentFigure(double value);
// The yuan price the program's quote table shows for a dollar price at a
// rate: the document's figure times the rate as written (every digit),
// rounded as the table rounds (common/convertedprice.h). Nothing (null in
// JSON) where the table shows none.
std::optional<qint64> yuanShown(double dollars, double rate);
QJsonValue yuanShownJson(double dollars, double rate);
// A best bid or ask in the window's yuan, as the rules take it (they take a
// fee off it); nothing where there is no price or the table would show none.
std::optional<double> bookYuan(std::optional<double> dollars, double rate);
// A rate as the document gives it: every digit needed to convert exactly
// (the shortest text that reads back as the same double), never in exponent form.
QByteArray rateNumber(double value);
// A time as /status gives it (ISO 8601, UTC), or null when there is none.
QJsonValue isoOrNull(const QDateTime &time);
// A JSON string of a text.
QByteArray jsonText(const QString &text);
// One market of the quote document, its values already as the document writes
// them (numbers, or JSON texts), and the document of such markets. `timeMs`,
// when given, is when its figures are from (milliseconds since 1970, UTC),
// written as "time"; `book`, when given, is its fresh best bid and ask,
// written as "bid" and "ask" after "vol": the program reads no such members
// (and skips members it does not know), other clients may.
struct DocumentBook {
    QByteArray bid, ask;
};
QByteArray documentMarket(const QString &name, bool dollar, const QByteArray &usdcny, const QByteArray &last,
                          const QByteArray &high, const QByteArray &low, const QByteArray &vol,
                          std::optional<qint64> timeMs = std::nullopt,
                          const std::optional<DocumentBook> &book = std::nullopt);
QByteArray quoteDocument(const QByteArrayList &markets);
// The text a stale market's high, low and volume carry: "过时于" and the
// local time of its last fresh quote.
QString staleNote(const QDateTime &since);

} // namespace Gateway
