// The notification area on a real X server (Xvfb, with CTest's xvfb-run):
// a desktop without one (GNOME without its extension) must not swallow a
// minimised window, and one that arrives after the program started (a panel
// started later) gets the program's icon, read from the X server's own
// window tree, and draws it there, read from the screen's pixels; after
// which minimising goes to the tray as ever.
#include "support/testwindow.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtTest>
#include <optional>

namespace {
// The area of the tray (trayer's panel) on the screen, when the X server
// shows a window of this program inside it, as `xwininfo -root -tree` lists
// them with their class.
std::optional<QRect> trayWithTheIcon()
{
    const QByteArray ours = "(\"" + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + "\"";
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {"-root", "-tree"});
    xwininfo.waitForFinished(5000);
    const QList<QByteArray> lines = xwininfo.readAllStandardOutput().split('\n');
    // "1280x24+0+0  +0+0": the size, the place in the parent, the place on the screen.
    static const QRegularExpression geometry(
        QStringLiteral("(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    qsizetype panelIndent = -1;
    QRect panel;
    for (const QByteArray &line : lines) {
        const qsizetype indent = line.size() - line.trimmed().size();
        if (line.contains("(\"panel\" \"trayer\")")) {
            panelIndent = indent;
            const QRegularExpressionMatch m = geometry.match(QString::fromLatin1(line));
            panel = m.hasMatch()
                ? QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(), m.captured(2).toInt())
                : QRect();
            continue;
        }
        if (panelIndent >= 0 && indent <= panelIndent)
            panelIndent = -1; // past the panel's children
        if (panelIndent >= 0 && line.contains(ours) && panel.isValid())
            return panel;
    }
    return std::nullopt;
}

// How many pixels of `area` of the screen are near each of the icon's own
// colours: its orange disc (#f2a900) and its red dot (#d00000). The screen
// is kept in tests/artifacts of the build folder, to be looked at.
struct IconColours {
    int orange = 0;
    int red = 0;
};
IconColours iconColoursIn(const QRect &area)
{
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QString artifacts = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
    QDir().mkpath(artifacts);
    screen.save(artifacts + QStringLiteral("/tray.png"));
    const auto near = [](QRgb pixel, QRgb colour) {
        return qAbs(qRed(pixel) - qRed(colour)) < 40 && qAbs(qGreen(pixel) - qGreen(colour)) < 40
            && qAbs(qBlue(pixel) - qBlue(colour)) < 40;
    };
    IconColours found;
    const QRect within = area & screen.rect();
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            const QRgb pixel = screen.pixel(x, y);
            found.orange += near(pixel, qRgb(0xf2, 0xa9, 0x00));
            found.red += near(pixel, qRgb(0xd0, 0x00, 0x00));
        }
    }
    return found;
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
        QVERIFY(!trayWithTheIcon());

        w->showNormal();
        m_tray.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--height", "24"});
        QVERIFY(m_tray.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(trayWithTheIcon(), 10000);

        // And it draws there: most of a 22-pixel disc in its orange, and its red dot.
        const QRect tray = *trayWithTheIcon();
        IconColours colours;
        QTRY_VERIFY2_WITH_TIMEOUT((colours = iconColoursIn(tray)).orange > 150 && colours.red > 0,
                                  qPrintable(QStringLiteral("%1 orange and %2 red pixels in the tray; the screen is in "
                                                            "tests/artifacts/tray.png")
                                                 .arg(colours.orange)
                                                 .arg(colours.red)),
                                  10000);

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
