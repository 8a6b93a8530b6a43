// The quote service's HTTP front against careless and hostile clients, spoken
// to with raw sockets on loopback.
#include "support/demoservice.h"
#include "support/rawclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace Gateway;

namespace {
QByteArray request(const QByteArray &firstLine, quint16 port, const QByteArray &extra = {})
{
    return firstLine + "\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + extra + "\r\n";
}

Options at(const QHostAddress &address)
{
    Options options;
    options.address = address;
    return options;
}

struct Front {
    DemoService demo;
    quint16 port = 0;

    explicit Front(FrontLimits limits = {}, const QHostAddress &address = QHostAddress::LocalHost)
        : demo(at(address), limits), port(demo.port)
    {
    }
};
} // namespace

class TestHttpFront : public QObject {
    Q_OBJECT
private slots:
    void answersWithinItsLimits_data()
    {
        QTest::addColumn<QByteArray>("firstLine");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expectedHeader");
        // A shared cache may keep the document for a second (many copies of the program behind one proxy).
        QTest::newRow("the document") << QByteArray("GET /bitcoin/bitcurrent HTTP/1.1") << QByteArray() << 200
                                      << QByteArray("Cache-Control: max-age=1");
        QTest::newRow("the status") << QByteArray("GET /status HTTP/1.1") << QByteArray() << 200
                                    << QByteArray("Cache-Control: no-store");
        QTest::newRow("HEAD") << QByteArray("HEAD /status HTTP/1.1") << QByteArray() << 200 << QByteArray();
        QTest::newRow("unknown path") << QByteArray("GET /etc/passwd HTTP/1.1") << QByteArray() << 404 << QByteArray();
        QTest::newRow("POST") << QByteArray("POST /status HTTP/1.1") << QByteArray("Content-Length: 0\r\n") << 405
                              << QByteArray("Allow: GET, HEAD");
        QTest::newRow("DELETE") << QByteArray("DELETE /bitcoin/bitcurrent HTTP/1.1") << QByteArray() << 405
                                << QByteArray("Allow: GET, HEAD");
        QTest::newRow("body on GET") << QByteArray("GET /status HTTP/1.1") << QByteArray("Content-Length: 5\r\n") << 413
                                     << QByteArray();
        QTest::newRow("chunked body on GET") << QByteArray("GET /status HTTP/1.1")
                                             << QByteArray("Transfer-Encoding: chunked\r\n") << 413 << QByteArray();
        QTest::newRow("head over 8 KiB") << QByteArray("GET /status HTTP/1.1")
                                         << "X-Filler: " + QByteArray(8300, 'a') + "\r\n"
                                         << 431 << QByteArray();
        QTest::newRow("head of 100 KiB") << QByteArray("GET /status HTTP/1.1")
                                         << "X-Filler: " + QByteArray(100000, 'a') + "\r\n"
                                         << 431 << QByteArray();
    }
    void answersWithinItsLimits()
    {
        QFETCH(QByteArray, firstLine);
        QFETCH(QByteArray, extra);
        QFETCH(int, status);
        QFETCH(QByteArray, expectedHeader);
        Front f;
        QVERIFY(f.port);
        RawClient client(f.port);
        client.send(request(firstLine, f.port, extra));
        client.readUntilClosed(status == 200 ? 500 : 2000);
        QCOMPARE(client.status(), status);
        QVERIFY2(client.received.contains(expectedHeader), client.received.left(300).constData());
        if (firstLine.startsWith("HEAD"))
            QVERIFY(client.received.endsWith("\r\n\r\n")); // no body
    }

    // Only this machine's names: the guard against a web page whose name was
    // made to point at 127.0.0.1.
    // The source's thread is busy (here with this test, which does not
    // return to its event loop): the clients whose answer changed wait for it
    // to be published, and a client of another path is served meanwhile.
    // Once the source's thread is free, the waiting ones get the new answer.
    void aBusySourceThreadStallsNoOtherPath()
    {
        FrontLimits limits;
        limits.publishWait = std::chrono::seconds(60); // they wait for the publish, not for a deadline
        DemoService demo(Options(), limits);
        DemoSource &source = *demo.source;
        const quint16 port = demo.port;
        source.step(); // the document changed: it is written anew when asked for
        std::vector<std::unique_ptr<RawClient>> waiting;
        for (int i = 0; i < 20; ++i) {
            waiting.push_back(std::make_unique<RawClient>(port));
            waiting.back()->send(request("GET /bitcoin/bitcurrent HTTP/1.1", port));
        }
        RawClient page(port);
        page.send(request("GET / HTTP/1.1", port));
        QVERIFY(page.readAnswer(10000));
        QCOMPARE(page.status(), 200);
        QVERIFY(page.received.contains("<!doctype html>"));
        for (const auto &c : waiting) {
            c->socket.waitForReadyRead(20);
            QVERIFY(c->socket.bytesAvailable() == 0 && c->received.isEmpty());
        }

        const QByteArray changed = source.document().body;
        for (const auto &c : waiting) {
            QTRY_VERIFY((c->received += c->socket.readAll()).contains("\r\n\r\n{"));
            QCOMPARE(c->status(), 200);
            QVERIFY(c->received.endsWith(changed));
        }
    }

    void hostMustNameThisMachine_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        QTest::newRow("address and port") << QByteArray("127.0.0.1:%") << 200;
        QTest::newRow("address") << QByteArray("127.0.0.1") << 200;
        QTest::newRow("localhost") << QByteArray("localhost:%") << 200;
        QTest::newRow("LOCALHOST") << QByteArray("LOCALHOST") << 200;
        QTest::newRow("foreign name") << QByteArray("attacker.example:%") << 421;
        QTest::newRow("other port") << QByteArray("127.0.0.1:1") << 421;
        QTest::newRow("other address") << QByteArray("127.0.0.2:%") << 421;
    }
    void hostMustNameThisMachine()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        Front f;
        host.replace('%', QByteArray::number(f.port));
        RawClient client(f.port);
        client.send("GET /status HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        client.readUntilClosed(2000);
        QCOMPARE(client.status(), status);
    }

    // Keep-alive as HTTP means it: HTTP/1.0 and "Connection: close" end the
    // connection after the answer (the idle time an hour: nothing else would
    // end it); a kept-alive one is closed when idle.
    void connectionsEndAsAskedOrWhenIdle_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("keptAlive");
        QTest::newRow("HTTP/1.0") << QByteArray("GET /status HTTP/1.0\r\nHost: localhost\r\n\r\n") << false;
        QTest::newRow("Connection: close")
            << QByteArray("GET /status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n") << false;
        QTest::newRow("kept alive, then idle") << QByteArray("GET /status HTTP/1.1\r\nHost: localhost\r\n\r\n") << true;
    }
    void connectionsEndAsAskedOrWhenIdle()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, keptAlive);
        FrontLimits limits;
        limits.idleTime = keptAlive ? std::chrono::milliseconds(800) : std::chrono::milliseconds(std::chrono::hours(1));
        Front f(limits);
        RawClient client(f.port);
        client.send(head);
        QVERIFY(client.readAnswer());
        QCOMPARE(client.status(), 200);
        if (keptAlive) {
            // Still open for a second request on the same connection.
            client.received.clear();
            client.send(head);
            QVERIFY(client.readAnswer());
            QCOMPARE(client.status(), 200);
        }
        QVERIFY(client.readUntilClosed(10000));
    }

    // A client that never finishes its head, or never sends one, is closed
    // when the head is due.
    void slowHeadsAreClosed_data()
    {
        QTest::addColumn<bool>("drip");
        QTest::newRow("silent") << false;
        QTest::newRow("endless header, a byte at a time") << true;
    }
    void slowHeadsAreClosed()
    {
        QFETCH(bool, drip);
        FrontLimits limits;
        limits.headerTime = std::chrono::milliseconds(700);
        limits.idleTime = std::chrono::hours(1); // the head's time alone ends it
        Front f(limits);
        RawClient client(f.port);
        QElapsedTimer t;
        t.start();
        client.send("GET /status HTTP/1.1\r\nHost: localhost\r\nX-Endless: ");
        bool closed = false;
        while (!closed && t.elapsed() < 20000) {
            if (drip)
                client.send("a");
            closed = client.readUntilClosed(100);
        }
        QVERIFY(closed);
    }

    // The service as started from the command line: its configuration file
    // and the listening addresses it takes.
    void commandLineAndConfiguration_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QByteArray>("said"); // on standard error
        QTest::addColumn<int>("exchanges"); // in /status; -1: the service refused to start
        QTest::newRow("INI list of exchanges")
            << QStringList {"--listen", "127.0.0.1:0"} << QByteArray("exchanges=Kraken, Bitfinex\nrate=7.1\n")
            << QByteArray("listening on http://127.0.0.1:") << 2;
        QTest::newRow("localhost") << QStringList {"--listen", "localhost:0", "--exchanges", "OKX"} << QByteArray()
                                   << QByteArray("listening on http://127.0.0.1:") << 1;
        QTest::newRow("bad port") << QStringList {"--listen", "127.0.0.1:99999"} << QByteArray()
                                  << QByteArray("the port must be a number") << -1;
        QTest::newRow("another loopback address") << QStringList {"--listen", "127.0.0.2:0", "--exchanges", "OKX"}
                                                  << QByteArray() << QByteArray("listening on http://127.0.0.2:") << 1;
        QTest::newRow("every address") << QStringList {"--listen", "0.0.0.0:0"} << QByteArray()
                                       << QByteArray("0.0.0.0 is not a loopback address; tikvora-quoted serves this "
                                                     "machine only")
                                       << -1;
        QTest::newRow("a network address") << QStringList {"--listen", "[2001:db8::1]:8787"} << QByteArray()
                                           << QByteArray("serves this machine only") << -1;
        QTest::newRow("missing configuration file")
            << QStringList {"--config", "/nonexistent/tikvora-quoted.ini"} << QByteArray()
            << QByteArray("no configuration file /nonexistent/tikvora-quoted.ini") << -1;
        QTest::newRow("unknown exchange in the file")
            << QStringList {"--listen", "127.0.0.1:0"} << QByteArray("exchanges=Kraken, Mtgox\n")
            << QByteArray("unknown exchange \"Mtgox\"") << -1;
    }
    void commandLineAndConfiguration()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, ini);
        QFETCH(QByteArray, said);
        QFETCH(int, exchanges);
        QTemporaryDir dir;
        if (!ini.isEmpty()) {
            QFile file(dir.filePath("quoted.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ini);
            file.close();
            arguments << "--config" << file.fileName();
        }
        arguments << "--state-dir" << dir.path() << "--fx-url"
                  << "http://127.0.0.1:9/none";
        QProcess service;
        service.start(QStringLiteral(TIKVORA_QUOTED_PATH), arguments);
        QVERIFY(service.waitForStarted());
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += service.readAllStandardError()).contains(said), 5000);
        if (exchanges < 0) {
            QVERIFY(service.state() == QProcess::NotRunning || service.waitForFinished(3000));
            QCOMPARE(service.exitCode(), 2);
            return;
        }
        // "listening on http://ADDRESS:PORT/bitcoin/bitcurrent"
        const QByteArray listening = "listening on http://";
        const int at = err.indexOf(listening) + listening.size();
        const QByteArray hostAndPort = err.mid(at, err.indexOf('/', at) - at);
        const QHostAddress address(QString::fromLatin1(hostAndPort.left(hostAndPort.lastIndexOf(':'))));
        const quint16 port = quint16(hostAndPort.mid(hostAndPort.lastIndexOf(':') + 1).toUInt());
        RawClient client(port, address);
        client.send("GET /status HTTP/1.1\r\nHost: " + hostAndPort + "\r\nConnection: close\r\n\r\n");
        client.readUntilClosed(3000);
        service.terminate();
        service.waitForFinished(3000);
        const QJsonObject status
            = QJsonDocument::fromJson(client.received.mid(client.received.indexOf("\r\n\r\n") + 4)).object();
        QCOMPARE(status.value("exchanges").toArray().size(), exchanges);
    }

    // The signals that end a service end it cleanly and at once: its front
    // stopped, its state kept, exit status 0.
    void signalsEndTheServiceCleanly_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signalsEndTheServiceCleanly()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir dir;
        QProcess service;
        service.start(QStringLiteral(TIKVORA_QUOTED_PATH),
                      {"--demo", "--listen", "127.0.0.1:0", "--state-dir", dir.path()});
        QVERIFY(service.waitForStarted());
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += service.readAllStandardError()).contains("listening on"), 5000);
        ::kill(pid_t(service.processId()), signalNumber);
        QVERIFY(service.waitForFinished(10000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        QVERIFY(
            (err + service.readAllStandardError()).contains("ending on signal " + QByteArray::number(signalNumber)));
    }

    // SIGHUP ends nothing: the service reads its rules again and goes on serving.
    void sighupReadsTheRulesAgain()
    {
        QTemporaryDir dir;
        const QString rules = dir.filePath("rules.toml");
        QProcess service;
        service.start(QStringLiteral(TIKVORA_QUOTED_PATH),
                      {"--demo", "--listen", "127.0.0.1:0", "--state-dir", dir.path(), "--rules", rules});
        QVERIFY(service.waitForStarted());
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += service.readAllStandardError()).contains("listening on"), 5000);
        const quint16 port = quint16(err.mid(err.lastIndexOf(':') + 1).split('/').first().toUInt());
        QFile file(rules);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[[rule]]\nname = \"r\"\nmarket = \"Kraken\"\nabove_usd = 1\n");
        file.close();
        ::kill(pid_t(service.processId()), SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += service.readAllStandardError()).contains("reading " + rules.toUtf8() + " again"), 5000);
        RawClient client(port);
        client.send(request("GET /alerts HTTP/1.1", port));
        QVERIFY(client.readAnswer());
        QCOMPARE(client.status(), 200);
        QVERIFY2(client.received.contains("\"name\":\"r\""), client.received.constData());
        QCOMPARE(service.state(), QProcess::Running);
        service.terminate();
        QVERIFY(service.waitForFinished(3000));
    }

    void listensOnIpv6Loopback()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("this machine has no IPv6 loopback");
        probe.close();
        Front f({}, QHostAddress::LocalHostIPv6);
        const quint16 port = f.port;
        QVERIFY(port);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHostIPv6, port);
        QVERIFY(socket.waitForConnected(2000));
        socket.write("GET /status HTTP/1.1\r\nHost: [::1]:" + QByteArray::number(port)
                     + "\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        QTRY_VERIFY((answer += socket.readAll()).startsWith("HTTP/1.1 200"));
    }

    // At the connection bound, a new client is served and the connection
    // idle longest makes room.
    void boundEvictsTheIdleLongest()
    {
        FrontLimits limits;
        limits.maxConnections = 4;
        Front f(limits);
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 4; ++i) {
            idle.push_back(std::make_unique<RawClient>(f.port));
            QTest::qWait(20); // so that their ages differ
        }
        RawClient client(f.port);
        client.send(request("GET /bitcoin/bitcurrent HTTP/1.1", f.port));
        QVERIFY(client.readAnswer());
        QCOMPARE(client.status(), 200);
        QVERIFY(idle[0]->readUntilClosed(1000));
        QVERIFY(!idle[3]->readUntilClosed(100));
    }
};

QTEST_MAIN(TestHttpFront)
#include "tst_httpfront.moc"
