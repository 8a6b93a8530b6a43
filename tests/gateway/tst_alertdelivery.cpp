// Where a rule's alert goes, the delivery alone: the receivers the rule book
// names, found among the rules file's receivers or taken as addresses, and
// the service's own (--alert-url: an address or a receiver's name) only for
// a rule that names none.
#include "gateway/delivery/alertdelivery.h"
#include "support/loopbackserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Gateway;

class TestAlertDelivery : public QObject {
    Q_OBJECT
private slots:
    // Each case: what the notice names, whether its rule named a push at all,
    // --alert-url; and where it went ("" for nowhere): the file's receiver
    // "phone", the address the notice names ("hook"), or the service's own
    // address ("own").
    void anAlertGoesWhereItIsNamed_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("pushNamed");
        QTest::addColumn<QString>("alertUrl");
        QTest::addColumn<QString>("reached");
        QTest::newRow("a receiver of the file, by its name") << QStringList {"phone"} << true << "own"
                                                             << "phone";
        QTest::newRow("an address the rule gives") << QStringList {"hook"} << true << "own"
                                                   << "hook";
        QTest::newRow("none named: the service's address") << QStringList() << false << "own"
                                                           << "own";
        QTest::newRow("none named: the service's receiver, by its name") << QStringList() << false << "phone"
                                                                         << "phone";
        QTest::newRow("named, though to no receiver the file has: nowhere") << QStringList() << true << "own"
                                                                            << "";
        QTest::newRow("--alert-url names no receiver of the file: nowhere") << QStringList() << false << "tablet"
                                                                            << "";
        QTest::newRow("no --alert-url: nowhere") << QStringList() << false << ""
                                                 << "";
    }
    void anAlertGoesWhereItIsNamed()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, pushNamed);
        QFETCH(QString, alertUrl);
        QFETCH(QString, reached);
        LoopbackServer server;
        server.answer(200, "{}");
        // Each way is a path of its own on one loopback server.
        const auto addressOf = [&](const QString &way) { return server.url(QLatin1Char('/') + way).toString(); };
        const Push::Receiver phone {QStringLiteral("phone"), Push::ReceiverKind::Ntfy, server.url("/phone"), {}, {}};
        AlertDelivery delivery({alertUrl == "own" ? addressOf("own") : alertUrl, false, false, true, QString()});
        delivery.takeReceivers({{phone.name, phone}}, {addressOf("hook")});
        AlertNotice notice;
        notice.rule = QStringLiteral("Kraken above");
        notice.text = QStringLiteral("Kraken 高于 500000 元");
        for (const QString &name : names)
            notice.receivers << (name == "phone" ? name : addressOf(name));
        notice.pushNamed = pushNamed;
        delivery.deliver(notice);
        // A sender is made for each receiver it goes to, at once.
        const std::vector<AlertDelivery::Report> senders = delivery.report();
        if (reached.isEmpty()) {
            QCOMPARE(int(senders.size()), 0);
            return;
        }
        QCOMPARE(int(senders.size()), 1);
        QCOMPARE(senders[0].name, reached == "phone" ? QStringLiteral("phone") : QString());
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 10000);
        QVERIFY2(server.requestLines().at(0).startsWith("POST /" + reached.toLatin1() + " "),
                 server.requestLines().at(0).constData());
    }

    // An alert that can be answered: a receiver without buttons (a webhook
    // here) is told to answer on the page, at the service's outside address
    // when the owner gave one (--outside-url), and then its JSON has where
    // the answers' API is; Telegram alone gets the buttons.
    void aReceiverWithoutButtonsIsToldWhereToAnswer_data()
    {
        QTest::addColumn<QString>("outside");
        QTest::newRow("the page on this machine") << QString();
        QTest::newRow("an outside address") << QStringLiteral("https://tikvora.example.net/");
    }
    void aReceiverWithoutButtonsIsToldWhereToAnswer()
    {
        QFETCH(QString, outside);
        LoopbackServer server;
        server.answer(200, "{}");
        const Push::Receiver hook {QStringLiteral("hook"), Push::ReceiverKind::Webhook, server.url("/hook"), {}, {}};
        AlertDelivery delivery({QString(), false, false, true, QString(), QUrl(outside)});
        delivery.setPage(QUrl(QStringLiteral("http://127.0.0.1:8787/")));
        delivery.takeReceivers({{hook.name, hook}}, {});
        AlertNotice notice;
        notice.rule = QStringLiteral("Kraken above");
        notice.text = QStringLiteral("Kraken 高于 500000 元");
        notice.receivers = {QStringLiteral("hook")};
        notice.pushNamed = true;
        notice.buttons = {{QStringLiteral("知道了"), "a.1.x.y"}};
        delivery.deliver(notice);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 10000);
        const QJsonObject body = QJsonDocument::fromJson(server.requests().at(0).body).object();
        QCOMPARE(body.value("text").toString(),
                 QStringLiteral("Kraken 高于 500000 元\n在 Tikvora 页面上确认：%1")
                     .arg(outside.isEmpty() ? QStringLiteral("http://127.0.0.1:8787/") : outside));
        QCOMPARE(body.value("acknowledgeUrl").toString(),
                 outside.isEmpty() ? QString() : QStringLiteral("https://tikvora.example.net/alerts/acknowledge"));
        QCOMPARE(body.value("snoozeUrl").toString(),
                 outside.isEmpty() ? QString() : QStringLiteral("https://tikvora.example.net/alerts/snooze"));
    }
};

QTEST_GUILESS_MAIN(TestAlertDelivery)
#include "tst_alertdelivery.moc"
