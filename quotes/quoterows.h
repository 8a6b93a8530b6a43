#pragma once
#include "common/quotecolumns.h"
#include "quotes/jsontree.h"
#include "quotes/marketscan.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quotes {

// One market of a quote document as its row of the quote table shows it:
// columns 0..6 as UTF-8 texts, each either as it stands in the document or
// written by the reader.
struct alignas(64) MarketRow { // one cache line
    static constexpr std::uint32_t Written = 0x80000000u; // offset flag: in the snapshot's own texts
    bool dollarMarket = false;
    std::array<std::uint32_t, Common::QuoteColumn::FromDocument> offset {};
    std::array<std::uint32_t, Common::QuoteColumn::FromDocument> length {};
};

// Everything a quote document puts into the window, worked out before any of
// it is written. Most cells are the document's own text, the rest the
// reader's; a copy shares the document and stays valid on its own.
struct QuoteSnapshot {
    QByteArray document; // the document with its strings decoded in place
    std::string written; // cell texts the document does not hold as they are
    std::vector<MarketRow> markets; // in member order
    QString trayHint;
    std::optional<QString> ratePanel; // absent: the panel keeps its text

    std::string_view text(size_t market, int column) const
    {
        const MarketRow &row = markets[market];
        const std::uint32_t at = row.offset[size_t(column)];
        const char *base = (at & MarketRow::Written) ? written.data() : document.constData();
        return std::string_view(base + (at & ~MarketRow::Written), row.length[size_t(column)]);
    }
    std::string_view name(size_t market) const { return text(market, Common::QuoteColumn::Market); }
    QString cell(size_t market, int column) const
    {
        const std::string_view t = text(market, column);
        return QString::fromUtf8(t.data(), qsizetype(t.size()));
    }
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
    QByteArray m_buffer;
    MarketScan m_scan;
    JsonTree m_tree;
    QuoteSnapshot m_snapshot;
};

// A rate as the status bar shows it: up to 15 significant digits.
QString rateText(double rate, QChar decimalPoint);

inline QString ratePanelPrefix()
{
    return QStringLiteral("当前汇率（美元：人民币）= ");
}

} // namespace Quotes
