#pragma once
#include "quotes/jsontree.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace Quotes {

// Reads the markets of a quote document straight from rapidjson's events,
// without building a tree: the way nearly every document is read. It keeps
// only what the window shows of each market and gives up, for the tree to
// decide, on anything out of the ordinary: a root that is no object, "btc"
// twice or not an object, a shown member that holds an object or an array,
// nesting beyond the tree's bound.
class MarketScan {
public:
    // A scalar member as sent: its kind and its text in the buffer. Small,
    // as a large document has many: a longer text goes to the tree.
    struct Field {
        static constexpr std::uint32_t MaxLength = (1u << 27) - 1;
        std::uint32_t offset = 0;
        std::uint32_t length : 27;
        std::uint32_t typeBits : 4;
        std::uint32_t present : 1;

        Field() : length(0), typeBits(0), present(0) { }
        Field(JsonTree::Type type, std::uint32_t offset, std::uint32_t length)
            : offset(offset), length(length), typeBits(std::uint32_t(type)), present(1)
        {
        }
        JsonTree::Type type() const { return JsonTree::Type(typeBits); }
    };
    struct Market {
        std::uint32_t nameOffset = 0;
        std::uint32_t nameLength = 0;
        std::uint32_t hash = 0; // memberNameHash of the name
        bool isObject = true;
        bool nowPresent = false;
        bool nowIsObject = false;
        Field type, usdcny, last, high, low, vol;
    };
    enum class Outcome {
        Read,
        NotJson,
        Unusual
    };

    // Scans the NUL-terminated `buffer` in place (its strings get decoded
    // where they stand). After Read, markets() holds the members of "btc" in
    // document order, and each name's last member has its row in member order.
    Outcome scan(char *buffer);
    const std::vector<Market> &markets() const { return m_markets; }
    std::size_t rowCount() const { return m_marketInRow.size(); }
    // The row of markets()[i], counting from 0, or -1 when a later member of its name replaces it.
    int rowOf(std::size_t i) const { return m_rowOf[i]; }
    std::uint32_t marketInRow(std::size_t row) const { return m_marketInRow[row]; }
    std::string_view text(std::uint32_t offset, std::uint32_t length) const
    {
        return std::string_view(m_base + offset, length);
    }
    std::string_view name(const Market &m) const { return text(m.nameOffset, m.nameLength); }
    std::string_view text(const Field &f) const { return text(f.offset, f.length); }

private:
    friend struct MarketScanHandler;
    void putInMemberOrder();

    const char *m_base = nullptr;
    struct SortKey {
        std::uint32_t hash;
        std::uint32_t index;
    };
    std::vector<Market> m_markets;
    std::vector<SortKey> m_keys;
    std::vector<SortKey> m_scratchKeys;
    std::vector<std::uint32_t> m_marketInRow;
    std::vector<int> m_rowOf;
};

} // namespace Quotes
