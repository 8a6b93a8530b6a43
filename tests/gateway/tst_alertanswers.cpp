// The answers to the service's alerts, end to end: the live service on a
// test clock, its markets from a loopback stand-in, its pushes to a Telegram
// stand-in whose buttons the test presses as a user would, and the page's
// API with the owner's key. What is sent after each answer is what the test
// reads from the stand-ins.
#include "gateway/front/ownerkey.h"
#include "gateway/sources/livesource.h"
#include "gateway/service/partsettings.h"
#include "gateway/service/paths.h"
#include "gateway/service/service.h"
#include "support/freeport.h"
#include "support/loopbackserver.h"
#include "support/standinreceivers.h"
#include "support/standintelegram.h"
#include "support/testclock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Gateway;

namespace {
QByteArray krakenAt(const QByteArray &last)
{
    return "{\"error\":[],\"result\":{\"XXBTZUSD\":{\"a\":[\"" + last + "\",\"1\",\"1.000\"],\"b\":[\"" + last
        + "\",\"1\",\"1.000\"],\"c\":[\"" + last
        + "\",\"1\"],\"h\":[\"1\",\"80000\"],\"l\":[\"1\",\"60000\"],\"v\":[\"1\",\"1000\"]}}}";
}

QByteArray telegramReceiver(const StandInTelegram &telegram)
{
    const Push::Receiver r = telegram.receiver();
    return "[receiver.phone]\nkind = \"telegram\"\nurl = \"" + r.url.toString(QUrl::FullyEncoded).toUtf8()
        + "\"\nchat = \"" + r.chat.toUtf8() + "\"\n\n";
}

// A rule of Kraken above ¥400,000 (it holds at $70,000, not at $50,000), reminding every minute, to the phone.
QByteArray krakenRule(const QByteArray &name)
{
    return "[[rule]]\nname = \"" + name
        + "\"\nmarket = \"Kraken\"\nabove_yuan = 400000\nremind_every = \"1m\"\nclear_for = \"0s\"\npush = "
          "\"phone\"\n\n";
}

// The live service on a test clock, Kraken from a loopback stand-in, with the owner's key.
struct Answering {
    TestClock clock;
    LoopbackServer exchange;
    StandInTelegram telegram;
    QTemporaryDir dir;
    Options options;
    std::optional<OwnerKey> key;
    std::unique_ptr<Service> service;
    LiveSource *source = nullptr;
    quint16 port = 0;

    explicit Answering(const QByteArray &rules)
    {
        options.exchanges = {"Kraken"};
        options.fallbackRate = 7.1932;
        options.fxUrl.clear();
        options.streams = false;
        options.history = false;
        options.notifications = false;
        options.address = QHostAddress(QHostAddress::LocalHost);
        options.port = 0;
        options.stateDir = dir.filePath("state");
        options.rulesFile = dir.filePath("rules.toml");
        options.baseUrls.insert("kraken", exchange.url(QString()).toString());
        QFile file(options.rulesFile);
        file.open(QIODevice::WriteOnly);
        file.write(telegramReceiver(telegram) + rules);
        file.close();
        key = std::get<OwnerKey>(OwnerKey::loadOrMake(dir.filePath("owner-key"), [](const QString &) {}));
        auto live = std::make_unique<LiveSource>(liveSourceSettings(options));
        source = live.get();
        service = std::make_unique<Service>(std::move(live), options, key);
        port = service->listen();
        service->start();
    }
    ~Answering() { service->stop(); }

    void kraken(const QByteArray &dollars)
    {
        exchange.answerPath("/0/public/Ticker?pair=XBTUSD", httpReply(200, krakenAt(dollars)));
        QSignalSpy polled(source->poller("Kraken"), &RestPoller::polled);
        source->poller("Kraken")->pollNow();
        QVERIFY(polled.wait(5000));
    }
    // A request of the owner's, and its answer's status and JSON.
    std::pair<int, QJsonObject> ask(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        request.setRawHeader("Authorization", "Bearer " + key->text());
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = method == "GET"
            ? network.get(request)
            : network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QElapsedTimer t;
        t.start();
        while (!reply->isFinished() && t.elapsed() < 5000)
            QTest::qWait(10);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return {status, answer};
    }
    QJsonObject rule(const QString &name)
    {
        for (const QJsonValue &r : ask("GET", "/alerts").second.value("rules").toArray())
            if (r.toObject().value("name").toString() == name)
                return r.toObject();
        return {};
    }
    QStringList sent() const
    {
        QStringList titles;
        for (const StandInTelegram::Message &m : telegram.messages())
            titles << m.text.section(u'\n', 0, 0);
        return titles;
    }
};
} // namespace

class TestAlertAnswers : public QObject {
    Q_OBJECT
private slots:
    // Two rules fire; a press of "知道了" on the first's message in the chat
    // acknowledges it: its reminder no longer goes (the second's, unanswered,
    // does), its end still does. A press in another chat, or of data the
    // service did not make, is answered and changes nothing.
    void aButtonInTheChatAcknowledges()
    {
        Answering a(krakenRule("高于 40 万") + krakenRule("另一条"));
        a.kraken("70000");
        QTRY_COMPARE_WITH_TIMEOUT(a.telegram.messages().size(), size_t(2), 5000);
        const StandInTelegram::Message onset = a.telegram.messages().front();
        QVERIFY(onset.text.startsWith(QStringLiteral("Tikvora — 高于 40 万")));
        QCOMPARE(onset.buttons.size(), 3);
        QStringList labels;
        for (const QJsonValue &b : onset.buttons)
            labels << b.toObject().value("text").toString();
        QCOMPARE(labels, (QStringList {"知道了", "静音 1 小时", "静音到明早"}));

        const QString stranger = a.telegram.press(onset.id, 0, QStringLiteral("-100777"));
        const QString forged = a.telegram.pressWith(onset.id, "a.kq0p8d4g.AAAAAAAAAAAA.AAAAAAAAAAAAAAAA");
        QTRY_COMPARE_WITH_TIMEOUT(a.telegram.answered().size(), 2, 5000);
        QVERIFY(a.telegram.answered().value(stranger).contains(QStringLiteral("不能")));
        QVERIFY(a.telegram.answered().value(forged).contains(QStringLiteral("不是这台")));
        QVERIFY(!a.rule(QStringLiteral("高于 40 万")).contains("acknowledged"));

        const QString pressed = a.telegram.press(onset.id, 0);
        QTRY_COMPARE_WITH_TIMEOUT(a.telegram.answered().value(pressed), QStringLiteral("已确认"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(a.telegram.message(onset.id)->edits, 1, 5000);
        QVERIFY(a.telegram.message(onset.id)->text.contains(QStringLiteral("已确认")));
        QVERIFY(a.telegram.message(onset.id)->buttons.isEmpty());
        const QJsonObject acknowledged = a.rule(QStringLiteral("高于 40 万")).value("acknowledged").toObject();
        QCOMPARE(acknowledged.value("from").toString(), QStringLiteral("telegram"));

        a.clock.advance(61);
        a.kraken("70001");
        QTRY_COMPARE_WITH_TIMEOUT(a.telegram.messages().size(), size_t(3), 5000);
        QCOMPARE(a.sent().at(2), QStringLiteral("Tikvora — 另一条（仍在提醒）"));
        a.clock.advance(1);
        a.kraken("50000");
        QTRY_COMPARE_WITH_TIMEOUT(a.telegram.messages().size(), size_t(5), 5000);
        QCOMPARE(a.sent().mid(3), (QStringList {"Tikvora — 高于 40 万（已解除）", "Tikvora — 另一条（已解除）"}));
        QCOMPARE(a.telegram.refused(), 0);
    }

    // Snoozed from the page for 15 minutes: its reminders go nowhere, it is
    // still watched and shown; its end passed while the machine slept (both
    // clocks moved, and a reminder is due at the wake) or by the clock put
    // forward, one message says it still holds. A snooze lifted early is shown lifted.
    void aSnoozeSendsNothingUntilItEnds_data()
    {
        QTest::addColumn<bool>("slept");
        QTest::newRow("the machine slept through its end") << true;
        QTest::newRow("the clock put forward past it") << false;
    }
    void aSnoozeSendsNothingUntilItEnds()
    {
        QFETCH(bool, slept);
        Answering a(krakenRule("高于 40 万"));
        a.kraken("70000");
        QTRY_COMPARE_WITH_TIMEOUT(a.telegram.messages().size(), size_t(1), 5000);
        const auto [status, snoozed]
            = a.ask("POST", "/alerts/snooze", {{"rule", QStringLiteral("高于 40 万")}, {"for", "15m"}});
        QCOMPARE(status, 200);
        QCOMPARE(snoozed.value("text").toString(), QStringLiteral("已静音至 16:24"));
        const QJsonObject shown = a.rule(QStringLiteral("高于 40 万"));
        QCOMPARE(shown.value("state").toString(), QStringLiteral("firing"));
        QCOMPARE(shown.value("snoozed").toObject().value("from").toString(), QStringLiteral("page"));
        QCOMPARE(shown.value("snoozed").toObject().value("until").toString(),
                 QStringLiteral("2026-12-15T16:24:13.000Z"));

        for (int minute = 0; minute < 3; ++minute) {
            a.clock.advance(61);
            a.kraken(QByteArray::number(70002 + minute));
        }
        if (slept)
            a.clock.advance(15 * 60);
        else // the wall clock alone (no time passed for the boot clock)
            a.clock.setWall(a.clock.wall().addSecs(15 * 60));
        a.kraken("70010");
        QTRY_COMPARE_WITH_TIMEOUT(a.telegram.messages().size(), size_t(2), 5000);
        QCOMPARE(a.sent().at(1), QStringLiteral("Tikvora — 高于 40 万（静音结束，仍在报警）"));
        QVERIFY(!a.rule(QStringLiteral("高于 40 万")).contains("snoozed"));

        QCOMPARE(a.ask("POST", "/alerts/snooze", {{"rule", QStringLiteral("高于 40 万")}, {"until", "23:00"}}).first,
                 200);
        const auto [lifted, words]
            = a.ask("POST", "/alerts/snooze", {{"rule", QStringLiteral("高于 40 万")}, {"lift", true}});
        QCOMPARE(lifted, 200);
        QCOMPARE(words.value("text").toString(), QStringLiteral("已取消静音"));
        QCOMPARE(a.rule(QStringLiteral("高于 40 万")).value("lifted").toObject().value("from").toString(),
                 QStringLiteral("page"));
        QStringList log;
        for (const QJsonValue &row : a.ask("GET", "/alerts").second.value("answers").toArray())
            log << row.toObject().value("what").toString();
        QCOMPARE(log, (QStringList {"snoozed", "snooze-ended", "snoozed", "lifted"}));
        QCOMPARE(a.sent().size(), 2); // the reminder due at the wake was that one message
        // Without the key, nothing.
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/alerts/acknowledge").arg(a.port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = network.post(request, R"({"rule": "高于 40 万"})");
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        delete reply;
    }

    // Not acknowledged within escalate_after, the rule goes to its
    // escalate_to (a Bark stand-in, level critical: through mute and Do Not
    // Disturb), and again every escalate_every, until it is acknowledged.
    void anUnansweredRuleEscalates()
    {
        StandInReceiver bark {Push::ReceiverKind::Bark};
        const Push::Receiver loud = bark.receiver(QStringLiteral("bark"));
        Answering a("[receiver.bark]\nkind = \"bark\"\nurl = \"" + loud.url.toString(QUrl::FullyEncoded).toUtf8()
                    + "\"\nlevel = \"critical\"\n\n[[rule]]\nname = \"高于 40 万\"\nmarket = \"Kraken\"\n"
                      "above_yuan = 400000\nclear_for = \"0s\"\npush = \"phone\"\nescalate_after = \"10m\"\n"
                      "escalate_to = \"bark\"\nescalate_every = \"5m\"\n");
        a.kraken("70000");
        QTRY_COMPARE_WITH_TIMEOUT(a.telegram.messages().size(), size_t(1), 5000);
        QCOMPARE(bark.taken().size(), size_t(0));
        a.clock.advance(9 * 60);
        a.kraken("70001");
        a.clock.advance(61);
        a.kraken("70002");
        QTRY_COMPARE_WITH_TIMEOUT(bark.taken().size(), size_t(1), 5000);
        const QJsonObject escalation = bark.taken().front().json;
        QCOMPARE(escalation.value("title").toString(), QStringLiteral("Tikvora — 高于 40 万（无人确认，已升级）"));
        QCOMPARE(escalation.value("level").toString(), QStringLiteral("critical"));
        a.clock.advance(5 * 60 + 1);
        a.kraken("70003");
        QTRY_COMPARE_WITH_TIMEOUT(bark.taken().size(), size_t(2), 5000);
        QCOMPARE(a.rule(QStringLiteral("高于 40 万")).value("escalations").toInt(), 2);

        const QString pressed = a.telegram.press(a.telegram.messages().front().id, 0);
        QTRY_COMPARE_WITH_TIMEOUT(a.telegram.answered().value(pressed), QStringLiteral("已确认"), 5000);
        a.clock.advance(5 * 60 + 1);
        a.kraken("70004");
        a.kraken("50000"); // it ends: the end goes to the phone, as its onset did
        QTRY_COMPARE_WITH_TIMEOUT(a.telegram.messages().size(), size_t(2), 5000);
        QCOMPARE(bark.taken().size(), size_t(2));
        QStringList log;
        for (const QJsonValue &row : a.ask("GET", "/alerts").second.value("answers").toArray())
            log << row.toObject().value("what").toString() + u' ' + row.toObject().value("from").toString();
        QCOMPARE(log, (QStringList {"escalated bark", "escalated bark", "acknowledged telegram"}));
    }

    // A snooze is kept at once: the service killed (kill -9, nothing closed)
    // and started again still holds it, sends nothing for the snoozed rule
    // while the other rule's reminders go on, and shows it in /alerts.
    void aSnoozeOutlivesAKill()
    {
        StandInTelegram telegram;
        QTemporaryDir dir;
        const QString rules = dir.filePath("rules.toml");
        QFile file(rules);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray spread = "spread = [\"Kraken\", \"Binance\"]\nabove_yuan = -1000000\nclear_for = \"0s\"\n"
                                  "remind_every = \"1s\"\npush = \"phone\"\n\n";
        file.write(telegramReceiver(telegram) + "[[rule]]\nname = \"snoozed\"\n" + spread
                   + "[[rule]]\nname = \"awake\"\n" + spread);
        file.close();
        const quint16 port = freePortForAnotherProgram();
        const QStringList arguments = {"--demo",       "--push",
                                       "--interval",   "1",
                                       "--listen",     QStringLiteral("127.0.0.1:%1").arg(port),
                                       "--no-history", "--no-notifications",
                                       "--state-dir",  dir.filePath("state"),
                                       "--rules",      rules};
        const auto titles = [&] {
            QStringList t;
            for (const StandInTelegram::Message &m : telegram.messages())
                t << m.text.section(u'\n', 0, 0);
            return t;
        };
        QProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(QStringLiteral(TIKVORA_QUOTED_PATH), arguments);
        QTRY_VERIFY_WITH_TIMEOUT(titles().contains(QStringLiteral("Tikvora 模拟行情 — snoozed")), 10000);
        QFile keyFile(ownerKeyPath());
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QByteArray key = keyFile.readAll().trimmed();
        const auto ask = [&](const QString &path, const QJsonObject *body) {
            QNetworkAccessManager network;
            QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
            request.setRawHeader("Authorization", "Bearer " + key);
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            QNetworkReply *reply = body ? network.post(request, QJsonDocument(*body).toJson()) : network.get(request);
            QElapsedTimer t;
            t.start();
            while (!reply->isFinished() && t.elapsed() < 5000)
                QTest::qWait(10);
            const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
            delete reply;
            return answer;
        };
        const QJsonObject snooze {{"rule", "snoozed"}, {"for", "1h"}};
        const QString until = ask(QStringLiteral("/alerts/snooze"), &snooze).value("until").toString();
        QVERIFY(!until.isEmpty());
        service.kill(); // SIGKILL: nothing of the service's own ending runs
        QVERIFY(service.waitForFinished(3000));
        const qsizetype before = titles().size();

        service.start(QStringLiteral(TIKVORA_QUOTED_PATH), arguments);
        // The other rule's reminders come: the snoozed one's would have come with them.
        QTRY_VERIFY_WITH_TIMEOUT(
            titles().mid(before).count(QStringLiteral("Tikvora 模拟行情 — awake（仍在提醒）")) >= 3, 15000);
        for (const QString &title : titles().mid(before))
            QVERIFY2(!title.contains(QStringLiteral("snoozed")), qPrintable(title));
        QJsonObject shown;
        for (const QJsonValue &r : ask(QStringLiteral("/alerts"), nullptr).value("rules").toArray())
            if (r.toObject().value("name") == QLatin1String("snoozed"))
                shown = r.toObject();
        QCOMPARE(shown.value("state").toString(), QStringLiteral("firing"));
        QCOMPARE(shown.value("snoozed").toObject().value("until").toString(), until);
        service.terminate();
        QVERIFY(service.waitForFinished(3000));
    }
};

QTEST_GUILESS_MAIN(TestAlertAnswers)
#include "tst_alertanswers.moc"
