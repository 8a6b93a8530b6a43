// The service's files on Windows: what 0600, flock and rename mean on Linux,
// as the Windows build does them (platform/windows/posixcalls.*): the key
// the user's alone by its ACL, a lock that keeps a second locker out but no
// reader, a rename over a file that is there.
#include "gateway/front/ownerkey.h"

#include <QTemporaryDir>
#include <QTest>

#include <aclapi.h>
#include <fcntl.h>
#include <sys/file.h>
#include <vector>
#include <windows.h>

namespace {
// Whether the file's ACL grants its user alone, nothing inherited from its folder.
QString whoMayOpen(const QString &path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(reinterpret_cast<const wchar_t *>(path.utf16()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return QStringLiteral("no ACL read");
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    PSID me = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
    QStringList entries;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        GetAce(dacl, i, &ace);
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        const bool mine = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE
                          && EqualSid(me, const_cast<DWORD *>(&allowed->SidStart));
        entries << (mine ? QStringLiteral("the user") : QStringLiteral("another"));
    }
    LocalFree(descriptor);
    if (!(control & SE_DACL_PROTECTED))
        entries << QStringLiteral("inherited");
    return entries.join(QLatin1Char(','));
}
} // namespace

class TestWindowsFiles : public QObject {
    Q_OBJECT
private slots:
    void theKeyIsTheUsersAlone_data()
    {
        QTest::addColumn<bool>("madeBefore");
        QTest::newRow("made by the service") << false;
        QTest::newRow("a file there before, others could read") << true;
    }
    void theKeyIsTheUsersAlone()
    {
        QFETCH(bool, madeBefore);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("owner-key"));
        if (madeBefore) {
            QFile before(path);
            QVERIFY(before.open(QIODevice::WriteOnly));
            before.write("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n");
        }
        QStringList said;
        const auto key = Gateway::OwnerKey::loadOrMake(path, [&](const QString &s) { said << s; });
        QVERIFY2(std::holds_alternative<Gateway::OwnerKey>(key), qPrintable(said.join('\n')));
        QCOMPARE(whoMayOpen(path), QStringLiteral("the user"));
    }

    void aLockKeepsALockerOutButNoReader()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("history.lock")));
        const int first = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(first >= 0);
        QCOMPARE(::write(first, "held", 4), 4);
        QCOMPARE(::flock(first, LOCK_EX | LOCK_NB), 0);
        const int second = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(second >= 0);
        QCOMPARE(::flock(second, LOCK_EX | LOCK_NB), -1);
        char bytes[4] = {};
        QCOMPARE(::read(second, bytes, 4), 4);
        QCOMPARE(QByteArray(bytes, 4), QByteArray("held"));
        ::close(first);
        QCOMPARE(::flock(second, LOCK_EX | LOCK_NB), 0); // free when its holder is gone
        ::close(second);
    }

    void aRenameReplacesTheFileThere()
    {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("rules.toml.saving-1"));
        const QString to = dir.filePath(QStringLiteral("rules.toml"));
        for (const auto &[name, text] : {std::pair {from, QByteArray("new")}, std::pair {to, QByteArray("old")}}) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        QCOMPARE(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
        QFile f(to);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("new"));
        QVERIFY(!QFile::exists(from));
    }
};

QTEST_GUILESS_MAIN(TestWindowsFiles)
#include "tst_windowsfiles.moc"
