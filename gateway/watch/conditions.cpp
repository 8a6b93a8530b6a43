#include "gateway/watch/conditions.h"

#include <cmath>

namespace Gateway {

void PriceMemory::record(const QString &market, qint64 nowMs, double dollars)
{
    std::deque<Sample> &samples = m_samples[market];
    // One sample a second: a move is judged over minutes, and a stream ticks many times a second.
    if (!samples.empty() && samples.back().ms / 1000 == nowMs / 1000) {
        samples.back().low = std::min(samples.back().low, dollars);
        samples.back().high = std::max(samples.back().high, dollars);
        return;
    }
    samples.push_back({nowMs, dollars, dollars});
}

void PriceMemory::prune(qint64 nowMs, qint64 keepMs)
{
    for (auto &[market, samples] : m_samples)
        while (!samples.empty() && samples.front().ms < nowMs - keepMs - 1000)
            samples.pop_front();
}

std::optional<std::pair<double, double>> PriceMemory::range(const QString &market, qint64 fromMs) const
{
    const auto found = m_samples.find(market);
    if (found == m_samples.end())
        return std::nullopt;
    std::optional<std::pair<double, double>> r;
    for (auto s = found->second.rbegin(); s != found->second.rend() && s->ms >= fromMs; ++s)
        r = r ? std::pair(std::min(r->first, s->low), std::max(r->second, s->high)) : std::pair(s->low, s->high);
    return r;
}

namespace {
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

// A market rule's condition in words: its price, and each bound it is beyond.
QString boundsWords(const Rule &rule, const WatchedMarket &m, const QString &name)
{
    if ((rule.aboveYuan || rule.belowYuan) && !m.yuan)
        return QStringLiteral("%1 没有人民币价格").arg(name);
    const double yuan = m.yuan ? double(*m.yuan) : 0;
    QStringList held;
    if (rule.aboveYuan && yuan > *rule.aboveYuan)
        held << QStringLiteral("%1 最新价 %2 元，高于 %3 元").arg(name, number(yuan), number(*rule.aboveYuan));
    if (rule.belowYuan && yuan < *rule.belowYuan)
        held << QStringLiteral("%1 最新价 %2 元，低于 %3 元").arg(name, number(yuan), number(*rule.belowYuan));
    if (rule.aboveUsd && m.dollars > *rule.aboveUsd)
        held << QStringLiteral("%1 最新价 %2 美元，高于 %3 美元").arg(name, number(m.dollars), number(*rule.aboveUsd));
    if (rule.belowUsd && m.dollars < *rule.belowUsd)
        held << QStringLiteral("%1 最新价 %2 美元，低于 %3 美元").arg(name, number(m.dollars), number(*rule.belowUsd));
    if (!held.isEmpty())
        return held.join(QStringLiteral("；"));
    return QStringLiteral("%1 最新价 %2 元（%3 美元）").arg(name, number(yuan), number(m.dollars));
}

QString spreadWords(const Rule &rule, const WatchedMarket &a, const WatchedMarket &b)
{
    const QString &nameA = rule.markets[0];
    const QString &nameB = rule.markets[1];
    if (!a.yuan || !b.yuan || *b.yuan == 0)
        return QStringLiteral("%1 或 %2 没有人民币价格").arg(nameA, nameB);
    const qint64 difference = *a.yuan - *b.yuan;
    const QString prices = QStringLiteral("%1 %2 元，%3 %4 元，差价 %5 元")
                               .arg(nameA, QString::number(*a.yuan), nameB, QString::number(*b.yuan))
                               .arg(difference);
    if (rule.aboveYuan)
        return prices + QStringLiteral("（提醒线 %1 元）").arg(number(*rule.aboveYuan));
    const double percent = 100.0 * double(difference) / double(*b.yuan);
    return prices
        + QStringLiteral("，%1%（提醒线 %2%）")
              .arg(number(std::round(percent * 100) / 100), number(*rule.abovePercent));
}

QString moveWords(const Rule &rule, const WatchedMarket &m, const QString &name, const PriceMemory &memory,
                  qint64 nowMs)
{
    const std::optional<std::pair<double, double>> range = memory.range(name, nowMs - rule.within.count());
    if (!range)
        return QStringLiteral("%1 近%2没有新鲜报价").arg(name, duration(rule.within));
    return QStringLiteral("%1 最新价 %2 美元，近%3最低 %4、最高 %5 美元")
        .arg(name, number(m.dollars), duration(rule.within), number(range->first), number(range->second));
}
} // namespace

std::optional<bool> conditionHolds(const Rule &rule, const WatchedMarkets &markets, const PriceMemory &memory,
                                   qint64 nowMs)
{
    auto find = [&](const QString &name) -> const WatchedMarket * {
        const auto m = markets.find(name);
        return m == markets.end() ? nullptr : &m->second;
    };
    const WatchedMarket *a = find(rule.markets[0]);
    if (rule.kind == Rule::Kind::Quiet) {
        if (a && a->fresh)
            return false;
        const qint64 since = a && a->lastFreshMs ? *a->lastFreshMs : nowMs;
        return nowMs - since >= rule.quietFor.count();
    }
    const WatchedMarket *b = rule.markets.size() > 1 ? find(rule.markets[1]) : a;
    if (!a || !a->fresh || !b || !b->fresh)
        return std::nullopt;
    switch (rule.kind) {
    case Rule::Kind::Bounds: {
        if ((rule.aboveYuan || rule.belowYuan) && !a->yuan)
            return std::nullopt;
        const double yuan = a->yuan ? double(*a->yuan) : 0;
        return (rule.aboveYuan && yuan > *rule.aboveYuan) || (rule.belowYuan && yuan < *rule.belowYuan)
            || (rule.aboveUsd && a->dollars > *rule.aboveUsd) || (rule.belowUsd && a->dollars < *rule.belowUsd);
    }
    case Rule::Kind::Spread: {
        if (!a->yuan || !b->yuan || *b->yuan == 0)
            return std::nullopt;
        const qint64 difference = *a->yuan - *b->yuan;
        if (rule.aboveYuan)
            return double(difference) > *rule.aboveYuan;
        return 100.0 * double(difference) / double(*b->yuan) > *rule.abovePercent;
    }
    case Rule::Kind::Move: {
        const std::optional<std::pair<double, double>> range
            = memory.range(rule.markets[0], nowMs - rule.within.count());
        if (!range)
            return std::nullopt;
        const double up = range->first > 0 ? 100.0 * (a->dollars - range->first) / range->first : 0;
        const double down = range->second > 0 ? 100.0 * (range->second - a->dollars) / range->second : 0;
        return (rule.direction != Rule::Direction::Down && up > rule.movePercent)
            || (rule.direction != Rule::Direction::Up && down > rule.movePercent);
    }
    case Rule::Kind::Quiet: break;
    }
    return std::nullopt;
}

Verdict judge(const Rule &rule, const WatchedMarkets &markets, const PriceMemory &memory, qint64 nowMs)
{
    auto find = [&](const QString &name) -> const WatchedMarket * {
        const auto m = markets.find(name);
        return m == markets.end() ? nullptr : &m->second;
    };
    Verdict v {conditionHolds(rule, markets, memory, nowMs), QString()};
    if (rule.kind == Rule::Kind::Quiet) {
        const WatchedMarket *m = find(rule.markets[0]);
        if (m && m->fresh) {
            v.text = QStringLiteral("%1 有新鲜报价").arg(rule.markets[0]);
        } else {
            const qint64 since = m && m->lastFreshMs ? *m->lastFreshMs : nowMs;
            v.text = QStringLiteral("%1 已%2没有新鲜报价").arg(rule.markets[0], duration(Milliseconds(nowMs - since)));
        }
        return v;
    }
    for (const QString &name : rule.markets) {
        const WatchedMarket *m = find(name);
        if (!m || !m->fresh) {
            v.text
                = m ? QStringLiteral("%1 的报价已过时").arg(name) : QStringLiteral("没有名为 %1 的交易市场").arg(name);
            return v;
        }
    }
    switch (rule.kind) {
    case Rule::Kind::Bounds: v.text = boundsWords(rule, *find(rule.markets[0]), rule.markets[0]); break;
    case Rule::Kind::Spread: v.text = spreadWords(rule, *find(rule.markets[0]), *find(rule.markets[1])); break;
    case Rule::Kind::Move: v.text = moveWords(rule, *find(rule.markets[0]), rule.markets[0], memory, nowMs); break;
    case Rule::Kind::Quiet: break;
    }
    return v;
}

} // namespace Gateway
