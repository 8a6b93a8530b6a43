#pragma once
#include "common/quotecolumns.h"
#include "quotes/jsontree.h"
#include "quotes/marketscan.h"

#include <QChar>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// One market of a quote document as its row of the quote table shows it:
// columns 0..6, their texts kept in the snapshot's one text buffer.
struct MarketRow {
    bool dollarMarket = false;
    std::array<std::uint32_t, QuoteColumn::FromDocument + 1> bounds {}; // column c is [bounds[c], bounds[c + 1])
};

// Everything a quote document puts into the window, worked out before any of
// it is written.
struct QuoteSnapshot {
    QString texts; // every cell text, one after the other
    std::vector<MarketRow> markets; // in member order
    QString trayHint;
    std::optional<QString> ratePanel; // absent: the panel keeps its text

    QStringView cell(size_t market, int column) const
    {
        const MarketRow &row = markets[market];
        return QStringView(texts).mid(row.bounds[column], row.bounds[column + 1] - row.bounds[column]);
    }
    QStringView name(size_t market) const { return cell(market, QuoteColumn::Market); }
};

// Reads quote documents, one after the other, reusing its storage.
// Returns nothing for a document that cannot be interpreted: not JSON, no
// object root, no "btc", a "btc" that is a non-empty array, a market that is
// not an object or lacks "type", "usdcny" or "now" with "last", "high",
// "low" and "vol", or a price that does not fit a 64-bit integer.
// The snapshot it returns stays valid until the next read; its storage is
// reused from one document to the next.
// Most documents are read straight from the parser's events; the few out of
// the ordinary (see MarketScan) through the tree, which reads any document.
class QuoteReader {
public:
    const QuoteSnapshot *read(const QByteArray &utf8, QChar decimalPoint = QLatin1Char('.'));
    // Always through the tree: what read() must agree with.
    const QuoteSnapshot *readWithTree(const QByteArray &utf8, QChar decimalPoint = QLatin1Char('.'));

private:
    std::vector<char> m_buffer;
    MarketScan m_scan;
    JsonTree m_tree;
    QuoteSnapshot m_snapshot;
};

std::optional<QuoteSnapshot> readQuoteDocument(const QByteArray &utf8, QChar decimalPoint = QLatin1Char('.'));
// Fills `snapshot` (emptied first, its storage kept) from a parsed document.
bool interpretQuotes(const JsonTree::Value &root, QChar decimalPoint, QuoteSnapshot &snapshot, size_t documentSize = 0);

namespace Quotes {

// last × rate in extended precision, rounded half to even. Returns false when
// the result is no 64-bit integer.
bool convertedPrice(double last, double rate, QString *text);
// A rate as the status bar shows it: up to 15 significant digits.
QString rateText(double rate, QChar decimalPoint);
// The tray hint for the markets of a snapshot.
QString trayHintFor(const QuoteSnapshot &snapshot);

inline QString ratePanelPrefix()
{
    return QStringLiteral("当前汇率（美元：人民币）= ");
}

} // namespace Quotes
