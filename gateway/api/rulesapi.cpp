#include "gateway/api/rulesapi.h"
#include "gateway/api/jsonbodies.h"
#include "gateway/api/rulesjson.h"
#include "gateway/watch/rulebook.h"
#include "gateway/watch/rulesfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Gateway {

namespace {
// The version of what was read: "none" for no file.
QByteArray versionOf(const RulesFileText &read)
{
    return rulesVersion(read.exists ? std::optional<QByteArray>(read.bytes) : std::nullopt);
}

// Flushes a folder, so that a rename in it survives a power cut.
void flushFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

Answer json(unsigned status, const QJsonObject &body, const QByteArray &version = QByteArray())
{
    Answer a = jsonAnswer(status, body);
    if (!version.isEmpty())
        a.headers.append(qMakePair(QByteArray("ETag"), '"' + version + '"'));
    return a;
}

Answer mistake(const RulesError &error)
{
    QJsonObject body {{"error", error.text()}};
    if (error.rule >= 0)
        body.insert("rule", error.rule);
    if (!error.field.isEmpty())
        body.insert("field", error.field);
    return json(400, body);
}

// Writes `bytes` to `path` in one step: a temporary file beside it, flushed
// to the disk, renamed over it; then the folder flushed, so that the rename
// itself survives a power cut. A new file is its user's alone (it may hold a
// push topic).
bool writeWhole(const QString &path, const QByteArray &bytes)
{
    const bool existed = QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit()) // commit() flushes the file to the disk first
        return false;
    flushFolder(QFileInfo(path).absolutePath());
    return true;
}

// The backup: a new file of the user's alone, renamed over whatever has its
// name. A link put there is replaced, never followed.
bool writeBackup(const QString &path, const QByteArray &bytes)
{
    QByteArray temp = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    flushFolder(QFileInfo(path).absolutePath());
    return true;
}

// Why the rules may not be written in `folder`: another account could change
// them there (and so what the service pushes, and where). Nothing when it is the user's.
std::optional<QString> unsafeFolder(const QString &folder)
{
    struct stat st { };
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return std::nullopt; // made, the user's alone, when written
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return QStringLiteral("the rules folder %1 can be written by other accounts: nothing written there "
                              "(chmod go-w %1, or another --rules)")
            .arg(folder);
    return std::nullopt;
}

Answer read(const QString &path)
{
    const RulesFileText file = readRulesFileText(path);
    const QByteArray version = versionOf(file);
    QJsonObject body = ruleFieldsJson();
    body.insert("version", QString::fromLatin1(version));
    body.insert("rules", QJsonArray());
    body.insert("receivers", QJsonArray());
    body.insert("saved", QJsonArray());
    body.insert("path", path);
    // A file that cannot be read, or is over the bound, is no list of rules: a mistake, never "none".
    std::variant<QJsonObject, RulesError> rules
        = file.error ? std::variant<QJsonObject, RulesError>(*file.error) : rulesAsJson(file.bytes);
    if (const RulesError *error = std::get_if<RulesError>(&rules)) {
        body.insert("error", error->text());
        body.insert("mistake", QJsonObject {{"line", error->line}, {"reason", error->reason}});
    } else
        for (auto it = std::get<QJsonObject>(rules).begin(); it != std::get<QJsonObject>(rules).end(); ++it)
            body.insert(it.key(), it.value());
    return json(200, body, version);
}

Answer replace(const Request &request, const QString &path, RuleBook &book)
{
    if (!isJsonBody(request))
        return errorAnswer(415, "the body is application/json");
    QByteArray asked = request.header("If-Match").trimmed();
    if (asked.isEmpty())
        return errorAnswer(428, "If-Match: the version read is needed");
    if (asked.size() > 1 && asked.startsWith('"') && asked.endsWith('"'))
        asked = asked.mid(1, asked.size() - 2);
    QJsonParseError parseError {};
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !body.isObject() || !body.object().value("rules").isArray())
        return errorAnswer(400, "the body is {\"rules\": [...], \"receivers\": [...]}");

    const RulesFileText before = readRulesFileText(path);
    const QByteArray version = versionOf(before);
    if (asked != version)
        return json(409,
                    {{"error", "the rules file was changed since it was read: read it again"},
                     {"conflict", "changed"},
                     {"version", QString::fromLatin1(version)}},
                    version);
    // A file with a mistake is somebody's edit under way: it is theirs to finish. One that cannot be
    // read, or is over the bound, is no list of rules to replace either.
    std::variant<RuleSet, RulesError> current = readRulesText(before);
    if (const RulesError *error = std::get_if<RulesError>(&current))
        return json(409,
                    {{"error", QStringLiteral("the rules file has a mistake (%1): mend it first").arg(error->text())},
                     {"conflict", "mistake"},
                     {"mistake", QJsonObject {{"line", error->line}, {"reason", error->reason}}},
                     {"version", QString::fromLatin1(version)}},
                    version);

    std::variant<RulesFileWriting, RulesError> text
        = rulesFileText(body.object(), std::get<RuleSet>(current));
    if (const RulesError *error = std::get_if<RulesError>(&text))
        return mistake(*error);
    const RulesFileWriting &writing = std::get<RulesFileWriting>(text);
    const QByteArray &bytes = writing.text;
    const QString folder = QFileInfo(path).absolutePath();
    if (const std::optional<QString> why = unsafeFolder(folder))
        return json(500, {{"error", *why}});
    if (!QDir().mkpath(folder) || (before.exists && !writeBackup(path + QStringLiteral(".bak"), before.bytes))
        || !writeWhole(path, bytes))
        return errorAnswer(500, "the rules file could not be written");
    // Watched at once, as written and read here.
    QMetaObject::invokeMethod(
        &book,
        [&book, written = RulesFileText {true, bytes, {}}, rules = writing.rules] { book.takeWritten(written, rules); },
        Qt::QueuedConnection);
    const QByteArray now = rulesVersion(bytes);
    QJsonObject written = std::get<QJsonObject>(rulesAsJson(bytes));
    written.insert("version", QString::fromLatin1(now));
    written.insert("path", path);
    return json(200, written, now);
}
} // namespace

QByteArray rulesVersion(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return "none";
    return QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex().left(32);
}

void addRulesRoutes(RouteTable &routes, const QString &rulesPath, const OwnerKey &key, RuleBook &book)
{
    routes.add(
        "/rules",
        [rulesPath, key, &book](const Request &request, bool) -> Reply {
            if (const std::optional<Answer> refused = key.refusal(request))
                return *refused;
            if (request.method == "PUT")
                return replace(request, rulesPath, book);
            return read(rulesPath);
        },
        "GET, HEAD, PUT", [key](const Request &head) { return key.refusal(head); });
}

} // namespace Gateway
