#include "gateway/watch/rulefields.h"

#include <algorithm>

namespace Gateway {

namespace {
using Kind = Rule::Kind;
} // namespace

const std::vector<RuleKindName> &ruleKinds()
{
    static const std::vector<RuleKindName> kinds = {
        {Kind::Bounds, "bounds", "价格高于或低于"},
        {Kind::Spread, "spread", "两个市场的差价"},
        {Kind::Move, "move", "一段时间内的涨跌"},
        {Kind::Quiet, "quiet", "没有新报价"},
    };
    return kinds;
}

const char *kindName(Rule::Kind kind)
{
    for (const RuleKindName &k : ruleKinds())
        if (k.kind == kind)
            return k.name;
    return "";
}

bool RuleField::takenBy(Rule::Kind kind) const
{
    return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

const std::vector<RuleField> &ruleFields()
{
    // What it watches, then how.
    // A row that tells its kind says so last; a spread is told by its two
    // markets before its above_yuan, a bound's.
    constexpr bool tells = true;
    static const std::vector<RuleField> fields = {
        {"name", FieldValue::Text, {}, nullptr, "名称"},
        {"market", FieldValue::Market, {Kind::Bounds, Kind::Move, Kind::Quiet}, nullptr, "交易市场"},
        {"spread", FieldValue::MarketPair, {Kind::Spread}, nullptr, "差价的两个市场", nullptr, {}, tells},
        {"above_yuan", FieldValue::Number, {Kind::Spread}, nullptr, "超过（人民币）"},
        {"above_percent", FieldValue::Number, {Kind::Spread}, nullptr, "或超过（%）"},
        {"prices",
         FieldValue::Prices,
         {Kind::Spread},
         "last",
         "比较的价格",
         nullptr,
         {{"last", "最新成交价", "the last trades"},
          {"book", "买一价对卖一价（可成交，扣手续费）", "best bid and ask"}}},
        {"above_yuan", FieldValue::Number, {Kind::Bounds}, nullptr, "高于（人民币）", nullptr, {}, tells},
        {"below_yuan", FieldValue::Number, {Kind::Bounds}, nullptr, "低于（人民币）", nullptr, {}, tells},
        {"above_usd", FieldValue::Number, {Kind::Bounds}, nullptr, "高于（美元）", nullptr, {}, tells},
        {"below_usd", FieldValue::Number, {Kind::Bounds}, nullptr, "低于（美元）", nullptr, {}, tells},
        {"move_percent", FieldValue::Number, {Kind::Move}, nullptr, "涨跌超过（%）", nullptr, {}, tells},
        {"within", FieldValue::Duration, {Kind::Move}, nullptr, "时间内", "5m"},
        {"direction",
         FieldValue::Direction,
         {Kind::Move},
         "either",
         "方向",
         nullptr,
         {{"up", "上涨", nullptr}, {"down", "下跌", nullptr}, {"either", "涨或跌", nullptr}}},
        {"quiet_for", FieldValue::Duration, {Kind::Quiet}, nullptr, "没有新报价达", "5m", {}, tells},
        {"hold_for", FieldValue::Duration, {}, "0s", "持续多久后提醒"},
        {"clear_for", FieldValue::Duration, {}, "1m", "不成立多久后解除"},
        {"remind_every", FieldValue::Duration, {}, nullptr, "再提醒的间隔", "不重复"},
        {"push", FieldValue::Pushes, {}, nullptr, "推送到", "另加 ntfy 地址：https://ntfy.sh/…（可不填）"},
        {"escalate_after", FieldValue::Duration, {}, nullptr, "无人确认多久后升级", "不升级"},
        {"escalate_to", FieldValue::Pushes, {}, nullptr, "升级推送到", "升级时另加的 ntfy 地址（可不填）"},
        {"escalate_every", FieldValue::Duration, {}, nullptr, "升级后再推送的间隔", "只升级一次"},
    };
    return fields;
}

const RuleField *findRuleField(const QString &name)
{
    for (const RuleField &f : ruleFields())
        if (name == QLatin1String(f.name))
            return &f;
    return nullptr;
}

const RuleField *findRuleField(const QString &name, Rule::Kind kind)
{
    for (const RuleField &f : ruleFields())
        if (name == QLatin1String(f.name) && f.takenBy(kind))
            return &f;
    return nullptr;
}

} // namespace Gateway
