/*
 * Turns the [receiver.NAME] tables of a rules file into checked receivers, and tells which parts
 * of a receiver are secret. receiverInFile() reads the file and hands its bytes to
 * readReceivers(), which parses them and passes the table to its other overload; that one checks
 * each field's name and type and leaves the values to makeReceiver(). Reading stops at the first
 * mistake, so a caller gets the receivers or one mistake, not a part of each. Which fields a kind
 * takes comes from its description, through kindOf().
 */
#include "push/receivers.h"
#include "push/kind.h"
#include "push/receiverfields.h"
#include "push/receiverstable.h"
#include "common/httpaddress.h"
#include "common/secretforms.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

#include <toml++/toml.h>

namespace Push {

const char *kindName(ReceiverKind kind)
{
    return kindOf(kind).name;
}

std::optional<ReceiverKind> kindNamed(const QString &name)
{
    // The match is exact, case included: "Ntfy" names no kind.
    for (const Kind &k : receiverKinds())
        if (name == QLatin1String(k.name))
            return k.id();
    return std::nullopt;
}

QStringList receiverKindNames()
{
    QStringList names;
    for (const Kind &k : receiverKinds())
        names << QLatin1String(k.name);
    return names;
}

namespace {
// The names of the kinds that have `what`, as a sentence lists them ("dingtalk and feishu").
QString kindsThat(bool Kind::*what)
{
    QStringList names;
    for (const Kind &k : receiverKinds())
        if (k.*what)
            names << QLatin1String(k.name);
    // takeLast() also shortens the list, so a single name leaves it empty and is returned alone;
    // three names give "a, b and c".
    const QString last = names.isEmpty() ? QString() : names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}
} // namespace

QString Receiver::shown() const
{
    return name.isEmpty() ? url.host() : name;
}

QStringList Receiver::secrets() const
{
    QStringList out;
    if (!secret.isEmpty())
        out << secret;
    // The path's token where the kind has one there: ntfy's topic, a webhook's id, Bark's device key, Feishu's
    // hook, Telegram's bot token (with "bot" and without). The other segments are the service's own words.
    const QStringList path = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    const Kind &k = kindOf(kind);
    if (k.tokenInPath && !path.isEmpty()) {
        // A path ending in bot123:abc, with the prefix "bot", gives both bot123:abc and 123:abc,
        // as a text may hold the token in either form.
        out << path.last();
        const QLatin1String prefix(k.tokenPrefix);
        if (!prefix.isEmpty() && path.last().startsWith(prefix))
            out << path.last().mid(prefix.size());
    }
    // Every value counts as secret, whatever its key: which of them is a token is not known here.
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        if (!value.isEmpty())
            out << value;
    out << Common::credentialForms(url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded));
    // An empty text occurs in every other one, so as a secret to look for it would mean nothing.
    out.removeAll(QString());
    return out;
}

bool isReceiverName(const QString &text)
{
    // A bare TOML key, a path segment and a word on a page alike.
    // Anchored at the very end: "$" alone would take a name with a newline after it.
    static const QRegularExpression plainName(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,40}")));
    return plainName.match(text).hasMatch();
}

// Checks go from name to kind to address and then to what the kind takes; the first that fails
// names its field. The kind has to be known before the later checks can ask its description.
std::variant<Receiver, ReceiverMistake> makeReceiver(const QString &name, const ReceiverTexts &fields)
{
    // A field left out and one written as "" come out the same, so neither counts as set below.
    const auto given = [&](const char *field) {
        const auto found = fields.find(QLatin1String(field));
        return found == fields.end() ? QString() : found->second;
    };
    const QString kind = given("kind");
    const QString url = given("url");
    const QString secret = given("secret");
    const QString chat = given("chat");
    const QString level = given("level");
    Receiver r;
    r.name = name;
    // An empty name passes: it is what an address given alone has.
    if (!name.isEmpty() && !isReceiverName(name))
        return ReceiverMistake {"name", QStringLiteral("a receiver's name is up to 40 letters, digits, _ and -")};
    const std::optional<ReceiverKind> k = kindNamed(kind.isEmpty() ? QStringLiteral("ntfy") : kind);
    if (!k)
        return ReceiverMistake {"kind", QStringLiteral("kind is one of %1").arg(receiverKindNames().join(", "))};
    r.kind = *k;
    // StrictMode keeps a malformed address invalid, where QUrl's default would try to mend it and
    // push to something other than what was written.
    r.url = QUrl(url, QUrl::StrictMode);
    if (!Common::isHttpAddress(r.url))
        return ReceiverMistake {"url", QStringLiteral("url is no http:// or https:// address")};
    r.secret = secret;
    r.chat = chat;
    r.level = level;
    const Kind &described = kindOf(r.kind);
    // Asked before the level's own word, so that "critical" on a kind without levels is refused
    // for the kind.
    if (!level.isEmpty() && !described.takesLevel)
        return ReceiverMistake {"level",
                                QStringLiteral("only %1 receivers take a level").arg(kindsThat(&Kind::takesLevel))};
    static const QStringList levels {"critical", "timeSensitive", "active", "passive"};
    if (!level.isEmpty() && !levels.contains(level))
        return ReceiverMistake {"level", QStringLiteral("level is %1").arg(levels.join(", "))};
    if (!secret.isEmpty() && !described.signs)
        return ReceiverMistake {"secret",
                                QStringLiteral("only %1 receivers sign with a secret").arg(kindsThat(&Kind::signs))};
    // A chat is held to both ways, required where the kind needs one and refused where it does
    // not; a secret or a level may be left out even where it is taken.
    if (described.needsChat && chat.isEmpty())
        return ReceiverMistake {"chat",
                                QStringLiteral("a %1 receiver needs the chat's id, as chat = \"123456\"")
                                    .arg(QLatin1String(described.name))};
    if (!described.needsChat && !chat.isEmpty())
        return ReceiverMistake {"chat",
                                QStringLiteral("only %1 receivers have a chat").arg(kindsThat(&Kind::needsChat))};
    return r;
}

std::variant<Receivers, ReceiversMistake> readReceivers(const QByteArray &bytes)
{
    toml::table root;
    try {
        root = toml::parse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const toml::parse_error &e) {
        return ReceiversMistake {int(e.source().begin.line), QString(), QString(),
                                 QString::fromUtf8(e.description().data(), qsizetype(e.description().size()))};
    }
    return readReceivers(root);
}

std::variant<Receivers, ReceiversMistake> readReceivers(const toml::table &root)
{
    Receivers receivers;
    const toml::node *all = root.get("receiver");
    // A file without receivers is no mistake: it gives an empty map.
    if (!all)
        return receivers;
    const toml::table *named = all->as_table();
    if (!named)
        return ReceiversMistake {int(all->source().begin.line), QString(), QString(),
                                 QStringLiteral("receivers are written [receiver.NAME], each a table")};
    for (auto &&[key, node] : *named) {
        const QString name = QString::fromUtf8(key.str().data(), qsizetype(key.str().size()));
        const int line = int(node.source().begin.line);
        const toml::table *table = node.as_table();
        if (!table)
            return ReceiversMistake {line, name, QString(), QStringLiteral("a receiver is a table, [receiver.NAME]")};
        ReceiverTexts fields;
        for (auto &&[field, value] : *table) {
            const QString f = QString::fromUtf8(field.str().data(), qsizetype(field.str().size()));
            // Unknown names are refused rather than passed over, so a misspelt "secret" cannot
            // leave a receiver quietly unsigned.
            if (!findReceiverField(f))
                return ReceiversMistake {int(value.source().begin.line), name, f,
                                         QStringLiteral("unknown field \"%1\"").arg(f)};
            if (!value.is_string())
                return ReceiversMistake {int(value.source().begin.line), name, f,
                                         QStringLiteral("%1 must be a text in quotes").arg(f)};
            // The value is there to dereference because is_string() held above.
            fields[f] = QString::fromStdString(std::string(*value.value<std::string_view>()));
        }
        const std::variant<Receiver, ReceiverMistake> made = makeReceiver(name, fields);
        // makeReceiver() sees texts without their places, so its mistakes get the line of the
        // receiver; the two checks above give the line of the field itself.
        if (const ReceiverMistake *m = std::get_if<ReceiverMistake>(&made))
            return ReceiversMistake {line, name, m->field, m->reason};
        // TOML refuses a key given twice in one table, so this replaces no earlier receiver.
        receivers[name] = std::get<Receiver>(made);
    }
    return receivers;
}

std::variant<Receiver, QString> receiverInFile(const QString &path, const QString &name)
{
    QFile file(path);
    // As large as a rules file may be; a larger one is no rules file of ours.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the rules file %1 (%2), where receivers are named")
            .arg(path, file.errorString());
    // Asked before readAll(), so a larger file is never loaded; one of exactly 1 MiB still passes.
    if (file.size() > 1024 * 1024)
        return QStringLiteral("the rules file %1 is larger than a rules file may be").arg(path);
    const std::variant<Receivers, ReceiversMistake> read = readReceivers(file.readAll());
    // The name and the reason go in by one arg() call, which does not search the texts it inserts:
    // a "%4" in a quoted name stays as it is.
    if (const ReceiversMistake *m = std::get_if<ReceiversMistake>(&read))
        return QStringLiteral("%1, line %2: %3%4")
            .arg(path)
            .arg(m->line)
            .arg(m->name.isEmpty() ? QString() : QStringLiteral("receiver \"%1\": ").arg(m->name), m->reason);
    const Receivers &receivers = std::get<Receivers>(read);
    const auto found = receivers.find(name);
    if (found == receivers.end())
        return QStringLiteral("the rules file %1 has no receiver \"%2\" ([receiver.%2] with its kind and url)")
            .arg(path, name);
    return found->second;
}

} // namespace Push
