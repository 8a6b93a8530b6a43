#include "support/testwindow.h"
#include "app/timestamp.h"
#include "app/toolkittranslations.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTranslator>
#include <QtTest>

using namespace App;

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void startsWithItsLayout()
    {
        TestWindow w;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form1.get()));
        QCOMPARE(w->windowTitle(), QString::fromUtf16(u"Tikvora软件V1.5"));
        QCOMPARE(w->width(), 837);
        // Without window decorations the outer height is the client height.
        QCOMPARE(w->frameGeometry().height(), 486);
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(w->font().pixelSize(), 11);

        QCOMPARE(w->StringGrid1->geometry(), QRect(8, 5, 819, 281));
        QCOMPARE(w->GroupBox1->geometry(), QRect(8, 290, 617, 138));
        QCOMPARE(w->GroupBox1->title(), QString::fromUtf16(u"差价提醒设置（搬砖必备）"));
        QCOMPARE(w->GroupBox2->geometry(), QRect(632, 290, 193, 138));
        QCOMPARE(w->GroupBox2->title(), QString::fromUtf16(u"提醒方式设置"));
        QCOMPARE(w->StatusBar1->geometry(), QRect(0, w->height() - 22, 837, 22));

        // Found by their designer names, as automation finds them.
        for (const char *name :
             {"StringGrid1", "GroupBox1", "GroupBox2", "StatusBar1", "ComboBox1", "ComboBox2", "Edit1", "ListBox1",
              "Button1", "Button2", "Button3", "CheckBox11", "CheckBox12", "Edit2", "Button4"})
            QVERIFY2(w->findChild<QWidget *>(QLatin1String(name)), name);
        QVERIFY(w->findChild<QTimer *>(QStringLiteral("Timer1")));
    }

    // Screen readers read the window through the accessibility tree: the main
    // window is a window, and controls without a visible text of their own say
    // what they are, while visible texts stay as they are.
    void accessibleNamesAndRoles()
    {
        TestWindow w;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form1.get()));
        auto name = [](QObject *o) { return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Name); };
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(w.form1.get());
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QString::fromUtf16(u"Tikvora软件V1.5"));

        const QList<QPair<QWidget *, QString>> expected = {
            {static_cast<QWidget *>(w->ComboBox1), QString::fromUtf16(u"市场A")},
            {static_cast<QWidget *>(w->ComboBox2), QString::fromUtf16(u"市场B")},
            {static_cast<QWidget *>(w->Edit1), QString::fromUtf16(u"差价金额（人民币）")},
            {static_cast<QWidget *>(w->Edit2), QString::fromUtf16(u"声音文件")},
            {static_cast<QWidget *>(w->ListBox1), QString::fromUtf16(u"差价提醒规则")},
            {static_cast<QWidget *>(w->Button1), QString::fromUtf16(u"添加规则")},
            {static_cast<QWidget *>(w->CheckBox11), QString::fromUtf16(u"启用")},
        };
        for (const auto &[object, text] : expected)
            QCOMPARE(name(object), text);
        // The placeholders are still what the edits show.
        QCOMPARE(w->Edit1->text(), QString::fromUtf16(u"（人民币）"));
        QCOMPARE(w->Edit2->text(), QString::fromUtf16(u"点此选择"));
    }

    // The long time format without its zone, written out for a fixed time.
    void timeStampsCarryNoZone_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("C") << "C"
                           << "16:09:13";
        QTest::newRow("zh_CN") << "zh_CN"
                               << "16:09:13";
        QTest::newRow("en_US") << "en_US"
                               << "4:09:13 PM";
        QTest::newRow("de_DE") << "de_DE"
                               << "16:09:13";
        QTest::newRow("ja_JP") << "ja_JP" << QString::fromUtf16(u"16時09分13秒");
    }
    void timeStampsCarryNoZone()
    {
        QFETCH(QString, locale);
        QFETCH(QString, stamp);
        QCOMPARE(timeStampText(QLocale(locale), QTime(16, 9, 13)), stamp);
    }

    // The window stamps its status texts from its own clock.
    void statusStampComesFromTheWindowsClock()
    {
        TestClock clock(QDateTime(QDate(2026, 12, 15), QTime(7, 40, 24), Qt::UTC));
        TestWindow w;
        w->Timer1Timer(); // nothing listens on the test address
        QTRY_COMPARE(w->statusText(), QString::fromUtf16(u"状态：网络异常，无法获取数据！07:40:24"));
    }

    // Standard buttons speak Chinese under a Chinese locale; English stays.
    void toolkitTextsFollowTheLocale()
    {
        auto buttonText = [] {
            return QCoreApplication::translate("QPlatformTheme", "OK") + u'/'
                + QCoreApplication::translate("QPlatformTheme", "Cancel");
        };
        installToolkitTranslations(*qApp, QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(buttonText(), QStringLiteral("OK/Cancel"));
        QVERIFY(installToolkitTranslations(*qApp, QLocale(QLocale::Chinese, QLocale::China)));
        QCOMPARE(buttonText(), QString::fromUtf16(u"确定/取消"));
        for (QTranslator *t : qApp->findChildren<QTranslator *>())
            QCoreApplication::removeTranslator(t);
    }

    void statusBarAndTrayStartReady()
    {
        TestWindow w;
        QCOMPARE(w->statusText(), QString::fromUtf16(u"状态：准备就绪"));
        QCOMPARE(w->rateText(), QString::fromUtf16(u"当前汇率（美元：人民币）= X"));
        QCOMPARE(w->findChild<QLabel *>("StatusPanel0")->width(), 250);
        QCOMPARE(w->findChild<QLabel *>("StatusPanel1")->width(), 210);
        QCOMPARE(w->trayHint(), QStringLiteral("Tikvora"));
        QCOMPARE(w->TrayIcon1->toolTip(), QStringLiteral("Tikvora"));
        QVERIFY(w->TrayIcon1->isVisible());
    }

    void quoteTableAfterStart()
    {
        TestWindow w;
        const QStringList headers
            = {"交易市场",   "货币类型",     "最新成交价（人民币）", "最新成交价（美元）", "24小时最高",
               "24小时最低", "24小时成交量", "高于多少提醒￥",       "低于多少提醒￥",     "启用监控"};
        const int widths[] = {55, 55, 120, 110, 70, 70, 80, 90, 90, 55};
        for (int c = 0; c < 10; ++c) {
            QCOMPARE(w->cell(c, 0), headers[c]);
            QCOMPARE(w->StringGrid1->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
            QCOMPARE(w->StringGrid1->columnWidthWithoutLine(c), widths[c]);
        }
        for (int r = 1; r <= 10; ++r) {
            for (int c = 0; c <= 6; ++c)
                QCOMPARE(w->cell(c, r), QString());
            QCOMPARE(w->cell(7, r), QString::fromUtf16(u"点此输入"));
            QCOMPARE(w->cell(8, r), QString::fromUtf16(u"点此输入"));
            QCOMPARE(w->cell(9, r), QString());
        }
        QCOMPARE(w->StringGrid1->model()->rowCount(), 10);
    }

    void switchesLieOverColumnNine()
    {
        TestWindow w;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form1.get()));
        QCOMPARE(w->MonitorChecks.size(), 10);
        for (int k = 0; k < 10; ++k) {
            QCheckBox *box = w->MonitorChecks[k];
            QCOMPARE(box->parentWidget(), w.form1.get());
            QVERIFY(box->isVisible());
            QVERIFY(!box->isChecked());
            QCOMPARE(box->size(), QSize(13, 13));
            const QRect cell = w->StringGrid1->visualRect(w->StringGrid1->model()->index(k, 9));
            const QRect cellInWindow(w->StringGrid1->viewport()->mapTo(w.form1.get(), cell.topLeft()), cell.size());
            QVERIFY2(cellInWindow.contains(box->geometry()), qPrintable(QStringLiteral("switch %1").arg(k)));
        }
    }

    void laterRowsAreKeptButNotShown()
    {
        TestWindow w;
        w->setCell(0, 11, QStringLiteral("Eleven"));
        w->setCell(2, 12, QStringLiteral("1200"));
        QCOMPARE(w->cell(0, 11), QStringLiteral("Eleven"));
        QCOMPARE(w->cell(2, 12), QStringLiteral("1200"));
        QCOMPARE(w->cell(2, 40), QString());
        QCOMPARE(w->StringGrid1->model()->rowCount(), 10);
    }

    void minimiseHidesAndTrayClickRestores()
    {
        TestWindow w;
        w->platform().trayAvailable = true;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form1.get()));
        w->showMinimized();
        QTRY_VERIFY(!w->isVisible());
        emit w->TrayIcon1->activated(QSystemTrayIcon::Trigger);
        QVERIFY(w->isVisible());
        QVERIFY(!(w->windowState() & Qt::WindowMinimized));
    }

    void withoutTrayMinimiseKeepsTheWindow()
    {
        TestWindow w;
        w->platform().trayAvailable = false;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form1.get()));
        w->showMinimized();
        QTest::qWait(50);
        QVERIFY(w->isVisible());
    }

    void timerStartsWithHalfASecond()
    {
        MessageBox::setTestMode(true);
        TForm1 form;
        QVERIFY(form.Timer1->isActive());
        QCOMPARE(form.Timer1->interval(), 500);
        form.Timer1->stop();
    }

    void closingTheMainWindowEndsTheProgramWithTheAlertWindowOpen()
    {
        TestWindow w;
        QApplication::setQuitOnLastWindowClosed(false);
        w->show();
        w.form2->showAlert();
        QVERIFY(w.form2->isVisible());
        QMetaObject::invokeMethod(w.form1.get(), &QWidget::close, Qt::QueuedConnection);
        QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    void marketTextsAreNeverMarkup()
    {
        TestWindow w;
        QVERIFY(w->findChild<QLabel *>("StatusPanel0")->textFormat() == Qt::PlainText);
        QVERIFY(w->findChild<QLabel *>("StatusPanel1")->textFormat() == Qt::PlainText);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
