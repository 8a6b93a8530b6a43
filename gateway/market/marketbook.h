#pragma once
#include "gateway/exchanges/quote.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace Gateway {

// A market's best bid and ask: what selling and buying at once would take.
struct BestPrices {
    double bid = 0;
    double ask = 0;
};

// What is known of each market: its latest quote and how old it is, whether
// it belongs to the set the document lists, and its price in dollars. It is
// the one judge of the quotes that come, by REST or by stream: it refuses
// those that cannot be true and dates the rest.
//
// Ages never depend on the local wall clock, which may be hours off before
// the time is synchronised: a quote's own time is compared with the
// exchange's clock (the Date of a REST answer, or our clock moved by the
// offset those showed), and time since receipt is measured on the boot
// clock, which also counts a sleep.
//
// The set of markets is fixed once, when every market (and a USDT/USD source
// where one is needed) has answered or 30 s after the first fresh quote of
// any, and never while no market is fresh; after that it stays, because the
// program keeps the user's thresholds by row.
class MarketBook {
public:
    enum class Membership {
        Undecided,
        InSet,
        Excluded,
    };
    struct Entry {
        QString exchange;
        Pair pair = Pair::Market;
        QString name; // pairName(exchange, pair)
        QuoteCurrency currency = QuoteCurrency::Usd;
        std::optional<MarketQuote> quote; // the latest believed figures, as the exchange sent them
        qint64 changedMs = 0; // when the answer last differed from the one before
        qint64 asOfMs = 0; // the time its figures are from
        QByteArray lastBytes;
        std::optional<qint64> clockOffsetMs; // the exchange's clock minus ours, at the latest REST answer
        bool answered = false; // at least once, plausibly
        Membership membership = Membership::Undecided;
        QString excludedWhy;
        QString lastError; // why its last REST poll failed, until one succeeds
        std::optional<MarketQuote> served; // the last fresh figures, in dollars
        qint64 servedAsOfMs = 0;
        // Its best bid and ask, as the exchange sent them, with an age of
        // their own: a ticker carries them, a trade does not, so the book can
        // be stale while the last trade is fresh, and the other way round.
        std::optional<BestPrices> book;
        qint64 bookAsOfMs = 0;
        QString bookRefused; // why the latest bid and ask were not believed (a crossed book), until some are
    };

    MarketBook(int staleSeconds, int startupGraceSeconds);

    // A market of the document (`Pair::Market`), or a USD price of one USDT
    // with which USDT markets are converted (`Pair::UsdtUsd`).
    size_t add(const QString &exchange, Pair pair, QuoteCurrency currency);
    // Takes a quote of one entry: nothing when believed (kept if newer than
    // the one held), else why it cannot be true.
    std::optional<QString> record(size_t index, const Quote &quote);
    // Why the last poll of an entry failed (empty: it succeeded), for the
    // reason a market is left out of the set.
    void setLastError(size_t index, const QString &error) { m_entries[index].lastError = error; }
    // Brings up to date what time changes: the last fresh figures and the end
    // of the first round.
    void update(qint64 nowMs);

    bool fixed() const { return m_fixed; }
    bool isFresh(size_t index, qint64 nowMs) const;
    std::optional<double> usdtUsd(qint64 nowMs) const;
    // The market's figures in dollars while it is fresh.
    std::optional<MarketQuote> dollarQuote(size_t index, qint64 nowMs) const;
    bool isBookFresh(size_t index, qint64 nowMs) const;
    // Its best bid and ask in dollars while they are fresh (and a USDT price is, for a USDT market).
    std::optional<BestPrices> dollarBook(size_t index, qint64 nowMs) const;
    bool anyServable(qint64 nowMs) const;
    // The next moment at which time alone changes what is served: a fresh
    // quote turns stale, or the first round's grace runs out.
    std::optional<qint64> nextChangeMs(qint64 nowMs) const;
    // The exchanges' clock now, from the latest answer that carried one.
    std::optional<QDateTime> exchangeNow(qint64 nowMs) const;

    const std::vector<Entry> &entries() const { return m_entries; }
    // An entry by its name, in any case ("Kraken", "Kraken USDT/USD").
    std::optional<size_t> find(const QString &name) const;

private:
    void fix(qint64 nowMs);

    qint64 m_staleMs;
    qint64 m_graceMs;
    std::vector<Entry> m_entries;
    bool m_fixed = false;
    std::optional<qint64> m_firstFreshMs;
    std::optional<QDateTime> m_exchangeClock;
    qint64 m_exchangeClockAtMs = 0;
};

// Why a quote of a pair cannot be true: a price outside what the pair can
// cost, a high below the low, a volume that is negative. Nothing when sound.
std::optional<QString> implausibleQuote(const MarketQuote &quote, Pair pair);
// Why a best bid and ask cannot be true: a price the pair cannot have, or a
// bid above the ask (a crossed book: no exchange keeps one).
std::optional<QString> implausibleBook(const BestPrices &book, Pair pair);

} // namespace Gateway
