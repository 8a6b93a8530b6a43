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
// "fields": [{name, value, kinds, default, label}]}; and the kinds of
// receiver its receivers' form offers, "receiverKinds": [{name, label, hint,
// secret, chat}] (from push/list.cpp).
QJsonObject ruleFieldsJson();

// The rules file as the page sees it: {"rules": [...], "receivers": [...],
// "saved": [...]}. Each rule an object with the file's own field names and
// its values as written there (durations as "5m"); its push a list of
// receivers' names and saved addresses. An address is "saved:N" there, and
// "saved" says only its host: a topic in the path or a token in the query
// reaches the phone as surely as a password. The receivers by name, kind
// and host, with whether a secret and a chat are set, never what they are.
// Or why the file's text is not a rules file.
std::variant<QJsonObject, RulesError> rulesAsJson(const QByteArray &fileText);
// The same of the rules read already.
QJsonObject rulesAsJson(const RuleSet &rules);

// The addresses the rules file pushes to besides its receivers, each once,
// in the order written: what "saved:N" stands for.
QStringList savedAddresses(const RuleSet &rules);

// The text of a rules file holding `page`'s "rules" (objects with the rules
// file's field names, written in the table's order; "saved:N" for the
// file's own addresses) and its "receivers" when it has them (the whole
// list: one the file has keeps what it is not given, so that a secret
// never has to be read back to be kept), else the file's; and the file's
// own `push`. Under a comment saying the page rewrites it, with the rules it
// holds; or the first mistake, with its rule and field, as reading the file
// finds it (the text is read back to be sure), or a push to a receiver the
// file then lacks that `current` did not lack already.
struct RulesFileWriting {
    QByteArray text;
    RuleSet rules;
};
std::variant<RulesFileWriting, RulesError> rulesFileText(const QJsonObject &page, const RuleSet &current);

} // namespace Gateway
