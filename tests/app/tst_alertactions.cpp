#include "support/fakesoundplayer.h"
#include "support/loopbackserver.h"
#include "support/statuscheck.h"
#include "support/testwindow.h"
#include "alerts/ruleline.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString SoundPlaceholder = QStringLiteral("点此选择");
const QString AnalysisStarted = QStringLiteral("状态：开始分析数据...");
const QString AnalysisDone = QStringLiteral("状态：数据分析完毕  ");
const QString AlertReached = QStringLiteral("状态：达到提醒条件！  ");

// A window whose row 1 shows market Alpha at 900 yuan, with a fake player.
struct AlertWindow : TestWindow {
    FakeSoundPlayer *player = new FakeSoundPlayer;

    explicit AlertWindow(const QUrl &url = QUrl(QStringLiteral("http://127.0.0.1:9/bitcoin/bitcurrent")))
        : TestWindow(url)
    {
        form1->setSoundPlayer(player);
        form1->setCell(0, 1, QStringLiteral("Alpha"));
        form1->setCell(2, 1, QStringLiteral("900"));
    }
    void upperThreshold(const QString &limit)
    {
        form1->setCell(7, 1, limit);
        form1->MonitorChecks[0]->setChecked(true);
    }
    void chooseSound(const QString &file)
    {
        form1->platform().chooseSoundFile = [file](QWidget *, SoundChooser &) { return file; };
        QTest::mouseClick(form1->Edit2, Qt::LeftButton);
    }
    // The analysis stage as a refresh runs it, through the window's guard.
    void analyse() { form1->runAnalysisStage(); }
};

QByteArray oneMarket(const QString &name, const QString &last)
{
    return QStringLiteral("{\"btc\":{\"%1\":{\"type\":\"cn\",\"usdcny\":0.15,\"now\":{\"last\":%2,\"high\":1,\"low\":1,"
                          "\"vol\":1}}}}")
        .arg(name, last)
        .toUtf8();
}
const QByteArray TwoMarkets
    = "{\"btc\":{\"Alpha\":{\"type\":\"cn\",\"usdcny\":1,\"now\":{\"last\":6000,\"high\":1,\"low\":1,\"vol\":1}},"
      "\"Beta\":{\"type\":\"cn\",\"usdcny\":1,\"now\":{\"last\":5000,\"high\":1,\"low\":1,\"vol\":1}}}}";
} // namespace

// Answers the next modal file dialog as a user would, once it is up: types
// `file` as its file name, picks the type `filter` and confirms (again at the
// next tick should the dialog still be busy reading its folder), or cancels
// when `file` is empty.
void answerNextFileDialog(const QString &file, const QString &filter = QString())
{
    auto *poll = new QTimer;
    auto seen = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, file, filter, seen] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (*seen)
                poll->deleteLater();
            return;
        }
        *seen = true;
        if (file.isEmpty()) {
            dialog->reject();
            return;
        }
        if (!filter.isEmpty())
            dialog->selectNameFilter(filter);
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(file);
        QMetaObject::invokeMethod(dialog, "accept"); // as the Open button does
    });
    poll->start(50);
}

class TestAlertActions : public QObject {
    Q_OBJECT
    QTemporaryDir m_config; // the user's settings folder, for this test only

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    // The real chooser takes a name of a file that does not exist yet, keeps
    // the type chosen, and leaves nothing on disk after it closed.
    void realChooserAcceptsAnyNameAndWritesNothing()
    {
        TestWindow w;
        w->show();
        QTemporaryDir folder;
        const QString missing = folder.filePath(QStringLiteral("not-yet-recorded.wav"));
        answerNextFileDialog(missing, QStringLiteral("*.wav"));
        QTest::mouseClick(w->Edit2, Qt::LeftButton);
        QCOMPARE(w->Edit2->text(), missing);
        QCOMPARE(w->OpenDialog1.selectedFilter, QStringLiteral("*.wav"));

        answerNextFileDialog(QString()); // cancelled
        QTest::mouseClick(w->Edit2, Qt::LeftButton);
        QCOMPARE(w->Edit2->text(), missing);

        QDirIterator written(m_config.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!written.hasNext(), qPrintable(written.hasNext() ? written.next() : QString()));
    }

    // Only a left click acts on the two edits; right and middle clicks keep
    // what the toolkit does with them.
    void onlyLeftClicksActOnTheEdits()
    {
        TestWindow w;
        w->show();
        int asked = 0;
        w->platform().chooseSoundFile = [&](QWidget *, SoundChooser &) {
            ++asked;
            return QStringLiteral("/tmp/a.wav");
        };
        for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
            QTest::mousePress(w->Edit1, button);
            QTest::mouseRelease(w->Edit1, button);
            QTest::mousePress(w->Edit2, button);
            QTest::mouseRelease(w->Edit2, button);
        }
        QCOMPARE(w->Edit1->text(), QStringLiteral("（人民币）"));
        QCOMPARE(asked, 0);
        QCOMPARE(w->Edit2->text(), SoundPlaceholder);
        QTest::mouseClick(w->Edit1, Qt::LeftButton);
        QCOMPARE(w->Edit1->text(), QString());
        QTest::mouseClick(w->Edit2, Qt::LeftButton);
        QCOMPARE(asked, 1);
    }

    void alertChoicesStartOff()
    {
        TestWindow w;
        QCOMPARE(w->CheckBox11->text(), QStringLiteral("启用"));
        QVERIFY(!w->CheckBox11->isChecked());
        QVERIFY(!w->CheckBox12->isChecked());
        QCOMPARE(w->Edit2->text(), SoundPlaceholder);
        QVERIFY(w->Edit2->isReadOnly());
        QCOMPARE(w->Button4->text(), QStringLiteral("关闭声音"));
        QCOMPARE(w->Label5->text(), QStringLiteral("弹窗提醒："));
        QCOMPARE(w->Label6->text(), QStringLiteral("声音提醒："));
        QCOMPARE(w->Label7->text(), QStringLiteral("声音地址："));
        QCOMPARE(w->CheckBox12->geometry(), QRect(82, 50, 65, 17));
        QCOMPARE(w->Edit2->geometry(), QRect(80, 80, 97, 21));
    }

    void soundChooserRemembersAndCancelKeepsTheText()
    {
        TestWindow w;
        QString offeredFile;
        w->platform().chooseSoundFile = [&](QWidget *, SoundChooser &chooser) {
            offeredFile = chooser.fileName;
            chooser.selectedFilter = QStringLiteral("*.wav");
            return QStringLiteral("/tmp/alarm.wav");
        };
        QCOMPARE(w->OpenDialog1.title, QStringLiteral("请选择一个声音文件"));
        QCOMPARE(w->OpenDialog1.filter, QStringLiteral("*.mp3;;*.wav"));
        QCOMPARE(w->OpenDialog1.selectedFilter, QStringLiteral("*.mp3"));
        QTest::mouseClick(w->Edit2, Qt::LeftButton);
        QCOMPARE(w->Edit2->text(), QStringLiteral("/tmp/alarm.wav"));
        w->platform().chooseSoundFile = [&](QWidget *, SoundChooser &chooser) {
            offeredFile = chooser.fileName;
            return QString(); // cancelled
        };
        QTest::mouseClick(w->Edit2, Qt::LeftButton);
        QCOMPARE(offeredFile, QStringLiteral("/tmp/alarm.wav"));
        QCOMPARE(w->OpenDialog1.selectedFilter, QStringLiteral("*.wav"));
        QCOMPARE(w->Edit2->text(), QStringLiteral("/tmp/alarm.wav"));
    }

    void alertWindowLooksAndBehavesAsDesigned()
    {
        TestWindow w;
        TForm2 &f = *w.form2;
        QVERIFY(!f.isVisible());
        QCOMPARE(f.windowTitle(), QStringLiteral("比特币提醒"));
        QCOMPARE(f.size(), QSize(415, 298));
        QCOMPARE(f.minimumSize(), f.maximumSize());
        QCOMPARE(f.palette().color(QPalette::Window), QColor(255, 0, 0));
        QCOMPARE(f.Label1->text(), QStringLiteral("注意"));
        QCOMPARE(f.Label1->font().pixelSize(), 80);
        QCOMPARE(f.Label1->pos(), QPoint(128, 8));
        QCOMPARE(f.Label2->text(), QStringLiteral("已经达到你设置的提醒条件，请及时买进或卖出！"));
        QCOMPARE(f.Label2->font().pixelSize(), 27);
        QVERIFY(f.Label2->wordWrap());
        QCOMPARE(f.Label2->pos(), QPoint(56, 118));
        QVERIFY(f.Label2->height() >= 100);
        QCOMPARE(f.Button1->text(), QStringLiteral("关闭"));
        QCOMPARE(f.Button1->geometry(), QRect(136, 224, 145, 57));
        QVERIFY(!(f.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(f.windowFlags() & Qt::WindowStaysOnTopHint));

        f.showAlert();
        QVERIFY(f.isVisible());
        f.move(f.pos() + QPoint(40, 30));
        const QPoint moved = f.pos();
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        QVERIFY(!f.isVisible());
        f.showAlert();
        QCOMPARE(f.pos(), moved);
        f.close();
        QVERIFY(!f.isVisible());
    }

    void noChoicesOnlyTheStatusReports()
    {
        AlertWindow w;
        w.upperThreshold("899");
        w.analyse();
        QVERIFY(statusIsStamped(*w, AlertReached));
        QVERIFY(!w.form2->isVisible());
        QVERIFY(w.player->calls.isEmpty());
        QVERIFY(MessageBox::takeShown().isEmpty());
    }

    void conditionNotHoldingEndsWithAnalysisDone()
    {
        AlertWindow w;
        w.upperThreshold("900");
        w->CheckBox11->setChecked(true);
        w.analyse();
        QVERIFY(statusIsStamped(*w, AnalysisDone));
        QVERIFY(!w.form2->isVisible());
    }

    void popupComesBackAtEveryAlert()
    {
        AlertWindow w;
        w.upperThreshold("1");
        w->CheckBox11->setChecked(true);
        w.analyse();
        QVERIFY(w.form2->isVisible());
        QTest::mouseClick(w.form2->Button1, Qt::LeftButton);
        QVERIFY(!w.form2->isVisible());
        w.analyse();
        QVERIFY(w.form2->isVisible());
        QVERIFY(statusIsStamped(*w, AlertReached));
    }

    void soundSwitchWithThePlaceholderPlaysNothing()
    {
        AlertWindow w;
        w.upperThreshold("1");
        w->CheckBox12->setChecked(true);
        w.analyse();
        QVERIFY(w.player->calls.isEmpty());
        QVERIFY(MessageBox::takeShown().isEmpty());
        QVERIFY(statusIsStamped(*w, AlertReached));
    }

    void soundOpensAndPlaysAfterTheWindow()
    {
        AlertWindow w;
        w.upperThreshold("1");
        w->CheckBox11->setChecked(true);
        w->CheckBox12->setChecked(true);
        w.chooseSound(QStringLiteral("/sounds/a.wav"));
        w.analyse();
        QVERIFY(w.form2->isVisible());
        QCOMPARE(w.player->calls, QStringList({"setFileName /sounds/a.wav", "open", "play"}));
        // The next alert closes the sound that plays and starts it again from its beginning.
        w.player->calls.clear();
        w.chooseSound(QStringLiteral("/sounds/b.mp3"));
        w.analyse();
        QCOMPARE(w.player->calls, QStringList({"setFileName /sounds/b.mp3", "close", "open", "play"}));
    }

    void soundThatRanToItsEndLoops()
    {
        AlertWindow w;
        w.upperThreshold("1");
        w->CheckBox12->setChecked(true);
        w.chooseSound(QStringLiteral("/sounds/a.wav"));
        w.analyse();
        w.player->calls.clear();
        w.player->runToEnd(Alerts::PlayerMode::Open);
        QTRY_COMPARE(w.player->calls, QStringList({"rewind", "play"}));

        // A player that reports Stopped at the end plays once per alert.
        w.player->calls.clear();
        w.player->runToEnd(Alerts::PlayerMode::Stopped);
        QTest::qWait(20);
        QVERIFY(w.player->calls.isEmpty());

        // Open mode but not at the end, or nothing open: nothing.
        w.player->currentMode = Alerts::PlayerMode::Open;
        w.player->pos = 5;
        emit w.player->notify();
        w.player->close();
        w.player->calls.clear();
        emit w.player->notify();
        QTest::qWait(20);
        QVERIFY(w.player->calls.isEmpty());
    }

    void stopSoundActsOnlyWhilePlaying_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("closed");
        QTest::newRow("playing") << int(Alerts::PlayerMode::Playing) << true;
        QTest::newRow("stopped") << int(Alerts::PlayerMode::Stopped) << false;
        QTest::newRow("open at its end") << int(Alerts::PlayerMode::Open) << false;
        QTest::newRow("paused") << int(Alerts::PlayerMode::Paused) << false;
        QTest::newRow("not ready") << int(Alerts::PlayerMode::NotReady) << false;
    }
    void stopSoundActsOnlyWhilePlaying()
    {
        QFETCH(int, mode);
        QFETCH(bool, closed);
        AlertWindow w;
        w.player->setFileName("x.wav");
        w.player->open();
        w.player->currentMode = Alerts::PlayerMode(mode);
        w.player->calls.clear();
        QTest::mouseClick(w->Button4, Qt::LeftButton);
        QCOMPARE(w.player->calls.contains("close"), closed);
        QCOMPARE(w.player->isOpen(), !closed);
    }

    void stopSoundWithNothingOpen()
    {
        AlertWindow w;
        QTest::mouseClick(w->Button4, Qt::LeftButton);
        QVERIFY(w.player->calls.isEmpty());
    }

    void unopenableSoundFailsAfterTheWindowIsShown()
    {
        AlertWindow w;
        w.upperThreshold("1");
        w->CheckBox11->setChecked(true);
        w->CheckBox12->setChecked(true);
        w.chooseSound(QStringLiteral("/sounds/deleted.wav"));
        w.player->unopenable << QStringLiteral("/sounds/deleted.wav");
        w.analyse();
        QVERIFY(w.form2->isVisible());
        QVERIFY(statusIsStamped(*w, AnalysisDone));
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBox::Kind::Error);
        QVERIFY(shown[0].text.contains(QStringLiteral("/sounds/deleted.wav")));
    }

    void integerFailureStopsTheAnalysis()
    {
        AlertWindow w;
        w.upperThreshold("1");
        w->CheckBox11->setChecked(true);
        w->setCell(2, 1, QString()); // the price is gone
        w.analyse();
        QCOMPARE(w->statusText(), AnalysisStarted);
        QVERIFY(!w.form2->isVisible());
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("'''' is not a valid integer value."));
        QCOMPARE(shown[0].caption, QStringLiteral("Tikvora软件"));
    }

    void manyConditionsRaiseOneAlert()
    {
        AlertWindow w;
        for (int r = 1; r <= 3; ++r) {
            w->setCell(0, r, QStringLiteral("M%1").arg(r));
            w->setCell(2, r, QStringLiteral("500"));
            w->setCell(7, r, QStringLiteral("1"));
            w->MonitorChecks[r - 1]->setChecked(true);
        }
        w->ListBox1->addItem(Alerts::ruleLine(1, "M1", "M2", "-1"));
        w->ListBox1->addItem(Alerts::ruleLine(2, "M2", "M3", "-1"));
        w->CheckBox12->setChecked(true);
        w.chooseSound(QStringLiteral("/sounds/a.wav"));
        w.analyse();
        QCOMPARE(w.player->calls.count("open"), 1);
        QVERIFY(statusIsStamped(*w, AlertReached));
    }

    void endToEndThroughTheRefresh()
    {
        LoopbackServer server;
        server.answer(200, oneMarket("Alpha", "6000")); // 6000 yuan
        TestWindow w(server.url());
        w->CheckBox11->setChecked(true);
        w->setCell(7, 1, QStringLiteral("5999"));
        w->MonitorChecks[0]->setChecked(true);
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, AlertReached));
        QVERIFY(w.form2->isVisible());

        QTest::mouseClick(w.form2->Button1, Qt::LeftButton);
        w->setCell(7, 1, QStringLiteral("6000"));
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, AnalysisDone));
        QVERIFY(!w.form2->isVisible());

        // A spread rule against a second market, through the same refresh.
        server.answer(200, TwoMarkets);
        w->ListBox1->addItem(Alerts::ruleLine(1, "Alpha", "Beta", "999"));
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, AlertReached));
        QVERIFY(w.form2->isVisible());
    }

    void realPlayback_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("wav") << QFINDTESTDATA("data/beep.wav");
        QTest::newRow("mp3") << QFINDTESTDATA("data/beep.mp3");
    }
    void realPlayback()
    {
        QFETCH(QString, file);
        QVERIFY(!file.isEmpty());
        MessageBox::setTestMode(true);
        Alerts::MediaSoundPlayer player;
        QVERIFY(!player.backendCreated());
        QSignalSpy notified(&player, &Alerts::SoundPlayer::notify);
        player.setFileName(file);
        player.open();
        QVERIFY(player.backendCreated());
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(notified.count(), 1, 10000);
        QCOMPARE(player.mode(), Alerts::PlayerMode::Open);
        QCOMPARE(player.position(), player.length());
        QVERIFY(player.length() > 200);
        // Played again from its start.
        player.rewind();
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(notified.count(), 2, 10000);
        player.close();
        QVERIFY(!player.isOpen());
    }

    // Whether a file can be played is decided when it is opened: a file the
    // platform cannot play fails there, with the reason, before any playback.
    void realPlayerDecidesPlayabilityAtOpen_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason"); // empty: opens; "*": the platform's own text
        QTest::newRow("missing") << QStringLiteral("/nonexistent/alarm.mp3") << QStringLiteral("文件不存在或无法读取");
        QTest::newRow("text named .wav") << QFINDTESTDATA("data/not-a-sound.wav") << QStringLiteral("*");
        QTest::newRow("mp3 cut inside its first frame") << QFINDTESTDATA("data/truncated.mp3") << QStringLiteral("*");
        QTest::newRow("good wav") << QFINDTESTDATA("data/beep.wav") << QString();
        QTest::newRow("good mp3") << QFINDTESTDATA("data/beep.mp3") << QString();
    }
    void realPlayerDecidesPlayabilityAtOpen()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        QVERIFY(!file.isEmpty());
        Alerts::MediaSoundPlayer player;
        player.setFileName(file);
        if (reason.isEmpty()) {
            player.open();
            QVERIFY(player.isOpen());
            return;
        }
        try {
            player.open();
            QFAIL("opened a file that cannot be played");
        } catch (const Common::AppError &e) {
            const QString prefix = QStringLiteral("无法打开声音文件“%1”：").arg(file);
            if (reason == QLatin1String("*")) {
                QVERIFY2(e.message().startsWith(prefix) && e.message().size() > prefix.size() + 3,
                         qPrintable(e.message()));
            } else {
                QCOMPARE(e.message(), prefix + reason);
            }
        }
        QVERIFY(!player.isOpen());
        QVERIFY(!player.backendCreated());
    }

    // Through the window: the error ends the alert, the status keeps the
    // analysis text, and the error box shows the reason.
    void unplayableSoundEndsTheAlertWithItsReason()
    {
        LoopbackServer server;
        server.answer(200, oneMarket("Alpha", "900"));
        AlertWindow w(server.url());
        w->setSoundPlayer(new Alerts::MediaSoundPlayer);
        w.upperThreshold("800");
        w->CheckBox12->setChecked(true);
        const QString file = QFINDTESTDATA("data/not-a-sound.wav");
        w.chooseSound(file);
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, AnalysisDone));
        QTest::qWait(100);
        QVERIFY(statusIsStamped(*w, AnalysisDone));
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), 1);
        // GStreamer's own reason, as the platform gives it.
        QCOMPARE(shown.first().text,
                 QStringLiteral("无法打开声音文件“%1”：Could not determine type of stream.").arg(file));
    }
};

QTEST_MAIN(TestAlertActions)
#include "tst_alertactions.moc"
