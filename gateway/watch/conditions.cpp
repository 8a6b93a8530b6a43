#include "gateway/watch/conditions.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace Gateway {

void SlidingRange::add(qint64 ms, double low, double high)
{
    // What is out of the window now is out of it for every later look too.
    while (!m_lows.empty() && m_lows.front().ms < ms - m_windowMs)
        m_lows.pop_front();
    while (!m_highs.empty() && m_highs.front().ms < ms - m_windowMs)
        m_highs.pop_front();
    while (!m_lows.empty() && m_lows.back().price >= low)
        m_lows.pop_back();
    m_lows.push_back({ms, low});
    while (!m_highs.empty() && m_highs.back().price <= high)
        m_highs.pop_back();
    m_highs.push_back({ms, high});
}

std::optional<std::pair<double, double>> SlidingRange::at(qint64 nowMs)
{
    const qint64 fromMs = nowMs - m_windowMs;
    while (!m_lows.empty() && m_lows.front().ms < fromMs)
        m_lows.pop_front();
    while (!m_highs.empty() && m_highs.front().ms < fromMs)
        m_highs.pop_front();
    if (m_lows.empty())
        return std::nullopt;
    return std::pair(m_lows.front().price, m_highs.front().price);
}

void PriceTrail::record(qint64 nowMs, double dollars)
{
    // One sample a second: a move is judged over minutes, and a stream ticks many times a second.
    if (!m_samples.empty() && m_samples.back().ms / 1000 == nowMs / 1000) {
        Sample &last = m_samples.back();
        last.low = std::min(last.low, dollars);
        last.high = std::max(last.high, dollars);
        for (SlidingRange &w : m_windows)
            w.add(last.ms, last.low, last.high);
        return;
    }
    m_samples.push_back({nowMs, dollars, dollars});
    for (SlidingRange &w : m_windows)
        w.add(nowMs, dollars, dollars);
}

void PriceTrail::prune(qint64 nowMs, qint64 keepMs)
{
    while (!m_samples.empty() && m_samples.front().ms < nowMs - keepMs - 1000)
        m_samples.pop_front();
}

std::optional<std::pair<double, double>> PriceTrail::range(qint64 nowMs, qint64 windowMs) const
{
    auto window = std::find_if(m_windows.begin(), m_windows.end(),
                               [&](const SlidingRange &w) { return w.windowMs() == windowMs; });
    if (window == m_windows.end()) {
        // A window first asked for: from the prices kept, then with each new one.
        m_windows.emplace_back(windowMs);
        window = m_windows.end() - 1;
        for (const Sample &s : m_samples)
            window->add(s.ms, s.low, s.high);
    }
    return window->at(nowMs);
}

void PriceMemory::prune(qint64 nowMs, qint64 keepMs)
{
    for (auto &[market, trail] : m_trails)
        trail.prune(nowMs, keepMs);
}

const PriceTrail *PriceMemory::trail(const QString &market) const
{
    const auto found = m_trails.find(market);
    return found == m_trails.end() ? nullptr : &found->second;
}

namespace {
using Why = CannotTell::Why;

// Each kind's condition, judged on fresh markets.

Evaluation bounds(const Rule &rule, const MarketPrice &m)
{
    if ((rule.aboveYuan || rule.belowYuan) && !m.yuan)
        return {std::nullopt, CannotTell {Why::NoYuan, rule.markets[0]}};
    const double yuan = m.yuan ? double(*m.yuan) : 0;
    const bool holds = (rule.aboveYuan && yuan > *rule.aboveYuan) || (rule.belowYuan && yuan < *rule.belowYuan)
        || (rule.aboveUsd && m.dollars > *rule.aboveUsd) || (rule.belowUsd && m.dollars < *rule.belowUsd);
    return {holds, BoundsFacts {m.dollars, m.yuan}};
}

Evaluation spread(const Rule &rule, const MarketPrice &a, const MarketPrice &b)
{
    SpreadFacts f;
    if (rule.onBook) {
        // What selling on A and buying on B at once would take, each fee paid.
        for (const auto &[market, price] : {std::pair {0, a.bidYuan}, std::pair {1, b.askYuan}})
            if (!price)
                return {std::nullopt, CannotTell {Why::NoBook, rule.markets[market]}};
        f.onBook = true;
        f.netOfFees = rule.feePercentA > 0 || rule.feePercentB > 0;
        f.yuanA = std::llround(*a.bidYuan * (1 - rule.feePercentA / 100));
        f.yuanB = std::llround(*b.askYuan * (1 + rule.feePercentB / 100));
    } else {
        if (!a.yuan || !b.yuan)
            return {std::nullopt, CannotTell {Why::NoYuan, QString()}};
        f.yuanA = *a.yuan;
        f.yuanB = *b.yuan;
    }
    if (f.yuanB == 0)
        return {std::nullopt, CannotTell {Why::NoYuan, QString()}};
    f.difference = f.yuanA - f.yuanB;
    f.percent = 100.0 * double(f.difference) / double(f.yuanB);
    const bool holds = rule.aboveYuan ? double(f.difference) > *rule.aboveYuan : f.percent > *rule.abovePercent;
    return {holds, f};
}

Evaluation move(const Rule &rule, const MarketPrice &m, const PriceTrail *trail, qint64 nowMs)
{
    const std::optional<std::pair<double, double>> range
        = trail ? trail->range(nowMs, rule.within.count()) : std::nullopt;
    if (!range)
        return {std::nullopt, CannotTell {Why::NoRecentPrice, rule.markets[0]}};
    const MoveFacts f {m.dollars, range->first, range->second};
    const double up = f.low > 0 ? 100.0 * (f.dollars - f.low) / f.low : 0;
    const double down = f.high > 0 ? 100.0 * (f.high - f.dollars) / f.high : 0;
    const bool holds = (rule.direction != Rule::Direction::Down && up > rule.movePercent)
        || (rule.direction != Rule::Direction::Up && down > rule.movePercent);
    return {holds, f};
}

Evaluation quiet(const Rule &rule, const MarketPrice *m, qint64 nowMs)
{
    if (m && m->fresh)
        return {false, QuietFacts {true, 0}};
    const qint64 since = m && m->lastFreshMs ? *m->lastFreshMs : nowMs;
    return {nowMs - since >= rule.quietFor.count(), QuietFacts {false, nowMs - since}};
}

// A figure in words: at most four decimals, no trailing zeros.
QString number(double v)
{
    QString text = QString::number(v, 'f', 4);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

QString duration(Milliseconds d)
{
    const qint64 s = d.count() / 1000;
    if (s % 3600 == 0)
        return QStringLiteral("%1小时").arg(s / 3600);
    if (s % 60 == 0)
        return QStringLiteral("%1分钟").arg(s / 60);
    return QStringLiteral("%1秒").arg(s);
}

// Each kind's words: its prices, and each bound or line they are beyond.

QString boundsWords(const Rule &rule, const BoundsFacts &f)
{
    const QString &name = rule.markets[0];
    const double yuan = f.yuan ? double(*f.yuan) : 0;
    QStringList held;
    if (rule.aboveYuan && yuan > *rule.aboveYuan)
        held << QStringLiteral("%1 最新价 %2 元，高于 %3 元").arg(name, number(yuan), number(*rule.aboveYuan));
    if (rule.belowYuan && yuan < *rule.belowYuan)
        held << QStringLiteral("%1 最新价 %2 元，低于 %3 元").arg(name, number(yuan), number(*rule.belowYuan));
    if (rule.aboveUsd && f.dollars > *rule.aboveUsd)
        held << QStringLiteral("%1 最新价 %2 美元，高于 %3 美元").arg(name, number(f.dollars), number(*rule.aboveUsd));
    if (rule.belowUsd && f.dollars < *rule.belowUsd)
        held << QStringLiteral("%1 最新价 %2 美元，低于 %3 美元").arg(name, number(f.dollars), number(*rule.belowUsd));
    if (!held.isEmpty())
        return held.join(QStringLiteral("；"));
    return QStringLiteral("%1 最新价 %2 元（%3 美元）").arg(name, number(yuan), number(f.dollars));
}

QString spreadWords(const Rule &rule, const SpreadFacts &f)
{
    // Which prices are compared, and whether the fees are in.
    const QString prices = f.onBook
        ? QStringLiteral("%1 买一价%6 %2 元，%3 卖一价%7 %4 元，可成交差价 %5 元")
              .arg(rule.markets[0], QString::number(f.yuanA), rule.markets[1], QString::number(f.yuanB))
              .arg(f.difference)
              .arg(f.netOfFees ? QStringLiteral("扣手续费后") : QString(), f.netOfFees ? QStringLiteral("加手续费后") : QString())
        : QStringLiteral("%1 %2 元，%3 %4 元，差价 %5 元")
              .arg(rule.markets[0], QString::number(f.yuanA), rule.markets[1], QString::number(f.yuanB))
              .arg(f.difference);
    if (rule.aboveYuan)
        return prices + QStringLiteral("（提醒线 %1 元）").arg(number(*rule.aboveYuan));
    return prices
        + QStringLiteral("，%1%（提醒线 %2%）")
              .arg(number(std::round(f.percent * 100) / 100), number(*rule.abovePercent));
}

QString moveWords(const Rule &rule, const MoveFacts &f)
{
    return QStringLiteral("%1 最新价 %2 美元，近%3最低 %4、最高 %5 美元")
        .arg(rule.markets[0], number(f.dollars), duration(rule.within), number(f.low), number(f.high));
}

QString quietWords(const Rule &rule, const QuietFacts &f)
{
    if (f.fresh)
        return QStringLiteral("%1 有新鲜报价").arg(rule.markets[0]);
    return QStringLiteral("%1 已%2没有新鲜报价").arg(rule.markets[0], duration(Milliseconds(f.quietMs)));
}

QString cannotTellWords(const Rule &rule, const CannotTell &c)
{
    switch (c.why) {
    case Why::Absent: return QStringLiteral("没有名为 %1 的交易市场").arg(c.market);
    case Why::Stale: return QStringLiteral("%1 的报价已过时").arg(c.market);
    case Why::NoYuan:
        return c.market.isEmpty()
            ? QStringLiteral("%1 或 %2 没有人民币价格").arg(rule.markets[0], rule.markets.value(1))
            : QStringLiteral("%1 没有人民币价格").arg(c.market);
    case Why::NoRecentPrice: return QStringLiteral("%1 近%2没有新鲜报价").arg(c.market, duration(rule.within));
    case Why::NoBook: return QStringLiteral("%1 没有新鲜的买一、卖一价").arg(c.market);
    }
    return QString();
}
} // namespace

Evaluation evaluate(const Rule &rule, const RuleInputs &in, qint64 nowMs)
{
    if (rule.kind == Rule::Kind::Quiet)
        return quiet(rule, in.a, nowMs);
    // An absent or stale market decides nothing: the first one named that is.
    const MarketPrice *named[] = {in.a, rule.markets.size() > 1 ? in.b : in.a};
    for (int i = 0; i < rule.markets.size(); ++i) {
        if (!named[i])
            return {std::nullopt, CannotTell {Why::Absent, rule.markets[i]}};
        if (!named[i]->fresh)
            return {std::nullopt, CannotTell {Why::Stale, rule.markets[i]}};
    }
    switch (rule.kind) {
    case Rule::Kind::Bounds: return bounds(rule, *in.a);
    case Rule::Kind::Spread: return spread(rule, *in.a, *in.b);
    case Rule::Kind::Move: return move(rule, *in.a, in.trail, nowMs);
    case Rule::Kind::Quiet: break;
    }
    return {};
}

Evaluation evaluate(const Rule &rule, const MarketPrices &markets, const PriceMemory &memory, qint64 nowMs)
{
    auto find = [&](int i) -> const MarketPrice * {
        if (i >= rule.markets.size())
            return nullptr;
        const auto m = markets.find(rule.markets[i]);
        return m == markets.end() ? nullptr : &m->second;
    };
    return evaluate(rule, RuleInputs {find(0), find(1), memory.trail(rule.markets[0])}, nowMs);
}

QString words(const Rule &rule, const Evaluation &e)
{
    return std::visit(
        [&](const auto &facts) -> QString {
            using Facts = std::decay_t<decltype(facts)>;
            if constexpr (std::is_same_v<Facts, CannotTell>)
                return cannotTellWords(rule, facts);
            else if constexpr (std::is_same_v<Facts, BoundsFacts>)
                return boundsWords(rule, facts);
            else if constexpr (std::is_same_v<Facts, SpreadFacts>)
                return spreadWords(rule, facts);
            else if constexpr (std::is_same_v<Facts, MoveFacts>)
                return moveWords(rule, facts);
            else
                return quietWords(rule, facts);
        },
        e.facts);
}

} // namespace Gateway
