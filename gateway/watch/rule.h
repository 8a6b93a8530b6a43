#pragma once
#include "push/receivers.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace Gateway {

using Milliseconds = std::chrono::milliseconds;

// One alert rule of the rules file, by its fields' names there.
struct Rule {
    enum class Kind {
        Bounds, // market above or below a price
        Spread, // market A above market B by more than an amount or a share
        Move, // market up or down by more than a share within a while
        Quiet, // no fresh quote from a market for a while
    };
    enum class Direction {
        Up,
        Down,
        Either,
    };

    QString name; // unique
    Kind kind = Kind::Bounds;
    QStringList markets; // one, or A and B of a spread
    // Bounds (one or two), and a spread's amount: the condition holds strictly beyond them.
    std::optional<double> aboveYuan;
    std::optional<double> belowYuan;
    std::optional<double> aboveUsd;
    std::optional<double> belowUsd;
    std::optional<double> abovePercent; // a spread's (A − B) / B, in percent
    // A spread on the book: A's best bid against B's best ask (what selling
    // on A and buying on B at once would take), net of each market's fee in
    // percent (the file's [fees]); else the last trades', without fees.
    bool onBook = false;
    double feePercentA = 0;
    double feePercentB = 0;
    // A move.
    double movePercent = 0;
    Milliseconds within {0};
    Direction direction = Direction::Either;
    // Quiet.
    Milliseconds quietFor {0};
    // Any rule.
    // Where the file gives none, the table of fields' default (rulefields.cpp).
    Milliseconds holdFor {0}; // holding this long before it fires
    Milliseconds clearFor {0}; // not holding this long before it ends
    std::optional<Milliseconds> remindEvery;
    // Not acknowledged within escalateAfter of its onset, its alerts go to
    // escalateTo (receivers' names, or addresses) too, again every
    // escalateEvery; the file's (RuleSet) where the rule sets none.
    std::optional<Milliseconds> escalateAfter;
    std::optional<Milliseconds> escalateEvery;
    QStringList escalateTo;
    // Where its alerts go: receivers' names and addresses (ntfy's form); none: the file's, else the service's.
    QStringList push;
    // The names in push the file has no receiver of: nothing goes there (a
    // mistake said with the rule, which is watched all the same).
    QStringList missingReceivers;
    int line = 0; // where it stands in its file
    // Its fields as the file writes them (durations as "5m"), as the page is shown them.
    QJsonObject asWritten;
};

// What a rules file holds.
struct RuleSet {
    QStringList push; // `push = …` at the top: where alerts go unless a rule says otherwise
    Push::Receivers receivers; // [receiver.NAME], by name
    std::map<QString, double> fees; // [fees]: each market's taker fee in percent, for the spreads on the book
    std::vector<Rule> rules;
    // escalate_after, escalate_to and escalate_every at the top: every rule's that sets none of its own.
    std::optional<Milliseconds> escalateAfter = std::nullopt;
    std::optional<Milliseconds> escalateEvery = std::nullopt;
    QStringList escalateTo = QStringList();
    QString escalateAfterText = QString(), escalateEveryText = QString(); // as written, for the file's writer
};

// Why a rules file was not taken: its line (0 when it could not be read at
// all) and the reason.
struct RulesError {
    RulesError(int line, QString reason, int rule = -1, QString field = QString())
        : line(line), reason(std::move(reason)), rule(rule), field(std::move(field))
    {
    }
    int line = 0;
    QString reason;
    int rule = -1; // the rule's place in the list (from 0), when one rule is at fault
    QString field; // the field at fault, when one is
    bool syntax = false; // no TOML at all: the parser's words, which may quote the file
    QString text() const;
};

} // namespace Gateway
