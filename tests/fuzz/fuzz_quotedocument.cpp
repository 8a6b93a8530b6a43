// Feeds arbitrary bytes to the quote reading layer and reads every value of
// what it accepts, as the window would and more.
#include "quotes/quoterows.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
void readEverything(const JsonTree::Value &root)
{
    std::vector<JsonTree::Value> pending {root};
    while (!pending.empty()) {
        const JsonTree::Value v = pending.back();
        pending.pop_back();
        (void)v.text();
        (void)v.number();
        for (int i = 0; i < v.memberCount(); ++i) {
            (void)v.memberName(i);
            pending.push_back(v.memberValue(i));
        }
        for (int i = 0; i < v.itemCount(); ++i)
            pending.push_back(v.item(i));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    static QuoteReader reusedReader; // as the window reads one document after another
    const auto snapshot = reusedReader.read(bytes, QLatin1Char(','));
    const auto fresh = readQuoteDocument(bytes, QLatin1Char(','));
    if ((snapshot != nullptr) != fresh.has_value())
        __builtin_trap();
    if (snapshot) {
        if (snapshot->trayHint != fresh->trayHint || snapshot->ratePanel != fresh->ratePanel
            || snapshot->markets.size() != fresh->markets.size())
            __builtin_trap();
        for (size_t m = 0; m < snapshot->markets.size(); ++m)
            for (int c = 0; c <= 6; ++c)
                if (snapshot->text(m, c) != fresh->text(m, c))
                    __builtin_trap();
    }

    // Read from the parser's events or through the tree: the same result.
    static QuoteReader treeReader;
    const QuoteSnapshot *viaTree = treeReader.readWithTree(bytes, QLatin1Char(','));
    if ((viaTree != nullptr) != (fresh.has_value()))
        __builtin_trap();
    if (viaTree
        && (viaTree->trayHint != fresh->trayHint || viaTree->ratePanel != fresh->ratePanel
            || viaTree->markets.size() != fresh->markets.size()))
        __builtin_trap();
    for (size_t m = 0; viaTree && m < viaTree->markets.size(); ++m) {
        if (viaTree->markets[m].dollarMarket != fresh->markets[m].dollarMarket)
            __builtin_trap();
        for (int c = 0; c <= 6; ++c)
            if (viaTree->cell(m, c) != fresh->cell(m, c))
                __builtin_trap();
    }

    JsonTree tree;
    if (tree.parse(bytes))
        readEverything(tree.root());
    return 0;
}
