#pragma once
#include "gateway/watch/rule.h"

#include <QString>
#include <vector>

namespace Gateway {

// What a field of a rule holds, as the rules file writes it.
enum class FieldValue {
    Text, // "…"
    Number, // 500, 0.5
    Duration, // "90s", "5m", "1h30m", "2d"
    Direction, // "up", "down" or "either"
    Market, // a market's name as the document gives it
    MarketPair, // ["A", "B"]
    Pushes, // where alerts go: a receiver's name, an address, or a list of them
    Prices, // a spread's: "last" (the last trades) or "book" (A's best bid against B's best ask)
};

// A rule kind as the file and the page name it.
struct RuleKindName {
    Rule::Kind kind;
    const char *name; // "bounds", "spread", "move", "quiet"
    const char *label; // the page's words for it
};
const std::vector<RuleKindName> &ruleKinds();
const char *kindName(Rule::Kind kind);

// One value a field may take, where it takes one of a few.
struct FieldChoice {
    const char *value; // as the file writes it
    const char *label; // the page's words for it
    const char *meaning; // what the reader's mistake says it is, in parentheses; nullptr: nothing
};

// One field of a rule: what the file's reader takes, the order the writer
// writes in, what GET /rules gives, and what the page's form offers, all
// from this one table. A field that reads differently in two kinds (a
// bound's above_yuan, a spread's) has a row for each.
struct RuleField {
    const char *name;
    FieldValue value;
    std::vector<Rule::Kind> kinds; // those that take it; empty: every kind
    const char *fallback; // what an absent field means, as the file writes it; nullptr: nothing
    const char *label; // the page's words for it
    // The page's words in its empty control; nullptr: none.
    const char *hint = nullptr;
    // The values it takes, where it takes one of a few (a direction, a
    // spread's prices), in the order the reader's mistake names them.
    std::vector<FieldChoice> choices = {};
    // Its having it tells the rule's kind, the row's (one kind): the first
    // such row of the table a rule has is its kind; with none, the first kind.
    bool tellsKind = false;

    bool takenBy(Rule::Kind kind) const;
};
// Every field, in the order a rule is written.
const std::vector<RuleField> &ruleFields();
// The first row of a field by its name, or nullptr for a field rules do not have.
const RuleField *findRuleField(const QString &name);
// The row of a field for a kind, or nullptr where the kind does not take it.
const RuleField *findRuleField(const QString &name, Rule::Kind kind);
// A rule's kind as the fields it has tell it (`has` says whether it has one).
template<typename Has> Rule::Kind kindTold(const Has &has)
{
    for (const RuleField &f : ruleFields())
        if (f.tellsKind && has(f.name))
            return f.kinds.front();
    return ruleKinds().front().kind;
}

} // namespace Gateway
