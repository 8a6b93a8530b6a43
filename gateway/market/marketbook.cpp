#include "gateway/market/marketbook.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace Gateway {

namespace {
// A Date header names the second its answer was sent in: the middle of that
// second is the best guess of the exchange's time.
constexpr qint64 MidSecondMs = 500;

// Prices a pair can have, in its quote currency; beyond them an exchange is
// not believed.
struct PriceBounds {
    double least;
    double most;
};
PriceBounds boundsOf(Pair pair)
{
    switch (pair) {
    case Pair::Market: return {1, 1e8}; // a bitcoin, in dollars or USDT
    case Pair::UsdtUsd: return {0.5, 2}; // a USDT, in dollars
    }
    return {1, 1e8};
}
} // namespace

std::optional<QString> implausibleQuote(const MarketQuote &q, Pair pair)
{
    const PriceBounds bounds = boundsOf(pair);
    const std::pair<const char *, double> prices[] = {{"last", q.last}, {"high", q.high}, {"low", q.low}};
    for (const auto &[name, value] : prices) {
        if (!std::isfinite(value) || value < bounds.least || value > bounds.most)
            return QStringLiteral("implausible %1 price %2").arg(QLatin1String(name)).arg(value);
    }
    if (q.high < q.low)
        return QStringLiteral("implausible quote: high %1 below low %2").arg(q.high).arg(q.low);
    if (!std::isfinite(q.volume) || q.volume < 0)
        return QStringLiteral("implausible volume %1").arg(q.volume);
    return std::nullopt;
}

std::optional<QString> implausibleBook(const BestPrices &b, Pair pair)
{
    const PriceBounds bounds = boundsOf(pair);
    for (const auto &[name, value] : {std::pair {"bid", b.bid}, std::pair {"ask", b.ask}}) {
        if (!std::isfinite(value) || value < bounds.least || value > bounds.most)
            return QStringLiteral("implausible %1 %2").arg(QLatin1String(name)).arg(value);
    }
    if (b.bid > b.ask)
        return QStringLiteral("a crossed book: bid %1 above ask %2")
            .arg(b.bid, 0, 'g', QLocale::FloatingPointShortest)
            .arg(b.ask, 0, 'g', QLocale::FloatingPointShortest);
    return std::nullopt;
}

MarketBook::MarketBook(int staleSeconds, int startupGraceSeconds)
    : m_staleMs(qint64(staleSeconds) * 1000), m_graceMs(qint64(startupGraceSeconds) * 1000)
{
}

size_t MarketBook::add(const QString &exchange, Pair pair, QuoteCurrency currency)
{
    Entry e;
    e.exchange = exchange;
    e.pair = pair;
    e.name = pairName(exchange, pair);
    e.currency = currency;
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

std::optional<QString> MarketBook::record(size_t index, const Quote &quote)
{
    Entry &e = m_entries[index];
    // A trade gives the last price: the rest is the REST ticker's, once there is one.
    std::optional<MarketQuote> figures = quote.figures();
    if (!figures && quote.last && e.quote) {
        figures = *e.quote;
        figures->last = *quote.last;
        figures->exchangeTime = quote.exchangeTime;
    }
    if (!figures)
        return QStringLiteral("no 24-hour figures yet");
    if (const std::optional<QString> why = implausibleQuote(*figures, e.pair))
        return why;

    // The exchange's clock at receipt: the Date of a REST answer; for a
    // stream, ours moved by the offset its REST answers showed, else the
    // quote's own time (a live push is fresh when it arrives).
    std::optional<QDateTime> exchangeClock;
    if (quote.path == QuotePath::Rest && quote.dateHeader)
        exchangeClock = quote.dateHeader->addMSecs(MidSecondMs);
    else if (quote.path == QuotePath::Stream && e.clockOffsetMs)
        exchangeClock = quote.receivedWall.addMSecs(*e.clockOffsetMs + MidSecondMs);
    else if (quote.path == QuotePath::Stream)
        exchangeClock = quote.exchangeTime;
    // How old the figures were when they arrived, by the exchange's own
    // clock; by ours only where the exchange sent no Date. A time ahead of
    // the clock counts as now.
    qint64 ageMs = 0;
    if (figures->exchangeTime && figures->exchangeTime->isValid())
        ageMs = std::max<qint64>(0, figures->exchangeTime->msecsTo(exchangeClock.value_or(quote.receivedWall)));
    // An answer that stays byte for byte the same is a frozen one: it ages
    // from its first arrival.
    const bool changed = !e.quote || quote.bytes != e.lastBytes;
    const qint64 changedMs = changed ? quote.receivedMs : e.changedMs;
    const qint64 asOfMs = std::min(changedMs, quote.receivedMs - ageMs);
    e.answered = true;
    // The book, judged on its own: a crossed one is not believed, the price beside it still is.
    if (quote.bid && quote.ask && asOfMs >= e.bookAsOfMs) {
        const BestPrices book {*quote.bid, *quote.ask};
        if (const std::optional<QString> why = implausibleBook(book, e.pair)) {
            e.bookRefused = *why;
        } else {
            e.book = book;
            e.bookAsOfMs = asOfMs;
            e.bookRefused.clear();
        }
    }
    // A stream tick and a REST answer of the same exchange: the newer wins.
    if (e.quote && asOfMs < e.asOfMs)
        return std::nullopt;
    e.changedMs = changedMs;
    e.lastBytes = quote.bytes;
    e.quote = figures;
    e.asOfMs = asOfMs;
    if (quote.path == QuotePath::Stream)
        return std::nullopt; // its clock is ours plus what REST answers taught
    if (quote.dateHeader) {
        e.clockOffsetMs = quote.receivedWall.msecsTo(*quote.dateHeader);
        m_exchangeClock = quote.dateHeader->addMSecs(MidSecondMs);
        m_exchangeClockAtMs = quote.receivedMs;
    } else {
        e.clockOffsetMs.reset();
    }
    return std::nullopt;
}

bool MarketBook::isFresh(size_t index, qint64 nowMs) const
{
    const Entry &e = m_entries[index];
    return e.quote && nowMs - e.asOfMs <= m_staleMs;
}

std::optional<double> MarketBook::usdtUsd(qint64 nowMs) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].pair == Pair::UsdtUsd && isFresh(i, nowMs))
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

bool MarketBook::isBookFresh(size_t index, qint64 nowMs) const
{
    const Entry &e = m_entries[index];
    return e.book && nowMs - e.bookAsOfMs <= m_staleMs;
}

std::optional<BestPrices> MarketBook::dollarBook(size_t index, qint64 nowMs) const
{
    if (!isBookFresh(index, nowMs))
        return std::nullopt;
    BestPrices b = *m_entries[index].book;
    if (m_entries[index].currency == QuoteCurrency::Usdt) {
        const std::optional<double> usdt = usdtUsd(nowMs);
        if (!usdt)
            return std::nullopt;
        b.bid *= *usdt;
        b.ask *= *usdt;
    }
    return b;
}

bool MarketBook::anyServable(qint64 nowMs) const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry &e = m_entries[i];
        if (e.pair == Pair::Market && e.membership != Membership::Excluded && dollarQuote(i, nowMs))
            return true;
    }
    return false;
}

void MarketBook::update(qint64 nowMs)
{
    if (!m_fixed) {
        for (size_t i = 0; i < m_entries.size() && !m_firstFreshMs; ++i)
            if (m_entries[i].pair == Pair::Market && isFresh(i, nowMs))
                m_firstFreshMs = nowMs;
        // Every market has answered, and one USDT/USD source where a market needs it.
        bool everyMarketAnswered = true, needsUsdt = false, usdtAnswered = false;
        for (const Entry &e : m_entries) {
            if (e.pair == Pair::Market) {
                everyMarketAnswered = everyMarketAnswered && e.answered;
                needsUsdt = needsUsdt || e.currency == QuoteCurrency::Usdt;
            } else {
                usdtAnswered = usdtAnswered || e.answered;
            }
        }
        const bool everyFeedAnswered = everyMarketAnswered && (!needsUsdt || usdtAnswered);
        const bool graceOver = m_firstFreshMs && nowMs - *m_firstFreshMs >= m_graceMs;
        if ((everyFeedAnswered || graceOver) && anyServable(nowMs))
            fix(nowMs);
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

void MarketBook::fix(qint64 nowMs)
{
    m_fixed = true;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry &e = m_entries[i];
        if (e.pair != Pair::Market)
            continue;
        if (dollarQuote(i, nowMs)) {
            e.membership = Membership::InSet;
            continue;
        }
        e.membership = Membership::Excluded;
        if (!e.lastError.isEmpty())
            e.excludedWhy = e.lastError;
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
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (isFresh(i, nowMs))
            consider(m_entries[i].asOfMs + m_staleMs + 1);
        if (isBookFresh(i, nowMs))
            consider(m_entries[i].bookAsOfMs + m_staleMs + 1);
    }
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
