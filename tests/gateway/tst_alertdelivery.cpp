// Where a rule's alert goes, the delivery alone: the receivers the rule book
// names, found among the rules file's receivers or taken as addresses, and
// the service's own (--alert-url: an address or a receiver's name) only for
// a rule that names none.
#include "gateway/delivery/alertdelivery.h"
#include "support/loopbackserver.h"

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
};

QTEST_GUILESS_MAIN(TestAlertDelivery)
#include "tst_alertdelivery.moc"
