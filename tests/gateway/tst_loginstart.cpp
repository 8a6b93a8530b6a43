// The login start the Windows installer writes follows the service where it
// is now, and is never made when the user left it off; on Linux nothing is
// touched.
#include "gateway/service/loginstart.h"
#include "support/freeport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QSettings>
#include <QSysInfo>
#include <QtTest>

using namespace Gateway;

namespace {
const QString runKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString valueName = QStringLiteral("Tikvora quote service");
} // namespace

class TestLoginStart : public QObject {
    Q_OBJECT
private slots:
    void theLoginStartFollowsTheService_data()
    {
        QTest::addColumn<QString>("before"); // empty: no value (the user left the login start off)
        QTest::addColumn<QString>("after"); // empty: still none; "%1": the program's path
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("left off stays off") << ""
                                            << "" << false;
        QTest::newRow("a moved install") << "\"C:\\Old\\Tikvora\\tikvora-quoted.exe\""
                                         << "\"%1\"" << true;
        QTest::newRow("what the user added is kept") << "\"C:\\Old\\Tikvora\\tikvora-quoted.exe\" --demo"
                                                     << "\"%1\" --demo" << true;
        QTest::newRow("already here") << "\"%1\""
                                      << "\"%1\"" << false;
    }
    void theLoginStartFollowsTheService()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, rewritten);
        const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        if (QSysInfo::productType() != QLatin1String("windows")) {
            // Nothing to follow: the desktop's autostart is the user's.
            QVERIFY(!followLoginStart(QCoreApplication::applicationFilePath()));
            return;
        }
        if (qEnvironmentVariableIsEmpty("WINEPREFIX"))
            QSKIP("writes the user's Run key: only under wine, whose prefix is the test run's own");
        {
            QSettings run(runKey, QSettings::NativeFormat);
            run.remove(valueName);
            if (!before.isEmpty())
                run.setValue(valueName, before.arg(program));
        }
        QCOMPARE(followLoginStart(QCoreApplication::applicationFilePath()), rewritten);
        QSettings run(runKey, QSettings::NativeFormat);
        QCOMPARE(run.contains(valueName), !after.isEmpty());
        if (!after.isEmpty())
            QCOMPARE(run.value(valueName).toString(), after.arg(program));
        run.remove(valueName);
    }

    // The service itself, at its start: the value of a moved install names the service where it is now
    // (and says so on standard error), and none is made where the user left the login start off.
    void theServiceRewritesItAtItsStart_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("a moved install") << "\"C:\\Old\\Tikvora\\tikvora-quoted.exe\"";
        QTest::newRow("left off") << "";
    }
    void theServiceRewritesItAtItsStart()
    {
        QFETCH(QString, before);
        if (QSysInfo::productType() != QLatin1String("windows"))
            QSKIP("the Run key is Windows' (on Linux followLoginStart does nothing: above)");
        if (qEnvironmentVariableIsEmpty("WINEPREFIX"))
            QSKIP("writes the user's Run key: only under wine, whose prefix is the test run's own");
        {
            QSettings run(runKey, QSettings::NativeFormat);
            run.remove(valueName);
            if (!before.isEmpty())
                run.setValue(valueName, before);
        }
        QTemporaryDir dir;
        QProcess service;
        service.start(QStringLiteral(TIKVORA_QUOTED_PATH),
                      {"--demo", "--no-history", "--no-notifications", "--listen",
                       QStringLiteral("127.0.0.1:%1").arg(freePortForAnotherProgram()), "--state-dir",
                       dir.filePath("state"), "--rules", dir.filePath("rules.toml")});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += service.readAllStandardError()).contains("listening on"), 30000);
        service.kill();
        service.waitForFinished(10000);
        const QString program
            = u'"' + QDir::toNativeSeparators(QFileInfo(QStringLiteral(TIKVORA_QUOTED_PATH)).absoluteFilePath()) + u'"';
        QSettings run(runKey, QSettings::NativeFormat);
        QCOMPARE(run.contains(valueName), !before.isEmpty());
        if (!before.isEmpty()) {
            QCOMPARE(run.value(valueName).toString().toLower(), program.toLower());
            QVERIFY2(said.contains("the login start now names"), said.constData());
        } else {
            QVERIFY2(!said.contains("login start"), said.constData());
        }
        run.remove(valueName);
    }
};

QTEST_GUILESS_MAIN(TestLoginStart)
#include "tst_loginstart.moc"
