// Alert rules watched by the quote service itself, end to end: the demo
// markets, a rules file, the real front, and a loopback receiver of pushes.
#include "gateway/front/httpfront.h"
#include "gateway/service/demosource.h"
#include "support/loopbackserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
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
} // namespace

class TestServiceAlerts : public QObject {
    Q_OBJECT
private slots:
    // A spread rule of the demo markets fires at once: one push with the
    // rule's name, the markets and prices; the file changed so that it no
    // longer holds: one push of its end. /alerts shows the rule, its state and
    // the log, and never the address pushed to.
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
        Options options;
        options.demo = true;
        options.intervalSeconds = 3600; // the test steps the markets
        options.stateDir = dir.filePath("state");
        options.rulesFile = rules;
        options.history = false;
        DemoSource source(options);
        HttpFront front(&source);
        const quint16 port = front.listen(QHostAddress::LocalHost, 0);
        source.setPageAddress(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        source.start();

        QTRY_COMPARE_WITH_TIMEOUT(receiver.requestCount(), 1, 5000);
        const LoopbackServer::Request onset = receiver.requests().at(0);
        QVERIFY(onset.line.startsWith("POST /secret-topic "));
        QCOMPARE(QByteArray::fromBase64(onset.header("Title").mid(10).chopped(2)),
                 QByteArray("Tikvora — Kraken over Binance")); // an RFC 2047 word: it is not ASCII
        QCOMPARE(onset.header("Priority"), QByteArray("urgent"));
        QCOMPARE(onset.header("Click"), QStringLiteral("http://127.0.0.1:%1/").arg(port).toUtf8());
        QVERIFY2(onset.body.contains("Kraken ") && onset.body.contains("Binance ") && onset.body.contains("差价"),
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
                 QByteArray("Tikvora — Kraken over Binance（已解除）"));
        QCOMPARE(receiver.requests().at(1).header("Priority"), QByteArray("default"));
        source.step();
        QTest::qWait(300);
        QCOMPARE(receiver.requestCount(), 2); // no second end, no new onset
        QTRY_VERIFY_WITH_TIMEOUT(
            !getJson(port, "/alerts").value("log").toArray().at(0).toObject().value("end").isNull(), 5000);
        source.stop();
    }

    // A rules file with a mistake: said with its line in /alerts, nothing watched.
    void aMistakeIsShownInAlerts()
    {
        QTemporaryDir dir;
        const QString rules = dir.filePath("rules.toml");
        writeRules(rules, "[[rule]]\nname = \"r\"\nmarket = \"Kraken\"\nabove_yuan = \"high\"\n");
        Options options;
        options.demo = true;
        options.intervalSeconds = 3600;
        options.stateDir = dir.filePath("state");
        options.rulesFile = rules;
        options.history = false;
        DemoSource source(options);
        HttpFront front(&source);
        const quint16 port = front.listen(QHostAddress::LocalHost, 0);
        source.start();
        const QJsonObject alerts = getJson(port, "/alerts");
        QCOMPARE(alerts.value("file").toObject().value("path").toString(), rules);
        QCOMPARE(alerts.value("file").toObject().value("error").toString(),
                 QStringLiteral("line 4: rule \"r\": above_yuan must be a number"));
        QVERIFY(alerts.value("rules").toArray().isEmpty());
        source.stop();
    }
};

QTEST_GUILESS_MAIN(TestServiceAlerts)
#include "tst_servicealerts.moc"
