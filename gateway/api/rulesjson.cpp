#include "gateway/api/rulesjson.h"
#include "gateway/watch/rulefields.h"
#include "gateway/watch/rulesfile.h"
#include "push/kind.h"
#include "push/receiverfields.h"

#include <QLocale>
#include <algorithm>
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
        // The shortest form that reads back the same (0.2, not toml++'s 0.20000000000000001).
        return QString::number(d, 'g', QLocale::FloatingPointShortest).toStdString();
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

const QString SavedToken = QStringLiteral("saved:");

std::string pushesText(const QStringList &pushes)
{
    if (pushes.size() == 1)
        return tomlText(pushes.front().toStdString());
    std::string list = "[";
    for (const QString &p : pushes)
        list += (list.size() > 1 ? ", " : "") + tomlText(p.toStdString());
    return list + "]";
}

// A rule's push from the page, its "saved:N" put back as the addresses they stand for.
std::variant<QJsonValue, QString> savedResolved(const QJsonValue &push, const QStringList &saved)
{
    const auto resolved = [&](const QJsonValue &one) -> std::optional<QJsonValue> {
        const QString p = one.toString();
        if (!p.startsWith(SavedToken))
            return one;
        bool number = false;
        const int index = p.mid(SavedToken.size()).toInt(&number);
        if (!number || index < 0 || index >= saved.size())
            return std::nullopt;
        return saved[index];
    };
    const QString gone = QStringLiteral("push names a saved address the file no longer has: read the rules again");
    if (!push.isArray()) {
        const std::optional<QJsonValue> one = resolved(push);
        return one ? std::variant<QJsonValue, QString>(*one) : gone;
    }
    QJsonArray list;
    for (const QJsonValue &item : push.toArray()) {
        const std::optional<QJsonValue> one = resolved(item);
        if (!one)
            return gone;
        list.append(*one);
    }
    return QJsonValue(list);
}

// The receivers the page gives, the whole list: each a known one's
// address, secret and chat kept where it gives no text for them (it is
// never shown them; "" takes one away), a new one with its own.
std::variant<Push::Receivers, RulesError> receiversGiven(const QJsonValue &given, const Push::Receivers &known)
{
    const auto mistake = [](const QString &name, const QString &reason, const QString &field = "receiver") {
        return RulesError {
            0, name.isEmpty() ? reason : QStringLiteral("receiver \"%1\": %2").arg(name.left(40), reason), -1, field};
    };
    if (!given.isArray())
        return mistake(QString(), QStringLiteral("receivers is a list of {name, kind, url, secret, chat}"));
    Push::Receivers receivers;
    for (const QJsonValue &item : given.toArray()) {
        const QJsonObject r = item.toObject();
        const QString name = r.value("name").toString();
        // Its name and fields, and the host the page was told of it.
        for (const QString &key : r.keys())
            if (key != QLatin1String("name") && key != QLatin1String("host") && !Push::findReceiverField(key))
                return mistake(name, QStringLiteral("unknown field \"%1\"").arg(key.left(40)));
        if (name.isEmpty())
            return mistake(QString(), QStringLiteral("a receiver needs a name"));
        if (receivers.count(name))
            return mistake(name, QStringLiteral("a second receiver of that name"));
        const auto old = known.find(name);
        Push::ReceiverTexts fields;
        for (const Push::ReceiverField &f : Push::receiverFields()) {
            // As read ("secret": true, say), a field is kept: only a text changes it.
            const QJsonValue v = r.value(QLatin1String(f.name));
            fields[QLatin1String(f.name)] = v.isString() ? v.toString()
                : old != known.end()                     ? f.text(old->second)
                                                         : QString();
        }
        std::variant<Push::Receiver, Push::ReceiverMistake> made = Push::makeReceiver(name, fields);
        if (const auto *m = std::get_if<Push::ReceiverMistake>(&made))
            return mistake(name, m->reason, m->field);
        receivers[name] = std::get<Push::Receiver>(made);
    }
    return receivers;
}
} // namespace


QStringList savedAddresses(const RuleSet &rules)
{
    QStringList saved;
    const auto take = [&](const QStringList &pushes) {
        for (const QString &p : pushes)
            if (!rules.receivers.count(p) && p.contains(QLatin1String("://")) && !saved.contains(p))
                saved << p;
    };
    take(rules.push);
    take(rules.escalateTo);
    for (const Rule &rule : rules.rules) {
        take(rule.push);
        take(rule.escalateTo);
    }
    return saved;
}

std::variant<QJsonObject, RulesError> rulesAsJson(const QByteArray &fileText)
{
    std::variant<RuleSet, RulesError> read = readRules(fileText);
    if (auto *error = std::get_if<RulesError>(&read))
        return *error;
    return rulesAsJson(std::get<RuleSet>(read));
}

QJsonObject rulesAsJson(const RuleSet &set)
{
    const QStringList saved = savedAddresses(set);
    QJsonArray rules;
    for (const Rule &rule : set.rules)
        rules.append(rule.asWritten);
    for (qsizetype i = 0; i < rules.size() && size_t(i) < set.rules.size(); ++i) {
        QJsonObject rule = rules[i].toObject();
        // Where it pushes and where it escalates to, each as the rule writes it.
        const std::pair<const char *, QStringList> fields[]
            = {{"push", set.rules[size_t(i)].push},
               {"escalate_to", rule.contains("escalate_to") ? set.rules[size_t(i)].escalateTo : QStringList()}};
        for (const auto &[field, pushes] : fields) {
            if (pushes.isEmpty())
                continue;
            QJsonArray shown;
            for (const QString &p : pushes)
                // A receiver's name as it is, even one the file lacks (the rule's mistake); an address by its token.
                shown.append(saved.contains(p) ? SavedToken + QString::number(saved.indexOf(p)) : p);
            rule.insert(QLatin1String(field), shown);
        }
        rules[i] = rule;
    }
    QJsonArray receivers;
    for (const auto &[name, r] : set.receivers) {
        // Its kind by name, its address by the host alone, any other field by whether it is set.
        QJsonObject shown {{"name", name}};
        for (const Push::ReceiverField &f : Push::receiverFields()) {
            switch (f.value) {
            case Push::ReceiverValue::KindName: shown.insert(f.name, f.text(r)); break;
            case Push::ReceiverValue::Address: shown.insert("host", r.url.host()); break;
            case Push::ReceiverValue::Text: shown.insert(f.name, !f.text(r).isEmpty()); break;
            }
        }
        receivers.append(shown);
    }
    QJsonArray savedShown;
    for (qsizetype i = 0; i < saved.size(); ++i)
        savedShown.append(QJsonObject {{"token", SavedToken + QString::number(i)}, {"host", QUrl(saved[i]).host()}});
    QJsonObject fees;
    for (const auto &[market, percent] : set.fees)
        fees.insert(market, percent);
    return QJsonObject {{"rules", rules}, {"receivers", receivers}, {"saved", savedShown}, {"fees", fees}};
}

std::variant<RulesFileWriting, RulesError> rulesFileText(const QJsonObject &page, const RuleSet &current)
{
    static const std::vector<const char *> order = fieldOrder();
    const QJsonArray rules = page.value("rules").toArray();
    const QStringList saved = savedAddresses(current);
    std::string text = FileHeader;
    if (!current.push.isEmpty())
        text += "\npush = " + pushesText(current.push) + "\n";
    // The file's escalation, which the page does not change.
    if (current.escalateAfter)
        text += "escalate_after = " + tomlText(current.escalateAfterText.toStdString()) + "\n";
    if (!current.escalateTo.isEmpty())
        text += "escalate_to = " + pushesText(current.escalateTo) + "\n";
    if (current.escalateEvery)
        text += "escalate_every = " + tomlText(current.escalateEveryText.toStdString()) + "\n";

    std::variant<Push::Receivers, RulesError> receivers = current.receivers;
    if (page.contains("receivers"))
        receivers = receiversGiven(page.value("receivers"), current.receivers);
    if (const RulesError *error = std::get_if<RulesError>(&receivers))
        return *error;
    for (const auto &[name, r] : std::get<Push::Receivers>(receivers)) {
        text += "\n[receiver." + name.toStdString() + "]\n";
        for (const Push::ReceiverField &f : Push::receiverFields()) {
            const QString value = f.text(r);
            if (!value.isEmpty())
                text += std::string(f.name) + " = " + tomlText(value.toStdString()) + "\n";
        }
    }

    // Each market's fee, for the spreads on the book: the page's when it gives them, else the file's.
    std::map<QString, double> fees = current.fees;
    if (page.contains("fees")) {
        fees.clear();
        const QJsonObject given = page.value("fees").toObject();
        for (auto it = given.begin(); it != given.end(); ++it) {
            if (!it.value().isDouble())
                return RulesError {0, QStringLiteral("fees: %1 is a fee in percent").arg(it.key().left(60)), -1,
                                   "fees"};
            fees[it.key()] = it.value().toDouble();
        }
    }
    if (!fees.empty()) {
        text += "\n[fees]\n";
        for (const auto &[market, percent] : fees)
            text += tomlText(market.toStdString()) + " = " + *tomlValue(QJsonValue(percent)) + "\n";
    }

    for (qsizetype i = 0; i < rules.size(); ++i) {
        if (!rules[i].isObject())
            return RulesError {0, QStringLiteral("rule %1 is no object").arg(i + 1), int(i), QString()};
        QJsonObject rule = rules[i].toObject();
        for (const QString &key : rule.keys()) {
            if (!findRuleField(key))
                return RulesError {0, QStringLiteral("rule %1: unknown field \"%2\"").arg(i + 1).arg(key.left(40)),
                                   int(i), key.left(40)};
        }
        for (const char *field : {"push", "escalate_to"}) {
            if (!rule.contains(QLatin1String(field)))
                continue;
            std::variant<QJsonValue, QString> push = savedResolved(rule.value(QLatin1String(field)), saved);
            if (const QString *why = std::get_if<QString>(&push))
                return RulesError {0, QStringLiteral("rule %1: %2").arg(i + 1).arg(*why), int(i), QLatin1String(field)};
            rule.insert(QLatin1String(field), std::get<QJsonValue>(push));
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
    // The page makes no push to a receiver the file lacks (a receiver taken away while a rule pushes to it, a
    // name typed that is none); one the file lacked already, by a hand edit, stays the rule's mistake.
    const std::vector<Rule> &written = std::get<RuleSet>(readBack).rules;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto before = std::find_if(current.rules.begin(), current.rules.end(),
                                         [&](const Rule &r) { return r.name == written[i].name; });
        for (const QString &name : written[i].missingReceivers)
            if (before == current.rules.end() || !before->missingReceivers.contains(name))
                return RulesError {
                    written[i].line,
                    QStringLiteral("rule \"%1\": %2").arg(written[i].name.left(60), missingReceiverText(name)), int(i),
                    "push"};
    }
    return RulesFileWriting {bytes, std::get<RuleSet>(readBack)};
}

} // namespace Gateway
