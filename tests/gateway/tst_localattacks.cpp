// What another account on the machine, a client that sends slowly, or a
// program in the way can do against the owner's surface, each row an attack
// against the real service on loopback (or the part it aims at) and what
// must hold: no key given away, nothing written over, nothing waiting for
// ever, nothing followed elsewhere.
#include "push/alertpush.h"
#include "gateway/api/ownerapi.h"
#include "gateway/service/pagelink.h"
#include "gateway/watch/alertstore.h"
#include "support/demoservice.h"
#include "support/loopbackserver.h"
#include "support/ownhome.h"
#include "support/rawclient.h"
#include "support/testclock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Gateway;

namespace {
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

const QByteArray Rules = "[[rule]]\nname = \"Kraken high\"\nmarket = \"Kraken\"\nabove_yuan = 600000\n";

// The demo service with its owner's key and a rules file of a folder of its own.
struct Owned {
    QTemporaryDir dir;
    QString config = dir.filePath("config/tikvora");
    QString rules = config + "/rules.toml";
    std::optional<OwnerKey> key;
    std::unique_ptr<DemoService> demo;

    explicit Owned(FrontLimits limits = {})
    {
        QDir().mkpath(config);
        key = std::get<OwnerKey>(OwnerKey::loadOrMake(config + "/owner-key", [](const QString &) {}));
        write(rules, Rules);
        Options options;
        options.stateDir = dir.filePath("state");
        options.rulesFile = rules;
        options.notifications = false;
        demo = std::make_unique<DemoService>(options, limits, key);
    }
    quint16 port() const { return demo->port; }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(port()); }
    QUrl page(quint16 port = 0) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port ? port : this->port()));
    }
    QByteArray put(const QByteArray &body, const QByteArray &version) const
    {
        return "PUT /rules HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + key->text()
            + "\r\nOrigin: http://" + host() + "\r\nContent-Type: application/json\r\nIf-Match: \"" + version
            + "\"\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    // The version of the rules file as the page reads it.
    QByteArray version() const
    {
        const RawClient::Answer read = RawClient::ask(
            port(), "GET /rules HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + key->text() + "\r\n\r\n");
        return QJsonDocument::fromJson(read.body).object().value("version").toString().toLatin1();
    }
    // The page's exchange of a code for the key.
    RawClient::Answer exchange(const QByteArray &code) const
    {
        const QByteArray body = "{\"code\": \"" + code + "\"}";
        return RawClient::ask(port(),
                              "POST /owner/key HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host()
                                  + "\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
};
} // namespace

namespace {
// A program on a port that passes what comes to the service and back, if
// asked with `from` in the requests turned into `into` (the Host).
class Relay : public QTcpServer {
public:
    explicit Relay(quint16 to) : m_to(to)
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = nextPendingConnection()) {
                auto *out = new QTcpSocket(in);
                out->connectToHost(QHostAddress::LocalHost, m_to);
                connect(in, &QTcpSocket::readyRead, out, [this, in, out] {
                    QByteArray bytes = in->readAll();
                    if (!m_from.isEmpty())
                        bytes.replace(m_from, m_into);
                    out->write(bytes);
                });
                connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
            }
        });
    }

    void rewriteHost(const QByteArray &from, const QByteArray &into)
    {
        m_from = from;
        m_into = into;
    }

private:
    quint16 m_to;
    QByteArray m_from, m_into;
};

// tikvora-quoted --page against `listen`, with the key of `owned`; its output and status.
struct PageRun {
    int status = -1;
    QByteArray out, err;
};
PageRun runPage(const Owned &owned, const QString &listen)
{
    QProcess quoted;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    giveOwnHome(env, owned.dir.path()); // the owner's key in its config/
    quoted.setProcessEnvironment(env);
    quoted.start(QStringLiteral(TIKVORA_QUOTED), {"--page", "--listen", listen});
    // The service answers on its own thread; the relays and stand-ins need this one's events.
    QElapsedTimer t;
    t.start();
    while (quoted.state() != QProcess::NotRunning && t.elapsed() < 15000)
        QTest::qWait(20);
    return {quoted.exitCode(), quoted.readAllStandardOutput(), quoted.readAllStandardError()};
}
} // namespace

class TestLocalAttacks : public QObject {
    Q_OBJECT
private slots:
    void eachAttackFails_data()
    {
        QTest::addColumn<QString>("attack");
        for (const char *row :
             {"another program holds the port", "a relay to the service on another port",
              "a relay that names the service's own address", "a code used twice", "a code too old",
              "a body a byte a second", "a PUT without the key", "a rules file over its bound",
              "a rules file that cannot be read", "a link at the backup", "a rules folder others can write",
              "a FIFO at the key file", "a key file of another account", "a push receiver that redirects",
              "the rules' path asked without the key", "the alert log after many onsets"})
            QTest::newRow(row) << QString::fromLatin1(row);
    }
    void eachAttackFails()
    {
        QFETCH(QString, attack);
        if (attack == "another program holds the port") {
            // Taken first (at login, or while the service restarts): whatever it answers, no key, no address.
            Owned owned;
            LoopbackServer squatter;
            squatter.answer(200, "{\"challenge\":\"AAAA\",\"code\":\"x\",\"proof\":\"00\"}");
            const PageRun run = runPage(owned, QStringLiteral("127.0.0.1:%1").arg(squatter.serverPort()));
            QVERIFY(run.status != 0);
            QVERIFY2(run.err.contains("port " + QByteArray::number(squatter.serverPort())), run.err.constData());
            QVERIFY(run.out.isEmpty());
            for (const LoopbackServer::Request &r : squatter.requests())
                QVERIFY(!r.line.contains(owned.key->text()) && !r.body.contains(owned.key->text()));
        } else if (attack == "a relay to the service on another port"
                   || attack == "a relay that names the service's own address") {
            // The service refuses a Host not its own; one that is rewritten to its own makes a proof for
            // another address than the command's.
            Owned owned;
            Relay relay(owned.port());
            if (attack.contains("names"))
                relay.rewriteHost("127.0.0.1:" + QByteArray::number(relay.serverPort()), owned.host());
            const quint16 port = relay.serverPort();
            const PageRun run = runPage(owned, QStringLiteral("127.0.0.1:%1").arg(port));
            QVERIFY2(run.status != 0 && run.out.isEmpty(), run.out.constData());
            QVERIFY2(run.err.contains("port " + QByteArray::number(port)), run.err.constData());
        } else if (attack == "a code used twice" || attack == "a code too old") {
            TestClock clock;
            Owned owned;
            const std::variant<QByteArray, QString> code = askPageCode(owned.page(), *owned.key);
            if (const QString *why = std::get_if<QString>(&code))
                QFAIL(qPrintable(*why));
            if (attack.contains("twice")) {
                QCOMPARE(owned.exchange(std::get<QByteArray>(code)).status, 200);
            } else {
                clock.advance(5 * 60 + 1);
            }
            const RawClient::Answer refused = owned.exchange(std::get<QByteArray>(code));
            QCOMPARE(refused.status, 403);
            QVERIFY(!refused.body.contains(owned.key->text()));
        } else if (attack == "a body a byte a second") {
            // Cut at its deadline (a second here), however steadily it trickles; others are served meanwhile.
            FrontLimits limits;
            limits.bodyTime = std::chrono::seconds(1);
            Owned owned(limits);
            RawClient slow(owned.port());
            const QByteArray body = "{\"rules\": []}";
            const QByteArray request = owned.put(body, owned.version());
            slow.send(request.left(request.size() - body.size()));
            bool cut = false;
            for (int i = 0; i < body.size() && !cut; ++i) {
                slow.socket.write(body.mid(i, 1));
                slow.socket.flush();
                QCOMPARE(RawClient::ask(owned.port(),
                                        "GET /bitcoin/bitcurrent HTTP/1.1\r\nHost: " + owned.host() + "\r\n\r\n")
                             .status,
                         200);
                cut = !slow.socket.waitForDisconnected(300) ? slow.socket.state() != QAbstractSocket::ConnectedState
                                                            : true;
            }
            QVERIFY(cut); // before the body was all sent
            QCOMPARE(readAll(owned.rules), Rules);
        } else if (attack == "a PUT without the key") {
            // Refused at its head: the body is never waited for.
            Owned owned;
            RawClient client(owned.port());
            client.send("PUT /rules HTTP/1.1\r\nHost: " + owned.host() + "\r\nOrigin: http://" + owned.host()
                        + "\r\nContent-Type: application/json\r\nIf-Match: \"x\"\r\nContent-Length: 60000\r\n\r\n");
            QVERIFY(client.readAnswer(3000));
            QCOMPARE(client.status(), 401);
        } else if (attack == "a rules file over its bound" || attack == "a rules file that cannot be read") {
            // No list of rules, so nothing to replace: 409, the file and its backup as they were.
            Owned owned;
            if (attack.contains("bound")) {
                write(owned.rules, Rules + QByteArray(1024 * 1024, '#'));
            } else {
                QFile::remove(owned.rules);
                QDir().mkpath(owned.rules); // a folder in its place: unreadable even by root
            }
            const QByteArray before = readAll(owned.rules);
            const RawClient::Answer answer
                = RawClient::ask(owned.port(), owned.put("{\"rules\": []}", owned.version()));
            QCOMPARE(answer.status, 409);
            QCOMPARE(QJsonDocument::fromJson(answer.body).object().value("conflict").toString(),
                     QStringLiteral("mistake"));
            QCOMPARE(readAll(owned.rules), before);
            QVERIFY(!QFile::exists(owned.rules + ".bak"));
        } else if (attack == "a link at the backup") {
            Owned owned;
            const QString target = owned.dir.filePath("elsewhere");
            write(target, "not the rules");
            QVERIFY(QFile::link(target, owned.rules + ".bak"));
            QCOMPARE(RawClient::ask(owned.port(), owned.put("{\"rules\": []}", owned.version())).status, 200);
            QCOMPARE(readAll(target), QByteArray("not the rules"));
            QVERIFY(!QFileInfo(owned.rules + ".bak").isSymLink());
            QCOMPARE(readAll(owned.rules + ".bak"), Rules);
        } else if (attack == "a rules folder others can write") {
            Owned owned;
            QVERIFY(QFile::setPermissions(owned.config, QFileDevice::Permissions(0x7777)));
            const RawClient::Answer answer
                = RawClient::ask(owned.port(), owned.put("{\"rules\": []}", owned.version()));
            QFile::setPermissions(owned.config,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QCOMPARE(answer.status, 500);
            QVERIFY2(answer.body.contains("can be written by other accounts"), answer.body.constData());
            QCOMPARE(readAll(owned.rules), Rules);
        } else if (attack == "a FIFO at the key file" || attack == "a key file of another account") {
            QTemporaryDir dir;
            const QString path = dir.filePath("owner-key");
            if (attack.contains("FIFO")) {
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else {
                if (::geteuid() != 0)
                    QSKIP("only root can give a file to another account");
                write(path, QByteArray(43, 'A'));
                QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            }
            // Refused without waiting for a writer of the FIFO (none comes): answered at all.
            const auto read = OwnerKey::loadOrMake(path, [](const QString &) {});
            QVERIFY(std::holds_alternative<QString>(read));
            QVERIFY2(
                std::get<QString>(read).contains(attack.contains("FIFO") ? "not a regular file" : "another account"),
                qPrintable(std::get<QString>(read)));
        } else if (attack == "a push receiver that redirects") {
            // A man in the middle of an http:// address sends the alert elsewhere: not followed, said.
            LoopbackServer elsewhere, receiver;
            elsewhere.answer(200, "{}");
            receiver.answerRaw("HTTP/1.1 302 Found\r\nLocation: " + elsewhere.url(QStringLiteral("/stolen")).toEncoded()
                               + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            Push::AlertPush push(receiver.url(QStringLiteral("/topic")));
            QStringList said;
            push.warn = [&](const QString &w) { said << w; };
            QSignalSpy settled(&push, &Push::AlertPush::settled);
            push.send(QStringLiteral("Tikvora — r"), QStringLiteral("text"), true);
            QVERIFY(settled.wait(5000));
            QCOMPARE(elsewhere.requestCount(), 0);
            QVERIFY2(said.join(' ').contains("redirect, not followed"), qPrintable(said.join(' ')));
        } else if (attack == "the rules' path asked without the key") {
            // It names the user's home: the owner's alone.
            Owned owned;
            const QByteArray ask = "GET /alerts HTTP/1.1\r\nHost: " + owned.host() + "\r\n";
            const RawClient::Answer anyone = RawClient::ask(owned.port(), ask + "\r\n");
            QCOMPARE(anyone.status, 200);
            QVERIFY(!anyone.body.contains(owned.dir.path().toUtf8()));
            const RawClient::Answer owner
                = RawClient::ask(owned.port(), ask + "Authorization: Bearer " + owned.key->text() + "\r\n\r\n");
            QCOMPARE(QJsonDocument::fromJson(owner.body).object().value("file").toObject().value("path").toString(),
                     owned.rules);
        } else if (attack == "the alert log after many onsets") {
            // Bounded by its newest; a rule still firing keeps its onset however old.
            QTemporaryDir dir;
            AlertStore store(
                dir.filePath("alerts.sqlite"), [](const QString &) {}, 50);
            store.onset(QStringLiteral("still firing"), 1, QStringLiteral("since the start"));
            for (int i = 0; i < 200; ++i) {
                store.onset(QStringLiteral("r%1").arg(i), 10 + i, QStringLiteral("text"));
                store.end(QStringLiteral("r%1").arg(i), 10 + i);
            }
            const std::vector<AlertStore::LogRow> log = store.log(100000);
            QVERIFY2(log.size() <= 51, qPrintable(QString::number(log.size())));
            QCOMPARE(log.front().rule, QStringLiteral("still firing"));
            QCOMPARE(log.back().rule, QStringLiteral("r199"));
        }
    }
};

QTEST_GUILESS_MAIN(TestLocalAttacks)
#include "tst_localattacks.moc"
