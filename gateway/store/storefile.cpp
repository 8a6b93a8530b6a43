#include "gateway/store/storefile.h"
#include "common/clock.h"

#include <QFile>
#include <optional>
#include <sqlite3.h>

namespace Gateway {

namespace {
// The first column of the first row of a query; nothing when it fails.
std::optional<QByteArray> first(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *s = nullptr;
    std::optional<QByteArray> value;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        value = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s); // each statement ends before the next: an open one would hold a transaction
    return value;
}

QString errorOf(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

enum class Fit {
    Ours, // set up, ready
    Foreign, // another program's, or damaged: `why`
    Unwritable, // said
};

Fit fit(sqlite3 *db, const StoreFile &file, QString &why)
{
    sqlite3_busy_timeout(db, 2000);
    const std::optional<QByteArray> application = first(db, "PRAGMA application_id");
    const std::optional<QByteArray> tables = first(db, "SELECT count(*) FROM sqlite_schema");
    if (!application || !tables) {
        why = errorOf(db); // not a database at all
        return Fit::Foreign;
    }
    if (!(application->toInt() == file.applicationId || (*application == "0" && *tables == "0"))) {
        why = QStringLiteral("another program's database");
        return Fit::Foreign;
    }
    const std::optional<QByteArray> check = first(db, "PRAGMA quick_check");
    if (check != QByteArray("ok")) {
        why = check ? QString::fromUtf8(*check) : errorOf(db);
        return Fit::Foreign;
    }
    const QByteArray setup = file.setup + ";PRAGMA application_id=" + QByteArray::number(file.applicationId) + ";";
    if (first(db, "PRAGMA journal_mode=WAL") != QByteArray("wal")
        || sqlite3_exec(db, setup.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        why = errorOf(db);
        return Fit::Unwritable;
    }
    return Fit::Ours;
}
} // namespace

sqlite3 *openStoreFile(const StoreFile &file, const std::function<void(const QString &)> &say)
{
    const QByteArray name = QFile::encodeName(file.path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                            nullptr)
            != SQLITE_OK) {
            say(QStringLiteral("cannot open it: %1: %2").arg(errorOf(db), file.without));
            sqlite3_close_v2(db);
            return nullptr;
        }
        QString why;
        const Fit found = fit(db, file, why);
        if (found == Fit::Ours)
            return db;
        sqlite3_close_v2(db);
        if (found == Fit::Unwritable) {
            say(QStringLiteral("cannot write it: %1: %2").arg(why, file.without));
            return nullptr;
        }
        if (attempt == 1) {
            say(QStringLiteral("a new file does not take either (%1): %2").arg(why, file.without));
            return nullptr;
        }
        // Kept aside, not deleted: it may be somebody's.
        const QString aside = file.path + QStringLiteral(".aside-")
            + Common::Clock::wallUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (!QFile::rename(file.path, aside)) {
            say(QStringLiteral("it is not %1 (%2), and cannot be moved aside: %3").arg(file.kind, why, file.without));
            return nullptr;
        }
        for (const char *suffix : {"-wal", "-shm"})
            QFile::remove(file.path + QLatin1String(suffix));
        say(QStringLiteral("it was not %1, or was damaged (%2): moved aside as %3, a new one begun")
                .arg(file.kind, why, aside));
    }
    return nullptr;
}

} // namespace Gateway
