// The sender of alerts to one receiver: what a receiver's failure costs
// (attempts bounded, said once, the address's secrets never printed), the
// credentials of an address sent as authentication, and a stalled
// receiver's short queue, merged when full, none lost.
#include "push/alertpush.h"
#include "support/loopbackserver.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// A Title header as sent: plain ASCII, or an RFC 2047 encoded word.
QString titleOf(const QByteArray &header)
{
    if (header.startsWith("=?UTF-8?B?") && header.endsWith("?="))
        return QString::fromUtf8(QByteArray::fromBase64(header.mid(10, header.size() - 12)));
    return QString::fromLatin1(header);
}
} // namespace

class TestAlertPush : public QObject {
    Q_OBJECT
private slots:
    // What a receiver's failure costs: a bounded number of attempts, then
    // one line on standard error naming the host alone.
    void failuresAreBoundedAndSaidOnce_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("said");
        QTest::newRow("server error") << "500" << 3 << "HTTP 500 (3 attempts)";
        QTest::newRow("too many requests") << "429" << 3 << "HTTP 429 (3 attempts)";
        QTest::newRow("not found: no second attempt") << "404" << 1 << "HTTP 404 (1 attempt)";
        QTest::newRow("no answer within the deadline") << "stall" << 3 << "no complete answer within the deadline";
        QTest::newRow("nobody listening") << "refuse" << 3 << "Connection refused";
    }
    void failuresAreBoundedAndSaidOnce()
    {
        QFETCH(QString, receiver);
        QFETCH(int, attempts);
        QFETCH(QString, said);
        LoopbackServer server;
        if (receiver == "stall")
            server.stall();
        else if (receiver == "refuse")
            server.refuse();
        else
            server.answer(receiver.toInt(), "{}");
        QUrl url = server.url(QStringLiteral("/secret-topic"));
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("hunter2"));
        Push::AlertPush push(url, {8, 3, std::chrono::milliseconds(300), std::chrono::milliseconds(50)});
        QStringList warnings;
        push.warn = [&](const QString &text) { warnings << text; };
        QSignalSpy settled(&push, &Push::AlertPush::settled);
        push.send(QStringLiteral("Tikvora — 达到提醒条件"), QStringLiteral("Alpha"), true);
        push.send(QStringLiteral("Tikvora — 提醒条件已解除"), QStringLiteral("—"), false);
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 2, 10000);
        QCOMPARE(push.failed(), 2);
        if (receiver != "refuse")
            QCOMPARE(server.requestCount(), 2 * attempts);
        QCOMPARE(warnings.size(), 1); // once, not for each message
        const QString host = QStringLiteral("http://127.0.0.1:%1").arg(server.url().port());
        QVERIFY2(warnings.first().startsWith(QStringLiteral("an alert could not be sent to %1: ").arg(host)),
                 qPrintable(warnings.first()));
        QVERIFY2(warnings.first().contains(said), qPrintable(warnings.first()));
        for (const char *secret : {"alice", "hunter2", "secret-topic"})
            QVERIFY2(!warnings.first().contains(QLatin1String(secret)), qPrintable(warnings.first()));
    }

    // Credentials in the address go as basic authentication, never in the request line.
    void credentialsGoAsAuthentication()
    {
        LoopbackServer server;
        server.answer(200, "{}");
        QUrl url = server.url(QStringLiteral("/topic"));
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("hunter2"));
        Push::AlertPush push(url);
        QSignalSpy settled(&push, &Push::AlertPush::settled);
        push.send(QStringLiteral("Title"), QStringLiteral("Body"), false);
        QVERIFY(settled.wait(5000));
        const LoopbackServer::Request request = server.requests().value(0);
        QCOMPARE(request.line, QByteArray("POST /topic HTTP/1.1"));
        QCOMPARE(request.header("Authorization"), "Basic " + QByteArray("alice:hunter2").toBase64());
        QCOMPARE(request.header("Title"), QByteArray("Title"));
    }

    // While a receiver stalls, messages wait in a short queue: when it is
    // full the newest go with the last waiting as one message, none lost,
    // said once. When the receiver answers again, all arrive.
    void aFullQueueMergesNoneLost()
    {
        LoopbackServer server;
        server.stall();
        Push::AlertPush push(server.url(QStringLiteral("/t")), {8, 3, std::chrono::milliseconds(1000), {}});
        QStringList warnings;
        push.warn = [&](const QString &text) { warnings << text; };
        // Each message settles once, those merged together (the queue's, as a bound's) in one.
        std::vector<QList<quint64>> settled;
        connect(&push, &Push::AlertPush::messagesSettled, this, [&](const QList<quint64> &tickets, bool delivered) {
            QVERIFY(delivered);
            settled.push_back(tickets);
        });
        QList<quint64> sent;
        for (int i = 1; i <= 12; ++i)
            sent << push.send(QStringLiteral("alert %1").arg(i), QStringLiteral("text %1").arg(i), true);
        QCOMPARE(push.waiting(), 9); // one under way, eight queued, the last of them alerts 9 to 12
        QCOMPARE(push.merged(), 4);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QLatin1String("as one message")), qPrintable(warnings.first()));
        server.answer(200, "{}");
        server.stall(false);
        QTRY_COMPARE_WITH_TIMEOUT(push.delivered(), 9, 20000);
        QByteArray all;
        for (const LoopbackServer::Request &r : server.requests())
            all += r.body + '\n';
        for (int i = 1; i <= 12; ++i)
            QVERIFY2(all.contains("text " + QByteArray::number(i) + '\n'), all.constData());
        QCOMPARE(titleOf(server.requests().constLast().header("Title")), QStringLiteral("Tikvora — 4 条提醒"));
        QCOMPARE(int(settled.size()), 9);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(settled[size_t(i)], QList<quint64> {sent[i]});
        QCOMPARE(settled.back(), sent.mid(8));
    }
};

QTEST_MAIN(TestAlertPush)
#include "tst_alertpush.moc"
