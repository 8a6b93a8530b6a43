#pragma once
#include "gateway/watch/rule.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <variant>

namespace Gateway {

// The rules file's rules as JSON objects, each with the file's own field
// names and its values as written there (durations as "5m"); or why the
// file's text is not a rules file.
std::variant<QJsonArray, RulesError> rulesAsJson(const QByteArray &fileText);

// The text of a rules file holding `rules` (objects with the rules file's
// field names, in that order) and the file's own `push`, under a comment
// saying the page rewrites it; or the first mistake, with its rule and field,
// as reading the file would find it (the text is read back to be sure).
std::variant<QByteArray, RulesError> rulesFileText(const QJsonArray &rules, const QString &push);

} // namespace Gateway
