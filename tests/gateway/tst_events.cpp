// What the front serves the page and the caches in front of it, over real
// connections: /events (a change within a second, coalesced, a comment to
// keep a quiet stream open, a bound on clients, a client that never reads
// closed, clients that never read giving way to those that do), the
// document with its entity tag and 304, and the front's limits on the new
// paths.
#include "support/demoservice.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QTcpSocket>
#include <QtTest>

using namespace Gateway;

namespace {
// A client on a raw connection, to see what the server sends as it sends it.
struct Client {
    QTcpSocket socket;
    QByteArray received;

    explicit Client(quint16 port, int receiveBuffer = 0)
    {
        if (receiveBuffer) { // a client that reads nothing: neither Qt nor the kernel take much for it
            socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
            socket.setReadBufferSize(receiveBuffer);
        }
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(2000);
    }
    void get(const QByteArray &path, quint16 port, const QByteArray &extra = {}, const QByteArray &method = "GET")
    {
        socket.write(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + extra
                     + "\r\n");
    }
    // Reads what comes within `ms`, or until `until` is in it.
    bool readUntil(const QByteArray &until, int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (!received.contains(until) && t.elapsed() < ms) {
            QTest::qWait(10); // the source's thread publishes meanwhile
            received += socket.readAll();
        }
        return received.contains(until);
    }
    // Reads until `n` events have come, within `ms`.
    bool waitForEvents(int n, int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (events() < n && t.elapsed() < ms) {
            QTest::qWait(10);
            received += socket.readAll();
        }
        return events() >= n;
    }
    int status() const { return received.mid(9, 3).toInt(); }
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : received.left(received.indexOf("\r\n\r\n")).split('\n'))
            if (line.toLower().startsWith(name.toLower() + ":"))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
    int events() const { return int(body().count("data: ")); }
    QByteArray lastEvent() const
    {
        const QByteArray b = body();
        const qsizetype at = b.lastIndexOf("data: ");
        return at < 0 ? QByteArray() : b.mid(at + 6, b.indexOf('\n', at) - at - 6);
    }
};

struct Front {
    DemoService demo;
    DemoSource &source;
    quint16 port;
    explicit Front(FrontLimits limits = {}) : demo(Options(), limits), source(*demo.source), port(demo.port) { }
};

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
} // namespace

class TestEvents : public QObject {
    Q_OBJECT
private slots:
    // Where things stand at once, then each change, as one line of JSON;
    // never stored by a cache.
    void aChangeIsAnEvent()
    {
        Front f;
        Client c(f.port);
        c.get("/events", f.port);
        QVERIFY(c.readUntil("\n\n"));
        QCOMPARE(c.status(), 200);
        QCOMPARE(c.header("Content-Type"), QByteArray("text/event-stream"));
        QCOMPARE(c.header("Cache-Control"), QByteArray("no-store"));
        QCOMPARE(c.events(), 1);
        f.source.step();
        QVERIFY(c.waitForEvents(2, 5000));
        QCOMPARE(c.lastEvent(), f.source.boardJson());
    }

    // Changes in a burst make a few events, the last of them where things stand.
    void eventsAreCoalesced()
    {
        Front f;
        Client c(f.port);
        c.get("/events", f.port);
        QVERIFY(c.readUntil("\n\n"));
        for (int i = 0; i < 40; ++i) {
            f.source.step();
            spin(10);
        }
        spin(600);
        c.readUntil("never", 100);
        QVERIFY2(c.events() <= 1 + 3, qPrintable(QString::number(c.events()))); // 400 ms of changes, 250 ms apart
        QCOMPARE(c.lastEvent(), f.source.boardJson());
    }

    // A quiet stream gets a comment now and then, so that proxies keep it open.
    void aQuietStreamIsKeptOpen()
    {
        FrontLimits limits;
        limits.eventKeepAlive = std::chrono::milliseconds(300);
        Front f(limits);
        Client c(f.port);
        c.get("/events", f.port);
        QVERIFY(c.readUntil("\n\n"));
        QVERIFY(c.readUntil(":\n\n", 2000));
    }

    // At most so many event clients; the next one is told to come back.
    void eventClientsAreBounded()
    {
        FrontLimits limits;
        limits.maxEventClients = 3;
        Front f(limits);
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<Client>(f.port));
            clients.back()->get("/events", f.port);
            QVERIFY(clients.back()->readUntil("\n\n"));
        }
        Client refused(f.port);
        refused.get("/events", f.port);
        QVERIFY(refused.readUntil("}"));
        QCOMPARE(refused.status(), 503);
        QVERIFY(refused.body().contains("too many event clients"));
        // A client gone is noticed when the next event is sent to it.
        clients.front()->socket.abort();
        bool accepted = false;
        for (int attempt = 0; attempt < 10 && !accepted; ++attempt) {
            f.source.step();
            Client later(f.port);
            later.get("/events", f.port);
            accepted = later.readUntil("\n\n", 500) && later.status() == 200;
        }
        QVERIFY(accepted);
    }

    // A client that reads nothing while events pile up is closed, by what it
    // left unread or by how long it has been behind; one that reads stays.
    void aClientThatNeverReadsIsClosed_data()
    {
        QTest::addColumn<int>("backlog");
        QTest::addColumn<int>("stallMs");
        QTest::newRow("what it left unread") << 4096 << 20000;
        QTest::newRow("behind too long") << 64 * 1024 * 1024 << 200;
    }
    void aClientThatNeverReadsIsClosed()
    {
        QFETCH(int, backlog);
        QFETCH(int, stallMs);
        FrontLimits limits;
        limits.maxEventBacklog = std::size_t(backlog);
        limits.eventStall = std::chrono::milliseconds(stallMs);
        limits.eventInterval = std::chrono::milliseconds(0);
        Front f(limits);
        // A plain socket with a small receive buffer, that reads nothing until the end.
        const int sleeper = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 2048;
        ::setsockopt(sleeper, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(f.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(sleeper, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        const QByteArray request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(f.port) + "\r\n\r\n";
        QCOMPARE(::write(sleeper, request.constData(), size_t(request.size())), ssize_t(request.size()));
        Client reader(f.port);
        reader.get("/events", f.port);
        QVERIFY(reader.readUntil("\n\n"));
        // Changes for a while, ten times the stall bound at least: on a busy
        // machine 2000 of them may all come within it.
        QElapsedTimer changing;
        changing.start();
        for (int i = 0; i < 2000 || changing.elapsed() < 2000; ++i) {
            f.source.step();
            QCoreApplication::processEvents();
            reader.received += reader.socket.readAll();
        }
        QTest::qWait(100);
        // It reads at last: what was sent before it was given up, then the end.
        ::fcntl(sleeper, F_SETFL, O_NONBLOCK);
        qint64 got = 0;
        bool ended = false;
        QElapsedTimer t;
        t.start();
        while (!ended && t.elapsed() < 5000) {
            char buffer[65536];
            const ssize_t n = ::read(sleeper, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                ended = true;
            else if (n > 0)
                got += n;
            else
                QTest::qWait(10);
        }
        ::close(sleeper);
        QVERIFY2(ended, qPrintable(QStringLiteral("still open after %1 bytes").arg(got)));
        f.source.step();
        QVERIFY(reader.readUntil(f.source.boardJson()));
        QCOMPARE(reader.socket.state(), QAbstractSocket::ConnectedState);
    }

    // Clients that ask for the events and never read hold no place from one
    // that reads: those behind give way to a newcomer, one that keeps up keeps
    // its own, and the newcomer gets where things stand and what changes.
    void silentClientsGiveWayToOnesThatRead()
    {
        FrontLimits limits;
        limits.eventInterval = std::chrono::milliseconds(0);
        Front f(limits);
        Client first(f.port);
        first.get("/events", f.port);
        QVERIFY(first.readUntil("\n\n"));
        // More than there are places: plain sockets, that never read.
        std::vector<int> silent;
        const QByteArray request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(f.port) + "\r\n\r\n";
        for (unsigned i = 0; i < limits.maxEventClients + 6; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(f.port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            QCOMPARE(::write(fd, request.constData(), size_t(request.size())), ssize_t(request.size()));
            silent.push_back(fd);
        }
        // The markets move a little: the silent ones leave it unread, long before their buffers are full.
        for (int i = 0; i < 3; ++i) {
            f.source.step();
            QVERIFY(first.readUntil(f.source.boardJson()));
        }
        // A newcomer gets a place (as a page would, it tries again after a refusal).
        std::unique_ptr<Client> second;
        for (int attempt = 0; attempt < 10 && (!second || second->status() != 200); ++attempt) {
            second = std::make_unique<Client>(f.port);
            second->get("/events", f.port);
            second->readUntil("\n\n", 500);
        }
        QCOMPARE(second->status(), 200);
        f.source.step();
        QVERIFY(second->readUntil(f.source.boardJson()));
        QVERIFY(first.readUntil(f.source.boardJson()));
        QCOMPARE(first.socket.state(), QAbstractSocket::ConnectedState);
        for (const int fd : silent)
            ::close(fd);
    }

    // The document for caches: good for a second, tagged, and a 304 to one that has it.
    void theDocumentIsCacheable()
    {
        Front f;
        Client first(f.port);
        first.get("/bitcoin/bitcurrent", f.port);
        QVERIFY(first.readUntil("}}}"));
        QCOMPARE(first.status(), 200);
        QCOMPARE(first.header("Cache-Control"), QByteArray("max-age=1"));
        const QByteArray etag = first.header("ETag");
        QVERIFY(etag.startsWith('"') && etag.endsWith('"') && etag.size() > 10);
        QVERIFY(first.header("Last-Modified").endsWith(" GMT"));
        for (const QByteArray &ifNoneMatch : {etag, "W/" + etag, QByteArray("\"other\", ") + etag, QByteArray("*")}) {
            Client again(f.port);
            again.get("/bitcoin/bitcurrent", f.port, "If-None-Match: " + ifNoneMatch + "\r\n");
            QVERIFY(again.readUntil("\r\n\r\n"));
            QCOMPARE(again.status(), 304);
            QCOMPARE(again.header("ETag"), etag);
            QVERIFY(!again.readUntil("btc", 200)); // no body
        }
        f.source.step();
        Client changed(f.port);
        changed.get("/bitcoin/bitcurrent", f.port, "If-None-Match: " + etag + "\r\n");
        QVERIFY(changed.readUntil("}}}"));
        QCOMPARE(changed.status(), 200);
        QVERIFY(changed.header("ETag") != etag);
    }

    // The new paths keep the front's rules.
    void theNewPathsKeepTheRules_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        QTest::newRow("HEAD of the events") << QByteArray("HEAD") << QByteArray("/events") << QByteArray() << 200;
        QTest::newRow("POST to the events") << QByteArray("POST") << QByteArray("/events") << QByteArray() << 405;
        QTest::newRow("events for a foreign host")
            << QByteArray("GET") << QByteArray("/events") << QByteArray("rebound.example") << 421;
        QTest::newRow("the page for a foreign host")
            << QByteArray("GET") << QByteArray("/") << QByteArray("rebound.example") << 421;
    }
    void theNewPathsKeepTheRules()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        Front f;
        Client c(f.port);
        if (host.isEmpty())
            c.get(path, f.port, method == "POST" ? "Content-Length: 0\r\n" : "", method);
        else
            c.socket.write(method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        QVERIFY(c.readUntil("\r\n\r\n"));
        QCOMPARE(c.status(), status);
    }
};

QTEST_MAIN(TestEvents)
#include "tst_events.moc"
