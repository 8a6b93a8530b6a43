#include "gateway/api/rulesjson.h"
#include "gateway/watch/rulefields.h"
#include "gateway/watch/rulesfile.h"

#include <cmath>
#include <sstream>
#include <toml++/toml.h>

namespace Gateway {

namespace {
// A rule's fields in the order the file is written in, each once.
std::vector<const char *> fieldOrder()
{
    std::vector<const char *> order;
    for (const RuleField &f : ruleFields())
        if (std::none_of(order.begin(), order.end(), [&](const char *name) { return qstrcmp(name, f.name) == 0; }))
            order.push_back(f.name);
    return order;
}

const char *valueName(FieldValue value)
{
    switch (value) {
    case FieldValue::Text: return "text";
    case FieldValue::Number: return "number";
    case FieldValue::Duration: return "duration";
    case FieldValue::Direction: return "direction";
    case FieldValue::Market: return "market";
    case FieldValue::MarketPair: return "markets";
    case FieldValue::Address: return "address";
    }
    return "";
}

const char FileHeader[] = "# Tikvora's alert rules, watched by tikvora-quoted.\n"
                          "# The service's page rewrites this file when rules are changed there: comments\n"
                          "# are not kept, and the file as it was before is kept as rules.toml.bak.\n"
                          "# It may still be edited by hand; the page then asks to be reloaded before it\n"
                          "# changes anything.\n";

// A value in TOML: texts in plain quotes with escapes, whole numbers as such.
template<typename T> std::string tomlText(T value)
{
    std::ostringstream out;
    out << toml::toml_formatter(toml::value<T>(std::move(value)), toml::format_flags::none);
    return out.str();
}

std::optional<std::string> tomlValue(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String: return tomlText(v.toString().toStdString());
    case QJsonValue::Bool: return v.toBool() ? "true" : "false"; // the reader says what it wanted instead
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (std::floor(d) == d && std::abs(d) < 1e15)
            return tomlText(int64_t(d));
        return tomlText(d);
    }
    case QJsonValue::Array: {
        std::string list = "[";
        for (const QJsonValue &item : v.toArray()) {
            const std::optional<std::string> one = item.isArray() ? std::nullopt : tomlValue(item);
            if (!one)
                return std::nullopt;
            list += (list.size() > 1 ? ", " : "") + *one;
        }
        return list + "]";
    }
    default: return std::nullopt;
    }
}

QJsonValue jsonValue(const toml::node &node)
{
    if (const auto *s = node.as_string())
        return QString::fromStdString(s->get());
    if (const auto *i = node.as_integer())
        return double(i->get());
    if (const auto *f = node.as_floating_point())
        return f->get();
    if (const auto *b = node.as_boolean())
        return b->get();
    if (const auto *a = node.as_array()) {
        QJsonArray list;
        for (const toml::node &item : *a)
            list.append(jsonValue(item));
        return list;
    }
    return QJsonValue();
}
} // namespace

QJsonObject ruleFieldsJson()
{
    QJsonArray kinds;
    for (const RuleKindName &k : ruleKinds())
        kinds.append(QJsonObject {{"name", k.name}, {"label", k.label}});
    QJsonArray fields;
    for (const RuleField &f : ruleFields()) {
        QJsonArray takenBy;
        for (const RuleKindName &k : ruleKinds())
            if (f.takenBy(k.kind))
                takenBy.append(k.name);
        fields.append(QJsonObject {{"name", f.name},
                                   {"value", valueName(f.value)},
                                   {"kinds", takenBy},
                                   {"default", f.fallback ? QJsonValue(f.fallback) : QJsonValue()},
                                   {"label", f.label}});
    }
    return {{"kinds", kinds}, {"fields", fields}};
}

std::variant<QJsonArray, RulesError> rulesAsJson(const QByteArray &fileText)
{
    std::variant<RuleSet, RulesError> read = readRules(fileText);
    if (auto *error = std::get_if<RulesError>(&read))
        return *error;
    QJsonArray rules;
    const toml::table root = toml::parse(std::string_view(fileText.constData(), std::size_t(fileText.size())));
    if (const toml::array *list = root["rule"].as_array()) {
        for (const toml::node &node : *list) {
            QJsonObject rule;
            for (auto &&[key, value] : *node.as_table())
                rule.insert(QString::fromUtf8(key.str().data(), qsizetype(key.str().size())), jsonValue(value));
            rules.append(rule);
        }
    }
    return rules;
}

std::variant<RulesFileWriting, RulesError> rulesFileText(const QJsonArray &rules, const QString &push)
{
    static const std::vector<const char *> order = fieldOrder();
    std::string text = FileHeader;
    if (!push.isEmpty())
        text += "\npush = " + tomlText(push.toStdString()) + "\n";
    for (qsizetype i = 0; i < rules.size(); ++i) {
        if (!rules[i].isObject())
            return RulesError {0, QStringLiteral("rule %1 is no object").arg(i + 1), int(i), QString()};
        const QJsonObject rule = rules[i].toObject();
        for (const QString &key : rule.keys()) {
            if (!findRuleField(key))
                return RulesError {0, QStringLiteral("rule %1: unknown field \"%2\"").arg(i + 1).arg(key.left(40)),
                                   int(i), key.left(40)};
        }
        text += "\n[[rule]]\n";
        for (const char *key : order) {
            if (!rule.contains(QLatin1String(key)))
                continue;
            const std::optional<std::string> value = tomlValue(rule.value(QLatin1String(key)));
            if (!value)
                return RulesError {0, QStringLiteral("rule %1: %2 has a value of the wrong kind").arg(i + 1).arg(key),
                                   int(i), QLatin1String(key)};
            text += std::string(key) + " = " + *value + "\n";
        }
    }
    const QByteArray bytes = QByteArray::fromStdString(text);
    // Written as it will be read: any mistake is the reader's, with its rule and field.
    std::variant<RuleSet, RulesError> readBack = readRules(bytes);
    if (auto *error = std::get_if<RulesError>(&readBack))
        return *error;
    return RulesFileWriting {bytes, std::get<RuleSet>(readBack)};
}

} // namespace Gateway
