#pragma once

namespace Common {

// The quote table's columns, in their order. A quote document writes the
// first seven; the user the thresholds and the monitor switch.
namespace QuoteColumn {
enum : int {
    Market = 0, // "交易市场"
    Currency, // "货币类型"
    PriceYuan, // "最新成交价（人民币）"
    PriceDollar, // "最新成交价（美元）"
    High, // "24小时最高"
    Low, // "24小时最低"
    Volume, // "24小时成交量"
    UpperThreshold, // "高于多少提醒￥"
    LowerThreshold, // "低于多少提醒￥"
    Monitor, // "启用监控"
    Count,
    FromDocument = UpperThreshold, // how many columns a document writes
};
} // namespace QuoteColumn

} // namespace Common
