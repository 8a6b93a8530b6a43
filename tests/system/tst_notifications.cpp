// The alert's desktop notification, with a real notification daemon: dunst,
// on a private session bus under Xvfb (CTest runs this program inside
// dbus-run-session and xvfb-run). What the daemon holds is read with
// dunstctl, not taken from what the program says it sent. Before dunst
// starts, the same alerts meet a bus without a notification service, and a
// service that never answers: the alert path is the same and nothing waits.
// Then both programs run for real on that bus, ended in each way a program
// ends: what they showed goes with them, and what a killed run left is
// replaced at the next start rather than joined.
#include "alerts/alertchannels.h"
#include "notify/desktopnotifier.h"
#include "gateway/delivery/alertanswering.h"
#include "support/demoservice.h"
#include "support/loopbackserver.h"
#include "support/testwindow.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <QtTest>

namespace {
const QString Notifications = QStringLiteral("org.freedesktop.Notifications");
const QString AlertRaised = QStringLiteral("状态：达到提醒条件！  ");
const QString AnalysisDone = QStringLiteral("状态：数据分析完毕  ");

QByteArray oneMarket(const QByteArray &price)
{
    return "{\"btc\":{\"Alpha\":{\"type\":\"cn\",\"usdcny\":7,\"now\":{\"last\":" + price
        + ",\"high\":1,\"low\":1,\"vol\":1}}}}";
}

// What dunstctl says, trimmed.
QByteArray dunstctl(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("dunstctl"), arguments);
    p.waitForFinished(5000);
    return p.readAllStandardOutput().trimmed();
}

int displayed()
{
    return dunstctl({"count", "displayed"}).toInt();
}

// The notifications dunst keeps after they closed, newest first: each as
// member -> value ("summary", "body", "urgency", "appname", "id").
QList<QVariantMap> history()
{
    QList<QVariantMap> list;
    const QJsonArray data = QJsonDocument::fromJson(dunstctl({"history"})).object().value("data").toArray();
    for (const QJsonValue &n : data.at(0).toArray()) {
        QVariantMap entry;
        const QJsonObject o = n.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            entry.insert(it.key(), it.value().toObject().value("data").toVariant());
        list << entry;
    }
    return list;
}

// A notification service that takes every call and never answers it.
class SilentService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    SilentService() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("silent")))
    {
        m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots);
        m_bus.registerService(Notifications);
    }
    ~SilentService() override
    {
        m_bus.unregisterService(Notifications);
        QDBusConnection::disconnectFromBus(QStringLiteral("silent"));
    }

public slots:
    Q_SCRIPTABLE uint Notify(const QString &, uint, const QString &, const QString &, const QString &,
                             const QStringList &, const QVariantMap &, int, const QDBusMessage &message)
    {
        message.setDelayedReply(true); // and never send it
        return 0;
    }
    Q_SCRIPTABLE QStringList GetCapabilities(const QDBusMessage &message)
    {
        message.setDelayedReply(true);
        return {};
    }

private:
    QDBusConnection m_bus;
};

// The window, one market at 900 yuan with an upper threshold of 800 and the
// popup on, and its alert channels with the desktop notification alone.
struct NotifyingWindow {
    LoopbackServer quotes;
    std::unique_ptr<TestWindow> w;
    std::unique_ptr<Alerts::AlertChannels> channels;

    NotifyingWindow()
    {
        quotes.answer(200, oneMarket("900"));
        w = std::make_unique<TestWindow>(quotes.url());
        channels = std::make_unique<Alerts::AlertChannels>(Alerts::AlertChannels::Settings {true, std::nullopt},
                                                           QImage(QStringLiteral(":/tikvora.png")));
        (*w)->setAlertChannels(channels.get());
        QObject::connect(channels.get(), &Alerts::AlertChannels::showWindowAsked, w->form1.get(), &TForm1::bringBack);
        (*w)->setCell(7, 1, QStringLiteral("800"));
        (*w)->MonitorChecks[0]->setChecked(true);
        (*w)->CheckBox11->setChecked(true);
    }
    Notify::DesktopNotifier &notifier() const { return *channels->notifier(); }
};

// One of the two programs, run for real on the test's bus, in a home of its
// own that it keeps from one run to the next, with an alert that holds from
// its first refresh: the window, with the tests' toolkit plugin doing what a
// user does to be alerted (against quotes at 900 yuan, over 1), closing the
// window when asked; the service in demo mode, with a rule that always holds.
class Program {
public:
    enum Kind {
        Window,
        Service
    };

    Program(Kind kind, const QUrl &quotes) : m_kind(kind), m_quotes(quotes)
    {
        QDir home(m_home.path());
        for (const char *folder : {"config", "state", "runtime"})
            home.mkpath(QLatin1String(folder));
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile rules(home.filePath("rules.toml"));
        if (rules.open(QIODevice::WriteOnly))
            rules.write("[[rule]]\nname = \"Kraken over Binance\"\nspread = [\"Kraken\", \"Binance\"]\n"
                        "above_yuan = -1000000\n");
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_STATE_HOME", m_home.filePath("state"));
        env.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));
        QFile::remove(closeAsked());
        if (m_kind == Window) {
            env.insert("QT_QPA_PLATFORM", "offscreen");
            env.insert("QT_PLUGIN_PATH", TIKVORA_TEST_PLUGINS);
            env.insert("QT_QPA_GENERIC_PLUGINS", "tikvorawindowreport");
            env.insert("TIKVORA_WINDOW_REPORT", m_home.filePath("window-report"));
            env.insert("TIKVORA_WINDOW_REPORT_ALERT", "1");
            env.insert("TIKVORA_WINDOW_REPORT_HOLD", closeAsked()); // open until this file is there
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (m_kind == Window)
            m_process.start(TIKVORA_WINDOW, {"--quote-url", m_quotes.toString()});
        else
            m_process.start(TIKVORA_SERVICE,
                            {"--demo", "--listen", "127.0.0.1:0", "--no-history", "--state-dir",
                             m_home.filePath("state"), "--rules", m_home.filePath("rules.toml")});
        QVERIFY(m_process.waitForStarted());
    }

    // SIGTERM or SIGKILL; the window closed by its user.
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    void closeWindow()
    {
        QFile asked(closeAsked());
        QVERIFY(asked.open(QIODevice::WriteOnly));
    }
    // Whether it ended by itself, with status 0.
    bool endedWell()
    {
        return m_process.waitForFinished(20000) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }
    bool ended() { return m_process.waitForFinished(20000); }

private:
    QString closeAsked() const { return m_home.filePath("close-window"); }

    Kind m_kind;
    QUrl m_quotes;
    QTemporaryDir m_home;
    QProcess m_process;
};
} // namespace

class TestNotifications : public QObject {
    Q_OBJECT
    QProcess m_dunst;

    // dunst on the test's bus, with nothing shown and an empty history: a
    // new one each time (Debian's dunst 1.9.0 has no history-clear yet).
    // `config`: another configuration than the tests' dunstrc.
    void startDunst(const QString &config = QString())
    {
        if (m_dunst.state() != QProcess::NotRunning) {
            m_dunst.terminate();
            QVERIFY(m_dunst.waitForFinished(5000));
            QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(Notifications),
                                     10000);
        }
        m_dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_dunst.start(QStringLiteral("dunst"),
                      {"-config", config.isEmpty() ? QFINDTESTDATA("data/desktop/dunstrc") : config});
        QVERIFY(m_dunst.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(Notifications), 10000);
        QCOMPARE(displayed(), 0);
        QCOMPARE(history().size(), 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session (see CTest)");
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run (see CTest)");
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(Notifications));
    }

    // No service, or one that never answers: the alert is raised as ever
    // (the status, the red window), and the stage does not wait for the bus:
    // its status is written while the call is still out, which then ends by
    // its own short deadline.
    void withoutAnAnsweringServiceNothingWaits_data()
    {
        QTest::addColumn<bool>("silentService");
        QTest::newRow("no service on the bus") << false;
        QTest::newRow("a service that never answers") << true;
    }
    void withoutAnAnsweringServiceNothingWaits()
    {
        QFETCH(bool, silentService);
        std::unique_ptr<SilentService> silent;
        if (silentService) {
            silent = std::make_unique<SilentService>();
            QTRY_VERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(Notifications));
        }
        NotifyingWindow n;
        QSignalSpy settled(&n.notifier(), &Notify::DesktopNotifier::settled);
        (*n.w)->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(**n.w, AlertRaised));
        QVERIFY(n.w->form2->isVisible());
        if (silentService)
            QCOMPARE(settled.size(), 0); // the stage ended before the service could have answered
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, 5000);
        QCOMPARE(n.notifier().shownId(), 0u);
    }

    // An alert that holds over three refreshes is one notification, with the
    // conditions, replaced and not repeated; its default action shows the
    // window; when nothing holds it is closed.
    void oneNotificationWhileTheAlertHolds()
    {
        startDunst();
        NotifyingWindow n;
        QSignalSpy settled(&n.notifier(), &Notify::DesktopNotifier::settled);
        (*n.w)->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(**n.w, AlertRaised));
        QTRY_COMPARE(displayed(), 1);
        const uint id = n.notifier().shownId();
        QVERIFY(id != 0);
        for (int refresh = 0; refresh < 2; ++refresh) {
            const qsizetype before = settled.size();
            (*n.w)->RefreshQuotes();
            QTRY_VERIFY(settled.size() > before);
        }
        QCOMPARE(displayed(), 1);
        QCOMPARE(n.notifier().shownId(), id);
        QCOMPARE(history().size(), 0);

        // Clicked while the window is away: it comes back.
        (*n.w)->hide();
        dunstctl({"action", "0"});
        QTRY_VERIFY((*n.w)->isVisible());

        n.quotes.answer(200, oneMarket("700"));
        (*n.w)->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(**n.w, AnalysisDone));
        QTRY_COMPARE(displayed(), 0);
        const QList<QVariantMap> closed = history();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed[0].value("id").toUInt(), id);
        QCOMPARE(closed[0].value("appname").toString(), QStringLiteral("Tikvora"));
        QCOMPARE(closed[0].value("summary").toString(), QStringLiteral("Tikvora — 达到提醒条件"));
        QCOMPARE(closed[0].value("body").toString(), QStringLiteral("Alpha 最新价 900，高于上限 800"));
        // As the user saw it: the test's dunst writes critical notifications so.
        QVERIFY2(closed[0].value("message").toString().startsWith(QStringLiteral("critical: Tikvora")),
                 qPrintable(closed[0].value("message").toString()));
    }

    // A name from the network that looks like markup shows as it was sent.
    void marketNamesAreNoMarkup()
    {
        startDunst();
        NotifyingWindow n;
        n.quotes.answer(200,
                        "{\"btc\":{\"<b>Bold</b>&amp;\":{\"type\":\"cn\",\"usdcny\":7,\"now\":{\"last\":900,"
                        "\"high\":1,\"low\":1,\"vol\":1}}}}");
        QSignalSpy settled(&n.notifier(), &Notify::DesktopNotifier::settled);
        (*n.w)->RefreshQuotes();
        QTRY_COMPARE(displayed(), 1);
        n.notifier().close();
        QTRY_COMPARE(displayed(), 0);
        QCOMPARE(history().value(0).value("body").toString(),
                 QStringLiteral("<b>Bold</b>&amp; 最新价 900，高于上限 800"));
    }

    // The quote service's own rules: a rule that fires is one notification
    // named after it, until it ends; the demo's says it is simulated.
    void aServiceRuleIsANotificationWhileItFires()
    {
        startDunst();
        QTemporaryDir dir;
        const QString rules = dir.filePath("rules.toml");
        const auto write = [&](const QByteArray &amount) {
            QFile file(rules + ".new");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[[rule]]\nname = \"Kraken over Binance\"\nspread = [\"Kraken\", \"Binance\"]\nabove_yuan = "
                       + amount + "\nclear_for = \"0s\"\n");
            file.close();
            QVERIFY(std::rename(QFile::encodeName(rules + ".new").constData(), QFile::encodeName(rules).constData())
                    == 0);
        };
        write("-1000000");
        Gateway::Options options;
        options.demo = true;
        options.intervalSeconds = 3600;
        options.history = false;
        options.stateDir = dir.filePath("state");
        options.rulesFile = rules;
        DemoService demo(options);
        demo.start();
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 5000);
        write("1000000"); // no longer holds: it ends, and its notification goes
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 0, 5000);
        const QList<QVariantMap> shown = history();
        QVERIFY(!shown.isEmpty());
        // The demo's prices are simulated: said in the title and the text.
        QCOMPARE(shown.first().value("summary").toString(), QStringLiteral("Tikvora 模拟行情 — Kraken over Binance"));
        const QString body = shown.first().value("body").toString();
        QVERIFY2(body.contains(QStringLiteral("差价")) && body.contains(QStringLiteral("模拟行情")), qPrintable(body));
    }

    // The service's notification offers "知道了" and "静音 1 小时" where the
    // server lists actions (dunst does, in its context menu, whose choice a
    // stand-in of dmenu makes here): "知道了" chosen there acknowledges the
    // rule from the desktop, and the notification goes while the rule still fires.
    void aServiceNotificationIsAnsweredFromTheDesktop()
    {
        QTemporaryDir dir;
        const QString pick = dir.filePath("pick.sh");
        QFile script(pick);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntee \"$0.menu\" | grep -m1 '知道了'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile tests(QFINDTESTDATA("data/desktop/dunstrc"));
        QVERIFY(tests.open(QIODevice::ReadOnly));
        QFile config(dir.filePath("dunstrc"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(tests.readAll().replace("[global]\n", "[global]\n    dmenu = " + QFile::encodeName(pick) + "\n"));
        config.close();
        startDunst(config.fileName());
        const QString rules = dir.filePath("rules.toml");
        QFile file(rules);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[[rule]]\nname = \"Kraken over Binance\"\nspread = [\"Kraken\", \"Binance\"]\n"
                   "above_yuan = -1000000\n");
        file.close();
        Gateway::Options options;
        options.demo = true;
        options.intervalSeconds = 3600;
        options.history = false;
        options.stateDir = dir.filePath("state");
        options.rulesFile = rules;
        DemoService demo(options);
        demo.start();
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 5000);
        QProcess::execute(QStringLiteral("dunstctl"), {"context"});
        QFile menu(pick + ".menu");
        QTRY_VERIFY_WITH_TIMEOUT(menu.exists(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 0, 5000);
        QVERIFY(menu.open(QIODevice::ReadOnly));
        const QString offered = QString::fromUtf8(menu.readAll());
        QVERIFY2(offered.contains(QStringLiteral("知道了")) && offered.contains(QStringLiteral("静音 1 小时")),
                 qPrintable(offered));
        const Gateway::AlertStore::Answer *answer
            = demo.service->answering().answers().of(QStringLiteral("Kraken over Binance"));
        QVERIFY(answer && answer->acknowledgedOnsetMs);
        QCOMPARE(answer->acknowledgedFrom, QStringLiteral("desktop"));
        QVERIFY(demo.service->answering().onsetOf(QStringLiteral("Kraken over Binance"))); // still firing
    }

    // However a program ends by its own way (its window closed, SIGTERM,
    // Ctrl-C), its notification is gone by the time it has ended.
    void theProgramsNotificationEndsWithIt_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("signalNumber"); // 0: the window closed
        QTest::addColumn<QString>("summary");
        const QString window = QStringLiteral("Tikvora — 达到提醒条件");
        const QString service = QStringLiteral("Tikvora 模拟行情 — Kraken over Binance"); // the demo's
        QTest::newRow("the window, closed") << int(Program::Window) << 0 << window;
        QTest::newRow("the window, SIGTERM") << int(Program::Window) << SIGTERM << window;
        QTest::newRow("the window, SIGINT") << int(Program::Window) << SIGINT << window;
        QTest::newRow("the service, SIGTERM") << int(Program::Service) << SIGTERM << service;
        QTest::newRow("the service, SIGINT") << int(Program::Service) << SIGINT << service;
    }
    void theProgramsNotificationEndsWithIt()
    {
        QFETCH(int, kind);
        QFETCH(int, signalNumber);
        QFETCH(QString, summary);
        startDunst();
        LoopbackServer quotes;
        quotes.answer(200, oneMarket("900"));
        Program program(Program::Kind(kind), quotes.url());
        program.start();
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 20000);
        if (signalNumber == 0)
            program.closeWindow();
        else
            program.signal(signalNumber);
        QVERIFY(program.endedWell());
        QCOMPARE(displayed(), 0); // withdrawn before the program ended, not after
        const QList<QVariantMap> closed = history();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed[0].value("summary").toString(), summary);
    }

    // A run killed (kill -9) leaves its notification; the next start with
    // the alert still holding shows one, not that one and another.
    void aKilledRunsNotificationIsReplacedAtTheNextStart_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("the window") << int(Program::Window);
        QTest::newRow("the service") << int(Program::Service);
    }
    void aKilledRunsNotificationIsReplacedAtTheNextStart()
    {
        QFETCH(int, kind);
        startDunst();
        LoopbackServer quotes;
        quotes.answer(200, oneMarket("900"));
        Program program(Program::Kind(kind), quotes.url());
        program.start();
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 20000);
        program.signal(SIGKILL);
        QVERIFY(program.ended());
        QCOMPARE(displayed(), 1); // nothing could withdraw it
        QCOMPARE(history().size(), 0);

        program.start();
        // The one left closed, and the new run's own shown.
        QTRY_VERIFY2_WITH_TIMEOUT(
            history().size() == 1 && displayed() == 1,
            qPrintable(QStringLiteral("%1 displayed, %2 closed").arg(displayed()).arg(history().size())), 20000);
        program.signal(SIGTERM);
        QVERIFY(program.endedWell());
        QCOMPARE(displayed(), 0);
        QCOMPARE(history().size(), 2);
    }

    // The notification service started again after a run was killed: it
    // counts its ids from the start again, and the id written down by that
    // run now names another program's notification, which the next start
    // leaves alone.
    void anotherProgramsNotificationOfTheSameIdIsLeftAlone()
    {
        startDunst();
        LoopbackServer quotes;
        quotes.answer(200, oneMarket("900"));
        Program program(Program::Window, quotes.url());
        program.start();
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 20000); // the first of that dunst
        program.signal(SIGKILL);
        QVERIFY(program.ended());

        startDunst();
        QDBusMessage notify
            = QDBusMessage::createMethodCall(Notifications, "/org/freedesktop/Notifications", Notifications, "Notify");
        notify << QStringLiteral("another") << 0u << QString() << QStringLiteral("another program's") << QString()
               << QStringList() << QVariantMap() << 0;
        const QDBusMessage shown = QDBusConnection::sessionBus().call(notify);
        QCOMPARE(shown.type(), QDBusMessage::ReplyMessage);
        const uint another = shown.arguments().value(0).toUInt(); // the first id a dunst gives, as the killed run's was

        program.start();
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 2, 20000);
        QCOMPARE(history().size(), 0);
        program.signal(SIGTERM);
        QVERIFY(program.endedWell());
        QCOMPARE(displayed(), 1);
        QCOMPARE(history().size(), 1);
        QCOMPARE(history().value(0).value("summary").toString(), QStringLiteral("Tikvora — 达到提醒条件"));
        QCOMPARE(history().value(0).value("id").toUInt(), another + 1);
    }

    void cleanupTestCase()
    {
        m_dunst.terminate();
        m_dunst.waitForFinished(3000);
    }
};

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
