#pragma once
#include "quotes/jsontree.h"

#include <QChar>
#include <QString>
#include <array>
#include <optional>
#include <vector>

// One market of a quote document, as its row of the quote table shows it.
struct MarketRow {
    QString name;
    bool dollarMarket = false;
    std::array<QString, 7> columns; // columns 0..6 of the quote table
    QString rateText;               // dollar markets: the exchange rate as shown
};

// Everything a quote document puts into the window, worked out before any of
// it is written.
struct QuoteSnapshot {
    std::vector<MarketRow> markets; // in member order
    QString trayHint;
    std::optional<QString> ratePanel; // absent: the panel keeps its text
};

// Reads a quote document. Returns nothing for a document that cannot be
// interpreted: not JSON, no object root, no "btc", a "btc" that is a
// non-empty array, a market that is not an object or lacks "type",
// "usdcny" or "now" with "last", "high", "low" and "vol", or a price that
// does not fit a 64-bit integer.
std::optional<QuoteSnapshot> readQuoteDocument(const QByteArray &utf8, QChar decimalPoint = QLatin1Char('.'));
std::optional<QuoteSnapshot> interpretQuotes(const JsonTree::Value &root, QChar decimalPoint = QLatin1Char('.'));

// last × rate in extended precision, rounded half to even. Returns false when
// the result is no 64-bit integer.
bool convertedPrice(double last, double rate, QString *text);
// A rate as the status bar shows it: up to 15 significant digits.
QString rateText(double rate, QChar decimalPoint);
// The tray hint for these markets.
QString trayHintFor(const std::vector<MarketRow> &markets);

inline QString ratePanelPrefix() { return QStringLiteral("当前汇率（美元：人民币）= "); }
