#include "quotes/marketscan.h"
#include "quotes/memberorder.h"

#include <rapidjson/reader.h>

#include <algorithm>

namespace Quotes {

static_assert(sizeof(MarketScan::Market) == 64, "a large document holds many");

// Where the handler is: the levels that matter are the root object, "btc",
// a market and its "now"; anything else is skipped whole.
struct MarketScanHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MarketScanHandler> {
    using Type = JsonTree::Type;
    using Field = MarketScan::Field;
    enum class Level {
        Top,
        Root,
        Btc,
        Market,
        Now
    };

    MarketScanHandler(MarketScan &scan, const char *base) : s(scan), base(base) { }

    MarketScan &s;
    const char *base;
    Level level = Level::Top;
    int depth = 0; // of all containers, for the tree's bound
    int skipping = 0; // containers open inside a skipped value
    bool btcSeen = false;
    bool unusual = false; // gave up: the tree decides
    Field *pending = nullptr; // the field the next value goes to
    enum class Pending {
        None,
        Skip,
        Btc,
        MarketValue,
        Now,
        Field
    } what = Pending::None;

    MarketScan::Market &market() { return s.m_markets.back(); }
    bool giveUp()
    {
        unusual = true;
        return false;
    }

    bool scalar(Type type, const char *text = nullptr, rapidjson::SizeType length = 0)
    {
        // The common case first. Inside a skipped value nothing is pending,
        // so a pending field is never skipped.
        if (what == Pending::Field) {
            if (length > Field::MaxLength)
                return giveUp();
            *pending = Field(type, text ? std::uint32_t(text - base) : 0, length);
            what = Pending::None;
            return true;
        }
        if (skipping)
            return true;
        switch (what) {
        case Pending::Field: break;
        case Pending::Btc: // "btc" that is null, a text, a number, true or false: no markets
            break;
        case Pending::MarketValue: market().isObject = false; break;
        case Pending::Now: // a later "now" replaces the earlier one
            market().nowPresent = true;
            market().nowIsObject = false;
            market().last = market().high = market().low = market().vol = Field {};
            break;
        case Pending::None:
            if (level == Level::Top)
                return giveUp(); // a root that is no object
            break;
        case Pending::Skip: break;
        }
        what = Pending::None;
        return true;
    }
    bool Null() { return scalar(Type::Null); }
    bool Bool(bool b) { return scalar(b ? Type::True : Type::False); }
    bool RawNumber(const char *str, rapidjson::SizeType length, bool copy)
    {
        return !copy && scalar(Type::Number, str, length);
    }
    bool String(const char *str, rapidjson::SizeType length, bool copy)
    {
        return !copy && scalar(Type::String, str, length);
    }

    bool Key(const char *str, rapidjson::SizeType length, bool copy)
    {
        if (copy)
            return false;
        if (skipping)
            return true;
        const std::string_view key(str, length);
        what = Pending::Skip;
        switch (level) {
        case Level::Root:
            if (key == "btc") {
                if (btcSeen)
                    return giveUp();
                btcSeen = true;
                what = Pending::Btc;
            }
            break;
        case Level::Btc: {
            MarketScan::Market &m = s.m_markets.emplace_back();
            m.nameOffset = std::uint32_t(str - base);
            m.nameLength = length;
            m.hash = memberNameHash(key); // while the name is at hand
            what = Pending::MarketValue;
            break;
        }
        case Level::Market:
            if (key == "type")
                pending = &market().type, what = Pending::Field;
            else if (key == "usdcny")
                pending = &market().usdcny, what = Pending::Field;
            else if (key == "now")
                what = Pending::Now;
            break;
        case Level::Now:
            if (key == "last")
                pending = &market().last, what = Pending::Field;
            else if (key == "high")
                pending = &market().high, what = Pending::Field;
            else if (key == "low")
                pending = &market().low, what = Pending::Field;
            else if (key == "vol")
                pending = &market().vol, what = Pending::Field;
            break;
        case Level::Top: break;
        }
        return true;
    }

    bool open(bool object)
    {
        if (++depth > JsonTree::MaxDepth)
            return giveUp();
        if (skipping) {
            ++skipping;
            return true;
        }
        const Pending was = what;
        what = Pending::None;
        switch (was) {
        case Pending::Btc:
            if (!object)
                return giveUp(); // an array "btc": the tree tells empty from refused
            level = Level::Btc;
            return true;
        case Pending::MarketValue:
            if (!object) {
                market().isObject = false;
                skipping = 1;
                return true;
            }
            level = Level::Market;
            return true;
        case Pending::Now:
            market().nowPresent = true;
            market().nowIsObject = object;
            market().last = market().high = market().low = market().vol = Field {};
            if (!object) {
                skipping = 1;
                return true;
            }
            level = Level::Now;
            return true;
        case Pending::Field: return giveUp(); // an object or array where a text is shown: the tree writes it out
        case Pending::Skip: skipping = 1; return true;
        case Pending::None:
            if (level != Level::Top || !object)
                return giveUp();
            level = Level::Root;
            return true;
        }
        return true;
    }
    bool close()
    {
        --depth;
        if (skipping) {
            --skipping;
            return true;
        }
        switch (level) {
        case Level::Now: level = Level::Market; break;
        case Level::Market: level = Level::Btc; break;
        case Level::Btc: level = Level::Root; break;
        case Level::Root: level = Level::Top; break;
        case Level::Top: break;
        }
        return true;
    }
    bool StartObject() { return open(true); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) { return close(); }
};

MarketScan::Outcome MarketScan::scan(char *buffer)
{
    m_base = buffer;
    m_markets.clear();
    MarketScanHandler handler(*this, buffer);
    rapidjson::InsituStringStream stream(buffer);
    rapidjson::Reader reader;
    constexpr unsigned flags
        = rapidjson::kParseInsituFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
    if (reader.Parse<flags>(stream, handler).IsError())
        return handler.unusual ? Outcome::Unusual : Outcome::NotJson;
    if (!handler.btcSeen)
        return Outcome::Unusual; // refused by the tree, with its reasons
    putInMemberOrder();
    return Outcome::Read;
}

void MarketScan::putInMemberOrder()
{
    // Rows are sorted as small keys, by hash (descending) in a stable radix
    // sort that keeps document order among equal hashes; names are compared
    // only where hashes tie.
    const std::size_t n = m_markets.size();
    m_keys.resize(n);
    m_scratchKeys.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        m_keys[i] = {~m_markets[i].hash, i}; // ascending ~hash is descending hash
    constexpr std::size_t FewKeys = 64; // a comparison sort is quicker for a handful
    if (n < FewKeys) {
        std::sort(m_keys.begin(), m_keys.end(), [](const SortKey &a, const SortKey &b) {
            return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
        });
    }
    for (int shift = 0; n >= FewKeys && shift < 32; shift += 8) {
        std::size_t count[257] = {};
        for (const SortKey &k : m_keys)
            ++count[((k.hash >> shift) & 0xFF) + 1];
        for (int b = 0; b < 256; ++b)
            count[b + 1] += count[b];
        for (const SortKey &k : m_keys)
            m_scratchKeys[count[(k.hash >> shift) & 0xFF]++] = k;
        m_keys.swap(m_scratchKeys);
    }
    for (std::size_t begin = 0; begin < n;) {
        std::size_t end = begin + 1;
        while (end < n && m_keys[end].hash == m_keys[begin].hash)
            ++end;
        if (end - begin > 1) {
            // Equal names stay in document order: the last one counts.
            std::stable_sort(m_keys.begin() + std::ptrdiff_t(begin), m_keys.begin() + std::ptrdiff_t(end),
                             [this](const SortKey &a, const SortKey &b) {
                                 const std::string_view na = name(m_markets[a.index]), nb = name(m_markets[b.index]);
                                 return na != nb && utf8UnitsLess(na, nb);
                             });
        }
        begin = end;
    }
    m_marketInRow.resize(m_markets.size());
    for (std::size_t k = 0; k < m_keys.size(); ++k)
        m_marketInRow[k] = m_keys[k].index;
    m_rowOf.assign(m_markets.size(), -1);
    std::size_t rows = 0;
    for (std::size_t k = 0; k < m_marketInRow.size(); ++k) {
        const std::uint32_t i = m_marketInRow[k];
        if (k + 1 < m_marketInRow.size()) {
            const Market &next = m_markets[m_marketInRow[k + 1]];
            if (next.hash == m_markets[i].hash && name(next) == name(m_markets[i]))
                continue;
        }
        m_rowOf[i] = int(rows);
        m_marketInRow[rows++] = i;
    }
    m_marketInRow.resize(rows);
}

} // namespace Quotes
