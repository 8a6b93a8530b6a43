#pragma once
#include "gateway/watch/rule.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <variant>

namespace Gateway {

// The rules' fields and kinds as the page's form offers them (from the
// table the file's reader and writer use): {"kinds": [{name, label}],
// "fields": [{name, value, kinds, default, label}]}.
QJsonObject ruleFieldsJson();

// The rules file's rules as JSON objects, each with the file's own field
// names and its values as written there (durations as "5m"); or why the
// file's text is not a rules file.
std::variant<QJsonArray, RulesError> rulesAsJson(const QByteArray &fileText);

// The text of a rules file holding `rules` (objects with the rules file's
// field names, written in the table's order) and the file's own `push`,
// under a comment saying the page rewrites it, with the rules it holds; or
// the first mistake, with its rule and field, as reading the file finds it
// (the text is read back to be sure).
struct RulesFileWriting {
    QByteArray text;
    RuleSet rules;
};
std::variant<RulesFileWriting, RulesError> rulesFileText(const QJsonArray &rules, const QString &push);

} // namespace Gateway
