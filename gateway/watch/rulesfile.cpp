#include "gateway/watch/rulesfile.h"
#include "common/httpaddress.h"
#include "gateway/watch/rulefields.h"
#include "gateway/watch/rulereader.h"

#include <QFile>
#include <QSet>
#include <QUrl>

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
    const std::variant<Push::Receivers, Push::ReceiversMistake> receivers = Push::readReceivers(bytes);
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
        } else if (name == QLatin1String("fees")) {
            const toml::table *fees = node.as_table();
            if (!fees)
                return RulesError {lineOf(node),
                                   QStringLiteral("fees is a table: [fees] with a market's name = its fee in %"), -1,
                                   QStringLiteral("fees")};
            for (auto &&[market, fee] : *fees) {
                const std::optional<double> percent = fee.is_number() ? fee.value<double>() : std::nullopt;
                if (!percent || !std::isfinite(*percent) || *percent < 0 || *percent >= 100)
                    return RulesError {lineOf(fee),
                                       QStringLiteral("fees: %1 is a fee in percent, from 0 to below 100")
                                           .arg(tomlText(market.str()).left(60)),
                                       -1, QStringLiteral("fees")};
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

std::variant<RuleSet, RulesError> readRulesFile(const QString &path)
{
    return readRulesText(readRulesFileText(path));
}

} // namespace Gateway
