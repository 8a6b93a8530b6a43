// The alert's desktop notification, with a real notification daemon: dunst,
// on a private session bus under Xvfb (CTest runs this program inside
// dbus-run-session and xvfb-run). What the daemon holds is read with
// dunstctl, not taken from what the program says it sent. Before dunst
// starts, the same alerts meet a bus without a notification service, and a
// service that never answers: the alert path is the same and nothing waits.
#include "alerts/alertchannels.h"
#include "common/desktopnotifier.h"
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
    Common::DesktopNotifier &notifier() const { return *channels->notifier(); }
};
} // namespace

class TestNotifications : public QObject {
    Q_OBJECT
    QProcess m_dunst;

    // dunst on the test's bus, with an empty history.
    void startDunst()
    {
        if (m_dunst.state() == QProcess::NotRunning) {
            m_dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_dunst.start(QStringLiteral("dunst"), {"-config", QFINDTESTDATA("data/desktop/dunstrc")});
            QVERIFY(m_dunst.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(Notifications),
                                     10000);
        }
        dunstctl({"close-all"});
        dunstctl({"history-clear"});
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
        QSignalSpy settled(&n.notifier(), &Common::DesktopNotifier::settled);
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
        QSignalSpy settled(&n.notifier(), &Common::DesktopNotifier::settled);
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
        QSignalSpy settled(&n.notifier(), &Common::DesktopNotifier::settled);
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

    void cleanupTestCase()
    {
        m_dunst.terminate();
        m_dunst.waitForFinished(3000);
    }
};

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
