#pragma once
#include "gateway/watch/rule.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <string_view>
#include <variant>

namespace Gateway {

// Reads a rules file's text (TOML):
//   push = "https://ntfy.sh/your-topic"      # optional, for every rule
//   [[rule]]
//   name = "Kraken above Coinbase"
//   spread = ["Kraken", "Coinbase"]
//   above_yuan = 500                          # or above_percent
//   [[rule]]
//   name = "Binance high"
//   market = "Binance"
//   above_yuan = 540000                       # or below_yuan, above_usd, below_usd; one or two
//   [[rule]]
//   name = "Binance moves"
//   market = "Binance"
//   move_percent = 2
//   within = "5m"                             # direction = "up" | "down" | "either"
//   [[rule]]
//   name = "Coinbase quiet"
//   market = "Coinbase"
//   quiet_for = "5m"
// and on any rule hold_for, clear_for, remind_every (durations) and push.
// A field it does not know, a value of the wrong kind, a rule of no kind or
// of two, a name twice: the first such mistake, with its line.
std::variant<RuleSet, RulesError> readRules(const QByteArray &text);
// The longest a rule's durations may be: nothing a person watches waits longer.
constexpr Milliseconds MaxRuleDuration = std::chrono::hours(24 * 365);
// A rules file is a page or two: a larger one is no rules file.
constexpr qint64 MaxRulesFileBytes = 1024 * 1024;

// A rules file as read from the disk: whether there is one, its bytes (at
// most one more than the bound), and why it cannot be taken when it cannot
// be read or is over the bound.
struct RulesFileText {
    bool exists = false;
    QByteArray bytes;
    std::optional<RulesError> error;
    bool operator==(const RulesFileText &other) const
    {
        return exists == other.exists && bytes == other.bytes && error.has_value() == other.error.has_value();
    }
};
RulesFileText readRulesFileText(const QString &path);

// A rules file's text and what was read of it, once: the value the rule
// book, the delivery and the rules API share.
struct RulesRead {
    RulesFileText text;
    std::variant<RuleSet, RulesError> rules;
};
// Its rules: no file is no rules; one that cannot be read, or holds a mistake, is an error.
std::variant<RuleSet, RulesError> readRulesText(const RulesFileText &read);
std::variant<RuleSet, RulesError> readRulesFile(const QString &path);
// The same, taken from `known` when that was read of the same text (nothing parsed again).
std::variant<RuleSet, RulesError> readRulesText(const RulesFileText &read, const RulesRead *known);

// One rule from plain values (the page's JSON: the file's field names, its
// values as the file writes them) into `rules`, beside its receivers, push
// and fees: read as the reader above reads a [[rule]], without a text to
// parse, so with no line. The first mistake, as readRules says it.
std::variant<RuleSet, RulesError> readRuleValues(const QJsonObject &fields, RuleSet rules);

// Why a push to `name` goes nowhere: the file has no receiver of that name.
QString missingReceiverText(const QString &name);

// A duration as rules give it: "90s", "5m", "1h30m", "2d"; nothing when it is none.
std::optional<Milliseconds> readDuration(std::string_view text);

} // namespace Gateway
