#pragma once
#include "common/quotecolumns.h"

#include <array>

namespace App {
// How the quote table shows each of its columns: the header text written
// into row 0 and the width in pixels, by column name.
struct QuoteColumnLayout {
    const char16_t *header = nullptr;
    int width = 0;
};

constexpr std::array<QuoteColumnLayout, Common::QuoteColumn::Count> makeQuoteColumnLayout()
{
    std::array<QuoteColumnLayout, Common::QuoteColumn::Count> c {};
    c[Common::QuoteColumn::Market] = {u"交易市场", 55};
    c[Common::QuoteColumn::Currency] = {u"货币类型", 55};
    c[Common::QuoteColumn::PriceYuan] = {u"最新成交价（人民币）", 120};
    c[Common::QuoteColumn::PriceDollar] = {u"最新成交价（美元）", 110};
    c[Common::QuoteColumn::High] = {u"24小时最高", 70};
    c[Common::QuoteColumn::Low] = {u"24小时最低", 70};
    c[Common::QuoteColumn::Volume] = {u"24小时成交量", 80};
    c[Common::QuoteColumn::UpperThreshold] = {u"高于多少提醒￥", 90};
    c[Common::QuoteColumn::LowerThreshold] = {u"低于多少提醒￥", 90};
    c[Common::QuoteColumn::Monitor] = {u"启用监控", 55};
    return c;
}
inline constexpr std::array<QuoteColumnLayout, Common::QuoteColumn::Count> quoteColumnLayout = makeQuoteColumnLayout();

constexpr bool everyColumnLaidOut()
{
    for (const QuoteColumnLayout &c : quoteColumnLayout)
        if (!c.header || c.width <= 0)
            return false;
    return true;
}
static_assert(everyColumnLaidOut(), "a column of Common::QuoteColumn has no header or width");

} // namespace App
