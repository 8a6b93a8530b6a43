#pragma once
#include "exchanges.h"
#include "feedpoller.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace Gateway {

// What is known of each market: its latest quote and how old it is, whether
// it belongs to the set the document lists, and its price in dollars.
//
// Ages never depend on the local wall clock, which may be hours off before
// the time is synchronised: a quote's own time is compared with the
// exchange's clock (the Date of the same answer), and time since receipt is
// measured on the boot clock, which also counts a sleep.
//
// The set of markets is fixed once, when every market (and a USDT/USD source
// where one is needed) has answered or 30 s after the first fresh quote of
// any, and never while no market is fresh;
// after that it stays, because the program keeps the user's thresholds by
// row.
class MarketBook {
public:
    enum class Role {
        Market, // a market of the document
        UsdtReference, // the USD price of one USDT, to convert USDT quotes
    };
    enum class Membership {
        Undecided,
        InSet,
        Excluded,
    };
    struct Entry {
        QString name;
        QuoteCurrency currency = QuoteCurrency::Usd;
        Role role = Role::Market;
        std::optional<MarketQuote> quote; // the latest plausible answer, as the exchange sent it
        qint64 receivedMs = 0; // boot clock
        qint64 changedMs = 0; // when the answer last differed from the one before
        qint64 asOfMs = 0; // the time its figures are from
        QByteArray lastBytes;
        bool streamed = false; // the latest quote came from a stream
        std::optional<qint64> clockOffsetMs; // the exchange's clock minus ours, at the latest answer
        bool answered = false; // at least once, plausibly
        Membership membership = Membership::Undecided;
        QString excludedWhy;
        std::optional<MarketQuote> served; // the last fresh figures, in dollars
        qint64 servedAsOfMs = 0;
    };

    MarketBook(int staleSeconds, int startupGraceSeconds);

    size_t add(const QString &name, QuoteCurrency currency, Role role);
    void record(size_t index, const FeedAnswer &answer);
    // Brings up to date what time changes: the last fresh figures and the end
    // of the first round. `lastError` gives a feed's last error, for the
    // reason a market is left out.
    void update(qint64 nowMs, const std::function<QString(size_t)> &lastError);

    bool fixed() const { return m_fixed; }
    bool isFresh(size_t index, qint64 nowMs) const;
    std::optional<double> usdtUsd(qint64 nowMs) const;
    // The market's figures in dollars while it is fresh.
    std::optional<MarketQuote> dollarQuote(size_t index, qint64 nowMs) const;
    bool anyServable(qint64 nowMs) const;
    // The next moment at which time alone changes what is served: a fresh
    // quote turns stale, or the first round's grace runs out.
    std::optional<qint64> nextChangeMs(qint64 nowMs) const;
    // The exchanges' clock now, from the latest answer that carried one.
    std::optional<QDateTime> exchangeNow(qint64 nowMs) const;

    const std::vector<Entry> &entries() const { return m_entries; }
    std::optional<size_t> find(const QString &name) const;

private:
    void fix(qint64 nowMs, const std::function<QString(size_t)> &lastError);

    qint64 m_staleMs;
    qint64 m_graceMs;
    std::vector<Entry> m_entries;
    bool m_fixed = false;
    std::optional<qint64> m_firstFreshMs;
    std::optional<QDateTime> m_exchangeClock;
    qint64 m_exchangeClockAtMs = 0;
};

} // namespace Gateway
