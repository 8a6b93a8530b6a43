// The window's alerts pushed to a URL or a receiver of the rules file
// (--alert-url), away from the desk: one POST at the onset and one at the
// end, what a receiver gets of them (in its service's form), and the window
// refreshing on time while the receiver stalls. The sender itself (attempts,
// queue, credentials) is tested in tests/push/tst_alertpush.
#include "alerts/alertchannels.h"
#include "push/alertpush.h"
#include "app/startoptions.h"
#include "support/loopbackserver.h"
#include "support/standinreceivers.h"
#include "support/testwindow.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QByteArray oneMarket(const QByteArray &name, const QByteArray &price)
{
    return "{\"btc\":{\"" + name + "\":{\"type\":\"cn\",\"usdcny\":7,\"now\":{\"last\":" + price
        + ",\"high\":1,\"low\":1,\"vol\":1}}}}";
}

// A Title header as sent: plain ASCII, or an RFC 2047 encoded word.
QString titleOf(const QByteArray &header)
{
    if (header.startsWith("=?UTF-8?B?") && header.endsWith("?="))
        return QString::fromUtf8(QByteArray::fromBase64(header.mid(10, header.size() - 12)));
    return QString::fromLatin1(header);
}

// The window, its quotes from `quotes`, alerts pushed to `receiver`, and an
// upper threshold of 800 yuan on the one market.
struct PushingWindow {
    LoopbackServer quotes;
    LoopbackServer receiver;
    std::unique_ptr<TestWindow> w;
    std::unique_ptr<Alerts::AlertChannels> channels;

    PushingWindow()
    {
        quotes.answer(200, oneMarket("Alpha", "900"));
        w = std::make_unique<TestWindow>(quotes.url());
        channels = std::make_unique<Alerts::AlertChannels>(
            Alerts::AlertChannels::Settings {false,
                                             Push::Receiver::address(receiver.url(QStringLiteral("/tikvora-alerts")))},
            QImage());
        (*w)->setAlertChannels(channels.get());
        (*w)->setCell(7, 1, QStringLiteral("800"));
        (*w)->MonitorChecks[0]->setChecked(true);
    }
    void refresh(const QString &status)
    {
        (*w)->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(**w, status));
    }
};

const QString AlertRaised = QStringLiteral("状态：达到提醒条件！  ");
const QString AnalysisDone = QStringLiteral("状态：数据分析完毕  ");
} // namespace

class TestWindowPush : public QObject {
    Q_OBJECT
private slots:
    // One POST when the alert begins, none while it holds, one when it ends.
    void onsetAndEndArePushedOnce()
    {
        PushingWindow p;
        p.refresh(AlertRaised);
        QTRY_COMPARE(p.receiver.requests().size(), 1);
        p.refresh(AlertRaised);
        p.refresh(AlertRaised);
        QTest::qWait(200);
        QCOMPARE(p.receiver.requests().size(), 1);
        const LoopbackServer::Request onset = p.receiver.requests().at(0);
        QCOMPARE(onset.line, QByteArray("POST /tikvora-alerts HTTP/1.1"));
        QCOMPARE(titleOf(onset.header("Title")), QStringLiteral("Tikvora — 达到提醒条件"));
        QCOMPARE(onset.header("Priority"), QByteArray("urgent"));
        QCOMPARE(onset.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(QString::fromUtf8(onset.body), QStringLiteral("Alpha 最新价 900，高于上限 800"));

        p.quotes.answer(200, oneMarket("Alpha", "100"));
        p.refresh(AnalysisDone);
        QTRY_COMPARE(p.receiver.requests().size(), 2);
        const LoopbackServer::Request end = p.receiver.requests().at(1);
        QCOMPARE(titleOf(end.header("Title")), QStringLiteral("Tikvora — 提醒条件已解除"));
        QCOMPARE(end.header("Priority"), QByteArray("default"));
        QCOMPARE(QString::fromUtf8(end.body), QStringLiteral("已不再满足任何提醒条件。"));
        QTRY_COMPARE(p.channels->push()->delivered(), 2);
    }

    // A receiver that never answers holds nothing up: every refresh runs to
    // its end while the push still waits.
    void aStalledReceiverHoldsNoRefresh()
    {
        PushingWindow p;
        p.receiver.stall();
        p.refresh(AlertRaised);
        QTRY_COMPARE(p.receiver.requests().size(), 1);
        QCOMPARE(p.channels->push()->waiting(), 1);
        p.quotes.answer(200, oneMarket("Alpha", "100"));
        p.refresh(AnalysisDone);
        p.quotes.answer(200, oneMarket("Alpha", "900"));
        p.refresh(AlertRaised);
        QCOMPARE(p.channels->push()->waiting(), 3); // one under way, the end and the next onset queued
    }

    // Where alerts go, from the command line or the environment: an address,
    // or a receiver of the rules file by its name. An unusable address ends
    // the program with a message that does not repeat it (it may hold a
    // password); so does a name the rules file lacks.
    void alertAddressFromOptionOrEnvironment_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("url"); // or "error: " and the message
        QTest::addColumn<bool>("notifications");
        QTest::newRow("none") << QStringList() << QString() << QString() << true;
        QTest::newRow("option") << QStringList {"--alert-url", "https://ntfy.sh/t"} << QString() << "https://ntfy.sh/t"
                                << true;
        QTest::newRow("environment") << QStringList() << "http://127.0.0.1:8080/hook"
                                     << "http://127.0.0.1:8080/hook" << true;
        QTest::newRow("the option wins") << QStringList {"--alert-url", "https://a.example/t"} << "https://b.example/t"
                                         << "https://a.example/t" << true;
        QTest::newRow("no notifications") << QStringList {"--no-notifications"} << QString() << QString() << false;
        QTest::newRow("not http") << QStringList {"--alert-url", "ftp://alice:hunter2@example.org/t"} << QString()
                                  << "error: --alert-url: the alert address is unusable: it is no http:// or "
                                     "https:// address, such as https://ntfy.sh/your-topic"
                                  << true;
        QTest::newRow("no host, from the environment")
            << QStringList() << "https:///t"
            << "error: TIKVORA_ALERT_URL: the alert address is unusable: it is no "
               "http:// or https:// address, such as https://ntfy.sh/your-topic"
            << true;
        QTest::newRow("a receiver by its name") << QStringList {"--alert-url", "phone"} << QString()
                                                << "dingtalk https://oapi.dingtalk.com/robot/send?access_token=T0KEN"
                                                << true;
        QTest::newRow("a receiver, from the environment")
            << QStringList() << "bark-1" << "bark https://api.day.app/DEVICEKEY" << true;
        QTest::newRow("a name the rules file lacks")
            << QStringList {"--alert-url", "tablet"} << QString()
            << "error: --alert-url: the rules file RULES has no receiver \"tablet\" ([receiver.tablet] with its kind "
               "and url)"
            << true;
    }
    void alertAddressFromOptionOrEnvironment()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(QString, url);
        QFETCH(bool, notifications);
        QTemporaryDir config;
        const QString rules = config.filePath(QStringLiteral("rules.toml"));
        QFile file(rules);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[receiver.phone]\nkind = \"dingtalk\"\n"
                   "url = \"https://oapi.dingtalk.com/robot/send?access_token=T0KEN\"\nsecret = \"SECabc\"\n\n"
                   "[receiver.bark-1]\nkind = \"bark\"\nurl = \"https://api.day.app/DEVICEKEY\"\n");
        file.close();
        const StartOptions options
            = readStartOptions(QStringList {"tikvora"} + arguments, QString(), environment, rules);
        if (url.startsWith(QLatin1String("error: "))) {
            QCOMPARE(options.error, url.mid(7).replace(QLatin1String("RULES"), rules));
            return;
        }
        QCOMPARE(options.error, QString());
        const QString pushed = !options.push ? QString()
            : options.push->name.isEmpty()
            ? options.push->url.toString()
            : QStringLiteral("%1 %2").arg(QLatin1String(Push::kindName(options.push->kind)),
                                          options.push->url.toString());
        QCOMPARE(pushed, url);
        QCOMPARE(options.desktopNotifications, notifications);
    }

    // The window's alerts to a receiver of the rules file go in its
    // service's form: to a DingTalk robot that signs, its text message,
    // signed, at the onset and at the end.
    void aNamedReceiverGetsItsServicesForm()
    {
        StandInReceiver robot {Push::ReceiverKind::DingTalk};
        robot.secret = QStringLiteral("SEC0123456789abcdef");
        LoopbackServer quotes;
        quotes.answer(200, oneMarket("Alpha", "900"));
        TestWindow w(quotes.url());
        Alerts::AlertChannels channels({false, robot.receiver()}, QImage());
        w->setAlertChannels(&channels);
        w->setCell(7, 1, QStringLiteral("800"));
        w->MonitorChecks[0]->setChecked(true);
        w->RefreshQuotes();
        QTRY_COMPARE(int(robot.taken().size()), 1);
        quotes.answer(200, oneMarket("Alpha", "100"));
        w->RefreshQuotes();
        QTRY_COMPARE(int(robot.taken().size()), 2);
        // The test window's clock is a day off the robot's: its first signature is refused, then it signs by the robot's.
        QVERIFY(robot.refused() <= 1);
        QCOMPARE(robot.taken()[0].json.value("msgtype").toString(), QStringLiteral("text"));
        QCOMPARE(robot.taken()[0].text, QStringLiteral("Tikvora — 达到提醒条件\nAlpha 最新价 900，高于上限 800"));
        QVERIFY2(robot.taken()[1].text.startsWith(QStringLiteral("Tikvora — 提醒条件已解除")), qPrintable(robot.taken()[1].text));
        QCOMPARE(channels.push()->failed(), 0);
    }

};

QTEST_MAIN(TestWindowPush)
#include "tst_windowpush.moc"
