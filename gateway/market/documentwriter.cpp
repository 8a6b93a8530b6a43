#include "gateway/market/documentwriter.h"
#include "common/convertedprice.h"
#include "common/numberformat.h"
#include "gateway/market/figurememo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <optional>

namespace Gateway {

QByteArray documentNumber(double value)
{
    return QByteArray::fromStdString(Common::NumberFormat::fixedTrimmed(value, 4));
}

namespace {
// The document's figure without its text, where that is sure to be the same
// double: the value times 10^4 rounded to a whole number and divided back
// (the division rounds as reading the text "n.nnnn" does). The exact value
// times 10^4 lies within half a unit in the last place of the product; a
// product farther than twice that from every half-integer rounds to the
// same whole number as the exact one, and no tie is near. Anything else is
// written out (nothing: through the text). Each stream tick and each minute
// of a preview asks this; the text was most of the cost of both.
std::optional<double> figureByArithmetic(double value)
{
#if FLT_EVAL_METHOD == 0
    const double scaled = value * 10000.0;
    const double magnitude = std::fabs(scaled);
    if (!(magnitude < 4503599627370496.0)) // 2^52, and not a NaN
        return std::nullopt;
    const double nearest = std::round(scaled);
    const double fromHalf = 0.5 - std::fabs(scaled - nearest); // both exact
    if (!(fromHalf > magnitude * 0x1p-51))
        return std::nullopt;
    return nearest == 0 ? 0.0 : nearest / 10000.0; // "-0" is written "0"
#else
    (void)value;
    return std::nullopt;
#endif
}
} // namespace

double documentFigure(double value)
{
    if (const std::optional<double> figure = figureByArithmetic(value))
        return *figure;
    thread_local FigureMemo<double> memo;
    return memo.get(value, 0, [value] {
        const QByteArray text = documentNumber(value);
        double figure = 0;
        std::from_chars(text.constData(), text.constData() + text.size(), figure);
        return figure;
    });
}

std::optional<qint64> yuanShown(double dollars, double rate)
{
    thread_local FigureMemo<std::optional<qint64>> memo;
    return memo.get(dollars, rate, [dollars, rate]() -> std::optional<qint64> {
        // The rate as written reads back as the same double: no rounding of it here.
        const std::optional<std::int64_t> yuan = Common::convertedPrice(documentFigure(dollars), rate);
        return yuan ? std::optional<qint64>(*yuan) : std::nullopt;
    });
}

std::optional<double> bookYuan(std::optional<double> dollars, double rate)
{
    const std::optional<qint64> yuan = dollars ? yuanShown(*dollars, rate) : std::nullopt;
    return yuan ? std::optional<double>(double(*yuan)) : std::nullopt;
}

QJsonValue yuanShownJson(double dollars, double rate)
{
    const std::optional<qint64> yuan = yuanShown(dollars, rate);
    return yuan ? QJsonValue(*yuan) : QJsonValue();
}

QByteArray rateNumber(double value)
{
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (result.ec != std::errc())
        return documentNumber(value); // no such double: every one fits the buffer
    return QByteArray(buf, int(result.ptr - buf));
}

QJsonValue isoOrNull(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(time.toUTC().toString(Qt::ISODate)) : QJsonValue();
}

QByteArray jsonText(const QString &text)
{
    // Market names are plain ASCII: quoted as they are, without a JSON
    // document made for each (the document is written for every client
    // that asks after a change).
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\';
    });
    if (plain)
        return '"' + text.toLatin1() + '"';
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray documentMarket(const QString &name, bool dollar, const QByteArray &usdcny, const QByteArray &last,
                          const QByteArray &high, const QByteArray &low, const QByteArray &vol,
                          std::optional<qint64> timeMs, const std::optional<DocumentBook> &book)
{
    QByteArray market = jsonText(name) + ":{\"type\":\"" + (dollar ? "us" : "cn") + "\",\"usdcny\":" + usdcny
        + ",\"now\":{\"last\":" + last + ",\"high\":" + high + ",\"low\":" + low + ",\"vol\":" + vol;
    if (book)
        market += ",\"bid\":" + book->bid + ",\"ask\":" + book->ask;
    market += "}";
    if (timeMs)
        market += ",\"time\":" + QByteArray::number(*timeMs);
    return market + "}";
}

QByteArray quoteDocument(const QByteArrayList &markets)
{
    return "{\"btc\":{" + markets.join(',') + "}}";
}

QString staleNote(const QDateTime &since)
{
    return QStringLiteral("过时于") + since.toLocalTime().toString(QStringLiteral("HH:mm"));
}

} // namespace Gateway
