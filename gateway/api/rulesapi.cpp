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
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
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

// The names the service gives files beside the rules file while it writes
// it: the new text before it is swapped in, then the text it replaced until
// it is the backup. A run killed meanwhile leaves one (removeStaleRulesFiles).
QString savingTemplate(const QString &path)
{
    return path + QStringLiteral(".saving-XXXXXX");
}

// A file's bytes (at most one more than the bound), and whether others may read it.
struct OpenedText {
    int fd = -1;
    QByteArray bytes;
    bool othersMayRead = false;
};
std::optional<OpenedText> openText(const QByteArray &path)
{
    OpenedText opened;
    opened.fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st { };
    if (opened.fd < 0 || ::fstat(opened.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (opened.fd >= 0)
            ::close(opened.fd);
        return std::nullopt;
    }
    // Held while it is this run's, so that another run's start leaves it alone; never waited for (another
    // program may hold the rules file).
    ::flock(opened.fd, LOCK_EX | LOCK_NB);
    opened.othersMayRead = (st.st_mode & 077) != 0;
    char buffer[65536];
    for (ssize_t got; opened.bytes.size() <= MaxRulesFileBytes && (got = ::read(opened.fd, buffer, sizeof buffer)) > 0;)
        opened.bytes.append(buffer, int(got));
    return opened;
}

// The backup of `rulesPath` when the file cannot be swapped: a new file of the user's
// alone, renamed over whatever has its name. A link put there is replaced,
// never followed.
bool writeBackup(const QString &rulesPath, const QByteArray &bytes)
{
    const QString path = rulesPath + QStringLiteral(".bak");
    QByteArray temp = QFile::encodeName(savingTemplate(rulesPath));
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0)
        return false;
    ::flock(fd, LOCK_EX);
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    flushFolder(QFileInfo(path).absolutePath());
    return true;
}

// How a write of the rules file went.
struct Replaced {
    enum class Outcome {
        Written,
        Changed,
        Failed
    };
    Outcome outcome = Outcome::Failed;
    std::optional<QByteArray> found; // Changed: what the file holds instead (nothing: no file)
    bool tightened = false; // Written: others could read the file replaced; neither file may now
};

// Writes `bytes` over `path` if it still holds `before` when it is replaced:
// the new text in a file of the user's alone beside it, flushed to the disk,
// then swapped with the file in one step (renameat2's RENAME_EXCHANGE), so
// that what was swapped out is exactly what was replaced. When it is not
// `before` (an edit landed since it was read), it is swapped back in and
// nothing is written. What was replaced is the backup, the user's alone too.
// The folder is flushed, so that the renames survive a power cut.
Replaced replaceIf(const QString &path, const RulesFileText &before, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QString folder = QFileInfo(path).absolutePath();
    QByteArray temp = QFile::encodeName(savingTemplate(path));
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0)
        return {};
    ::flock(fd, LOCK_EX);
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    const auto fail = [&](Replaced::Outcome outcome = Replaced::Outcome::Failed, std::optional<QByteArray> found = {}) {
        ::unlink(temp.constData());
        return Replaced {outcome, std::move(found), false};
    };
    if (!written)
        return fail();
    if (!before.exists) {
        // None may have come meanwhile: linked only where there is none.
        if (::link(temp.constData(), target.constData()) != 0) {
            if (errno != EEXIST)
                return fail();
            const std::optional<OpenedText> found = openText(target);
            if (found)
                ::close(found->fd);
            return fail(Replaced::Outcome::Changed, found ? found->bytes : QByteArray());
        }
        ::unlink(temp.constData());
        flushFolder(folder);
        return {Replaced::Outcome::Written, std::nullopt, false};
    }
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT)
            return fail(Replaced::Outcome::Changed); // taken away
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return fail();
        // A file system that cannot swap: compared just before it is renamed over.
        const std::optional<OpenedText> now = openText(target);
        if (!now)
            return fail(Replaced::Outcome::Changed);
        ::close(now->fd);
        if (now->bytes != before.bytes)
            return fail(Replaced::Outcome::Changed, now->bytes);
        if (!writeBackup(path, before.bytes) || ::rename(temp.constData(), target.constData()) != 0)
            return fail();
        flushFolder(folder);
        return {Replaced::Outcome::Written, std::nullopt, now->othersMayRead};
    }
    // `temp` is now the file that was replaced.
    std::optional<OpenedText> out = openText(temp);
    if (out && out->bytes == before.bytes) {
        const bool tightened = out->othersMayRead && ::fchmod(out->fd, 0600) == 0;
        ::close(out->fd);
        if (::rename(temp.constData(), QFile::encodeName(path + QStringLiteral(".bak")).constData()) != 0)
            ::unlink(temp.constData());
        flushFolder(folder);
        return {Replaced::Outcome::Written, std::nullopt, tightened};
    }
    if (out)
        ::close(out->fd);
    // An edit landed since the file was read: it goes back. Should yet another have landed over this
    // write meanwhile, that one is the latest and goes back instead.
    std::optional<QByteArray> latest = out ? std::optional<QByteArray>(out->bytes) : std::nullopt;
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) != 0) {
        // Cannot be: kept as the backup rather than lost.
        ::rename(temp.constData(), QFile::encodeName(path + QStringLiteral(".bak")).constData());
        return fail();
    }
    if (const std::optional<OpenedText> back = openText(temp)) {
        ::close(back->fd);
        if (back->bytes != bytes
            && ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0)
            latest = back->bytes;
    }
    flushFolder(folder);
    return fail(Replaced::Outcome::Changed, latest);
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

Answer read(const QString &path, const RuleBook &book)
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
    const std::variant<RuleSet, RulesError> rules = readRulesText(file, book.lastRead().get());
    if (const RulesError *error = std::get_if<RulesError>(&rules)) {
        body.insert("error", error->text());
        body.insert("mistake", QJsonObject {{"line", error->line}, {"reason", error->reason}});
    } else {
        const QJsonObject shown = rulesAsJson(std::get<RuleSet>(rules));
        for (auto it = shown.begin(); it != shown.end(); ++it)
            body.insert(it.key(), it.value());
    }
    return json(200, body, version);
}

Answer changedAnswer(const QByteArray &version)
{
    return json(409,
                {{"error", "the rules file was changed since it was read: read it again"},
                 {"conflict", "changed"},
                 {"version", QString::fromLatin1(version)}},
                version);
}

// The file a rules path names: a link's target, written where it is (as an editor does), the link kept.
QString fileOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? info.symLinkTarget() : target;
}

Answer replace(const Request &request, const QString &path, RuleBook &book, const Said &said)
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
        return changedAnswer(version);
    // A file with a mistake is somebody's edit under way: it is theirs to finish. One that cannot be
    // read, or is over the bound, is no list of rules to replace either.
    std::variant<RuleSet, RulesError> current = readRulesText(before, book.lastRead().get());
    if (const RulesError *error = std::get_if<RulesError>(&current))
        return json(409,
                    {{"error", QStringLiteral("the rules file has a mistake (%1): mend it first").arg(error->text())},
                     {"conflict", "mistake"},
                     {"mistake", QJsonObject {{"line", error->line}, {"reason", error->reason}}},
                     {"version", QString::fromLatin1(version)}},
                    version);

    std::variant<RulesFileWriting, RulesError> text = rulesFileText(body.object(), std::get<RuleSet>(current));
    if (const RulesError *error = std::get_if<RulesError>(&text))
        return mistake(*error);
    const RulesFileWriting &writing = std::get<RulesFileWriting>(text);
    const QByteArray &bytes = writing.text;
    const QString file = fileOf(path);
    const QString folder = QFileInfo(file).absolutePath();
    if (const std::optional<QString> why = unsafeFolder(folder))
        return json(500, {{"error", *why}});
    if (!QDir().mkpath(folder))
        return errorAnswer(500, "the rules file could not be written");
    const Replaced replaced = replaceIf(file, before, bytes);
    if (replaced.outcome == Replaced::Outcome::Changed)
        return changedAnswer(rulesVersion(replaced.found));
    if (replaced.outcome == Replaced::Outcome::Failed)
        return errorAnswer(500, "the rules file could not be written");
    if (replaced.tightened)
        said(QStringLiteral("%1 could be read by others; it is now yours alone, and so is %1.bak").arg(file));
    // Watched at once, as written and read here.
    QMetaObject::invokeMethod(
        &book,
        [&book, written = RulesFileText {true, bytes, {}}, rules = writing.rules] { book.takeWritten(written, rules); },
        Qt::QueuedConnection);
    const QByteArray now = rulesVersion(bytes);
    QJsonObject written = rulesAsJson(writing.rules);
    written.insert("version", QString::fromLatin1(now));
    written.insert("path", path);
    if (replaced.tightened)
        written.insert("tightened", true);
    return json(200, written, now);
}

// Whether `name` is one the service gives a file beside the rules file
// `rules` while it writes it, or gave in its earlier versions: a new text
// (rules.toml.saving-XXXXXX), a backup's (rules.toml.bak.XXXXXX) and Qt's
// save file (rules.toml. and six letters of both cases: a name of the user's
// own, such as rules.toml.backup, is never one).
bool staleName(const QString &name, const QString &rules)
{
    static const QRegularExpression made(QStringLiteral("^(?:saving-|bak\\.)[A-Za-z0-9]{6}$"));
    static const QRegularExpression saved(QStringLiteral("^(?=.*[a-z])(?=.*[A-Z])[A-Za-z]{6}$"));
    if (!name.startsWith(rules + QLatin1Char('.')))
        return false;
    const QString tail = name.mid(rules.size() + 1);
    return made.match(tail).hasMatch() || saved.match(tail).hasMatch();
}
} // namespace

void removeStaleRulesFiles(const QString &rulesPath, const Said &said)
{
    const QFileInfo rules(fileOf(rulesPath));
    const QDir folder = rules.absoluteDir();
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!staleName(name, rules.fileName()))
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        // The user's own regular file, not a link, that no run is writing now (it holds a lock on it).
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st { };
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0)
            said(QStringLiteral("removed %1, left by a run that ended while writing the rules file")
                     .arg(folder.filePath(name)));
        ::close(fd);
    }
}

QByteArray rulesVersion(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return "none";
    return QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex().left(32);
}

void addRulesRoutes(RouteTable &routes, const QString &rulesPath, const OwnerKey &key, RuleBook &book, const Said &said)
{
    routes.add(
        "/rules",
        [rulesPath, key, &book, said](const Request &request, bool) -> Reply {
            if (const std::optional<Answer> refused = key.refusal(request))
                return *refused;
            if (request.method == "PUT")
                return replace(request, rulesPath, book, said);
            return read(rulesPath, book);
        },
        "GET, HEAD, PUT", [key](const Request &head) { return key.refusal(head); });
}

} // namespace Gateway
