#include "gateway/watch/rulesfile.h"
#include "common/httpaddress.h"
#include "gateway/watch/rulefields.h"

#include <QFile>
#include <QSet>
#include <QUrl>

#include <charconv>
#include <cmath>
#include <map>
#include <toml++/toml.h>
#include <variant>

namespace Gateway {

QString RulesError::text() const
{
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(reason) : reason;
}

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

namespace {

// A mistake at a node of the file.
struct Mistake {
    int line;
    QString reason;
    QString field;
};

int lineOf(const toml::node &node)
{
    return int(node.source().begin.line);
}

QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString pushesWords(const QString &field)
{
    return QStringLiteral("%1 is a receiver's name, an http:// or https:// address, or a list of them").arg(field);
}

// A field's value as the table says it is written.
using Value = std::variant<QString, double, Milliseconds, QStringList>;

// One [[rule]] table: each field read by the kind of value the table gives
// it, then the rule's kind told from the fields it has, and what that kind
// asks of them.
class RuleReader {
public:
    RuleReader(const toml::table &table, Rule &rule) : m_table(table), m_rule(rule) { }

    std::optional<Mistake> read()
    {
        // The name first: the other mistakes name the rule.
        if (!m_table.contains("name"))
            return Mistake {m_rule.line, QStringLiteral("a rule needs \"name\""), "name"};
        if (auto m = readValue(*findRuleField(QStringLiteral("name"))))
            return m;
        m_rule.name = textOf("name");
        for (auto &&[key, node] : m_table)
            if (!findRuleField(text(key.str())))
                return Mistake {lineOf(node), QStringLiteral("unknown field \"%1\"").arg(text(key.str())),
                                text(key.str())};
        for (const RuleField &field : ruleFields()) {
            if (m_values.count(QLatin1String(field.name)) || !m_table.contains(field.name))
                continue; // a field with a row per kind is read once
            if (auto m = readValue(field))
                return m;
        }
        if (m_rule.name.trimmed().isEmpty())
            return Mistake {m_rule.line, QStringLiteral("a rule needs a name"), "name"};
        if (m_rule.name.size() > 200)
            return Mistake {m_rule.line, QStringLiteral("the name is longer than 200 characters"), "name"};
        m_rule.aboveYuan = numberOf("above_yuan");
        m_rule.belowYuan = numberOf("below_yuan");
        m_rule.aboveUsd = numberOf("above_usd");
        m_rule.belowUsd = numberOf("below_usd");
        m_rule.abovePercent = numberOf("above_percent");
        m_rule.holdFor = durationOf("hold_for").value_or(m_rule.holdFor);
        m_rule.clearFor = durationOf("clear_for").value_or(m_rule.clearFor);
        m_rule.remindEvery = durationOf("remind_every");
        if (m_rule.remindEvery && m_rule.remindEvery->count() <= 0)
            return at("remind_every", QStringLiteral("remind_every must be longer than 0 s"));
        if (has("push"))
            m_rule.push = std::get<QStringList>(m_values.at(QLatin1String("push")));
        return kind();
    }

private:
    // The kind, by the fields the rule has, and what it asks of them.
    std::optional<Mistake> kind()
    {
        const bool market = has("market");
        const bool spread = has("spread");
        if (market == spread)
            return Mistake {m_rule.line,
                            market ? QStringLiteral("a rule has \"market\" or \"spread\", not both")
                                   : QStringLiteral("a rule needs \"market\" or \"spread\""),
                            "market"};
        const bool bounds = m_rule.aboveYuan || m_rule.belowYuan || m_rule.aboveUsd || m_rule.belowUsd;
        if (has("prices") && !spread)
            return at("prices", QStringLiteral("prices is for spread rules"));
        if (spread) {
            m_rule.kind = Rule::Kind::Spread;
            m_rule.markets = std::get<QStringList>(m_values.at("spread"));
            m_rule.onBook = textOf("prices") == QLatin1String("book");
            if (m_rule.markets[0] == m_rule.markets[1])
                return at("spread", QStringLiteral("a spread is between two different markets"));
            if (m_rule.belowYuan || m_rule.aboveUsd || m_rule.belowUsd
                || m_rule.abovePercent.has_value() == m_rule.aboveYuan.has_value())
                return Mistake {m_rule.line,
                                QStringLiteral("a spread rule has above_yuan or above_percent, one of them"),
                                "above_yuan"};
            return std::nullopt;
        }
        m_rule.markets = {textOf("market")};
        const bool move = has("move_percent");
        const bool quiet = has("quiet_for");
        if (int(bounds) + int(move) + int(quiet) != 1)
            return Mistake {m_rule.line,
                            QStringLiteral("a market rule has bounds (above_yuan, below_yuan, above_usd, "
                                           "below_usd), move_percent or quiet_for: one kind of them"),
                            "above_yuan"};
        if (m_rule.abovePercent)
            return at("above_percent", QStringLiteral("above_percent is for spread rules"));
        if (bounds) {
            m_rule.kind = Rule::Kind::Bounds;
            return std::nullopt;
        }
        if (quiet) {
            m_rule.kind = Rule::Kind::Quiet;
            m_rule.quietFor = *durationOf("quiet_for");
            if (m_rule.quietFor.count() <= 0)
                return at("quiet_for", QStringLiteral("quiet_for must be longer than 0 s"));
            return std::nullopt;
        }
        m_rule.kind = Rule::Kind::Move;
        m_rule.movePercent = *numberOf("move_percent");
        if (m_rule.movePercent <= 0)
            return at("move_percent", QStringLiteral("move_percent must be above 0"));
        if (!has("within"))
            return Mistake {m_rule.line, QStringLiteral("a move rule needs \"within\", as within = \"5m\""), "within"};
        m_rule.within = *durationOf("within");
        if (m_rule.within.count() <= 0 || m_rule.within > std::chrono::hours(24))
            return at("within", QStringLiteral("within must be longer than 0 s and at most 24 h"));
        const QString direction = has("direction") ? textOf("direction") : QStringLiteral("either");
        m_rule.direction = direction == QLatin1String("up") ? Rule::Direction::Up
            : direction == QLatin1String("down")            ? Rule::Direction::Down
                                                            : Rule::Direction::Either;
        return std::nullopt;
    }

    // A field's value, read as its row says it is written.
    std::optional<Mistake> readValue(const RuleField &field)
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
                pushes << text(*s);
            } else if (const toml::array *list = node.as_array()) {
                for (const toml::node &item : *list) {
                    if (!item.is_string())
                        return at(key, pushesWords(name));
                    pushes << text(*item.value<std::string_view>());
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
            m_values[name] = QStringList {text(*(*pair)[0].value<std::string_view>()),
                                          text(*(*pair)[1].value<std::string_view>())};
            return std::nullopt;
        }
        case FieldValue::Text:
        case FieldValue::Market:
        case FieldValue::Direction:
        case FieldValue::Prices: break;
        }
        if (!node.is_string())
            return at(key, QStringLiteral("%1 must be a text in quotes").arg(name));
        const QString value = text(*s);
        if (field.value == FieldValue::Direction && value != QLatin1String("up") && value != QLatin1String("down")
            && value != QLatin1String("either"))
            return at(key, QStringLiteral("%1 is \"up\", \"down\" or \"either\"").arg(name));
        if (field.value == FieldValue::Prices && value != QLatin1String("last") && value != QLatin1String("book"))
            return at(key, QStringLiteral("%1 is \"last\" (the last trades) or \"book\" (best bid and ask)").arg(name));
        m_values[name] = value;
        return std::nullopt;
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
    Mistake at(const char *key, const QString &reason) const
    {
        const toml::node *node = m_table.get(key);
        return {node ? lineOf(*node) : m_rule.line, reason, QLatin1String(key)};
    }

    const toml::table &m_table;
    Rule &m_rule;
    std::map<QString, Value> m_values;
};

// Why a push names neither a receiver of the file nor an address it can go to; nothing when each does.
std::optional<QString> unknownPush(const QStringList &pushes, const Common::Receivers &receivers)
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
        if (!Common::isReceiverName(p))
            return QStringLiteral("push is neither a receiver's name nor an http:// or https:// address");
        return QStringLiteral("push names no receiver \"%1\" ([receiver.%1] with its kind and url)").arg(p);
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
        return RulesError {int(e.source().begin.line), text(e.description())};
    }
    RuleSet set;
    // The receivers first: the pushes name them.
    const std::variant<Common::Receivers, Common::ReceiversMistake> receivers = Common::readReceivers(bytes);
    if (const auto *m = std::get_if<Common::ReceiversMistake>(&receivers))
        return RulesError {m->line, m->name.isEmpty() ? m->reason : QStringLiteral("receiver \"%1\": %2").arg(m->name, m->reason),
                           -1, m->field.isEmpty() ? QStringLiteral("receiver") : m->field};
    set.receivers = std::get<Common::Receivers>(receivers);
    for (auto &&[key, node] : root) {
        const QString name = text(key.str());
        if (name == QLatin1String("push")) {
            std::optional<QStringList> pushes;
            if (node.is_string()) {
                pushes = QStringList {text(*node.value<std::string_view>())};
            } else if (const toml::array *list = node.as_array()) {
                pushes = QStringList();
                for (const toml::node &item : *list) {
                    if (!item.is_string()) {
                        pushes.reset();
                        break;
                    }
                    *pushes << text(*item.value<std::string_view>());
                }
            }
            if (!pushes)
                return RulesError {lineOf(node), pushesWords(QStringLiteral("push"))};
            if (const std::optional<QString> why = unknownPush(*pushes, set.receivers))
                return RulesError {lineOf(node), *why};
            set.push = *pushes;
        } else if (name == QLatin1String("fees")) {
            const toml::table *fees = node.as_table();
            if (!fees)
                return RulesError {lineOf(node), QStringLiteral("fees is a table: [fees] with a market's name = its fee in %"),
                                   -1, QStringLiteral("fees")};
            for (auto &&[market, fee] : *fees) {
                const std::optional<double> percent = fee.is_number() ? fee.value<double>() : std::nullopt;
                if (!percent || !std::isfinite(*percent) || *percent < 0 || *percent >= 100)
                    return RulesError {lineOf(fee),
                                       QStringLiteral("fees: %1 is a fee in percent, from 0 to below 100")
                                           .arg(text(market.str()).left(60)),
                                       -1, QStringLiteral("fees")};
                set.fees[text(market.str())] = *percent;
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
        const std::optional<Mistake> m = RuleReader(*table, rule).read();
        // A name as long as a page is named by its start.
        const QString named = rule.name.size() > 60 ? rule.name.left(59) + QChar(0x2026) : rule.name;
        if (m)
            return RulesError {m->line, QStringLiteral("rule \"%1\": %2").arg(named, m->reason), index, m->field};
        if (const std::optional<QString> why = unknownPush(rule.push, set.receivers))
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
