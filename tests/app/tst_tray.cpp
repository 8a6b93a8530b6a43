// The notification area on a real X server (Xvfb, with CTest's xvfb-run):
// a desktop without one (GNOME without its extension) must not swallow a
// minimised window, and one that arrives after the program started (a panel
// started later) gets the program's icon, read from the X server's own
// window tree, after which minimising goes to the tray as ever.
#include "support/testwindow.h"

#include <QFileInfo>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {
// Whether the X server shows a window of this program inside the tray
// (trayer's panel), as `xwininfo -root -tree` lists them with their class.
bool iconInTheTray()
{
    const QByteArray ours = "(\"" + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + "\"";
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {"-root", "-tree"});
    xwininfo.waitForFinished(5000);
    const QList<QByteArray> lines = xwininfo.readAllStandardOutput().split('\n');
    qsizetype panelIndent = -1;
    for (const QByteArray &line : lines) {
        const qsizetype indent = line.size() - line.trimmed().size();
        if (line.contains("(\"panel\" \"trayer\")")) {
            panelIndent = indent;
            continue;
        }
        if (panelIndent >= 0 && indent <= panelIndent)
            panelIndent = -1; // past the panel's children
        if (panelIndent >= 0 && line.contains(ours))
            return true;
    }
    return false;
}
} // namespace

class TestTray : public QObject {
    Q_OBJECT
    QProcess m_tray;

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    }

    void aTrayThatComesLaterTakesTheIcon()
    {
        TestWindow w;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form1.get()));

        // No notification area: minimised, the window stays on the taskbar.
        w->showMinimized();
        QTest::qWait(300);
        QVERIFY(w->isVisible());
        QVERIFY(!iconInTheTray());

        w->showNormal();
        m_tray.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--height", "24"});
        QVERIFY(m_tray.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(iconInTheTray(), 10000);

        // Now a click on the icon brings the window back: minimising hides it there.
        w->showMinimized();
        QTRY_VERIFY(!w->isVisible());
        w->TrayIcon1Click();
        QTRY_VERIFY(w->isVisible());
    }

    void cleanupTestCase()
    {
        m_tray.terminate();
        m_tray.waitForFinished(3000);
    }
};

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
