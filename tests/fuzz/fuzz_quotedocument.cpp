// Feeds arbitrary bytes to the quote reading layer and reads every value of
// what it accepts, as the window would and more.
#include "quotes/quoterows.h"
#include "support/quotereading.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
void readEverything(const Quotes::JsonTree::Value &root)
{
    std::vector<Quotes::JsonTree::Value> pending {root};
    while (!pending.empty()) {
        const Quotes::JsonTree::Value v = pending.back();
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

    // From the parser's events, by a reused reader, or through the tree: the same result.
    if (!readersDisagreement(bytes, QLatin1Char(',')).isEmpty())
        __builtin_trap();

    Quotes::JsonTree tree;
    if (tree.parse(bytes))
        readEverything(tree.root());
    return 0;
}
