// How the service's SQLite stores are opened: a new file set up as the
// store's own, one of its own opened again with what it holds, another
// program's or a damaged one moved aside (its journal with it) and a new one
// begun, a folder that cannot be written said.
#include "gateway/store/storefile.h"
#include "gateway/watch/alertstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>
#include <unistd.h>

using namespace Gateway;

namespace {
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

StoreFile notes(const QString &path)
{
    return {path, 0x4e4f5445, "CREATE TABLE IF NOT EXISTS note (text TEXT)", QStringLiteral("a note store"),
            QStringLiteral("no notes are kept")};
}

int applicationIdOf(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    int id = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        id = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return id;
}
} // namespace

class TestStoreFile : public QObject {
    Q_OBJECT
private slots:
    // Made, written, closed and opened again: the same file, its rows there, nothing said.
    void aStoreOfItsOwnIsKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("notes.sqlite");
        QStringList said;
        const auto say = [&](const QString &s) { said << s; };
        sqlite3 *db = openStoreFile(notes(path), say);
        QVERIFY(db);
        QCOMPARE(sqlite3_exec(db, "INSERT INTO note VALUES ('kept')", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        QCOMPARE(applicationIdOf(path), 0x4e4f5445);
        db = openStoreFile(notes(path), say);
        QVERIFY(db);
        sqlite3_stmt *s = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "SELECT count(*) FROM note", -1, &s, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(s), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(s, 0), 1);
        sqlite3_finalize(s);
        sqlite3_close(db);
        QVERIFY2(said.isEmpty(), qPrintable(said.join(" | ")));
        QCOMPARE(QDir(dir.path()).entryList({"*.aside-*"}).size(), 0);
    }

    // Another store's file, a note, a damaged database: moved aside, said once, a new one begun.
    void anotherFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("another store of the service") << QByteArray("other store");
        QTest::newRow("a note someone left") << QByteArray("text");
        QTest::newRow("a damaged database") << QByteArray("damaged");
    }
    void anotherFileIsMovedAside()
    {
        QFETCH(QByteArray, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("notes.sqlite");
        if (kind == "other store") {
            StoreFile other = notes(path);
            other.applicationId = 0x4f544852;
            sqlite3_close(openStoreFile(other, [](const QString &) {}));
        } else if (kind == "text") {
            writeFile(path, "not a database, a note someone left here");
        } else {
            writeFile(path, QByteArray("SQLite format 3\0", 16) + QByteArray(4000, '\x5a'));
        }
        QStringList said;
        sqlite3 *db = openStoreFile(notes(path), [&](const QString &s) { said << s; });
        QVERIFY(db);
        sqlite3_close(db);
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.at(0).contains("moved aside as " + path + ".aside-"), qPrintable(said.at(0)));
        QCOMPARE(QDir(dir.path()).entryList({"notes.sqlite.aside-*"}).size(), 1);
        QCOMPARE(applicationIdOf(path), 0x4e4f5445);
    }

    // A folder it may not write: nothing opened, why said.
    void aFolderItCannotWriteKeepsNothing()
    {
        if (::geteuid() == 0)
            QSKIP("root writes into a read-only folder all the same");
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QStringList said;
        sqlite3 *db = openStoreFile(notes(dir.filePath("notes.sqlite")), [&](const QString &s) { said << s; });
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!db);
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.at(0).contains("no notes are kept"), qPrintable(said.at(0)));
    }

    // The alert store, opened this way.
    void aForeignStoreIsMovedAside()
    {
        QTemporaryDir dir;
        const QString store = dir.filePath("alerts.sqlite");
        writeFile(store, "not a database, a note someone left here");
        QStringList warned;
        AlertStore kept(store, [&](const QString &w) { warned << w; });
        QVERIFY(kept.isOpen());
        QCOMPARE(warned.size(), 1);
        QVERIFY2(warned.at(0).contains("moved aside as " + store + ".aside-"), qPrintable(warned.at(0)));
        kept.onset("r", 1000, "text");
        QCOMPARE(int(kept.firing().size()), 1);
    }
};

QTEST_GUILESS_MAIN(TestStoreFile)
#include "tst_storefile.moc"
