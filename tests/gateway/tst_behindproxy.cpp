// The real service and the real program behind real proxies on loopback
// (Debian's tinyproxy for HTTP CONNECT, microsocks for SOCKS5), against
// stand-in exchanges (REST and streams), a stand-in rate source and a
// stand-in push receiver that answer only connections that come from the
// proxy (its outgoing address is 127.0.0.2; a direct connection comes from
// 127.0.0.1 and is cut). Every exchange fresh through each proxy, given by
// the environment, the option or the configuration file; a name only the
// proxy can resolve; no_proxy; the proxy down and back; a wrong password
// named; the program's own download; credentials never printed.
#include "support/loopbackserver.h"
#include "support/freeport.h"
#include "support/ownhome.h"
#include "support/fakestream.h"
#include "support/standinexchanges.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <vector>

namespace {
const QHostAddress ProxyOut(QStringLiteral("127.0.0.2")); // where the proxies connect from
// A name the stand-ins go by that only the proxy's resolver knows (see Proxy::start).
const QString OnlyTheProxyKnows = QStringLiteral("exchanges.proxied.test");
const QByteArray Password = "pr0xy-s3cret";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The six exchanges' REST tickers and streams, the rate source and the push
// receiver, answering the proxy alone.
struct StandIns {
    struct Streamed {
        QString name;
        QString streamFile;
    };
    LoopbackServer rest;
    LoopbackServer receiver;
    std::vector<std::unique_ptr<FakeStream>> streams;
    QTimer moves; // the prices move: a tick that never changes (Bitfinex tells no time) counts as frozen
    mutable QString streamHost; // where a token's answer says the stream is

    StandIns()
    {
        rest.onlyFrom(ProxyOut);
        receiver.onlyFrom(ProxyOut);
        receiver.answer(200, "{}");
        rest.answer(404, "{}");
        for (const ExchangeFixture &e : exchanges()) {
            QByteArray body = recorded(e.file).body;
            // Bitstamp's ticker tells its time: the recorded one's, from 2024, would be stale.
            body.replace("\"timestamp\":\"1710328241\"",
                         "\"timestamp\":\"" + QByteArray::number(QDateTime::currentSecsSinceEpoch()) + "\"");
            rest.answerPath(e.paths[0], httpReply(200, body));
            auto stream
                = std::make_unique<FakeStream>(QStringLiteral("data/stream-messages/%1.json").arg(e.name.toLower()));
            stream->onlyFrom(ProxyOut.toString());
            if (e.name == QLatin1String("KuCoin"))
                rest.answerPathWith("/api/v1/bullet-public", [this, s = stream.get()] {
                    return httpReply(200, s->tokenAnswer(18000, 10000, streamHost));
                });
            streams.push_back(std::move(stream));
        }
        QObject::connect(&moves, &QTimer::timeout, [this] {
            for (const auto &stream : streams) // within the ticks' high and low
                stream->setLast(72000 + double(QDateTime::currentMSecsSinceEpoch() % 100000) / 100);
        });
        moves.start(250);
        rest.answerPath("/products/BTC-USD/stats", httpReply(200, CoinbaseStats));
        rest.answerPath("/0/public/Ticker?pair=USDTUSD",
                        httpReply(200,
                                  "{\"error\":[],\"result\":{\"USDTZUSD\":{\"c\":[\"1.0002\",\"1\"],\"h\":[\"1\","
                                  "\"1.001\"],\"l\":[\"1\",\"0.999\"],\"v\":[\"1\",\"1000\"]}}}"));
        rest.answerPath(
            "/v1/latest?base=USD&symbols=CNY",
            httpReply(200, "{\"amount\":1.0,\"base\":\"USD\",\"date\":\"2026-12-14\",\"rates\":{\"CNY\":7.2461}}"));
    }
    // The service's options for them, at `host` (an address, or a name only the proxy resolves).
    QStringList options(const QString &host = QStringLiteral("127.0.0.1")) const
    {
        const auto at = [&](const QUrl &url) {
            QUrl u = url;
            u.setHost(host);
            return u.toString();
        };
        QStringList o {"--fx-url", at(rest.url(QStringLiteral("/v1/latest?base=USD&symbols=CNY"))), "--alert-url",
                       at(receiver.url(QStringLiteral("/topic")))};
        for (size_t i = 0; i < streams.size(); ++i) {
            const QString name = exchanges()[int(i)].name.toLower();
            // KuCoin's stream is found through its REST base, whose token's answer names the stand-in.
            const bool token = name == QLatin1String("kucoin");
            o << "--base-url" << name + "=" + at(rest.url(QString())) << "--stream-url"
              << name + "=" + at(token ? rest.url(QString()) : streams[i]->url());
            if (token)
                streamHost = host;
        }
        return o;
    }
};

// A real proxy: tinyproxy (HTTP) or microsocks (SOCKS5), connecting out from
// 127.0.0.2, with a user and password if given; with `ownNames`, in a mount
// namespace of its own whose /etc/hosts knows the stand-ins' name.
struct Proxy {
    enum class Kind {
        Http,
        Socks
    };
    Kind kind;
    quint16 port = freePortForAnotherProgram();
    QTemporaryDir dir;
    QProcess process;
    bool withPassword = false;
    bool ownNames = false;

    Proxy(Kind kind, bool withPassword = false, bool ownNames = false)
        : kind(kind), withPassword(withPassword), ownNames(ownNames)
    {
    }
    ~Proxy() { stop(); }

    // Its address as the user writes it, in `scheme` (socks5 or socks5h for SOCKS), with `password` if any.
    QString url(const QString &scheme = QString(), const QByteArray &password = Password) const
    {
        const QString s
            = scheme.isEmpty() ? (kind == Kind::Http ? QStringLiteral("http") : QStringLiteral("socks5")) : scheme;
        const QString credentials
            = withPassword ? QStringLiteral("tikvora:%1@").arg(QString::fromLatin1(password)) : QString();
        return s + QStringLiteral("://") + credentials + QStringLiteral("127.0.0.1:%1").arg(port);
    }
    QString shown(const QString &scheme = QString()) const
    {
        const QString s
            = scheme.isEmpty() ? (kind == Kind::Http ? QStringLiteral("http") : QStringLiteral("socks5")) : scheme;
        return QStringLiteral("%1://127.0.0.1:%2").arg(s).arg(port);
    }
    bool start()
    {
        QString program;
        QStringList arguments;
        if (kind == Kind::Http) {
            QByteArray conf = "Port " + QByteArray::number(port)
                + "\nListen 127.0.0.1\nBind 127.0.0.2\nTimeout 30\n"
                  "Allow 127.0.0.1\nMaxClients 200\nLogLevel Critical\nDisableViaHeader Yes\n";
            if (withPassword)
                conf += "BasicAuth tikvora " + Password + "\n";
            writeFile(dir.filePath("tinyproxy.conf"), conf);
            program = QStringLiteral("tinyproxy");
            arguments = {"-d", "-c", dir.filePath("tinyproxy.conf")};
        } else {
            program = QStringLiteral("microsocks");
            arguments = {"-i", "127.0.0.1", "-p", QString::number(port), "-b", "127.0.0.2"};
            if (withPassword)
                arguments << "-u"
                          << "tikvora"
                          << "-P" << QString::fromLatin1(Password);
        }
        if (ownNames) {
            // Its own /etc/hosts, in a mount namespace of its own: the service's resolver does not know the name.
            writeFile(dir.filePath("hosts"), "127.0.0.1 localhost " + OnlyTheProxyKnows.toLatin1() + "\n");
            arguments = QStringList {"-r",
                                     "-m",
                                     "sh",
                                     "-c",
                                     "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                                     dir.filePath("hosts"),
                                     program}
                + arguments;
            program = QStringLiteral("unshare");
        }
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice()); // microsocks says each connection
        process.start(program, arguments);
        if (!process.waitForStarted(3000))
            return false;
        // Up once it listens.
        for (QElapsedTimer t; (t.isValid() || (t.start(), true)) && t.elapsed() < 5000; QTest::qWait(50)) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(1000);
        }
    }
};

// The real service, its state in a folder of its own; what it said, and its /status.
struct Service {
    QTemporaryDir dir;
    QProcess process;
    QByteArray said;
    quint16 port = 0;

    bool start(const QStringList &options, const QStringList &environment = {})
    {
        writeFile(dir.filePath("rules.toml"),
                  "[[rule]]\nname = \"always\"\nspread = [\"Kraken\", \"Bitfinex\"]\n"
                  "above_yuan = -100000000\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "ALL_PROXY", "NO_PROXY"})
            env.remove(QString::fromLatin1(name));
        for (const QString &e : environment)
            env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
        giveOwnHome(env, dir.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TIKVORA_QUOTED),
                      QStringList {"--listen", "127.0.0.1:0", "--state-dir", dir.filePath("state"), "--no-history",
                                   "--no-notifications", "--interval", "2", "--rules", dir.filePath("rules.toml"),
                                   "--proxy-loopback"}
                          + options);
        for (QElapsedTimer t; (t.isValid() || (t.start(), true)) && t.elapsed() < 5000; QTest::qWait(50)) {
            said += process.readAllStandardError();
            const QRegularExpressionMatch m
                = QRegularExpression(QStringLiteral("listening on http://127.0.0.1:(\\d+)/"))
                      .match(QString::fromUtf8(said));
            if (m.hasMatch()) {
                port = quint16(m.captured(1).toUInt());
                return true;
            }
            if (process.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    ~Service()
    {
        process.terminate();
        process.waitForFinished(3000);
    }
    QJsonObject status()
    {
        said += process.readAllStandardError();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(1000))
            return {};
        socket.write("GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                     + "\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        while (socket.waitForReadyRead(2000))
            answer += socket.readAll();
        return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
    }
    QJsonArray exchanges() { return status().value("exchanges").toArray(); }
    // Whether every exchange is fresh on its stream, by way of `proxy`.
    bool allFreshThrough(const QString &proxy)
    {
        const QJsonArray all = exchanges();
        if (all.size() != ::exchanges().size())
            return false;
        for (const QJsonValue &v : all) {
            const QJsonObject e = v.toObject();
            if (e.value("state").toString() != QLatin1String("fresh") || e.value("proxy").toString() != proxy
                || !e.value("path").toString().startsWith(QLatin1String("stream"))
                || e.value("stream").toObject().value("proxy").toString() != proxy)
                return false;
        }
        return true;
    }
};

bool waitFor(const std::function<bool()> &condition, int ms);

// The real program in folders of its own, with the tests' toolkit plugin that
// reports what the window shows once a refresh has ended, and then closes it.
struct Window {
    QTemporaryDir dir;
    QByteArray said;

    // The status line the window showed after its first refresh of `document`; empty when it never ended.
    QString run(const QUrl &document, const QStringList &environment)
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "ALL_PROXY", "NO_PROXY"})
            env.remove(QString::fromLatin1(name));
        for (const QString &e : environment)
            env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            QDir().mkpath(dir.filePath(QString::fromLatin1(name)));
            QFile::setPermissions(dir.filePath(QString::fromLatin1(name)),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QString::fromLatin1(name), dir.filePath(QString::fromLatin1(name)));
        }
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString());
        env.insert("QT_PLUGIN_PATH", QStringLiteral(TIKVORA_TEST_PLUGINS));
        env.insert("QT_QPA_GENERIC_PLUGINS", "tikvorawindowreport");
        const QString report = dir.filePath("window.txt");
        QFile::remove(report);
        env.insert("TIKVORA_WINDOW_REPORT", report);
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TIKVORA_PROGRAM), {"--quote-url", document.toString()});
        // The stand-ins answer on this thread meanwhile.
        if (!waitFor([&] { return program.state() == QProcess::NotRunning; }, 90000))
            program.kill();
        program.waitForFinished(3000);
        said = program.readAllStandardError();
        QFile file(report);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        const QString text = QString::fromUtf8(file.readAll());
        return text.section(u'\n', 0, 0).mid(int(qstrlen("status ")));
    }
};

// The status in a line an exchange, for a failure's message.
QByteArray described(const QJsonObject &status)
{
    QStringList lines;
    for (const QJsonValue &v : status.value("exchanges").toArray()) {
        const QJsonObject e = v.toObject();
        lines << QStringLiteral("%1: %2 by %3 via %4 (%5; stream %6: %7)")
                     .arg(e.value("name").toString(), e.value("state").toString(), e.value("path").toString(),
                          e.value("proxy").toString(), e.value("lastError").toString(),
                          e.value("stream").toObject().value("state").toString(),
                          e.value("stream").toObject().value("lastError").toString());
    }
    lines << QStringLiteral("rate: %1; troubles: %2")
                 .arg(
                     QString::fromUtf8(QJsonDocument(status.value("usdcny").toObject()).toJson(QJsonDocument::Compact)),
                     QString::fromUtf8(
                         QJsonDocument(status.value("proxyTroubles").toObject()).toJson(QJsonDocument::Compact)));
    return lines.join(QStringLiteral(" | ")).toUtf8();
}

bool waitFor(const std::function<bool()> &condition, int ms)
{
    for (QElapsedTimer t; (t.isValid() || (t.start(), true)) && t.elapsed() < ms; QTest::qWait(200))
        if (condition())
            return true;
    return condition();
}
} // namespace

class TestBehindProxy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        for (const char *tool : {"tinyproxy", "microsocks", "unshare"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing: bash scripts/install-deps.sh --tests").arg(tool)));
    }

    // Every exchange's stream and REST, the rate and a push, through the proxy, however it was given.
    void everythingGoesThroughTheProxy_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("password");
        QTest::addColumn<QString>("given"); // environment, option, file
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("byName"); // the stand-ins named by a name only the proxy resolves
        QTest::newRow("HTTP CONNECT, from http_proxy") << int(Proxy::Kind::Http) << false << "environment"
                                                       << "http" << false;
        QTest::newRow("HTTP with a password, from --proxy") << int(Proxy::Kind::Http) << true << "option"
                                                            << "http" << false;
        QTest::newRow("SOCKS5, from all_proxy") << int(Proxy::Kind::Socks) << false << "environment"
                                                << "socks5" << false;
        QTest::newRow("socks://, from all_proxy as GNOME exports it (SOCKS5)")
            << int(Proxy::Kind::Socks) << false << "environment"
            << "socks" << false;
        QTest::newRow("SOCKS5 with a password, from the configuration file")
            << int(Proxy::Kind::Socks) << true << "file"
            << "socks5" << false;
        QTest::newRow("socks5h, a name only the proxy resolves") << int(Proxy::Kind::Socks) << false << "option"
                                                                 << "socks5h" << true;
    }
    void everythingGoesThroughTheProxy()
    {
        QFETCH(int, kind);
        QFETCH(bool, password);
        QFETCH(QString, given);
        QFETCH(QString, scheme);
        QFETCH(bool, byName);
        StandIns standIns;
        Proxy proxy(Proxy::Kind(kind), password, byName);
        QVERIFY(proxy.start());
        Service service;
        QStringList options = standIns.options(byName ? OnlyTheProxyKnows : QStringLiteral("127.0.0.1"));
        QStringList environment;
        if (given == "environment") {
            environment << (kind == int(Proxy::Kind::Http) ? "http_proxy=" : "all_proxy=") + proxy.url(scheme)
                    + (scheme == "socks" ? "/" : "");
        } else if (given == "option") {
            options << "--proxy" << proxy.url(scheme);
        } else {
            writeFile(service.dir.filePath("quoted.conf"), "proxy = \"" + proxy.url(scheme).toUtf8() + "\"\n");
            options << "--config" << service.dir.filePath("quoted.conf");
        }
        QVERIFY2(service.start(options, environment), service.said.constData());
        QVERIFY2(waitFor([&] { return service.allFreshThrough(proxy.shown(scheme)); }, 30000),
                 described(service.status()).constData());
        // The rate and the push too, the push by the proxy's way.
        const QJsonObject status = service.status();
        QCOMPARE(status.value("usdcny").toObject().value("source").toString(), QStringLiteral("reference"));
        QCOMPARE(status.value("usdcny").toObject().value("proxy").toString(), proxy.shown(scheme));
        QCOMPARE(status.value("push").toObject().value("proxy").toString(), proxy.shown(scheme));
        QVERIFY(waitFor([&] { return standIns.receiver.requestCount() >= 1; }, 10000));
        // Nothing reached the stand-ins but through the proxy, and the password is said nowhere.
        QCOMPARE(standIns.rest.strangers() + standIns.receiver.strangers(), 0);
        QVERIFY(!service.said.contains(Password));
        QVERIFY(!QJsonDocument(service.status()).toJson().contains(Password));
    }

    // no_proxy names the stand-ins: the service goes direct, and the stand-ins (the proxy's alone) cut it off.
    void noProxyIsDirect()
    {
        StandIns standIns;
        Proxy proxy(Proxy::Kind::Socks);
        QVERIFY(proxy.start());
        Service service;
        QVERIFY(service.start(standIns.options(), {"all_proxy=" + proxy.url(), "no_proxy=localhost,127.0.0.0/8"}));
        QVERIFY(waitFor([&] { return standIns.rest.strangers() > 0; }, 10000));
        const QJsonArray all = service.exchanges();
        QVERIFY(!all.isEmpty());
        for (const QJsonValue &v : all)
            QCOMPARE(v.toObject().value("proxy").toString(), QStringLiteral("direct"));
        QVERIFY(!service.allFreshThrough(QStringLiteral("direct")));
    }

    // The proxy goes away while the streams run through it: named as the proxy's fault, by every exchange's REST
    // and stream, in /status, and once on standard error; the service comes right by itself once it is back.
    void aProxyDownIsNamedAndTheServiceComesBack_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("SOCKS5") << int(Proxy::Kind::Socks);
        QTest::newRow("HTTP CONNECT") << int(Proxy::Kind::Http);
    }
    void aProxyDownIsNamedAndTheServiceComesBack()
    {
        QFETCH(int, kind);
        StandIns standIns;
        Proxy proxy {Proxy::Kind(kind)};
        QVERIFY(proxy.start());
        Service service;
        QVERIFY(service.start(standIns.options() << "--proxy" << proxy.url() << "--stale"
                                                 << "5"));
        QVERIFY(waitFor([&] { return service.allFreshThrough(proxy.shown()); }, 30000));
        proxy.stop();
        const QString trouble = QStringLiteral("the proxy %1 refused the connection").arg(proxy.shown());
        QVERIFY2(waitFor(
                     [&] {
                         const QJsonObject s = service.status();
                         if (s.value("proxyTroubles").toObject().value(proxy.shown()).toString() != trouble)
                             return false;
                         // Not fresh (it fails to be asked), and its errors the proxy's.
                         for (const QJsonValue &v : s.value("exchanges").toArray()) {
                             const QJsonObject e = v.toObject();
                             if (e.value("state").toString() != QLatin1String("failing")
                                 || e.value("lastError").toString() != trouble
                                 || e.value("stream").toObject().value("lastError").toString() != trouble)
                                 return false;
                         }
                         return true;
                     },
                     25000),
                 described(service.status()).constData());
        QCOMPARE(service.said.count(trouble.toUtf8()), 1);
        QVERIFY(proxy.start());
        QVERIFY2(waitFor([&] { return service.allFreshThrough(proxy.shown()); }, 40000),
                 described(service.status()).constData());
        QVERIFY(service.status().value("proxyTroubles").toObject().isEmpty());
        QVERIFY(service.said.contains("answers again"));
    }

    // A proxy setting of the environment that cannot be used, or a proxy that cannot be reached, stops neither
    // program: each starts and serves, and says the trouble (the service once on standard error, in /status and
    // as every exchange's error; the window on standard error, and in its status line when its download went that
    // way). The window reaches the quote service on this machine directly whatever the setting.
    void aProxySettingStopsNothing_data()
    {
        QTest::addColumn<QString>("setting"); // %1: the port of the proxy (or of what stands in its place)
        QTest::addColumn<QString>(
            "helper"); // what listens there: microsocks, tinyproxy with a password, a 407 alone, a stall, nothing
        QTest::addColumn<QString>("trouble"); // empty: none, it works; %1 the port
        QTest::addColumn<bool>("unusable"); // said by the window when it starts
        QTest::addColumn<QString>("windowSays"); // the window's status line through it, after the time
        QTest::addColumn<bool>("streams"); // every stream names the trouble too
        const QString waits
            = "; the connections it would carry wait until it is changed (--proxy direct goes without one)";
        QTest::newRow("socks:// is SOCKS5") << "all_proxy=socks://127.0.0.1:%1/"
                                            << "microsocks" << QString() << false << QString() << true;
        QTest::newRow("socks4://, which Qt does not speak")
            << "all_proxy=socks4://127.0.0.1:%1"
            << "nothing"
            << "all_proxy: \"socks4://127.0.0.1:%1\" is no proxy this program can use: http://, socks5://, socks5h:// "
               "or socks:// (SOCKS5), as socks5h://127.0.0.1:7890, or direct"
                + waits
            << true << "（代理设置 all_proxy=socks4://127.0.0.1:%1 无法使用）" << true;
        QTest::newRow("nonsense") << "http_proxy=not a proxy at all"
                                  << "nothing"
                                  << "http_proxy: \"not a proxy at all\" cannot be read as a proxy's address (as "
                                     "socks5h://127.0.0.1:7890)"
                + waits << true << "（代理设置 http_proxy=not a proxy at all 无法使用）"
                                  << true;
        QTest::newRow("a proxy that cannot be reached (it never answers)")
            << "all_proxy=http://127.0.0.1:%1"
            << "stall"
            << "the proxy http://127.0.0.1:%1 did not answer in time" << false << "（代理 http://127.0.0.1:%1 不通）"
            << false;
        // socks5h: the window's document elsewhere is named by the proxy alone (no name is looked up here).
        QTest::newRow("a port that refuses") << "all_proxy=socks5h://127.0.0.1:%1"
                                             << "nothing"
                                             << "the proxy socks5h://127.0.0.1:%1 refused the connection" << false
                                             << "（代理 socks5h://127.0.0.1:%1 不通）" << true;
        QTest::newRow("an HTTP proxy that wants a password, given none")
            << "all_proxy=http://127.0.0.1:%1"
            << "tinyproxy with a password"
            << "the proxy http://127.0.0.1:%1 wants a user name and password (407)" << false
            << "（代理 http://127.0.0.1:%1 要求用户名和密码）" << true;
        QTest::newRow("a 407 without the Proxy-Authenticate the toolkit reads")
            << "all_proxy=http://127.0.0.1:%1"
            << "a 407 alone"
            << "the proxy http://127.0.0.1:%1 wants a user name and password (407)" << false
            << "（代理 http://127.0.0.1:%1 要求用户名和密码）" << true;
    }
    void aProxySettingStopsNothing()
    {
        QFETCH(QString, setting);
        QFETCH(QString, helper);
        QFETCH(QString, trouble);
        QFETCH(bool, unusable);
        QFETCH(QString, windowSays);
        QFETCH(bool, streams);
        StandIns standIns;
        Proxy socks(Proxy::Kind::Socks, false, true);
        Proxy wantsPassword(Proxy::Kind::Http, true, true);
        LoopbackServer stall;
        stall.stall();
        LoopbackServer alone;
        alone.answerRaw("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
        quint16 port = freePortForAnotherProgram();
        if (helper == "microsocks") {
            QVERIFY(socks.start());
            port = socks.port;
        } else if (helper == "tinyproxy with a password") {
            QVERIFY(wantsPassword.start());
            port = wantsPassword.port;
        } else if (helper == "a 407 alone") {
            port = quint16(alone.url().port());
        } else if (helper == "stall") {
            port = quint16(stall.url().port());
        }
        // The port where a text has its place (not every one has).
        for (QString *text : {&setting, &trouble, &windowSays})
            if (text->contains(QLatin1String("%1")))
                *text = text->arg(port);

        // The service starts, serves /status, and names the trouble once, for every exchange.
        {
            Service service;
            QVERIFY2(service.start(standIns.options(), {setting}), service.said.constData());
            if (trouble.isEmpty()) {
                QVERIFY2(
                    waitFor([&] { return service.allFreshThrough(QStringLiteral("socks://127.0.0.1:%1").arg(port)); },
                            30000),
                    described(service.status()).constData());
            } else {
                const auto namedEverywhere = [&] {
                    const QJsonObject s = service.status();
                    const QJsonArray all = s.value("exchanges").toArray();
                    if (all.size() != ::exchanges().size()
                        || !s.value("proxyTroubles").toObject().toVariantMap().values().contains(trouble))
                        return false;
                    for (const QJsonValue &v : all) {
                        const QJsonObject e = v.toObject();
                        if (e.value("lastError").toString() != trouble || e.value("failures").toInt() < 2)
                            return false;
                        if (streams && e.value("stream").toObject().value("lastError").toString() != trouble)
                            return false;
                    }
                    return true;
                };
                QVERIFY2(waitFor(namedEverywhere, 60000), described(service.status()).constData());
                QCOMPARE(service.said.count(trouble.toUtf8()), 1);
            }
        }

        // The window: the quote service on this machine is reached directly, and a refresh ends as it should.
        LoopbackServer quotes;
        quotes.answer(200,
                      "{\"btc\":{\"Alpha\":{\"type\":\"us\",\"usdcny\":6.5,\"now\":{\"last\":100,"
                      "\"high\":101,\"low\":99,\"vol\":5}}}}");
        Window window;
        QVERIFY2(window.run(quotes.url(), {setting}).startsWith("状态：数据分析完毕"), window.said.constData());
        if (!trouble.isEmpty())
            QCOMPARE(window.said.count(trouble.toUtf8()), unusable ? 1 : 0);
        // A document elsewhere goes the setting's way: its trouble after the window's own words.
        quotes.onlyFrom(ProxyOut);
        QUrl elsewhere = quotes.url();
        elsewhere.setHost(OnlyTheProxyKnows);
        const QString status = window.run(elsewhere, {setting});
        if (trouble.isEmpty()) {
            QVERIFY2(status.startsWith("状态：数据分析完毕"), qPrintable(status));
        } else {
            QVERIFY2(status.startsWith("状态：网络异常，无法获取数据！") && status.endsWith(windowSays),
                     qPrintable(status));
        }
        QCOMPARE(quotes.strangers(), 0);
    }

    // A proxy that wants a user name and password, given none or a wrong
    // one: named as the proxy's, the password nowhere.
    void aProxyWantingAPasswordIsNamed_data()
    {
        QTest::addColumn<bool>("http"); // tinyproxy; else microsocks
        QTest::addColumn<QByteArray>("password"); // given; empty: no user and password
        QTest::addColumn<QString>("words");
        QTest::newRow("SOCKS, a wrong password")
            << false << QByteArray("wrong-password") << "refused the user and password given (407)";
        QTest::newRow("HTTP, none given") << true << QByteArray() << "wants a user name and password (407)";
    }
    void aProxyWantingAPasswordIsNamed()
    {
        QFETCH(bool, http);
        QFETCH(QByteArray, password);
        QFETCH(QString, words);
        StandIns standIns;
        Proxy proxy(http ? Proxy::Kind::Http : Proxy::Kind::Socks, true);
        QVERIFY(proxy.start());
        Service service;
        const QString given = password.isEmpty() ? proxy.shown() : proxy.url(QString(), password);
        QVERIFY(service.start(standIns.options() << "--proxy" << given));
        const QString trouble = QStringLiteral("the proxy %1 %2").arg(proxy.shown(), words);
        QVERIFY2(waitFor(
                     [&] {
                         return service.status().value("proxyTroubles").toObject().value(proxy.shown()).toString()
                             == trouble;
                     },
                     10000),
                 described(service.status()).constData());
        QVERIFY(!service.said.contains("answered in a way it should not"));
        if (!password.isEmpty()) {
            QVERIFY(!service.said.contains(password));
            QVERIFY(!QJsonDocument(service.status()).toJson().contains(password));
        }
    }

    // The program's own download of the document, through the proxy the user gave it.
    void theProgramDownloadsThroughTheProxy()
    {
        LoopbackServer quotes;
        quotes.onlyFrom(ProxyOut);
        quotes.answer(200, "{\"btc\":{}}");
        Proxy proxy(Proxy::Kind::Socks, false, true);
        QVERIFY(proxy.start());
        QUrl document = quotes.url();
        document.setHost(OnlyTheProxyKnows); // the program's own host, 127.0.0.1, is always direct
        QProcess program;
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        giveOwnHome(env, home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString());
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TIKVORA_PROGRAM),
                      {"--quote-url", document.toString(), "--proxy", proxy.url(QStringLiteral("socks5h"))});
        QVERIFY(waitFor([&] { return quotes.requestCount() >= 1; }, 15000));
        program.terminate();
        program.waitForFinished(3000);
        QCOMPARE(quotes.strangers(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBehindProxy)
#include "tst_behindproxy.moc"
