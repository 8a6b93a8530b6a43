#include "gateway/watch/rulereader.h"
#include "gateway/watch/rulefields.h"
#include "gateway/watch/rulesfile.h"

#include <QJsonArray>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <variant>

namespace Gateway {

std::optional<Milliseconds> readDuration(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    qint64 total = 0;
    const char *at = text.data();
    const char *end = text.data() + text.size();
    while (at < end) {
        qint64 count = 0;
        const auto [next, ec] = std::from_chars(at, end, count);
        if (ec != std::errc() || next == end || count < 0 || count > 1000000)
            return std::nullopt;
        qint64 unit = 0;
        switch (*next) {
        case 's': unit = 1000; break;
        case 'm': unit = 60 * 1000; break;
        case 'h': unit = 3600 * 1000; break;
        case 'd': unit = 24 * 3600 * 1000; break;
        default: return std::nullopt;
        }
        total += count * unit;
        at = next + 1;
    }
    return Milliseconds(total);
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

int lineOf(const toml::node &node)
{
    return int(node.source().begin.line);
}

QString tomlText(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString pushesWords(const QString &field)
{
    return QStringLiteral("%1 is a receiver's name, an http:// or https:// address, or a list of them").arg(field);
}

namespace {
// A field's value as the table says it is written.
using Value = std::variant<QString, double, Milliseconds, QStringList>;

// One [[rule]] table: each field read by the kind of value the table gives
// it, then the rule's kind told from the fields it has, and what that kind
// asks of them.
class RuleReader {
public:
    RuleReader(const toml::table &table, Rule &rule) : m_table(table), m_rule(rule) { }

    std::optional<RuleMistake> read()
    {
        // The name first: the other mistakes name the rule.
        if (!m_table.contains("name"))
            return RuleMistake {m_rule.line, QStringLiteral("a rule needs \"name\""), "name"};
        if (auto m = readValue(*findRuleField(QStringLiteral("name"))))
            return m;
        m_rule.name = textOf("name");
        for (auto &&[key, node] : m_table)
            if (!findRuleField(tomlText(key.str())))
                return RuleMistake {lineOf(node), QStringLiteral("unknown field \"%1\"").arg(tomlText(key.str())),
                                    tomlText(key.str())};
        for (const RuleField &field : ruleFields()) {
            if (m_values.count(QLatin1String(field.name)) || !m_table.contains(field.name))
                continue; // a field with a row per kind is read once
            if (auto m = readValue(field))
                return m;
        }
        if (m_rule.name.trimmed().isEmpty())
            return RuleMistake {m_rule.line, QStringLiteral("a rule needs a name"), "name"};
        if (m_rule.name.size() > 200)
            return RuleMistake {m_rule.line, QStringLiteral("the name is longer than 200 characters"), "name"};
        m_rule.aboveYuan = numberOf("above_yuan");
        m_rule.belowYuan = numberOf("below_yuan");
        m_rule.aboveUsd = numberOf("above_usd");
        m_rule.belowUsd = numberOf("below_usd");
        m_rule.abovePercent = numberOf("above_percent");
        m_rule.remindEvery = durationOf("remind_every");
        if (m_rule.remindEvery && m_rule.remindEvery->count() <= 0)
            return at("remind_every", QStringLiteral("remind_every must be longer than 0 s"));
        if (has("push"))
            m_rule.push = std::get<QStringList>(m_values.at(QLatin1String("push")));
        m_rule.escalateAfter = durationOf("escalate_after");
        m_rule.escalateEvery = durationOf("escalate_every");
        if (has("escalate_to"))
            m_rule.escalateTo = std::get<QStringList>(m_values.at(QLatin1String("escalate_to")));
        for (const char *key : {"escalate_after", "escalate_every"})
            if (const std::optional<Milliseconds> d = durationOf(key); d && d->count() <= 0)
                return at(key, QStringLiteral("%1 must be longer than 0 s").arg(QLatin1String(key)));
        if (auto m = kind())
            return m;
        m_rule.holdFor = *durationOf("hold_for");
        m_rule.clearFor = *durationOf("clear_for");
        return std::nullopt;
    }

private:
    // The kind, by the fields the rule has, and what it asks of them.
    std::optional<RuleMistake> kind()
    {
        const bool market = has("market");
        const bool spread = has("spread");
        if (market == spread)
            return RuleMistake {m_rule.line,
                                market ? QStringLiteral("a rule has \"market\" or \"spread\", not both")
                                       : QStringLiteral("a rule needs \"market\" or \"spread\""),
                                "market"};
        if (has("prices") && !spread)
            return at("prices", QStringLiteral("prices is for spread rules"));
        // The kinds its fields tell (a spread's two markets, a bound, a move, a wait): one, or a spread's.
        std::set<Rule::Kind> told;
        for (const RuleField &f : ruleFields())
            if (f.tellsKind && has(f.name))
                told.insert(f.kinds.front());
        m_rule.kind = kindTold([this](const char *key) { return has(key); });
        if (!spread && told.size() != 1)
            return RuleMistake {m_rule.line,
                                QStringLiteral("a market rule has %1: one kind of them").arg(marketKindsWords()),
                                "above_yuan"};
        if (!spread && m_rule.abovePercent)
            return at("above_percent", QStringLiteral("above_percent is for spread rules"));
        // What an absent field of its kind means, as the table says.
        for (const RuleField &f : ruleFields())
            if (f.fallback && f.takenBy(m_rule.kind) && !has(f.name))
                m_values[QLatin1String(f.name)] = fallbackOf(f);
        switch (m_rule.kind) {
        case Rule::Kind::Spread:
            m_rule.markets = std::get<QStringList>(m_values.at("spread"));
            m_rule.onBook = textOf("prices") == QLatin1String("book");
            if (m_rule.markets[0] == m_rule.markets[1])
                return at("spread", QStringLiteral("a spread is between two different markets"));
            if (m_rule.belowYuan || m_rule.aboveUsd || m_rule.belowUsd
                || m_rule.abovePercent.has_value() == m_rule.aboveYuan.has_value())
                return RuleMistake {m_rule.line,
                                    QStringLiteral("a spread rule has above_yuan or above_percent, one of them"),
                                    "above_yuan"};
            return std::nullopt;
        case Rule::Kind::Bounds: m_rule.markets = {textOf("market")}; return std::nullopt;
        case Rule::Kind::Quiet:
            m_rule.markets = {textOf("market")};
            m_rule.quietFor = *durationOf("quiet_for");
            if (m_rule.quietFor.count() <= 0)
                return at("quiet_for", QStringLiteral("quiet_for must be longer than 0 s"));
            return std::nullopt;
        case Rule::Kind::Move: break;
        }
        m_rule.markets = {textOf("market")};
        m_rule.movePercent = *numberOf("move_percent");
        if (m_rule.movePercent <= 0)
            return at("move_percent", QStringLiteral("move_percent must be above 0"));
        if (!has("within"))
            return RuleMistake {m_rule.line, QStringLiteral("a move rule needs \"within\", as within = \"5m\""),
                                "within"};
        m_rule.within = *durationOf("within");
        if (m_rule.within.count() <= 0 || m_rule.within > std::chrono::hours(24))
            return at("within", QStringLiteral("within must be longer than 0 s and at most 24 h"));
        const QString direction = textOf("direction");
        m_rule.direction = direction == QLatin1String("up") ? Rule::Direction::Up
            : direction == QLatin1String("down")            ? Rule::Direction::Down
                                                            : Rule::Direction::Either;
        return std::nullopt;
    }

    // A field's value, read as its row says it is written.
    std::optional<RuleMistake> readValue(const RuleField &field)
    {
        const char *key = field.name;
        const toml::node &node = *m_table.get(key);
        const QString name = QLatin1String(key);
        const std::optional<std::string_view> s = node.value<std::string_view>();
        switch (field.value) {
        case FieldValue::Number: {
            const std::optional<double> value = node.is_number() ? node.value<double>() : std::nullopt;
            if (!value || !std::isfinite(*value))
                return at(key, QStringLiteral("%1 must be a number").arg(name));
            m_values[name] = *value;
            return std::nullopt;
        }
        case FieldValue::Duration: {
            const std::optional<Milliseconds> d = node.is_string() && s ? readDuration(*s) : std::nullopt;
            if (!d)
                return at(key, QStringLiteral("%1 must be a duration, as \"30s\", \"5m\" or \"1h\"").arg(name));
            if (*d > MaxRuleDuration)
                return at(key, QStringLiteral("%1 is longer than a year (365d)").arg(name));
            m_values[name] = *d;
            return std::nullopt;
        }
        case FieldValue::Pushes: {
            QStringList pushes;
            if (s) {
                pushes << tomlText(*s);
            } else if (const toml::array *list = node.as_array()) {
                for (const toml::node &item : *list) {
                    if (!item.is_string())
                        return at(key, pushesWords(name));
                    pushes << tomlText(*item.value<std::string_view>());
                }
            } else {
                return at(key, pushesWords(name));
            }
            m_values[name] = pushes;
            return std::nullopt;
        }
        case FieldValue::MarketPair: {
            const toml::array *pair = node.as_array();
            if (!pair || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string())
                return at(key, QStringLiteral("%1 is two market names, as [\"Kraken\", \"Coinbase\"]").arg(name));
            m_values[name] = QStringList {tomlText(*(*pair)[0].value<std::string_view>()),
                                          tomlText(*(*pair)[1].value<std::string_view>())};
            return std::nullopt;
        }
        case FieldValue::Text:
        case FieldValue::Market:
        case FieldValue::Direction:
        case FieldValue::Prices: break;
        }
        if (!node.is_string())
            return at(key, QStringLiteral("%1 must be a text in quotes").arg(name));
        const QString value = tomlText(*s);
        if (!field.choices.empty()
            && std::none_of(field.choices.begin(), field.choices.end(),
                            [&](const FieldChoice &c) { return value == QLatin1String(c.value); }))
            return at(key, QStringLiteral("%1 is %2").arg(name, choicesWords(field)));
        m_values[name] = value;
        return std::nullopt;
    }

    // An absent field's value, from the table's text of it.
    static Value fallbackOf(const RuleField &field)
    {
        if (field.value == FieldValue::Duration)
            return *readDuration(field.fallback);
        return QString::fromUtf8(field.fallback);
    }

    // What tells each kind of a market rule, as a sentence lists them:
    // "bounds (above_yuan, below_yuan, above_usd, below_usd), move_percent or quiet_for".
    static QString marketKindsWords()
    {
        QStringList each;
        for (const RuleKindName &k : ruleKinds()) {
            QStringList telling;
            for (const RuleField &f : ruleFields())
                if (f.tellsKind && f.kinds.front() == k.kind)
                    telling << QLatin1String(f.name);
            if (k.kind == Rule::Kind::Spread || telling.isEmpty())
                continue;
            each << (telling.size() == 1 ? telling.front()
                                         : QStringLiteral("%1 (%2)").arg(QLatin1String(k.name), telling.join(", ")));
        }
        return sentence(each);
    }

    // "a", "a or b", "a, b or c".
    static QString sentence(QStringList each)
    {
        const QString last = each.isEmpty() ? QString() : each.takeLast();
        return each.isEmpty() ? last : each.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
    }

    // The values a field of a few takes, as a sentence lists them: "up", "down" or "either".
    static QString choicesWords(const RuleField &field)
    {
        QStringList each;
        for (const FieldChoice &c : field.choices)
            each << QStringLiteral("\"%1\"").arg(QLatin1String(c.value))
                    + (c.meaning ? QStringLiteral(" (%1)").arg(QLatin1String(c.meaning)) : QString());
        return sentence(each);
    }

    bool has(const char *key) const { return m_values.count(QLatin1String(key)) > 0; }
    QString textOf(const char *key) const
    {
        return has(key) ? std::get<QString>(m_values.at(QLatin1String(key))) : QString();
    }
    std::optional<double> numberOf(const char *key) const
    {
        return has(key) ? std::optional<double>(std::get<double>(m_values.at(QLatin1String(key)))) : std::nullopt;
    }
    std::optional<Milliseconds> durationOf(const char *key) const
    {
        return has(key) ? std::optional<Milliseconds>(std::get<Milliseconds>(m_values.at(QLatin1String(key))))
                        : std::nullopt;
    }
    RuleMistake at(const char *key, const QString &reason) const
    {
        const toml::node *node = m_table.get(key);
        return {node ? lineOf(*node) : m_rule.line, reason, QLatin1String(key)};
    }

    const toml::table &m_table;
    Rule &m_rule;
    std::map<QString, Value> m_values;
};
} // namespace

std::optional<RuleMistake> readRule(const toml::table &table, Rule &rule)
{
    return RuleReader(table, rule).read();
}

} // namespace Gateway
