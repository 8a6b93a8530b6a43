// Alert rules watched by the quote service itself, end to end: the demo
// markets, a rules file, the real front, and a loopback receiver of pushes.
#include "gateway/sources/livesource.h"
#include "support/demoservice.h"
#include "support/freeport.h"
#include "support/loopbackserver.h"
#include "support/standinreceivers.h"
#include "support/stderrcapture.h"
#include "support/testclock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>

using namespace Gateway;

namespace {
void writeRules(const QString &path, const QByteArray &bytes)
{
    QFile file(path + ".new");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QVERIFY(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()) == 0);
}

QJsonObject getJson(quint16 port, const QString &path)
{
    QNetworkAccessManager network;
    QNetworkReply *reply
        = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    for (QElapsedTimer t; !reply->isFinished() && (t.isValid() || (t.start(), true)) && t.elapsed() < 5000;)
        QTest::qWait(10);
    const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return o;
}
// Whether /alerts says the last push to its receiver was delivered.
bool lastPushDelivered(quint16 port)
{
    const QJsonArray receivers = getJson(port, QStringLiteral("/alerts")).value("receivers").toArray();
    return !receivers.isEmpty() && receivers.at(0).toObject().value("last").toObject().value("ok").toBool();
}

// The demo markets, stepped by the test, with these rules.
Options demoOptions(const QTemporaryDir &dir, const QString &rules)
{
    Options options;
    options.demo = true;
    options.intervalSeconds = 3600; // the test steps the markets
    options.stateDir = dir.filePath("state");
    options.rulesFile = rules;
    options.history = false;
    options.notifications = false;
    return options;
}

// A book ten dollars either side of the last trade.
QByteArray offBy(const QByteArray &last, double dollars)
{
    return QByteArray::number(last.toDouble() + dollars, 'f', 4);
}
QByteArray krakenAt(const QByteArray &last)
{
    return "{\"error\":[],\"result\":{\"XXBTZUSD\":{\"a\":[\"" + offBy(last, 10) + "\",\"1\",\"1.000\"],\"b\":[\""
        + offBy(last, -10) + "\",\"1\",\"1.000\"],\"c\":[\"" + last
        + "\",\"1\"],\"h\":[\"1\",\"80000\"],\"l\":[\"1\",\"60000\"],\"v\":[\"1\",\"1000\"]}}}";
}
QByteArray bitfinexAt(const QByteArray &last)
{
    return "[" + offBy(last, -10) + ",2.5," + offBy(last, 10) + ",6.3,1003,0.0138," + last + ",2638.4,80000,60000]";
}

// The live service on a test clock, Kraken and Bitfinex served by a loopback
// stand-in (REST only), its rules in a file of the test's, pushes to a receiver.
struct LiveAlerts {
    TestClock clock;
    LoopbackServer exchange;
    LoopbackServer receiver;
    QTemporaryDir dir;
    Options options;
    std::unique_ptr<Service> service;
    LiveSource *source = nullptr;

    // `alertUrl`: the service's own push; empty: the receiver's address.
    explicit LiveAlerts(const QByteArray &rules, const QString &alertUrl = QString())
    {
        receiver.answer(200, "{}");
        options.exchanges = {"Kraken", "Bitfinex"};
        options.fallbackRate = 7.1932;
        options.fxUrl.clear();
        options.streams = false;
        options.history = false;
        options.stateDir = dir.filePath("state");
        options.rulesFile = dir.filePath("rules.toml");
        options.alertUrl = alertUrl.isEmpty() ? receiver.url(QStringLiteral("/topic")).toString() : alertUrl;
        for (const char *name : {"kraken", "bitfinex"})
            options.baseUrls.insert(name, exchange.url(QString()).toString());
        options.notifications = false;
        writeRules(options.rulesFile, rules);
        auto live = std::make_unique<LiveSource>(liveSourceSettings(options));
        source = live.get();
        service = std::make_unique<Service>(std::move(live), options);
        service->start();
    }
    ~LiveAlerts() { service->stop(); }
    // Markets at these prices, each asked once (empty: not asked, it ages).
    void prices(const QByteArray &kraken, const QByteArray &bitfinex)
    {
        exchange.answerPath("/0/public/Ticker?pair=XBTUSD", httpReply(200, krakenAt(kraken)));
        exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(bitfinex)));
        for (const char *name : {"Kraken", "Bitfinex"}) {
            if ((name[0] == 'K' ? kraken : bitfinex).isEmpty())
                continue;
            QSignalSpy polled(source->poller(name), &RestPoller::polled);
            source->poller(name)->pollNow();
            QVERIFY(polled.wait(5000));
        }
    }
    // The titles pushed so far, the receiver's after a moment for stragglers.
    QStringList pushed()
    {
        QTest::qWait(100);
        QStringList titles;
        for (const LoopbackServer::Request &r : receiver.requests())
            titles << QString::fromUtf8(QByteArray::fromBase64(r.header("Title").mid(10).chopped(2)));
        return titles;
    }
};
} // namespace

class TestServiceAlerts : public QObject {
    Q_OBJECT
private slots:
    // A spread rule of the demo markets fires at once: one push (--push)
    // with the rule's name, the markets and prices, marked as the demo's; the
    // file changed so that it no longer holds: one push of its end. /alerts
    // shows the rule, its state and the log, and never the address pushed to.
    void aRuleOfTheFileIsPushedAtOnsetAndEnd()
    {
        QTemporaryDir dir;
        LoopbackServer receiver;
        receiver.answer(200, "{}");
        const QString rules = dir.filePath("rules.toml");
        const QString push = receiver.url(QStringLiteral("/secret-topic")).toString();
        writeRules(rules,
                   "push = \"" + push.toUtf8()
                       + "\"\n[[rule]]\nname = \"Kraken over Binance\"\n"
                         "spread = [\"Kraken\", \"Binance\"]\nabove_yuan = -1000000\nclear_for = \"0s\"\n");
        Options options = demoOptions(dir, rules);
        options.demoPush = true;
        DemoService demo(options);
        DemoSource &source = *demo.source;
        const quint16 port = demo.port; // the page a push opens
        demo.start();

        QTRY_COMPARE_WITH_TIMEOUT(receiver.requestCount(), 1, 5000);
        const LoopbackServer::Request onset = receiver.requests().at(0);
        QVERIFY(onset.line.startsWith("POST /secret-topic "));
        QCOMPARE(QByteArray::fromBase64(onset.header("Title").mid(10).chopped(2)),
                 QByteArray("Tikvora 模拟行情 — Kraken over Binance")); // an RFC 2047 word: it is not ASCII
        QCOMPARE(onset.header("Priority"), QByteArray("urgent"));
        QCOMPARE(onset.header("Click"), QStringLiteral("http://127.0.0.1:%1/").arg(port).toUtf8());
        QVERIFY2(onset.body.contains("Kraken ") && onset.body.contains("Binance ") && onset.body.contains("差价")
                     && onset.body.startsWith("【模拟行情，并非真实价格】\n"),
                 onset.body.constData());

        // A client of /events is told how the rules stand, and each change after.
        QTcpSocket events;
        events.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(events.waitForConnected(2000));
        events.write("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
        QByteArray heard;
        QTRY_VERIFY_WITH_TIMEOUT((heard += events.readAll()).contains("event: alert\ndata: {"), 5000);
        QVERIFY(heard.contains("\"state\":\"firing\""));
        QVERIFY(!heard.contains("secret-topic"));

        QJsonObject alerts = getJson(port, "/alerts");
        QCOMPARE(alerts.value("rules").toArray().at(0).toObject().value("state").toString(), QStringLiteral("firing"));
        QCOMPARE(alerts.value("log").toArray().size(), 1);
        QVERIFY(!QJsonDocument(alerts).toJson().contains("secret-topic"));

        // Edited so that it no longer holds: taken from the file, and its end pushed at the next step.
        writeRules(rules,
                   "push = \"" + push.toUtf8()
                       + "\"\n[[rule]]\nname = \"Kraken over Binance\"\n"
                         "spread = [\"Kraken\", \"Binance\"]\nabove_yuan = 1000000\nclear_for = \"0s\"\n");
        QTRY_COMPARE_WITH_TIMEOUT(receiver.requestCount(), 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT((heard += events.readAll()).contains("\"state\":\"inactive\""), 5000);
        QVERIFY(receiver.requests().at(1).header("Title").startsWith("=?UTF-8?B?"));
        QCOMPARE(QByteArray::fromBase64(receiver.requests().at(1).header("Title").mid(10).chopped(2)),
                 QByteArray("Tikvora 模拟行情 — Kraken over Binance（已解除）"));
        QCOMPARE(receiver.requests().at(1).header("Priority"), QByteArray("default"));
        source.step();
        QTest::qWait(300);
        QCOMPARE(receiver.requestCount(), 2); // no second end, no new onset
        QTRY_VERIFY_WITH_TIMEOUT(
            !getJson(port, "/alerts").value("log").toArray().at(0).toObject().value("end").isNull(), 5000);
    }

    // The demo's prices are simulated: with a receiver in its rules file, a
    // rule that fires and ends sends it nothing, and /alerts says the pushes
    // are withheld; with --push it gets the onset, "模拟行情" in its title and
    // its text, in its service's form.
    void theDemoPushesOnlyWhenAsked_data()
    {
        QTest::addColumn<Push::ReceiverKind>("kind");
        QTest::addColumn<bool>("push");
        QTest::newRow("a webhook, withheld") << Push::ReceiverKind::Webhook << false;
        QTest::newRow("a webhook, --push") << Push::ReceiverKind::Webhook << true;
        QTest::newRow("a DingTalk group, withheld") << Push::ReceiverKind::DingTalk << false;
        QTest::newRow("a DingTalk group, --push") << Push::ReceiverKind::DingTalk << true;
    }
    void theDemoPushesOnlyWhenAsked()
    {
        QFETCH(Push::ReceiverKind, kind);
        QFETCH(bool, push);
        StandInReceiver phone {kind};
        if (phone.kind == Push::ReceiverKind::DingTalk)
            phone.secret = QStringLiteral("SECd3m0r0b0tS3cret0123456789");
        const Push::Receiver receiver = phone.receiver(QStringLiteral("group"));
        QByteArray receivers = "[receiver.group]\nkind = \"" + QByteArray(Push::kindName(receiver.kind))
            + "\"\nurl = \"" + receiver.url.toString(QUrl::FullyEncoded).toUtf8() + "\"\n";
        if (!receiver.secret.isEmpty())
            receivers += "secret = \"" + receiver.secret.toUtf8() + "\"\n";
        const auto rule = [&](const QByteArray &amount) {
            return "push = \"group\"\n" + receivers
                + "\n[[rule]]\nname = \"Kraken over Binance\"\nspread = [\"Kraken\", \"Binance\"]\nabove_yuan = "
                + amount + "\nclear_for = \"0s\"\n";
        };
        QTemporaryDir dir;
        const QString rules = dir.filePath("rules.toml");
        writeRules(rules, rule("-1000000"));
        Options options = demoOptions(dir, rules);
        options.demoPush = push;
        DemoService demo(options);
        demo.start();
        const auto firstState = [&] {
            return getJson(demo.port, "/alerts").value("rules").toArray().at(0).toObject().value("state").toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(firstState(), QStringLiteral("firing"), 5000);
        const QJsonObject pushes = getJson(demo.port, "/alerts").value("pushes").toObject();
        QCOMPARE(pushes.value("simulated").toBool(), true);
        QCOMPARE(pushes.value("withheld").toBool(), !push);
        if (push) {
            QTRY_COMPARE_WITH_TIMEOUT(int(phone.taken().size()), 1, 5000);
            const StandInReceiver::Taken &onset = phone.taken()[0];
            if (phone.kind == Push::ReceiverKind::Webhook) {
                QCOMPARE(onset.json.value("title").toString(),
                         QStringLiteral("Tikvora 模拟行情 — Kraken over Binance"));
                QVERIFY2(onset.text.startsWith(QStringLiteral("【模拟行情，并非真实价格】\n")), qPrintable(onset.text));
            } else { // one text: the title and the text
                QVERIFY2(onset.text.startsWith(
                             QStringLiteral("Tikvora 模拟行情 — Kraken over Binance\n【模拟行情，并非真实价格】\n")),
                         qPrintable(onset.text));
            }
            QVERIFY2(onset.text.contains(QStringLiteral("差价")), qPrintable(onset.text));
            return;
        }
        // Its end too goes nowhere.
        writeRules(rules, rule("1000000"));
        QTRY_COMPARE_WITH_TIMEOUT(firstState(), QStringLiteral("inactive"), 5000);
        QTest::qWait(300);
        QCOMPARE(phone.requests(), 0);
        QVERIFY(getJson(demo.port, "/alerts").value("receivers").toArray().isEmpty());
    }

    // tikvora-quoted --demo in a home whose rules file has a firing rule and
    // a receiver: the demo watches rules of its own (none yet), says where,
    // and the live rules' receiver hears nothing.
    void theDemoLeavesTheLiveRulesAlone()
    {
        QTemporaryDir dir;
        StandInReceiver hook {Push::ReceiverKind::Webhook};
        QVERIFY(QDir().mkpath(dir.filePath("config/tikvora")));
        const QByteArray live = "push = \"hook\"\n[receiver.hook]\nkind = \"webhook\"\nurl = \""
            + hook.receiver().url.toString(QUrl::FullyEncoded).toUtf8()
            + "\"\n\n[[rule]]\nname = \"Kraken over Binance\"\nspread = [\"Kraken\", \"Binance\"]\n"
              "above_yuan = -1000000\n";
        writeRules(dir.filePath("config/tikvora/rules.toml"), live);
        writeRules(dir.filePath("config/tikvora/tikvora-quoted.conf"), "alert-url = hook\n");
        QProcess quoted;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", dir.filePath("home"));
        environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        environment.insert("XDG_STATE_HOME", dir.filePath("state"));
        environment.remove("TIKVORA_ALERT_URL");
        quoted.setProcessEnvironment(environment);
        quoted.start(QStringLiteral(TIKVORA_QUOTED_PATH),
                     {"--demo", "--interval", "2", "--listen", "127.0.0.1:0", "--no-history", "--no-notifications"});
        QByteArray said;
        const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/"));
        QTRY_VERIFY_WITH_TIMEOUT(listening.match(QString::fromUtf8(said += quoted.readAllStandardError())).hasMatch(),
                                 10000);
        const quint16 port = listening.match(QString::fromUtf8(said)).captured(1).toUShort();
        QVERIFY2(said.contains("demo: the alerts of " + QFile::encodeName(dir.filePath("state/tikvora/rules-demo.toml"))
                               + " are pushed to no receiver"),
                 said.constData());
        const QJsonObject alerts = getJson(port, "/alerts");
        QVERIFY2(alerts.value("rules").toArray().isEmpty(), QJsonDocument(alerts).toJson().constData());
        QCOMPARE(alerts.value("pushes").toObject().value("withheld").toBool(), true);
        QTest::qWait(2500); // a step of the markets
        QCOMPARE(hook.requests(), 0);
        quoted.terminate();
        QVERIFY(quoted.waitForFinished(3000));
    }

    // Rules over price paths through the live service: each step sets both
    // markets' dollar prices (or lets time pass without a poll), and the
    // pushes made so far are listed. 73020.4220582 dollars is 525251 yuan in
    // the window (525250 rounded once) and 73000 is 525104: a spread of 147.
    void rulesOverPricePaths_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<QStringList>("steps"); // "kraken bitfinex", "- bitfinex" (Kraken not asked), or "+seconds"
        QTest::addColumn<QStringList>("pushes");
        const QString on = QStringLiteral("Tikvora — r"), off = QStringLiteral("Tikvora — r（已解除）");
        const QByteArray spread = "spread = [\"Kraken\", \"Bitfinex\"]\n";
        QTest::newRow("a spread at the window's yuan fires")
            << spread + "above_yuan = 146\n"
            << QStringList({"73020.4220582 73000"}) << QStringList({on});
        QTest::newRow("not at one rounding's") << spread + "above_yuan = 147\n"
                                               << QStringList({"73020.4220582 73000"}) << QStringList();
        QTest::newRow("fires, holds, ends after clear_for")
            << spread + "above_yuan = 100\nclear_for = \"30s\"\n"
            << QStringList(
                   {"73100 73000", "+10", "73100 73000", "73000 73000", "+20", "73000 73000", "+11", "73000 73000"})
            << QStringList({on, off});
        QTest::newRow("a price dancing on the line: one onset")
            << spread + "above_yuan = 100\n"
            << QStringList(
                   {"73100 73000", "+5", "73000 73000", "+5", "73100 73000", "+5", "73000 73000", "+5", "73100 73000"})
            << QStringList({on});
        QTest::newRow("hold_for: a wick sends nothing")
            << spread + "above_yuan = 100\nhold_for = \"10s\"\n"
            << QStringList({"73100 73000", "+5", "73000 73000", "+5", "73100 73000", "+11", "73100 73000"})
            << QStringList({on});
        // Kraken's old price would make the spread 1438 yuan: stale, it decides nothing.
        QTest::newRow("a stale market fires nothing")
            << spread + "above_yuan = 1000\n"
            << QStringList({"73100 73000", "+130", "- 72900"}) << QStringList();
        // On the book: Kraken's bid (its last less 10 dollars) against Bitfinex's ask (its last and
        // 10): 80 dollars (575 yuan) where the last trades are 100 apart (719 yuan).
        QTest::newRow("on the book, less than the last trades") << spread + "above_yuan = 600\nprices = \"book\"\n"
                                                                << QStringList({"73100 73000"}) << QStringList();
        QTest::newRow("the same line on the last trades") << spread + "above_yuan = 600\n"
                                                          << QStringList({"73100 73000"}) << QStringList({on});
        QTest::newRow("on the book, a spread to take") << spread + "above_yuan = 500\nprices = \"book\"\n"
                                                       << QStringList({"73100 73000"}) << QStringList({on});
        QTest::newRow("on the book, the fees take it") // 73090 × 0.999 − 73010 × 1.001 < 0
            << spread + "above_yuan = 0\nprices = \"book\"\n[fees]\nKraken = 0.1\nBitfinex = 0.1\n"
            << QStringList({"73100 73000"}) << QStringList();
        QTest::newRow("a bound in yuan") << QByteArray("market = \"Bitfinex\"\nabove_yuan = 525103\n")
                                         << QStringList({"73100 73000"}) << QStringList({on});
        QTest::newRow("a move down") << QByteArray("market = \"Kraken\"\nmove_percent = 1\nwithin = \"5m\"\n")
                                     << QStringList({"73100 73000", "+60", "72300 73000"}) << QStringList({on});
        QTest::newRow("quiet: no fresh Kraken for 5 minutes")
            << QByteArray("market = \"Kraken\"\nquiet_for = \"5m\"\n")
            << QStringList({"73100 73000", "+200", "- 73000", "+99", "- 73000", "+2", "- 73000"}) << QStringList({on});
    }
    void rulesOverPricePaths()
    {
        QFETCH(QByteArray, rule);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, pushes);
        LiveAlerts live("[[rule]]\nname = \"r\"\n" + rule);
        for (const QString &step : steps) {
            if (step.startsWith(u'+')) {
                live.clock.advance(step.mid(1).toInt());
                continue;
            }
            const QStringList prices = step.split(u' ');
            live.prices(prices[0] == u'-' ? QByteArray() : prices[0].toUtf8(), prices[1].toUtf8());
        }
        QCOMPARE(live.pushed(), pushes);
    }

    // The real service killed (SIGKILL) while a rule fires, and started again:
    // a rule that still holds sends no second onset; one that stopped holding
    // while it was down sends its end, once.
    void aKilledServiceSendsNoSecondOnset_data()
    {
        QTest::addColumn<bool>("endsWhileDown");
        QTest::newRow("still holds") << false;
        QTest::newRow("ended while down") << true;
    }
    void aKilledServiceSendsNoSecondOnset()
    {
        QFETCH(bool, endsWhileDown);
        QTemporaryDir dir;
        LoopbackServer receiver;
        receiver.answer(200, "{}");
        const QString rules = dir.filePath("rules.toml");
        const auto rule = [](const QByteArray &amount) {
            return "[[rule]]\nname = \"Kraken over Binance\"\nspread = [\"Kraken\", \"Binance\"]\nabove_yuan = "
                + amount + "\nclear_for = \"0s\"\n";
        };
        writeRules(rules, rule("-1000000"));
        const quint16 port = freePortForAnotherProgram();
        QVERIFY(port != 0);
        const QStringList arguments = {"--demo",       "--push",
                                       "--interval",   "2",
                                       "--listen",     QStringLiteral("127.0.0.1:%1").arg(port),
                                       "--no-history", "--no-notifications",
                                       "--state-dir",  dir.filePath("state"),
                                       "--rules",      rules,
                                       "--alert-url",  receiver.url(QStringLiteral("/topic")).toString()};
        QProcess service;
        service.start(QStringLiteral(TIKVORA_QUOTED_PATH), arguments);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.requestCount(), 1, 10000);
        // Killed once the service has the receiver's answer: before it, the onset would rightly go again.
        QTRY_VERIFY_WITH_TIMEOUT(lastPushDelivered(port), 10000);
        ::kill(pid_t(service.processId()), SIGKILL);
        QVERIFY(service.waitForFinished(3000));
        if (endsWhileDown)
            writeRules(rules, rule("1000000"));
        service.start(QStringLiteral(TIKVORA_QUOTED_PATH), arguments);
        QVERIFY(service.waitForStarted());
        if (endsWhileDown) {
            QTRY_COMPARE_WITH_TIMEOUT(receiver.requestCount(), 2, 10000);
            QVERIFY(receiver.requests().at(1).header("Priority") == "default"); // its end
        }
        QTest::qWait(4500); // two steps of the markets
        QCOMPARE(receiver.requestCount(), endsWhileDown ? 2 : 1);
        service.terminate();
        QVERIFY(service.waitForFinished(3000));
    }

    // An onset committed but not delivered when the service was killed (its
    // receiver stalled) goes once at the next start, marked as sent late, and
    // nothing goes again once it was.
    void anOnsetKilledUndeliveredGoesAfterARestart_data()
    {
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<bool>("receiverGone"); // at the restart, the service's receiver is another
        QTest::newRow("killed before the receiver answered") << false << false;
        QTest::newRow("killed after its delivery") << true << false;
        QTest::newRow("killed before, its receiver gone") << false << true;
    }
    void anOnsetKilledUndeliveredGoesAfterARestart()
    {
        QFETCH(bool, delivered);
        QFETCH(bool, receiverGone);
        QTemporaryDir dir;
        LoopbackServer receiver;
        LoopbackServer other;
        other.answer(200, "{}");
        receiver.answer(200, "{}");
        receiver.stall(!delivered);
        const QString rules = dir.filePath("rules.toml");
        writeRules(rules,
                   "[[rule]]\nname = \"Kraken over Binance\"\nspread = [\"Kraken\", \"Binance\"]\n"
                   "above_yuan = -1000000\nclear_for = \"0s\"\n");
        const quint16 port = freePortForAnotherProgram();
        QVERIFY(port != 0);
        const QStringList arguments = {"--demo",       "--push",
                                       "--interval",   "2",
                                       "--listen",     QStringLiteral("127.0.0.1:%1").arg(port),
                                       "--no-history", "--no-notifications",
                                       "--state-dir",  dir.filePath("state"),
                                       "--rules",      rules,
                                       "--alert-url",  receiver.url(QStringLiteral("/topic")).toString()};
        QProcess service;
        service.start(QStringLiteral(TIKVORA_QUOTED_PATH), arguments);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.requestCount(), 1, 10000);
        if (delivered)
            QTRY_VERIFY_WITH_TIMEOUT(lastPushDelivered(port), 10000);
        service.kill();
        QVERIFY(service.waitForFinished(3000));
        receiver.stall(false);
        QStringList again = arguments;
        if (receiverGone) {
            again.last() = other.url(QStringLiteral("/topic")).toString();
            service.setProcessChannelMode(QProcess::SeparateChannels);
        }
        service.start(QStringLiteral(TIKVORA_QUOTED_PATH), again);
        QVERIFY(service.waitForStarted());
        if (receiverGone) {
            QByteArray said;
            QTRY_VERIFY_WITH_TIMEOUT((said += service.readAllStandardError()).contains("dropped"), 10000);
            QVERIFY2(said.contains("1 alert message(s) not delivered before the restart dropped: their receiver is "
                                   "no longer in the rules file"),
                     said.constData());
            QTest::qWait(4500); // two steps of the markets
            QCOMPARE(receiver.requestCount(), 1);
            QCOMPARE(other.requestCount(), 0); // the rule still fires: nothing new
            service.terminate();
            QVERIFY(service.waitForFinished(3000));
            return;
        }
        if (!delivered) {
            QTRY_COMPARE_WITH_TIMEOUT(receiver.requestCount(), 2, 10000);
            const LoopbackServer::Request late = receiver.requests().at(1);
            QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(late.header("Title").mid(10).chopped(2))),
                     QStringLiteral("（补发）Tikvora 模拟行情 — Kraken over Binance"));
            QCOMPARE(late.header("Priority"), receiver.requests().at(0).header("Priority")); // an onset
            QCOMPARE(late.body, receiver.requests().at(0).body);
        }
        QTRY_VERIFY_WITH_TIMEOUT(lastPushDelivered(port) || delivered, 10000);
        // Neither the rule, still firing, nor the kept message sends anything more.
        QTest::qWait(4500); // two steps of the markets
        QCOMPARE(receiver.requestCount(), delivered ? 1 : 2);
        service.terminate();
        QVERIFY(service.waitForFinished(3000));
        // Delivered, it is kept no more: a start after a clean stop sends nothing.
        service.start(QStringLiteral(TIKVORA_QUOTED_PATH), arguments);
        QVERIFY(service.waitForStarted());
        QTest::qWait(4500);
        QCOMPARE(receiver.requestCount(), delivered ? 1 : 2);
        service.terminate();
        QVERIFY(service.waitForFinished(3000));
    }

    // A rules file with a mistake: said with its line in /alerts, nothing watched.
    // Live, before any exchange has answered: a rule cannot tell, which is
    // not "not firing"; once both answer, it can. --alert-url naming no
    // receiver of the file is in /alerts, and goes once the file has it.
    void withoutAFreshMarketARuleCannotTell()
    {
        const QByteArray rules = "[[rule]]\nname = \"high\"\nmarket = \"Kraken\"\nabove_yuan = 1000000000\n";
        LiveAlerts live(rules, QStringLiteral("tablet"));
        const auto alerts = [&] { return QJsonDocument::fromJson(live.service->alerts()).object(); };
        const QJsonObject before = alerts().value("rules").toArray().at(0).toObject();
        QCOMPARE(before.value("state").toString(), QStringLiteral("unknown"));
        QCOMPARE(before.value("reason").toString(), QStringLiteral("还没有收到任何行情"));
        // Said to all, named to the owner alone (a name typed there may be a topic).
        const QJsonObject alertUrl = alerts().value("alertUrl").toObject();
        QVERIFY(!alertUrl.contains("receiver"));
        QCOMPARE(alertUrl.value("error").toString(),
                 QStringLiteral("--alert-url names a receiver the rules file has not: alerts are pushed nowhere"));

        // The page hears it: an alert event goes out.
        QSignalSpy told(live.service.get(), &ServedViews::alertsChanged);
        live.prices("73000", "73000");
        QTRY_COMPARE(alerts().value("rules").toArray().at(0).toObject().value("state").toString(),
                     QStringLiteral("inactive"));
        QVERIFY(told.count() > 0);
        writeRules(live.options.rulesFile,
                   "[receiver.tablet]\nkind = \"ntfy\"\nurl = \"http://127.0.0.1:9/t\"\n\n" + rules);
        live.service->readRulesAgain();
        QCOMPARE(alerts().value("alertUrl").toObject().value("error"), QJsonValue());
    }

    // A rule's push to a receiver the file lacks is that rule's mistake, said
    // at the start and at every read, and in /alerts with the rule; the rule
    // is watched all the same and pushes to the receivers there are, never to
    // --alert-url instead.
    void aPushToNoReceiverIsTheRulesMistake()
    {
        StderrCapture said;
        QTemporaryDir dir;
        StandInReceiver phone {Push::ReceiverKind::Ntfy};
        LoopbackServer own;
        own.answer(200, "{}");
        const QString rules = dir.filePath("rules.toml");
        writeRules(rules,
                   "[receiver.phone]\nkind = \"ntfy\"\nurl = \""
                       + phone.receiver().url.toString(QUrl::FullyEncoded).toUtf8()
                       + "\"\n\n[[rule]]\nname = \"both\"\nmarket = \"Kraken\"\nabove_yuan = -1\n"
                         "push = [\"phone\", \"tablet\"]\n\n"
                         "[[rule]]\nname = \"none\"\nmarket = \"Kraken\"\nabove_yuan = -1\npush = \"tablet\"\n");
        Options options = demoOptions(dir, rules);
        options.demoPush = true;
        options.alertUrl = own.url(QStringLiteral("/own")).toString();
        DemoService demo(options);
        demo.start();
        const QString mistake
            = QStringLiteral("push names no receiver \"tablet\" ([receiver.tablet] with its kind and url)");
        const auto saidTimes = [&] {
            return said.text().count(QStringLiteral("rule \"both\": ") + mistake
                                     + QStringLiteral(": its alerts are not pushed there; the rule is still watched"));
        };
        QCOMPARE(saidTimes(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(int(phone.taken().size()), 1, 10000);
        const QJsonObject alerts = getJson(demo.port, "/alerts");
        QCOMPARE(alerts.value("file").toObject().value("error"), QJsonValue());
        const QJsonArray watched = alerts.value("rules").toArray();
        QCOMPARE(watched.size(), 2);
        for (const QJsonValue &rule : watched) {
            QCOMPARE(rule["state"].toString(), QStringLiteral("firing"));
            QCOMPARE(rule["pushMissing"].toInt(), 1); // named to the owner alone
            QVERIFY(!rule.toObject().contains("missingReceivers"));
        }
        QTest::qWait(500); // what went with the onsets has come
        QCOMPARE(own.requestCount(), 0);
        QCOMPARE(int(phone.taken().size()), 1);
        demo.service->readRulesAgain();
        QCOMPARE(saidTimes(), 2);
    }

    void aMistakeIsShownInAlerts()
    {
        QTemporaryDir dir;
        const QString rules = dir.filePath("rules.toml");
        writeRules(rules, "[[rule]]\nname = \"r\"\nmarket = \"Kraken\"\nabove_yuan = \"high\"\n");
        DemoService demo(demoOptions(dir, rules));
        const quint16 port = demo.port;
        demo.start();
        const QJsonObject alerts = getJson(port, "/alerts");
        QVERIFY(!alerts.value("file").toObject().contains("path")); // it names the home: the owner's alone
        // In the service's words, which quote nothing of the file (the owner's /alerts has the parser's).
        QCOMPARE(alerts.value("file").toObject().value("error").toString(),
                 QStringLiteral("line 4: 第 1 条规则写得不对"));
        // Its line and reason apart, for the page's words around them.
        QCOMPARE(alerts.value("file").toObject().value("mistake").toObject(),
                 (QJsonObject {{"line", 4}, {"reason", QStringLiteral("第 1 条规则写得不对")}}));
        QVERIFY(alerts.value("rules").toArray().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestServiceAlerts)
#include "tst_servicealerts.moc"
