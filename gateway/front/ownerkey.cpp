#include "gateway/front/ownerkey.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Gateway {

namespace {
constexpr int KeyBytes = 32;
constexpr int KeyLength = 43; // 32 bytes in base64url, unpadded

bool wellFormed(const QByteArray &key)
{
    if (key.size() != KeyLength)
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The key file's text, or nothing when there is no such file. It must be a
// file of the user's own (not a link, a pipe or another account's);
// loosened permissions are tightened (a key others can read is no key).
std::variant<QByteArray, QString> readKeyFile(const QString &path, const std::function<void(const QString &)> &said)
{
    // Not blocking: a FIFO put there would hold the start for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return QByteArray();
        return errno == ELOOP ? QStringLiteral("it is a symbolic link, not a file of yours")
                              : QString::fromLocal8Bit(strerror(errno));
    }
    struct stat st { };
    std::optional<QString> refused;
    if (::fstat(fd, &st) != 0)
        refused = QString::fromLocal8Bit(strerror(errno));
    else if (!S_ISREG(st.st_mode))
        refused = QStringLiteral("it is not a regular file");
    else if (st.st_uid != ::geteuid())
        refused = QStringLiteral("it belongs to another account");
    else if (st.st_mode & 077) {
        if (::fchmod(fd, 0600) != 0)
            refused = QStringLiteral("others may read it, and it cannot be made yours alone (%1)")
                          .arg(QString::fromLocal8Bit(strerror(errno)));
        else
            said(QStringLiteral("%1 could be read by others; it is now yours alone").arg(path));
    }
    if (refused) {
        ::close(fd);
        return *refused;
    }
    char buffer[128];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? QByteArray(buffer, int(got)).trimmed() : QByteArray();
}

// Writes a new key to a file of the user's alone and links it in place: two
// services starting at once keep one key (the second one reads the first's).
std::optional<QString> writeKeyFile(const QString &path, const QByteArray &key)
{
    QByteArray temp = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0)
        return QString::fromLocal8Bit(strerror(errno));
    ::flock(fd, LOCK_EX); // another start's removeStaleKeyFiles leaves it alone
    const QByteArray line = key + '\n';
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size() && ::fsync(fd) == 0;
    const int linked = written ? ::link(temp.constData(), QFile::encodeName(path).constData()) : -1;
    const int why = errno;
    ::unlink(temp.constData());
    ::close(fd);
    if (!written)
        return QStringLiteral("cannot write %1").arg(path);
    if (linked != 0 && why != EEXIST)
        return QString::fromLocal8Bit(strerror(why));
    return std::nullopt;
}
// Removes the new keys a start killed while making one left beside the key
// file (owner-key.XXXXXX, as mkstemp names them): the user's own, mode
// 0600, and not being made now (the start making one holds a lock on it).
void removeStaleKeyFiles(const QString &path, const std::function<void(const QString &)> &said)
{
    static const QRegularExpression made(QStringLiteral("^[A-Za-z0-9]{6}$"));
    const QFileInfo key(path);
    const QDir folder = key.absoluteDir();
    const QString start = key.fileName() + QLatin1Char('.');
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(start) || !made.match(name.mid(start.size())).hasMatch())
            continue;
        const QByteArray file = QFile::encodeName(folder.filePath(name));
        const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st { };
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0600
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(file.constData()) == 0)
            said(QStringLiteral("removed %1, left by a start that ended while making the owner's key")
                     .arg(folder.filePath(name)));
        ::close(fd);
    }
}
} // namespace

OwnerKey::OwnerKey(QByteArray key) : m_key(std::move(key)), m_digest(digest(m_key)) { }

std::variant<OwnerKey, QString> OwnerKey::loadOrMake(const QString &path,
                                                     const std::function<void(const QString &)> &said)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make %1").arg(folder);
    removeStaleKeyFiles(path, said);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::variant<QByteArray, QString> read = readKeyFile(path, said);
        if (const QString *why = std::get_if<QString>(&read))
            return QStringLiteral("cannot read %1: %2").arg(path, *why);
        const QByteArray &kept = std::get<QByteArray>(read);
        if (wellFormed(kept))
            return OwnerKey(kept);
        if (!kept.isEmpty()) {
            said(QStringLiteral("%1 holds no key; a new one is made").arg(path));
            QFile::remove(path);
        }
        QByteArray bytes(KeyBytes, Qt::Uninitialized);
        QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
        const QByteArray key = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (const std::optional<QString> why = writeKeyFile(path, key))
            return QStringLiteral("cannot keep a key in %1: %2").arg(path, *why);
        said(QStringLiteral("made the owner's key in %1").arg(path));
        // Read back: another start may have linked its own first.
    }
    return QStringLiteral("cannot keep a key in %1").arg(path);
}

bool OwnerKey::matches(const QByteArray &given) const
{
    // Digests of equal length, compared without an early end: how long the
    // comparison takes says nothing of how much of the key was right.
    const QByteArray d = digest(given);
    unsigned char difference = 0;
    for (int i = 0; i < d.size(); ++i)
        difference |= static_cast<unsigned char>(d[i] ^ m_digest[i]);
    return difference == 0;
}

QByteArray OwnerKey::proof(const QByteArray &text) const
{
    return QMessageAuthenticationCode::hash(text, m_key, QCryptographicHash::Sha256).toHex();
}

bool OwnerKey::proves(const QByteArray &text, const QByteArray &given) const
{
    const QByteArray expected = digest(proof(text));
    const QByteArray d = digest(given);
    unsigned char difference = 0;
    for (int i = 0; i < d.size(); ++i)
        difference |= static_cast<unsigned char>(d[i] ^ expected[i]);
    return difference == 0;
}

std::optional<Answer> OwnerKey::refusal(const Request &request) const
{
    if (!request.ownOrigin)
        return errorAnswer(403, "not from this service's page");
    const QByteArray authorization = request.header("Authorization").trimmed();
    const bool bearer = authorization.size() > 7 && authorization.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0;
    if (bearer && matches(authorization.mid(7).trimmed()))
        return std::nullopt;
    Answer refused = errorAnswer(401,
                                 request.argument("key").isEmpty()
                                     ? "the owner's key is needed (Authorization: Bearer KEY)"
                                     : "the key goes in the Authorization header, never in the address");
    refused.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer")));
    return refused;
}

} // namespace Gateway
