#pragma once
#include "push/alertevent.h"
#include "gateway/history/markethistory.h"
#include "gateway/watch/conditions.h"
#include "gateway/watch/rule.h"

#include <QString>
#include <chrono>
#include <optional>
#include <variant>
#include <vector>

namespace Gateway {

// What one rule would have sent over a span of the stored history, found by
// playing the history through a RuleBook of its own (the engine that watches
// the rules live: the same evaluation, hold_for, clear_for, reminders, and
// unknown while a market is stale) on a clock of its own.
//
// The last hour is played second by second, as recorded. Older minutes are
// played as four looks: the open at its start, its low and high at 20 and
// 40 seconds (the low first in a minute that rose), its close at 59 seconds,
// each with the minute's closing book (a spread: its close alone): a bound
// crossed within a minute is seen, but not for how long (what a minute did inside its high and low is not
// kept). A market is stale from the second the history saw it go stale, and
// after the live book's staleness (--stale) without a record.
struct RulePreview {
    struct Event {
        Push::AlertEvent kind = Push::AlertEvent::Onset; // an onset, a reminder or an end
        qint64 timeMs = 0; // the exchanges' clock, milliseconds since 1970
        QString text;
    };
    struct Span {
        qint64 fromMs = 0;
        qint64 toMs = 0;
    };
    qint64 fromMs = 0;
    qint64 toMs = 0;
    std::vector<Event> events; // the first of them (as many as asked), with their text
    qint64 eventCount = 0; // all of them
    int onsets = 0;
    qint64 firingMs = 0; // how long it would have been firing within the span
    std::optional<Span> byMinute; // the part played from minutes
    std::optional<Span> bySecond; // the part played second by second
    std::vector<Span> unknown; // the first of where a market of the rule had no fresh record (as many as asked)
    qint64 unknownCount = 0; // all of them
};

// The history of a rule's markets over a span, ready to be played (once read
// and converted, for a rule and its variations alike).
struct PreviewTape {
    struct Look {
        qint64 ms = 0;
        MarketPrice price; // as the rules would have been given it
        bool stale = false; // it went stale then
    };
    // What is read of each minute: its book, for a rule on the book; its
    // open, low and high besides its close, for a rule on one market (the
    // extremes of two markets in one minute need not have been at one moment:
    // a spread is played on the minutes' closes).
    struct Reading {
        bool book = false;
        bool extremes = true;
    };
    static Reading readingFor(const Rule &rule) { return {rule.onBook, rule.kind != Rule::Kind::Spread}; }
    QStringList markets;
    qint64 fromMs = 0;
    qint64 toMs = 0;
    qint64 staleAfterMs = 0; // a market without a fresh quote for longer is stale, as live (--stale)
    std::vector<std::vector<Look>> looks; // by market, in time order
    std::vector<qint64> times; // when the rules are looked at
    std::optional<RulePreview::Span> byMinute;
    std::optional<RulePreview::Span> bySecond;
    // What it holds in memory: the bulk of a preview's, once its events are not all kept.
    size_t bytes() const;
};
// Why not: a market the history does not know, or none of them in the span.
// A market is stale `staleAfterMs` after its last quote, as the live book has it.
std::variant<PreviewTape, QString> recordTape(const QStringList &markets, const MarketHistory &history, qint64 spanMs,
                                              PreviewTape::Reading reading, qint64 staleAfterMs);
// Why a play was given up: its deadline passed.
extern const char PreviewTooLong[];
// `rules` holds the rule to play (the first), over a tape of its markets;
// the first `listed` events and unknown spans are kept, the others only
// counted (a reminder a second over a month is millions of them). Why not:
// PreviewTooLong when `deadline` (steady clock) passed first, looked at
// every few looks wherever they are.
std::variant<RulePreview, QString> playRule(const RuleSet &rules, const PreviewTape &tape,
                                            std::chrono::steady_clock::time_point deadline, size_t listed = 200);
// Both: the history read and played. Why not.
std::variant<RulePreview, QString> previewRule(const RuleSet &rules, const MarketHistory &history, qint64 spanMs,
                                               qint64 staleAfterMs, std::chrono::steady_clock::time_point deadline);

} // namespace Gateway
