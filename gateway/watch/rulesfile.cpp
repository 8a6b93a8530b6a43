#include "gateway/watch/rulesfile.h"
#include "common/download.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <charconv>
#include <toml++/toml.h>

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

// The rule's fields, each read by its kind.
class RuleReader {
public:
    RuleReader(const toml::table &table, Rule &rule) : m_table(table), m_rule(rule) { }

    std::optional<Mistake> read()
    {
        static const QSet<QString> known
            = {"name",      "market",        "spread",       "above_yuan", "below_yuan", "above_usd",
               "below_usd", "above_percent", "move_percent", "within",     "direction",  "quiet_for",
               "hold_for",  "clear_for",     "remind_every", "push"};
        if (auto m = string("name", m_rule.name, true))
            return m;
        for (auto &&[key, node] : m_table)
            if (!known.contains(text(key.str())))
                return Mistake {lineOf(node), QStringLiteral("unknown field \"%1\"").arg(text(key.str())),
                                text(key.str())};
        if (m_rule.name.trimmed().isEmpty())
            return Mistake {m_rule.line, QStringLiteral("a rule needs a name"), "name"};
        if (m_rule.name.size() > 200)
            return Mistake {m_rule.line, QStringLiteral("the name is longer than 200 characters"), "name"};
        for (auto m : {number("above_yuan", m_rule.aboveYuan), number("below_yuan", m_rule.belowYuan),
                       number("above_usd", m_rule.aboveUsd), number("below_usd", m_rule.belowUsd),
                       number("above_percent", m_rule.abovePercent)})
            if (m)
                return m;
        for (auto m : {duration("hold_for", m_rule.holdFor), duration("clear_for", m_rule.clearFor)})
            if (m)
                return m;
        if (m_table.contains("remind_every")) {
            Milliseconds every {0};
            if (auto m = duration("remind_every", every))
                return m;
            if (every.count() <= 0)
                return at("remind_every", QStringLiteral("remind_every must be longer than 0 s"));
            m_rule.remindEvery = every;
        }
        if (auto m = string("push", m_rule.push, false))
            return m;
        if (!m_rule.push.isEmpty() && !Common::isHttpAddress(QUrl(m_rule.push)))
            return at("push", QStringLiteral("push is no http:// or https:// address"));
        return kind();
    }

private:
    std::optional<Mistake> kind()
    {
        const bool market = m_table.contains("market");
        const bool spread = m_table.contains("spread");
        if (market == spread)
            return Mistake {m_rule.line,
                            market ? QStringLiteral("a rule has \"market\" or \"spread\", not both")
                                   : QStringLiteral("a rule needs \"market\" or \"spread\""),
                            "market"};
        const bool bounds = m_rule.aboveYuan || m_rule.belowYuan || m_rule.aboveUsd || m_rule.belowUsd;
        if (spread) {
            const toml::array *pair = m_table["spread"].as_array();
            if (!pair || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string())
                return at("spread", QStringLiteral("spread is two market names, as [\"Kraken\", \"Coinbase\"]"));
            m_rule.kind = Rule::Kind::Spread;
            m_rule.markets = {text(*(*pair)[0].value<std::string_view>()), text(*(*pair)[1].value<std::string_view>())};
            if (m_rule.markets[0] == m_rule.markets[1])
                return at("spread", QStringLiteral("a spread is between two different markets"));
            if (m_rule.belowYuan || m_rule.aboveUsd || m_rule.belowUsd
                || m_rule.abovePercent.has_value() == m_rule.aboveYuan.has_value())
                return Mistake {m_rule.line,
                                QStringLiteral("a spread rule has above_yuan or above_percent, one of them"),
                                "above_yuan"};
            return std::nullopt;
        }
        QString name;
        if (auto m = string("market", name, true))
            return m;
        m_rule.markets = {name};
        const bool move = m_table.contains("move_percent");
        const bool quiet = m_table.contains("quiet_for");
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
            if (auto m = duration("quiet_for", m_rule.quietFor))
                return m;
            if (m_rule.quietFor.count() <= 0)
                return at("quiet_for", QStringLiteral("quiet_for must be longer than 0 s"));
            return std::nullopt;
        }
        m_rule.kind = Rule::Kind::Move;
        std::optional<double> percent;
        if (auto m = number("move_percent", percent))
            return m;
        m_rule.movePercent = *percent;
        if (m_rule.movePercent <= 0)
            return at("move_percent", QStringLiteral("move_percent must be above 0"));
        if (!m_table.contains("within"))
            return Mistake {m_rule.line, QStringLiteral("a move rule needs \"within\", as within = \"5m\""), "within"};
        if (auto m = duration("within", m_rule.within))
            return m;
        if (m_rule.within.count() <= 0 || m_rule.within > std::chrono::hours(24))
            return at("within", QStringLiteral("within must be longer than 0 s and at most 24 h"));
        QString direction = QStringLiteral("either");
        if (auto m = string("direction", direction, false))
            return m;
        if (direction == QLatin1String("up"))
            m_rule.direction = Rule::Direction::Up;
        else if (direction == QLatin1String("down"))
            m_rule.direction = Rule::Direction::Down;
        else if (direction == QLatin1String("either"))
            m_rule.direction = Rule::Direction::Either;
        else
            return at("direction", QStringLiteral("direction is \"up\", \"down\" or \"either\""));
        return std::nullopt;
    }

    Mistake at(const char *key, const QString &reason) const
    {
        const toml::node *node = m_table.get(key);
        return {node ? lineOf(*node) : m_rule.line, reason, QLatin1String(key)};
    }
    std::optional<Mistake> string(const char *key, QString &into, bool required) const
    {
        const toml::node *node = m_table.get(key);
        if (!node)
            return required ? std::optional<Mistake>(Mistake {
                       m_rule.line, QStringLiteral("a rule needs \"%1\"").arg(QLatin1String(key)), QLatin1String(key)})
                            : std::nullopt;
        if (!node->is_string())
            return at(key, QStringLiteral("%1 must be a text in quotes").arg(QLatin1String(key)));
        into = text(*node->value<std::string_view>());
        return std::nullopt;
    }
    std::optional<Mistake> number(const char *key, std::optional<double> &into) const
    {
        const toml::node *node = m_table.get(key);
        if (!node)
            return std::nullopt;
        const std::optional<double> value = node->is_number() ? node->value<double>() : std::nullopt;
        if (!value || !std::isfinite(*value))
            return at(key, QStringLiteral("%1 must be a number").arg(QLatin1String(key)));
        into = value;
        return std::nullopt;
    }
    std::optional<Mistake> duration(const char *key, Milliseconds &into) const
    {
        const toml::node *node = m_table.get(key);
        if (!node)
            return std::nullopt;
        const std::optional<std::string_view> s = node->value<std::string_view>();
        const std::optional<Milliseconds> d = s ? readDuration(*s) : std::nullopt;
        if (!node->is_string() || !d)
            return at(key,
                      QStringLiteral("%1 must be a duration, as \"30s\", \"5m\" or \"1h\"").arg(QLatin1String(key)));
        into = *d;
        return std::nullopt;
    }

    const toml::table &m_table;
    Rule &m_rule;
};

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
    for (auto &&[key, node] : root) {
        const QString name = text(key.str());
        if (name == QLatin1String("push")) {
            if (!node.is_string() || !Common::isHttpAddress(QUrl(text(*node.value<std::string_view>()))))
                return RulesError {lineOf(node), QStringLiteral("push is no http:// or https:// address")};
            set.push = text(*node.value<std::string_view>());
        } else if (name != QLatin1String("rule")) {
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
        if (names.contains(rule.name))
            return RulesError {rule.line, QStringLiteral("a second rule named \"%1\"").arg(named), index, "name"};
        names.insert(rule.name);
        set.rules.push_back(rule);
    }
    return set;
}

std::variant<RuleSet, RulesError> readRulesFile(const QString &path, QByteArray *read)
{
    QFile file(path);
    if (!file.exists())
        return RuleSet {};
    if (!file.open(QIODevice::ReadOnly))
        return RulesError {0, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray bytes = file.read(MaxRulesFileBytes + 1);
    if (read)
        *read = bytes;
    if (bytes.size() > MaxRulesFileBytes)
        return RulesError {0, QStringLiteral("%1 is larger than 1 MiB").arg(path)};
    return readRules(bytes);
}

} // namespace Gateway
