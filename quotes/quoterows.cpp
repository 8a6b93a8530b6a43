#include "quotes/quoterows.h"

#include <charconv>
#include <cmath>

bool convertedPrice(double last, double rate, QString *text)
{
    // The x87 long double has the 64-bit significand the rounding relies on.
    static_assert(std::numeric_limits<long double>::digits == 64, "needs an extended-precision long double");
    const long double product = static_cast<long double>(last) * static_cast<long double>(rate);
    const long double rounded = std::nearbyintl(product); // the default mode rounds halves to even
    if (!std::isfinite(rounded) || rounded >= 9223372036854775808.0L || rounded < -9223372036854775808.0L)
        return false;
    *text = QString::number(static_cast<qint64>(rounded));
    return true;
}

QString rateText(double rate, QChar decimalPoint)
{
    if (rate == 0 || std::isnan(rate))
        return rate == 0 ? QStringLiteral("0") : QStringLiteral("NAN");
    if (std::isinf(rate))
        return rate < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(rate), std::chars_format::scientific, 14);
    const QString digits = QString::fromLatin1(buf, 1) + QString::fromLatin1(buf + 2, 14);
    int exponent = 0;
    std::from_chars(buf + 17 + (buf[17] == '+' ? 1 : 0), res.ptr, exponent);

    auto strip = [](QString s) {
        if (s.contains(u'.')) {
            while (s.endsWith(u'0'))
                s.chop(1);
            if (s.endsWith(u'.'))
                s.chop(1);
        }
        return s;
    };
    QString out;
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0)
            out = QLatin1String("0.") + QString(-exponent - 1, u'0') + digits;
        else
            out = digits.left(exponent + 1) + u'.' + digits.mid(exponent + 1);
        out = strip(out);
    } else {
        out = strip(digits.left(1) + u'.' + digits.mid(1)) + QStringLiteral("E%1%2").arg(exponent < 0 ? "-" : "").arg(std::abs(exponent));
    }
    if (rate < 0)
        out.prepend(u'-');
    out.replace(u'.', decimalPoint);
    return out;
}

QString trayHintFor(const std::vector<MarketRow> &markets)
{
    QString hint = QStringLiteral("最新成交价￥：");
    for (const MarketRow &m : markets) {
        const QString line = m.name + QStringLiteral("：") + m.columns[2];
        if (hint.size() + line.size() < 128)
            hint += QLatin1String("\r\n") + line;
    }
    return hint;
}

static bool hasMembers(const JsonTree::Value &object, std::initializer_list<const char16_t *> names)
{
    for (const char16_t *name : names)
        if (!object.member(QStringView(name)).isValid())
            return false;
    return true;
}

std::optional<QuoteSnapshot> interpretQuotes(const JsonTree::Value &root, QChar decimalPoint)
{
    if (!root.isObject())
        return std::nullopt;
    const JsonTree::Value btc = root.member(u"btc");
    if (!btc.isValid())
        return std::nullopt;
    if (btc.type() == JsonTree::Type::Array && btc.itemCount() > 0)
        return std::nullopt;

    QuoteSnapshot snapshot;
    const int count = btc.memberCount(); // 0 for anything but an object
    snapshot.markets.reserve(count);
    for (int p = 0; p < count; ++p) {
        const JsonTree::Value market = btc.memberValue(p);
        if (!market.isObject() || !hasMembers(market, {u"type", u"usdcny", u"now"}))
            return std::nullopt;
        const JsonTree::Value now = market.member(u"now");
        if (!now.isObject() || !hasMembers(now, {u"last", u"high", u"low", u"vol"}))
            return std::nullopt;

        MarketRow row;
        row.name = btc.memberName(p);
        row.dollarMarket = market.lookup(u"type").text() == QLatin1String("us");
        const double rate = market.lookup(u"usdcny").number();
        QString converted;
        if (!convertedPrice(market.lookup(u"now.last").number(), rate, &converted))
            return std::nullopt;
        const QString last = market.lookup(u"now.last").text();
        row.columns[0] = row.name;
        if (row.dollarMarket) {
            row.columns[1] = QStringLiteral("美元");
            row.columns[2] = converted;
            row.columns[3] = last;
            row.rateText = rateText(rate, decimalPoint);
            if (!snapshot.ratePanel)
                snapshot.ratePanel = ratePanelPrefix() + row.rateText;
        } else {
            row.columns[1] = QStringLiteral("人民币");
            row.columns[2] = last;
            row.columns[3] = converted;
        }
        row.columns[4] = market.lookup(u"now.high").text();
        row.columns[5] = market.lookup(u"now.low").text();
        row.columns[6] = market.lookup(u"now.vol").text();
        snapshot.markets.push_back(std::move(row));
    }
    snapshot.trayHint = trayHintFor(snapshot.markets);
    return snapshot;
}

std::optional<QuoteSnapshot> readQuoteDocument(const QByteArray &utf8, QChar decimalPoint)
{
    JsonTree tree;
    if (!tree.parse(utf8))
        return std::nullopt;
    return interpretQuotes(tree.root(), decimalPoint);
}
