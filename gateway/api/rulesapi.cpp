#include "gateway/api/rulesapi.h"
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
#include <unistd.h>

namespace Gateway {

namespace {
// The file's bytes; nothing when there is no file.
std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(MaxRulesFileBytes + 1);
}

Answer json(unsigned status, const QJsonObject &body, const QByteArray &version = QByteArray())
{
    Answer a;
    a.status = status;
    a.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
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
    const int folder
        = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

Answer read(const QString &path)
{
    const std::optional<QByteArray> bytes = readFile(path);
    const QByteArray version = rulesVersion(bytes);
    QJsonObject body = ruleFieldsJson();
    body.insert("version", QString::fromLatin1(version));
    body.insert("rules", QJsonArray());
    body.insert("path", path);
    std::variant<QJsonArray, RulesError> rules = rulesAsJson(bytes.value_or(QByteArray()));
    if (bytes && bytes->size() > MaxRulesFileBytes)
        body.insert("error", QStringLiteral("the file is larger than %1 MiB").arg(MaxRulesFileBytes >> 20));
    else if (const RulesError *error = std::get_if<RulesError>(&rules))
        body.insert("error", error->text());
    else
        body.insert("rules", std::get<QJsonArray>(rules));
    return json(200, body, version);
}

Answer replace(const Request &request, const QString &path, RuleBook &book)
{
    const QByteArray type = request.header("Content-Type").split(';').value(0).trimmed().toLower();
    if (type != "application/json")
        return errorAnswer(415, "the body is application/json");
    QByteArray asked = request.header("If-Match").trimmed();
    if (asked.isEmpty())
        return errorAnswer(428, "If-Match: the version read is needed");
    if (asked.size() > 1 && asked.startsWith('"') && asked.endsWith('"'))
        asked = asked.mid(1, asked.size() - 2);
    QJsonParseError parseError {};
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !body.isObject() || !body.object().value("rules").isArray())
        return errorAnswer(400, "the body is {\"rules\": [...]}");

    const std::optional<QByteArray> before = readFile(path);
    const QByteArray version = rulesVersion(before);
    if (asked != version)
        return json(409,
                    {{"error", "the rules file was changed since it was read: read it again"},
                     {"conflict", "changed"},
                     {"version", QString::fromLatin1(version)}},
                    version);
    // A file with a mistake is somebody's edit under way: it is theirs to finish.
    std::variant<RuleSet, RulesError> current = readRules(before.value_or(QByteArray()));
    if (const RulesError *error = std::get_if<RulesError>(&current))
        return json(409,
                    {{"error", QStringLiteral("the rules file has a mistake (%1): mend it first").arg(error->text())},
                     {"conflict", "mistake"},
                     {"version", QString::fromLatin1(version)}},
                    version);

    std::variant<RulesFileWriting, RulesError> text
        = rulesFileText(body.object().value("rules").toArray(), std::get<RuleSet>(current).push);
    if (const RulesError *error = std::get_if<RulesError>(&text))
        return mistake(*error);
    const RulesFileWriting &writing = std::get<RulesFileWriting>(text);
    const QByteArray &bytes = writing.text;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())
        || (before && !writeWhole(path + QStringLiteral(".bak"), *before)) || !writeWhole(path, bytes))
        return errorAnswer(500, "the rules file could not be written");
    // Watched at once, as written and read here.
    QMetaObject::invokeMethod(
        &book,
        [&book, written = RulesFileText {true, bytes, {}}, rules = writing.rules] { book.takeWritten(written, rules); },
        Qt::QueuedConnection);
    const QByteArray now = rulesVersion(bytes);
    return json(
        200,
        {{"version", QString::fromLatin1(now)}, {"rules", std::get<QJsonArray>(rulesAsJson(bytes))}, {"path", path}},
        now);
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
        "GET, HEAD, PUT");
}

} // namespace Gateway
