#include "gateway/watch/rulesfile.h"
#include "common/httpaddress.h"
#include "gateway/watch/rulefields.h"
#include "gateway/watch/rulereader.h"
#include "push/receiverstable.h"

#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <map>
#include <toml++/toml.h>
#include <variant>

namespace Gateway {

QString RulesError::text() const
{
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(reason) : reason;
}

QString missingReceiverText(const QString &name)
{
    return QStringLiteral("push names no receiver \"%1\" ([receiver.%1] with its kind and url)").arg(name);
}

namespace {

// Why a market's fee is none: a fee is in percent, from 0 to below 100.
std::optional<QString> feeMistake(const QString &market, std::optional<double> percent)
{
    if (percent && std::isfinite(*percent) && *percent >= 0 && *percent < 100)
        return std::nullopt;
    return QStringLiteral("fees: %1 is a fee in percent, from 0 to below 100").arg(market.left(60));
}

// A JSON value as the file would hold it (whole numbers as integers, as the page's text writes them); false for
// one no rules file holds (an object, null, a list in a list).
bool insertValue(toml::table &table, const std::string &key, const QJsonValue &v, bool inList = false)
{
    const auto insert = [&](auto value) {
        table.insert_or_assign(key, std::move(value));
        return true;
    };
    switch (v.type()) {
    case QJsonValue::String: return insert(v.toString().toStdString());
    case QJsonValue::Bool: return insert(v.toBool());
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (std::floor(d) == d && std::abs(d) < 1e15)
            return insert(int64_t(d));
        return insert(d);
    }
    case QJsonValue::Array: {
        if (inList)
            return false;
        toml::table items;
        toml::array list;
        for (const QJsonValue &item : v.toArray()) {
            if (!insertValue(items, "item", item, true))
                return false;
            list.push_back(*items.get("item"));
        }
        return insert(std::move(list));
    }
    default: return false;
    }
}

// Why a push names neither a receiver of the file nor an address it can go to; nothing when each does.
// With `missing`, a receiver's name the file lacks is put there instead.
std::optional<QString> unknownPush(const QStringList &pushes, const Push::Receivers &receivers,
                                   QStringList *missing = nullptr)
{
    for (const QString &p : pushes) {
        if (receivers.count(p))
            continue;
        if (p.contains(QLatin1String("://"))) {
            if (!Common::isHttpAddress(QUrl(p)))
                return QStringLiteral("push is no http:// or https:// address");
            continue;
        }
        // A name is said back; anything else may be an address without its scheme (a secret topic, a
        // token) and is not: the file's mistakes are shown to anyone in /alerts.
        if (!Push::isReceiverName(p))
            return QStringLiteral("push is neither a receiver's name nor an http:// or https:// address");
        if (missing) {
            if (!missing->contains(p))
                *missing << p;
            continue;
        }
        return missingReceiverText(p);
    }
    return std::nullopt;
}
} // namespace

namespace {
// A rule's escalation, the file's where it sets none of its own; why it cannot be, or nothing.
std::optional<QString> escalationMistake(Rule &rule, const RuleSet &set)
{
    if (!rule.escalateAfter && rule.escalateTo.isEmpty() && !rule.escalateEvery) {
        rule.escalateAfter = set.escalateAfter;
        rule.escalateEvery = set.escalateEvery;
        rule.escalateTo = set.escalateTo;
    }
    if (rule.escalateAfter && rule.escalateTo.isEmpty())
        return QStringLiteral("escalate_after needs escalate_to, the receivers it escalates to");
    if (!rule.escalateAfter && (rule.escalateEvery || !rule.escalateTo.isEmpty()))
        return QStringLiteral("escalate_to and escalate_every need escalate_after, as escalate_after = \"10m\"");
    if (const std::optional<QString> why = unknownPush(rule.escalateTo, set.receivers, &rule.missingReceivers))
        return QStringLiteral("escalate_to: %1").arg(*why);
    return std::nullopt;
}
} // namespace

std::variant<RuleSet, RulesError> readRules(const QByteArray &bytes)
{
    toml::table root;
    try {
        root = toml::parse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const toml::parse_error &e) {
        RulesError error {int(e.source().begin.line), tomlText(e.description())};
        error.syntax = true;
        return error;
    }
    RuleSet set;
    // The receivers first: the pushes name them.
    const std::variant<Push::Receivers, Push::ReceiversMistake> receivers = Push::readReceivers(root); // the same parse
    if (const auto *m = std::get_if<Push::ReceiversMistake>(&receivers))
        return RulesError {
            m->line, m->name.isEmpty() ? m->reason : QStringLiteral("receiver \"%1\": %2").arg(m->name, m->reason), -1,
            m->field.isEmpty() ? QStringLiteral("receiver") : m->field};
    set.receivers = std::get<Push::Receivers>(receivers);
    for (auto &&[key, node] : root) {
        const QString name = tomlText(key.str());
        if (name == QLatin1String("push")) {
            std::optional<QStringList> pushes;
            if (node.is_string()) {
                pushes = QStringList {tomlText(*node.value<std::string_view>())};
            } else if (const toml::array *list = node.as_array()) {
                pushes = QStringList();
                for (const toml::node &item : *list) {
                    if (!item.is_string()) {
                        pushes.reset();
                        break;
                    }
                    *pushes << tomlText(*item.value<std::string_view>());
                }
            }
            if (!pushes)
                return RulesError {lineOf(node), pushesWords(QStringLiteral("push")), -1, QStringLiteral("push")};
            if (const std::optional<QString> why = unknownPush(*pushes, set.receivers))
                return RulesError {lineOf(node), *why, -1, QStringLiteral("push")};
            set.push = *pushes;
        } else if (name == QLatin1String("escalate_after") || name == QLatin1String("escalate_every")) {
            const std::optional<std::string_view> text = node.value<std::string_view>();
            const std::optional<Milliseconds> d = text ? readDuration(*text) : std::nullopt;
            if (!d || d->count() <= 0 || *d > MaxRuleDuration)
                return RulesError {lineOf(node), QStringLiteral("%1 must be a duration, as \"10m\"").arg(name), -1,
                                   name};
            (name == QLatin1String("escalate_after") ? set.escalateAfter : set.escalateEvery) = d;
            (name == QLatin1String("escalate_after") ? set.escalateAfterText : set.escalateEveryText) = tomlText(*text);
        } else if (name == QLatin1String("escalate_to")) {
            QStringList to;
            if (node.is_string())
                to << tomlText(*node.value<std::string_view>());
            else if (const toml::array *list = node.as_array())
                for (const toml::node &item : *list)
                    if (item.is_string())
                        to << tomlText(*item.value<std::string_view>());
            if (to.isEmpty())
                return RulesError {lineOf(node), pushesWords(QStringLiteral("escalate_to")), -1, name};
            if (const std::optional<QString> why = unknownPush(to, set.receivers))
                return RulesError {lineOf(node), *why, -1, name};
            set.escalateTo = to;
        } else if (name == QLatin1String("fees")) {
            const toml::table *fees = node.as_table();
            if (!fees)
                return RulesError {lineOf(node),
                                   QStringLiteral("fees is a table: [fees] with a market's name = its fee in %"), -1,
                                   QStringLiteral("fees")};
            for (auto &&[market, fee] : *fees) {
                const std::optional<double> percent = fee.is_number() ? fee.value<double>() : std::nullopt;
                if (const std::optional<QString> why = feeMistake(tomlText(market.str()), percent))
                    return RulesError {lineOf(fee), *why, -1, QStringLiteral("fees")};
                set.fees[tomlText(market.str())] = *percent;
            }
        } else if (name != QLatin1String("rule") && name != QLatin1String("receiver")) {
            return RulesError {lineOf(node),
                               QStringLiteral("unknown setting \"%1\" (rules are [[rule]] tables)").arg(name)};
        }
    }
    const toml::node *rules = root.get("rule");
    if (!rules)
        return set;
    const toml::array *list = rules->as_array();
    if (!list)
        return RulesError {lineOf(*rules), QStringLiteral("rules are written [[rule]], each a table")};
    QSet<QString> names;
    for (const toml::node &node : *list) {
        const toml::table *table = node.as_table();
        if (!table)
            return RulesError {lineOf(node), QStringLiteral("rules are written [[rule]], each a table")};
        Rule rule;
        rule.line = lineOf(node);
        for (auto &&[key, value] : *table)
            rule.asWritten.insert(QString::fromUtf8(key.str().data(), qsizetype(key.str().size())), jsonValue(value));
        const int index = int(set.rules.size());
        const std::optional<RuleMistake> m = readRule(*table, rule);
        // A name as long as a page is named by its start.
        const QString named = rule.name.size() > 60 ? rule.name.left(59) + QChar(0x2026) : rule.name;
        if (m)
            return RulesError {m->line, QStringLiteral("rule \"%1\": %2").arg(named, m->reason), index, m->field};
        // A receiver it names that the file lacks is the rule's own mistake: the rule is watched all the same.
        if (const std::optional<QString> why = unknownPush(rule.push, set.receivers, &rule.missingReceivers))
            return RulesError {lineOf(*table->get("push")), QStringLiteral("rule \"%1\": %2").arg(named, *why), index,
                               "push"};
        if (names.contains(rule.name))
            return RulesError {rule.line, QStringLiteral("a second rule named \"%1\"").arg(named), index, "name"};
        if (const std::optional<QString> why = escalationMistake(rule, set))
            return RulesError {rule.line, QStringLiteral("rule \"%1\": %2").arg(named, *why), index, "escalate_after"};
        names.insert(rule.name);
        if (rule.onBook) {
            // [fees] may stand anywhere in the file: each market's is known by now.
            rule.feePercentA = set.fees.count(rule.markets[0]) ? set.fees.at(rule.markets[0]) : 0;
            rule.feePercentB = set.fees.count(rule.markets[1]) ? set.fees.at(rule.markets[1]) : 0;
        }
        set.rules.push_back(rule);
    }
    return set;
}

std::variant<RuleSet, RulesError> readRuleValues(const QJsonObject &fields, RuleSet rules)
{
    for (const auto &[market, percent] : rules.fees)
        if (const std::optional<QString> why = feeMistake(market, percent))
            return RulesError {0, *why, -1, QStringLiteral("fees")};
    const int index = int(rules.rules.size());
    toml::table table;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        if (!findRuleField(it.key()))
            return RulesError {0, QStringLiteral("rule %1: unknown field \"%2\"").arg(index + 1).arg(it.key().left(40)),
                               index, it.key().left(40)};
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (!insertValue(table, it.key().toStdString(), it.value()))
            return RulesError {0,
                               QStringLiteral("rule %1: %2 has a value of the wrong kind").arg(index + 1).arg(it.key()),
                               index, it.key()};
    }
    Rule rule;
    rule.asWritten = fields;
    const std::optional<RuleMistake> m = readRule(table, rule);
    const QString named = rule.name.size() > 60 ? rule.name.left(59) + QChar(0x2026) : rule.name;
    if (m)
        return RulesError {0, QStringLiteral("rule \"%1\": %2").arg(named, m->reason), index, m->field};
    if (const std::optional<QString> why = unknownPush(rule.push, rules.receivers, &rule.missingReceivers))
        return RulesError {0, QStringLiteral("rule \"%1\": %2").arg(named, *why), index, "push"};
    if (std::any_of(rules.rules.begin(), rules.rules.end(), [&](const Rule &r) { return r.name == rule.name; }))
        return RulesError {0, QStringLiteral("a second rule named \"%1\"").arg(named), index, "name"};
    if (const std::optional<QString> why = escalationMistake(rule, rules))
        return RulesError {0, QStringLiteral("rule \"%1\": %2").arg(named, *why), index, "escalate_after"};
    if (rule.onBook) {
        rule.feePercentA = rules.fees.count(rule.markets[0]) ? rules.fees.at(rule.markets[0]) : 0;
        rule.feePercentB = rules.fees.count(rule.markets[1]) ? rules.fees.at(rule.markets[1]) : 0;
    }
    rules.rules.push_back(rule);
    return rules;
}

RulesFileText readRulesFileText(const QString &path)
{
    RulesFileText read;
    QFile file(path);
    if (!file.exists())
        return read;
    read.exists = true;
    if (!file.open(QIODevice::ReadOnly)) {
        read.error = RulesError {0, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
        return read;
    }
    read.bytes = file.read(MaxRulesFileBytes + 1);
    if (read.bytes.size() > MaxRulesFileBytes)
        read.error = RulesError {0, QStringLiteral("%1 is larger than %2 MiB").arg(path).arg(MaxRulesFileBytes >> 20)};
    return read;
}

std::variant<RuleSet, RulesError> readRulesText(const RulesFileText &read)
{
    if (read.error)
        return *read.error;
    if (!read.exists)
        return RuleSet {};
    return readRules(read.bytes);
}

std::variant<RuleSet, RulesError> readRulesText(const RulesFileText &read, const RulesRead *known)
{
    if (known && !read.error && !known->text.error && known->text.exists == read.exists
        && known->text.bytes == read.bytes)
        return known->rules;
    return readRulesText(read);
}

std::variant<RuleSet, RulesError> readRulesFile(const QString &path)
{
    return readRulesText(readRulesFileText(path));
}

} // namespace Gateway
