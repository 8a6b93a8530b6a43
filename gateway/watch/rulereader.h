#pragma once
// One [[rule]] table of a rules file, read: for the rules file's reader
// alone (it speaks toml++, which nothing else of the watch room's users sees).
#include "gateway/watch/rule.h"

#include <QJsonValue>
#include <QString>
#include <optional>
#include <string_view>
#include <toml++/toml.h>

namespace Gateway {

// A mistake in a rule: its line, why, and the field at fault.
struct RuleMistake {
    int line;
    QString reason;
    QString field;
};

// The rule of `table` into `rule` (its line set already): each field read by
// the kind of value the table of fields gives it, then the rule's kind told
// from the fields it has, and what that kind asks of them. The first mistake.
std::optional<RuleMistake> readRule(const toml::table &table, Rule &rule);

// Where a node stands in its file; a TOML text as Qt's; the words for a push of the wrong form.
int lineOf(const toml::node &node);
// A value of the file as JSON: texts, numbers, booleans and lists of them (anything else null).
QJsonValue jsonValue(const toml::node &node);
QString tomlText(std::string_view s);
QString pushesWords(const QString &field);

} // namespace Gateway
