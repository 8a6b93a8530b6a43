#include "quotes/quoterows.h"
#include "quotes/memberorder.h"
#include "quotes/numbertext.h"
#include "quotes/marketscan.h"
#include "common/convertedprice.h"
#include "common/numberformat.h"

#include <cstring>
#include <limits>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <iterator>
#include <string>

namespace Quotes {

namespace {
// A member of a market as the reading rules see it: its kind and text as sent,
// and for an object or an array the tree value that writes it out.
struct FieldRef {
    JsonTree::Type type = JsonTree::Type::Null;
    std::string_view raw;
    JsonTree::Value tree;
    std::optional<double> known; // its number, when already read
    std::optional<bool> shownAsSent; // for a number: whether its text stands as sent, when already read

    // The same with a number's value and text read at once (readNumber).
    FieldRef readAsNumber() const
    {
        FieldRef read = *this;
        if (type == JsonTree::Type::Number && !known) {
            const NumberReading r = readNumber(raw);
            read.known = r.value;
            read.shownAsSent = r.shownAsSent;
        }
        return read;
    }

    static FieldRef of(const JsonTree::Value &v) { return {v.type(), v.rawText(), v, {}, {}}; }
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

// Writes the cells of a snapshot. A cell that stands in the document as it
// is shown is only pointed at; any other is written into the snapshot's own
// texts.
class CellWriter {
public:
    struct Cell {
        std::uint32_t offset;
        std::uint32_t length;
    };

    // `document`: the text the fields' texts lie in when it is the snapshot's
    // document, or nullptr when they lie elsewhere and are copied.
    CellWriter(std::string &written, const char *document)
        : m_written(written), m_document(document), m_dollar(own("美元")), m_yuan(own("人民币"))
    {
    }

    // Every row shares one text of each currency.
    Cell currency(bool dollar) const { return dollar ? m_dollar : m_yuan; }

    Cell asSent(std::string_view text)
    {
        if (!m_document)
            return own(text);
        return {std::uint32_t(text.data() - m_document), std::uint32_t(text.size())};
    }
    Cell own(std::string_view text)
    {
        const size_t at = m_written.size();
        m_written.append(text);
        return {std::uint32_t(at) | MarketRow::Written, std::uint32_t(text.size())};
    }
    Cell integer(qint64 value)
    {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, value);
        return own(std::string_view(buf, size_t(res.ptr - buf)));
    }
    // The text reading of a value.
    Cell text(const FieldRef &value)
    {
        switch (value.type) {
        case JsonTree::Type::String: return asSent(value.raw);
        case JsonTree::Type::Number: {
            const std::string_view sent = value.raw;
            if (value.shownAsSent ? *value.shownAsSent : numberShownAsSent(sent))
                return asSent(sent);
            const size_t at = m_written.size();
            appendNumberText(m_written, sent);
            return {std::uint32_t(at) | MarketRow::Written, std::uint32_t(m_written.size() - at)};
        }
        case JsonTree::Type::True: return own("true");
        case JsonTree::Type::False: return own("false");
        case JsonTree::Type::Null: return own("null");
        default: {
            const QByteArray utf8 = value.tree.text().toUtf8();
            return own(std::string_view(utf8.constData(), size_t(utf8.size())));
        }
        }
    }

private:
    std::string &m_written;
    const char *m_document;
    Cell m_dollar, m_yuan;
};
} // namespace

QString rateText(double rate, QChar decimalPoint)
{
    if (rate == 0 || std::isnan(rate))
        return rate == 0 ? QStringLiteral("0") : QStringLiteral("NAN");
    if (std::isinf(rate))
        return rate < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    const Common::NumberFormat::Digits15 d = Common::NumberFormat::roundTo15(std::fabs(rate));
    const std::string_view digits = d.view();
    // Trailing zeros of the fraction go, and the point with them when nothing is left.
    auto fraction = [](std::string &out, std::string_view rest) {
        rest = Common::NumberFormat::withoutTrailingZeros(rest);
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

namespace {
// Writes the tray hint into `hint`, whose storage is reused.
void writeTrayHint(const QuoteSnapshot &snapshot, QString &hint)
{
    // A line is added while the hint, without the line's own break, stays
    // under the bound: the hint never grows past Bound + 1.
    constexpr qsizetype Bound = 128;
    static constexpr char16_t Title[] = u"最新成交价￥：";
    hint.resize(Bound + 1);
    char16_t *const out = reinterpret_cast<char16_t *>(hint.data());
    qsizetype size = std::size(Title) - 1;
    std::copy(Title, Title + size, out);
    auto widen = [&](std::string_view ascii) {
        for (char c : ascii)
            out[size++] = static_cast<unsigned char>(c);
    };
    auto copy = [&](const QString &text) {
        std::copy(text.utf16(), text.utf16() + text.size(), out + size);
        size += text.size();
    };
    // The shortest line, "：", no longer fits once the hint is 127 long.
    for (size_t m = 0; m < snapshot.markets.size() && size + 1 < Bound; ++m) {
        const std::string_view name = snapshot.name(m);
        const std::string_view price = snapshot.text(m, Common::QuoteColumn::PriceYuan);
        // The line is "name：price"; its length decides before it is built.
        // An ASCII text has as many UTF-16 code units as bytes.
        if (isAscii(name) && isAscii(price)) {
            if (size + qsizetype(name.size()) + 1 + qsizetype(price.size()) < Bound) {
                widen("\r\n");
                widen(name);
                out[size++] = u'：';
                widen(price);
            }
            continue;
        }
        const QString wideName = QString::fromUtf8(name.data(), qsizetype(name.size()));
        const QString widePrice = QString::fromUtf8(price.data(), qsizetype(price.size()));
        if (size + wideName.size() + 1 + widePrice.size() < Bound) {
            widen("\r\n");
            copy(wideName);
            out[size++] = u'：';
            copy(widePrice);
        }
    }
    hint.resize(size);
}
} // namespace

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
bool writeMarket(std::string_view name, const FieldRef &type, const FieldRef &usdcny, const FieldRef &sentLast,
                 const FieldRef &high, const FieldRef &low, const FieldRef &vol, CellWriter &cells, MarketRow &row)
{
    // The last price is both converted and shown: its text is read once for both.
    const FieldRef last = sentLast.readAsNumber();
    const bool dollar = type.isText("us");
    const std::optional<qint64> converted = Common::convertedPrice(last.number(), usdcny.number());
    if (!converted)
        return false;

    row.dollarMarket = dollar;
    auto put = [&row](int column, CellWriter::Cell cell) {
        row.offset[size_t(column)] = cell.offset;
        row.length[size_t(column)] = cell.length;
    };
    put(Common::QuoteColumn::Market, cells.asSent(name));
    put(Common::QuoteColumn::Currency, cells.currency(dollar));
    put(Common::QuoteColumn::PriceYuan, dollar ? cells.integer(*converted) : cells.text(last));
    put(Common::QuoteColumn::PriceDollar, dollar ? cells.text(last) : cells.integer(*converted));
    put(Common::QuoteColumn::High, cells.text(high));
    put(Common::QuoteColumn::Low, cells.text(low));
    put(Common::QuoteColumn::Volume, cells.text(vol));
    return true;
}

// The rows of the markets of "btc", in member order, from the tree. Returns
// false for a market the program cannot show.
bool readMarkets(const JsonTree::Value &btc, QChar decimalPoint, QuoteSnapshot &snapshot)
{
    const int count = btc.memberCount(); // 0 for anything but an object
    snapshot.markets.resize(size_t(count));
    CellWriter cells(snapshot.written, nullptr); // the tree's texts are its own: copied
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
    CellWriter cells(snapshot.written, snapshot.document.constData());
    auto ref = [&](const MarketScan::Field &f) { return FieldRef {f.type(), scan.text(f), {}, {}, {}}; };
    // Markets mostly share one rate: its number is read once.
    FieldRef lastRate;
    double lastRateNumber = 0;
    constexpr size_t Ahead = 16; // rows land in hash order: a large table is written all over
    for (size_t i = 0; i < markets.size(); ++i) {
        if (i + Ahead < markets.size() && scan.rowOf(i + Ahead) >= 0)
            __builtin_prefetch(&snapshot.markets[size_t(scan.rowOf(i + Ahead))], 1);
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
void resetSnapshot(QuoteSnapshot &snapshot)
{
    snapshot.document = QByteArray();
    snapshot.written.clear(); // keeps the capacity of earlier documents
    // The rows stay as they are: every row of the next document is written whole.
    snapshot.trayHint.resize(0); // keeps the capacity
    snapshot.ratePanel.reset();
}
} // namespace

namespace {
// Fills `snapshot` (emptied first, its storage kept) from a parsed document.
bool interpretQuotes(const JsonTree::Value &root, QChar decimalPoint, QuoteSnapshot &snapshot)
{
    resetSnapshot(snapshot);
    if (!root.isObject())
        return false;
    const JsonTree::Value btc = root.member("btc");
    if (!btc.isValid())
        return false;
    if (btc.type() == JsonTree::Type::Array && btc.itemCount() > 0)
        return false;
    if (!readMarkets(btc, decimalPoint, snapshot))
        return false;
    writeTrayHint(snapshot, snapshot.trayHint);
    return true;
}
} // namespace

const QuoteSnapshot *QuoteReader::read(const QByteArray &utf8, QChar decimalPoint)
{
    // Cells point into the document by 31-bit offsets; a download is far smaller.
    if (utf8.size() >= qsizetype(MarketRow::Written))
        return nullptr;
    // The last snapshot lets go of the buffer first, so that it is reused in
    // place rather than copied.
    resetSnapshot(m_snapshot);
    // Parsed in place, in a copy: the caller's bytes stay as they are.
    copyForParsingInPlace(m_buffer, utf8);
    switch (m_scan.scan(m_buffer.data())) {
    case MarketScan::Outcome::NotJson: return nullptr;
    case MarketScan::Outcome::Unusual: return readWithTree(utf8, decimalPoint);
    case MarketScan::Outcome::Read: break;
    }
    m_snapshot.document = m_buffer; // shared, not copied
    if (!readMarkets(m_scan, decimalPoint, m_snapshot))
        return nullptr;
    writeTrayHint(m_snapshot, m_snapshot.trayHint);
    return &m_snapshot;
}

const QuoteSnapshot *QuoteReader::readWithTree(const QByteArray &utf8, QChar decimalPoint)
{
    if (!m_tree.parse(utf8))
        return nullptr;
    if (!interpretQuotes(m_tree.root(), decimalPoint, m_snapshot))
        return nullptr;
    return &m_snapshot;
}

} // namespace Quotes
