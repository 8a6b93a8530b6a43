// Reads a quote document on standard input with the window's own reader and
// prints, as JSON, what its table shows in the yuan column for each market:
// {"Kraken": "527841", ...}. For the page's test, which holds the page's
// figures against the window's.
#include "common/quotecolumns.h"
#include "quotes/quoterows.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

int main()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 2;
    Quotes::QuoteReader reader;
    const Quotes::QuoteSnapshot *snapshot = reader.read(in.readAll());
    if (!snapshot) {
        std::fputs("not a quote document\n", stderr);
        return 1;
    }
    QJsonObject cells;
    for (size_t m = 0; m < snapshot->markets.size(); ++m)
        cells.insert(QString::fromUtf8(snapshot->name(m).data(), qsizetype(snapshot->name(m).size())),
                     snapshot->cell(m, Common::QuoteColumn::PriceYuan));
    std::fputs(QJsonDocument(cells).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
