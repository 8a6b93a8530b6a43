#include "marketbook.h"

#include <algorithm>

namespace Gateway {

namespace {
// A Date header names the second its answer was sent in: the middle of that
// second is the best guess of the exchange's time.
constexpr qint64 MidSecondMs = 500;
} // namespace

MarketBook::MarketBook(int staleSeconds, int startupGraceSeconds)
    : m_staleMs(qint64(staleSeconds) * 1000), m_graceMs(qint64(startupGraceSeconds) * 1000)
{
}

size_t MarketBook::add(const QString &name, QuoteCurrency currency, Role role)
{
    Entry e;
    e.name = name;
    e.currency = currency;
    e.role = role;
    m_entries.push_back(e);
    return m_entries.size() - 1;
}

std::optional<size_t> MarketBook::find(const QString &name) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return std::nullopt;
}

void MarketBook::record(size_t index, const FeedAnswer &answer)
{
    Entry &e = m_entries[index];
    // How old the figures were when they arrived, by the exchange's own
    // clock; by ours only where the exchange sent no Date. A time ahead of
    // the clock counts as now.
    qint64 ageMs = 0;
    if (answer.quote.exchangeTime && answer.quote.exchangeTime->isValid()) {
        QDateTime reference = answer.exchangeClock.value_or(answer.receivedWall);
        if (answer.exchangeClock && !answer.streamed)
            reference = reference.addMSecs(MidSecondMs);
        ageMs = std::max<qint64>(0, answer.quote.exchangeTime->msecsTo(reference));
    }
    // An answer that stays byte for byte the same is a frozen one: it ages
    // from its first arrival.
    const bool changed = !e.quote || answer.bytes != e.lastBytes;
    const qint64 changedMs = changed ? answer.receivedMs : e.changedMs;
    const qint64 asOfMs = std::min(changedMs, answer.receivedMs - ageMs);
    e.answered = true;
    // A stream tick and a REST answer of the same exchange: the newer wins.
    if (e.quote && asOfMs < e.asOfMs)
        return;
    e.changedMs = changedMs;
    e.lastBytes = answer.bytes;
    e.quote = answer.quote;
    e.receivedMs = answer.receivedMs;
    e.asOfMs = asOfMs;
    e.streamed = answer.streamed;
    if (answer.streamed)
        return; // its clock is ours plus what REST answers taught
    if (answer.exchangeClock) {
        e.clockOffsetMs = answer.receivedWall.msecsTo(*answer.exchangeClock);
        m_exchangeClock = answer.exchangeClock->addMSecs(MidSecondMs);
        m_exchangeClockAtMs = answer.receivedMs;
    } else {
        e.clockOffsetMs.reset();
    }
}

bool MarketBook::isFresh(size_t index, qint64 nowMs) const
{
    const Entry &e = m_entries[index];
    return e.quote && nowMs - e.asOfMs <= m_staleMs;
}

std::optional<double> MarketBook::usdtUsd(qint64 nowMs) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].role == Role::UsdtReference && isFresh(i, nowMs))
            return m_entries[i].quote->last;
    return std::nullopt;
}

std::optional<MarketQuote> MarketBook::dollarQuote(size_t index, qint64 nowMs) const
{
    if (!isFresh(index, nowMs))
        return std::nullopt;
    MarketQuote q = *m_entries[index].quote;
    switch (m_entries[index].currency) {
    case QuoteCurrency::Usd: break;
    case QuoteCurrency::Usdt: {
        const std::optional<double> usdt = usdtUsd(nowMs);
        if (!usdt)
            return std::nullopt; // without a fresh USDT price the dollar figure is unknown
        q.last *= *usdt;
        q.high *= *usdt;
        q.low *= *usdt;
        break;
    }
    }
    return q;
}

bool MarketBook::anyServable(qint64 nowMs) const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry &e = m_entries[i];
        if (e.role == Role::Market && e.membership != Membership::Excluded && dollarQuote(i, nowMs))
            return true;
    }
    return false;
}

void MarketBook::update(qint64 nowMs, const std::function<QString(size_t)> &lastError)
{
    if (!m_fixed) {
        for (size_t i = 0; i < m_entries.size() && !m_firstFreshMs; ++i)
            if (m_entries[i].role == Role::Market && isFresh(i, nowMs))
                m_firstFreshMs = nowMs;
        // Every market has answered, and one USDT/USD source where a market needs it.
        bool everyMarketAnswered = true, needsUsdt = false, usdtAnswered = false;
        for (const Entry &e : m_entries) {
            if (e.role == Role::Market) {
                everyMarketAnswered = everyMarketAnswered && e.answered;
                needsUsdt = needsUsdt || e.currency == QuoteCurrency::Usdt;
            } else {
                usdtAnswered = usdtAnswered || e.answered;
            }
        }
        const bool everyFeedAnswered = everyMarketAnswered && (!needsUsdt || usdtAnswered);
        const bool graceOver = m_firstFreshMs && nowMs - *m_firstFreshMs >= m_graceMs;
        if ((everyFeedAnswered || graceOver) && anyServable(nowMs))
            fix(nowMs, lastError);
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry &e = m_entries[i];
        if (e.membership != Membership::InSet)
            continue;
        if (const std::optional<MarketQuote> q = dollarQuote(i, nowMs)) {
            e.served = q;
            e.servedAsOfMs = e.asOfMs;
        }
    }
}

void MarketBook::fix(qint64 nowMs, const std::function<QString(size_t)> &lastError)
{
    m_fixed = true;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry &e = m_entries[i];
        if (e.role != Role::Market)
            continue;
        if (dollarQuote(i, nowMs)) {
            e.membership = Membership::InSet;
            continue;
        }
        e.membership = Membership::Excluded;
        const QString error = lastError(i);
        if (!error.isEmpty())
            e.excludedWhy = error;
        else if (!e.quote)
            e.excludedWhy = QStringLiteral("no answer in the first round");
        else if (!isFresh(i, nowMs))
            e.excludedWhy = QStringLiteral("its quote was stale when the market set was fixed");
        else
            e.excludedWhy = QStringLiteral("no fresh USDT/USD price when the market set was fixed");
    }
}

std::optional<qint64> MarketBook::nextChangeMs(qint64 nowMs) const
{
    std::optional<qint64> next;
    auto consider = [&](qint64 at) {
        if (at > nowMs && (!next || at < *next))
            next = at;
    };
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (isFresh(i, nowMs))
            consider(m_entries[i].asOfMs + m_staleMs + 1);
    if (!m_fixed && m_firstFreshMs)
        consider(*m_firstFreshMs + m_graceMs);
    return next;
}

std::optional<QDateTime> MarketBook::exchangeNow(qint64 nowMs) const
{
    if (!m_exchangeClock)
        return std::nullopt;
    return m_exchangeClock->addMSecs(nowMs - m_exchangeClockAtMs);
}

} // namespace Gateway
