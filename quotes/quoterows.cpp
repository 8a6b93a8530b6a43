#include "quotes/quoterows.h"
#include "quotes/marketscan.h"
#include "common/numberformat.h"

#include <cstring>
#include <limits>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <string>

using namespace Quotes;

namespace {
// A member of a market as the reading rules see it: its kind and text as sent,
// and for an object or an array the tree value that writes it out.
struct FieldRef {
    JsonTree::Type type = JsonTree::Type::Null;
    std::string_view raw;
    JsonTree::Value tree;
    std::optional<double> known; // its number, when already read

    static FieldRef of(const JsonTree::Value &v) { return {v.type(), v.rawText(), v, {}}; }
    bool isText(std::string_view utf8) const { return type == JsonTree::Type::String && raw == utf8; }
    double number() const
    {
        if (known)
            return *known;
        switch (type) {
        case JsonTree::Type::Number: return numberValue(raw);
        case JsonTree::Type::String: return textNumberValue(raw);
        case JsonTree::Type::True: return 1;
        default: return 0;
        }
    }
};

// last × rate rounded as the table shows it, or nothing beyond 64 bits.
std::optional<qint64> roundedProduct(double last, double rate)
{
    // The x87 long double has the 64-bit significand the rounding relies on.
    static_assert(std::numeric_limits<long double>::digits == 64, "needs an extended-precision long double");
    const long double product = static_cast<long double>(last) * static_cast<long double>(rate);
    const long double rounded = std::rintl(product); // the default mode rounds halves to even
    if (!std::isfinite(rounded) || rounded >= 9223372036854775808.0L || rounded < -9223372036854775808.0L)
        return std::nullopt;
    return static_cast<qint64>(rounded);
}

// Writes the cell texts of a snapshot one after the other into its one text
// buffer, straight into the string's storage.
class CellWriter {
public:
    explicit CellWriter(QString &texts) : m_texts(texts), m_pos(texts.size())
    {
        // Room reserved by earlier documents is used as it is.
        if (texts.capacity() > texts.size())
            texts.resize(texts.capacity());
    }
    ~CellWriter() { m_texts.resize(m_pos); }

    std::uint32_t position() const { return std::uint32_t(m_pos); }

    void utf8(std::string_view text)
    {
        for (char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                utf16(QString::fromUtf8(text.data(), qsizetype(text.size())));
                return;
            }
        }
        latin1(text);
    }
    void latin1(std::string_view text)
    {
        QChar *out = room(qsizetype(text.size()));
        for (char c : text)
            *out++ = QLatin1Char(c);
        m_pos += qsizetype(text.size());
    }
    void utf16(QStringView text)
    {
        std::copy(text.begin(), text.end(), room(text.size()));
        m_pos += text.size();
    }
    void integer(qint64 value)
    {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, value);
        latin1(std::string_view(buf, size_t(res.ptr - buf)));
    }
    // The text reading of a value.
    void text(const FieldRef &value)
    {
        switch (value.type) {
        case JsonTree::Type::String: utf8(value.raw); return;
        case JsonTree::Type::Number: {
            const std::string_view sent = value.raw;
            if (numberShownAsSent(sent)) {
                latin1(sent);
                return;
            }
            m_scratch.clear();
            appendNumberText(m_scratch, sent);
            latin1(m_scratch);
            return;
        }
        case JsonTree::Type::True: latin1("true"); return;
        case JsonTree::Type::False: latin1("false"); return;
        case JsonTree::Type::Null: latin1("null"); return;
        default: utf16(value.tree.text());
        }
    }

private:
    QChar *room(qsizetype n)
    {
        if (m_pos + n > m_texts.size())
            m_texts.resize(std::max(m_texts.size() * 2, m_pos + n + 1024)); // uninitialised; written before read
        return m_texts.data() + m_pos;
    }

    QString &m_texts;
    qsizetype m_pos;
    std::string m_scratch;
};
} // namespace

bool Quotes::convertedPrice(double last, double rate, QString *text)
{
    const std::optional<qint64> price = roundedProduct(last, rate);
    if (!price)
        return false;
    *text = QString::number(*price);
    return true;
}

QString Quotes::rateText(double rate, QChar decimalPoint)
{
    if (rate == 0 || std::isnan(rate))
        return rate == 0 ? QStringLiteral("0") : QStringLiteral("NAN");
    if (std::isinf(rate))
        return rate < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    const NumberFormat::Digits15 d = NumberFormat::roundTo15(std::fabs(rate));
    const std::string_view digits = d.view();
    // Trailing zeros of the fraction go, and the point with them when nothing is left.
    auto fraction = [](std::string &out, std::string_view rest) {
        rest = NumberFormat::withoutTrailingZeros(rest);
        if (!rest.empty()) {
            out += '.';
            out.append(rest);
        }
    };
    std::string out = rate < 0 ? "-" : "";
    if (d.exponent >= -5 && d.exponent < 0) {
        out += '0';
        fraction(out, std::string(size_t(-d.exponent - 1), '0') + std::string(digits));
    } else if (d.exponent >= 0 && d.exponent < 15) {
        out.append(digits.substr(0, size_t(d.exponent) + 1));
        fraction(out, digits.substr(size_t(d.exponent) + 1));
    } else {
        out += digits[0];
        fraction(out, digits.substr(1));
        out += 'E' + std::to_string(d.exponent);
    }
    QString text = QString::fromLatin1(out.data(), qsizetype(out.size()));
    text.replace(u'.', decimalPoint);
    return text;
}

QString Quotes::trayHintFor(const QuoteSnapshot &snapshot)
{
    QString hint = QStringLiteral("最新成交价￥：");
    hint.reserve(132); // the longest a hint can grow
    for (size_t m = 0; m < snapshot.markets.size(); ++m) {
        const QStringView name = snapshot.name(m);
        const QStringView price = snapshot.cell(m, QuoteColumn::PriceYuan);
        // The line is "name：price"; its length decides before it is built.
        if (hint.size() + name.size() + 1 + price.size() < 128) {
            hint += QLatin1String("\r\n");
            hint += name;
            hint += u'：';
            hint += price;
        }
    }
    return hint;
}

namespace {
// The rate panel's text. One document after another mostly carries the same
// rate: the text of the last one is kept.
QString ratePanelText(double rate, QChar decimalPoint)
{
    thread_local double lastRate = std::numeric_limits<double>::quiet_NaN();
    thread_local QChar lastPoint;
    thread_local QString lastText;
    if (rate != lastRate || decimalPoint != lastPoint) {
        lastText = ratePanelPrefix() + rateText(rate, decimalPoint);
        lastRate = rate;
        lastPoint = decimalPoint;
    }
    return lastText;
}

// Writes one market's cells into `row`. Returns false for a price beyond 64 bits.
bool writeMarket(std::string_view name, const FieldRef &type, const FieldRef &usdcny, const FieldRef &last,
                 const FieldRef &high, const FieldRef &low, const FieldRef &vol, CellWriter &cells, MarketRow &row)
{
    const bool dollar = type.isText("us");
    const std::optional<qint64> converted = roundedProduct(last.number(), usdcny.number());
    if (!converted)
        return false;

    row.dollarMarket = dollar;
    // The cells stand one after the other, so they are written in column order.
    int next = 0;
    auto put = [&](int column, auto write) {
        Q_ASSERT(column == next);
        row.bounds[column] = cells.position();
        write();
        row.bounds[column + 1] = cells.position();
        next = column + 1;
    };
    put(QuoteColumn::Market, [&] { cells.utf8(name); });
    put(QuoteColumn::Currency, [&] { cells.utf16(dollar ? QStringView(u"美元") : QStringView(u"人民币")); });
    put(QuoteColumn::PriceYuan, [&] { dollar ? cells.integer(*converted) : cells.text(last); });
    put(QuoteColumn::PriceDollar, [&] { dollar ? cells.text(last) : cells.integer(*converted); });
    put(QuoteColumn::High, [&] { cells.text(high); });
    put(QuoteColumn::Low, [&] { cells.text(low); });
    put(QuoteColumn::Volume, [&] { cells.text(vol); });
    return true;
}

// The rows of the markets of "btc", in member order, from the tree. Returns
// false for a market the program cannot show.
bool readMarkets(const JsonTree::Value &btc, QChar decimalPoint, QuoteSnapshot &snapshot)
{
    const int count = btc.memberCount(); // 0 for anything but an object
    snapshot.markets.resize(size_t(count));
    CellWriter cells(snapshot.texts);
    for (int p = 0; p < count; ++p) {
        // Every member is read once: the tree does not change while it is read.
        const JsonTree::Value market = btc.memberValue(p);
        const JsonTree::Value type = market.member("type");
        const JsonTree::Value usdcny = market.member("usdcny");
        const JsonTree::Value now = market.member("now");
        if (!type.isValid() || !usdcny.isValid() || !now.isObject())
            return false;
        const JsonTree::Value last = now.member("last");
        const JsonTree::Value high = now.member("high");
        const JsonTree::Value low = now.member("low");
        const JsonTree::Value vol = now.member("vol");
        if (!last.isValid() || !high.isValid() || !low.isValid() || !vol.isValid())
            return false;
        MarketRow &row = snapshot.markets[size_t(p)];
        if (!writeMarket(btc.memberNameUtf8(p), FieldRef::of(type), FieldRef::of(usdcny), FieldRef::of(last),
                         FieldRef::of(high), FieldRef::of(low), FieldRef::of(vol), cells, row))
            return false;
        if (row.dollarMarket && !snapshot.ratePanel)
            snapshot.ratePanel = ratePanelText(FieldRef::of(usdcny).number(), decimalPoint);
    }
    return true;
}

// The same from a scan of the document's events. The cells are written in
// document order, a straight run through memory; the rows then stand in
// member order.
bool readMarkets(const MarketScan &scan, QChar decimalPoint, QuoteSnapshot &snapshot)
{
    const std::vector<MarketScan::Market> &markets = scan.markets();
    snapshot.markets.resize(scan.rowCount());
    CellWriter cells(snapshot.texts);
    auto ref = [&](const MarketScan::Field &f) { return FieldRef {f.type, scan.text(f), {}, {}}; };
    // Markets mostly share one rate: its number is read once.
    FieldRef lastRate;
    double lastRateNumber = 0;
    for (size_t i = 0; i < markets.size(); ++i) {
        const int rowIndex = scan.rowOf(i);
        if (rowIndex < 0)
            continue; // a later member of the same name replaces it
        const MarketScan::Market &m = markets[i];
        if (!m.isObject || !m.type.present || !m.usdcny.present || !m.nowPresent || !m.nowIsObject)
            return false;
        if (!m.last.present || !m.high.present || !m.low.present || !m.vol.present)
            return false;
        FieldRef rate = ref(m.usdcny);
        if (rate.type == lastRate.type && rate.raw == lastRate.raw) {
            rate.known = lastRateNumber;
        } else {
            lastRate = rate;
            lastRateNumber = rate.number();
        }
        if (!writeMarket(scan.name(m), ref(m.type), rate, ref(m.last), ref(m.high), ref(m.low), ref(m.vol), cells,
                         snapshot.markets[size_t(rowIndex)]))
            return false;
    }
    // The first dollar market in member order sets the rate panel.
    for (size_t r = 0; r < snapshot.markets.size(); ++r) {
        if (snapshot.markets[r].dollarMarket) {
            const double rate = ref(markets[scan.marketInRow(r)].usdcny).number();
            snapshot.ratePanel = ratePanelText(rate, decimalPoint);
            break;
        }
    }
    return true;
}

// Empties a snapshot for the next document, keeping its storage.
void resetSnapshot(QuoteSnapshot &snapshot, size_t documentSize)
{
    snapshot.texts.resize(0); // keeps the capacity of earlier documents
    snapshot.markets.clear();
    snapshot.trayHint.clear();
    snapshot.ratePanel.reset();
    // Cell texts take about as many characters as the document has bytes.
    if (size_t(snapshot.texts.capacity()) < documentSize)
        snapshot.texts.reserve(qsizetype(documentSize));
}
} // namespace

bool interpretQuotes(const JsonTree::Value &root, QChar decimalPoint, QuoteSnapshot &snapshot, size_t documentSize)
{
    resetSnapshot(snapshot, documentSize);
    if (!root.isObject())
        return false;
    const JsonTree::Value btc = root.member("btc");
    if (!btc.isValid())
        return false;
    if (btc.type() == JsonTree::Type::Array && btc.itemCount() > 0)
        return false;
    if (!readMarkets(btc, decimalPoint, snapshot))
        return false;
    snapshot.trayHint = trayHintFor(snapshot);
    return true;
}

const QuoteSnapshot *QuoteReader::read(const QByteArray &utf8, QChar decimalPoint)
{
    // Parsed in place, in a copy: the caller's bytes stay as they are.
    copyForParsingInPlace(m_buffer, utf8);
    switch (m_scan.scan(m_buffer.data())) {
    case MarketScan::Outcome::NotJson: return nullptr;
    case MarketScan::Outcome::Unusual: return readWithTree(utf8, decimalPoint);
    case MarketScan::Outcome::Read: break;
    }
    resetSnapshot(m_snapshot, size_t(utf8.size()));
    if (!readMarkets(m_scan, decimalPoint, m_snapshot))
        return nullptr;
    m_snapshot.trayHint = trayHintFor(m_snapshot);
    return &m_snapshot;
}

const QuoteSnapshot *QuoteReader::readWithTree(const QByteArray &utf8, QChar decimalPoint)
{
    if (!m_tree.parse(utf8))
        return nullptr;
    if (!interpretQuotes(m_tree.root(), decimalPoint, m_snapshot, size_t(utf8.size())))
        return nullptr;
    return &m_snapshot;
}

std::optional<QuoteSnapshot> readQuoteDocument(const QByteArray &utf8, QChar decimalPoint)
{
    QuoteReader reader;
    const QuoteSnapshot *snapshot = reader.read(utf8, decimalPoint);
    if (!snapshot)
        return std::nullopt;
    return *snapshot;
}
