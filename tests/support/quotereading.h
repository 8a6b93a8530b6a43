#pragma once
// Reading quote documents in tests and in the fuzz target, through the
// reader the window uses. Header only: the fuzz target links the reading
// layer alone.
#include "quotes/quoterows.h"

#include <QString>
#include <optional>

// A document read once, by a reader of its own.
inline std::optional<Quotes::QuoteSnapshot> readQuoteDocument(const QByteArray &utf8,
                                                              QChar decimalPoint = QLatin1Char('.'))
{
    Quotes::QuoteReader reader;
    const Quotes::QuoteSnapshot *snapshot = reader.read(utf8, decimalPoint);
    if (!snapshot)
        return std::nullopt;
    return *snapshot;
}

// Where the ways of reading a document part: from the parser's events by a
// fresh reader, by a reader that has read other documents before (as the
// window's has), and through the tree. They must give the same cells, tray
// hint and rate panel, and refuse the same documents. Empty when they agree.
inline QString readersDisagreement(const QByteArray &utf8, QChar decimalPoint = QLatin1Char('.'))
{
    static Quotes::QuoteReader reused;
    static Quotes::QuoteReader treeReader;
    const std::optional<Quotes::QuoteSnapshot> fresh = readQuoteDocument(utf8, decimalPoint);
    const Quotes::QuoteSnapshot *again = reused.read(utf8, decimalPoint);
    const Quotes::QuoteSnapshot *tree = treeReader.readWithTree(utf8, decimalPoint);
    const struct {
        const char *name;
        const Quotes::QuoteSnapshot *snapshot;
    } others[] = {{"a reused reader", again}, {"the tree", tree}};
    for (const auto &other : others) {
        const Quotes::QuoteSnapshot *s = other.snapshot;
        const QString who = QLatin1String(other.name);
        if (bool(s) != fresh.has_value())
            return who
                + (s ? QStringLiteral(" read a document the events refused")
                     : QStringLiteral(" refused a document the events read"));
        if (!s)
            continue;
        if (s->trayHint != fresh->trayHint)
            return who + QStringLiteral(": tray hint \"%1\", not \"%2\"").arg(s->trayHint, fresh->trayHint);
        if (s->ratePanel != fresh->ratePanel)
            return who
                + QStringLiteral(": rate panel \"%1\", not \"%2\"")
                      .arg(s->ratePanel.value_or(QStringLiteral("(unchanged)")),
                           fresh->ratePanel.value_or(QStringLiteral("(unchanged)")));
        if (s->markets.size() != fresh->markets.size())
            return who + QStringLiteral(": %1 markets, not %2").arg(s->markets.size()).arg(fresh->markets.size());
        for (size_t m = 0; m < s->markets.size(); ++m) {
            if (s->markets[m].dollarMarket != fresh->markets[m].dollarMarket)
                return who + QStringLiteral(": the currency of market %1").arg(m);
            for (int c = 0; c < Common::QuoteColumn::FromDocument; ++c)
                if (s->cell(m, c) != fresh->cell(m, c))
                    return who
                        + QStringLiteral(": market %1, column %2: \"%3\", not \"%4\"")
                              .arg(m)
                              .arg(c)
                              .arg(s->cell(m, c), fresh->cell(m, c));
        }
    }
    return QString();
}
