// Which way each connection goes: the proxy given, else the environment's
// as curl reads it (by the target's scheme, all_proxy for any, in capitals
// too), no_proxy's exceptions, this machine's own addresses direct, an
// exchange's own proxy; and proxies named as the user writes them, never
// with their password.
#include "push/alertpush.h"
#include "proxies/download.h"
#include "proxies/proxies.h"
#include "support/loopbackserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>
#include <QtEndian>
#include <QSysInfo>
#include <QtTest>

using namespace Proxies;

namespace {
QProcessEnvironment environment(const QStringList &assignments)
{
    QProcessEnvironment env;
    for (const QString &a : assignments)
        env.insert(a.section(u'=', 0, 0), a.section(u'=', 1));
    return env;
}
} // namespace

class TestProxies : public QObject {
    Q_OBJECT
private slots:
    // With none of the program's own proxies set, the system's setting decides: on Linux nothing more is
    // followed (its programs' setting is the environment, given empty here while the process's own names a
    // proxy the toolkit would take); on Windows its Internet settings are, said as coming from there, and a
    // download goes through the proxy they name (under wine alone: the registry is then the test run's own).
    // First, before any other function asks the toolkit for the system's proxy.
    void withNoneSetTheSystemsSettingDecides()
    {
        LoopbackServer proxy;
        proxy.respondWith([](const LoopbackServer::Request &request) {
            return httpReply(200, "through the proxy: " + request.line.split(' ').value(1), "text/plain");
        });
        const QString address = QStringLiteral("127.0.0.1:%1").arg(proxy.serverPort());
        const bool windows = QSysInfo::productType() == QLatin1String("windows");
        const QString internet
            = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
        if (windows) {
            if (qEnvironmentVariableIsEmpty("WINEPREFIX"))
                QSKIP("sets the user's Internet settings: only under wine, whose prefix is the test run's own");
            QSettings settings(internet, QSettings::NativeFormat);
            settings.setValue("ProxyEnable", 1);
            settings.setValue("ProxyServer", address);
            settings.sync();
            // What WinHTTP (and so the toolkit) reads, as the settings' dialog writes it beside those: a
            // version, a counter, the kinds (direct and a proxy), then the proxy, the exceptions, a PAC's address.
            auto dword = [](quint32 n) {
                QByteArray b(4, '\0');
                qToLittleEndian(n, b.data());
                return b;
            };
            const QByteArray connection = dword(0x46) + dword(0) + dword(0x3) + dword(quint32(address.size()))
                + address.toLatin1() + dword(0) + dword(0) + QByteArray(32, '\0');
            QCOMPARE(QProcess::execute(QStringLiteral("reg"),
                                       {QStringLiteral("add"), internet + QStringLiteral("\\Connections"),
                                        QStringLiteral("/v"), QStringLiteral("DefaultConnectionSettings"),
                                        QStringLiteral("/t"), QStringLiteral("REG_BINARY"), QStringLiteral("/d"),
                                        QString::fromLatin1(connection.toHex()), QStringLiteral("/f")}),
                     0);
        } else {
            qputenv("http_proxy", "http://" + address.toLatin1());
            qputenv("https_proxy", "http://" + address.toLatin1());
        }
        auto cleanup = qScopeGuard([&] {
            if (windows) {
                QSettings settings(internet, QSettings::NativeFormat);
                settings.remove("ProxyEnable");
                settings.remove("ProxyServer");
                QProcess::execute(QStringLiteral("reg"),
                                  {QStringLiteral("delete"), internet + QStringLiteral("\\Connections"),
                                   QStringLiteral("/v"), QStringLiteral("DefaultConnectionSettings"),
                                   QStringLiteral("/f")});
            } else {
                qunsetenv("http_proxy");
                qunsetenv("https_proxy");
            }
        });
        const QUrl url(QStringLiteral("http://quotes.tikvora.example/document"));
        auto make = [](const std::optional<QString> &given) {
            return std::move(
                std::get<std::unique_ptr<ProxyRoutes>>(ProxyRoutes::make({given, {}, false}, QProcessEnvironment())));
        };
        const std::unique_ptr<ProxyRoutes> noneSet = make(std::nullopt);
        const QString shown
            = windows ? QStringLiteral("http://%1 (Windows' proxy setting)").arg(address) : QStringLiteral("direct");
        QCOMPARE(noneSet->routeFor(url), shown);
        QCOMPARE(noneSet->routeFor(QUrl(QStringLiteral("https://api.kraken.com/0/public/Ticker"))), shown);
        QCOMPARE(socketProxyFor(noneSet.get(), url).type(),
                 windows ? QNetworkProxy::HttpProxy : QNetworkProxy::NoProxy);
        // This machine's own addresses stay direct, and a proxy the user set, or "direct", comes before the system's.
        QCOMPARE(noneSet->routeFor(QUrl(QStringLiteral("http://127.0.0.1:8787/"))), QStringLiteral("direct"));
        QCOMPARE(make(QStringLiteral("direct"))->routeFor(url), QStringLiteral("direct"));
        QCOMPARE(make(QStringLiteral("socks5h://127.0.0.1:7890"))->routeFor(url),
                 QStringLiteral("socks5h://127.0.0.1:7890"));
        const auto fromEnvironment = std::move(std::get<std::unique_ptr<ProxyRoutes>>(
            ProxyRoutes::make({}, environment({"http_proxy=http://127.0.0.1:3128"}))));
        QCOMPARE(fromEnvironment->routeFor(url), QStringLiteral("http://127.0.0.1:3128"));
        if (!windows)
            return; // (direct, a download would leave this machine)
        QNetworkAccessManager network;
        followProxyRoutes(network, noneSet.get());
        std::optional<DownloadResult> result;
        startDownload(network, QNetworkRequest(url), DownloadLimits(), this,
                      [&result](const DownloadResult &r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QCOMPARE(result->body, "through the proxy: " + url.toEncoded());
    }

    void eachConnectionGoesItsWay_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("given"); // --proxy; empty: none given
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("way");
        const QString http = QStringLiteral("http://127.0.0.1:3128"),
                      socks = QStringLiteral("socks5h://127.0.0.1:7890");
        QTest::newRow("https by https_proxy") << QStringList {"https_proxy=" + http} << ""
                                              << "https://api.kraken.com/x" << http;
        QTest::newRow("wss by https_proxy") << QStringList {"https_proxy=" + http} << ""
                                            << "wss://ws.kraken.com/" << http;
        QTest::newRow("http by http_proxy") << QStringList {"http_proxy=" + http} << ""
                                            << "http://example.org/" << http;
        QTest::newRow("ws by http_proxy") << QStringList {"http_proxy=" + http} << ""
                                          << "ws://example.org/" << http;
        QTest::newRow("https not by http_proxy") << QStringList {"http_proxy=" + http} << ""
                                                 << "https://example.org/"
                                                 << "direct";
        QTest::newRow("all_proxy for any") << QStringList {"all_proxy=" + socks} << ""
                                           << "https://example.org/" << socks;
        QTest::newRow("in capitals") << QStringList {"HTTPS_PROXY=" + http, "ALL_PROXY=" + socks} << ""
                                     << "https://example.org/" << http;
        QTest::newRow("a scheme's own over all_proxy")
            << QStringList {"all_proxy=" + socks, "https_proxy=" + http} << ""
            << "https://example.org/" << http;
        QTest::newRow("--proxy over the environment")
            << QStringList {"https_proxy=" + http} << socks << "https://example.org/" << socks;
        QTest::newRow("--proxy direct") << QStringList {"https_proxy=" + http, "all_proxy=" + socks} << "direct"
                                        << "https://example.org/"
                                        << "direct";
        QTest::newRow("host:port alone is http") << QStringList {"https_proxy=127.0.0.1:3128"} << ""
                                                 << "https://example.org/" << http;
        QTest::newRow("no_proxy: the name") << QStringList {"all_proxy=" + socks, "no_proxy=kraken.com"} << ""
                                            << "https://kraken.com/"
                                            << "direct";
        QTest::newRow("no_proxy: its subdomains") << QStringList {"all_proxy=" + socks, "no_proxy=kraken.com"} << ""
                                                  << "https://api.kraken.com/"
                                                  << "direct";
        QTest::newRow("no_proxy: not a longer name") << QStringList {"all_proxy=" + socks, "no_proxy=kraken.com"} << ""
                                                     << "https://notkraken.com/" << socks;
        QTest::newRow("no_proxy: .suffix, in capitals")
            << QStringList {"all_proxy=" + socks, "NO_PROXY=x.org,.example.org"} << ""
            << "https://www.example.org/"
            << "direct";
        QTest::newRow("no_proxy: an address") << QStringList {"all_proxy=" + socks, "no_proxy=10.1.2.3"} << ""
                                              << "https://10.1.2.3:8443/"
                                              << "direct";
        QTest::newRow("no_proxy: a block") << QStringList {"all_proxy=" + socks, "no_proxy=10.0.0.0/8"} << ""
                                           << "https://10.9.9.9/"
                                           << "direct";
        QTest::newRow("no_proxy: outside the block") << QStringList {"all_proxy=" + socks, "no_proxy=10.0.0.0/8"} << ""
                                                     << "https://11.0.0.1/" << socks;
        QTest::newRow("no_proxy: with a port") << QStringList {"all_proxy=" + socks, "no_proxy=example.org:443"} << ""
                                               << "https://example.org/"
                                               << "direct";
        QTest::newRow("no_proxy: *") << QStringList {"all_proxy=" + socks, "no_proxy=*"} << ""
                                     << "https://example.org/"
                                     << "direct";
        QTest::newRow("no_proxy with --proxy too")
            << QStringList {"no_proxy=example.org"} << socks << "https://example.org/"
            << "direct";
        QTest::newRow("this machine: 127.0.0.1") << QStringList {"all_proxy=" + socks} << ""
                                                 << "http://127.0.0.1:8787/bitcoin/bitcurrent"
                                                 << "direct";
        QTest::newRow("this machine: localhost") << QStringList {"all_proxy=" + socks} << ""
                                                 << "http://localhost:8787/"
                                                 << "direct";
        QTest::newRow("this machine: [::1]") << QStringList {"all_proxy=" + socks} << ""
                                             << "http://[::1]:8787/"
                                             << "direct";
        QTest::newRow("socks:// as the desktops export it") << QStringList {"all_proxy=socks://127.0.0.1:7890/"} << ""
                                                            << "https://example.org/"
                                                            << "socks://127.0.0.1:7890";
        // A setting that cannot be used: its connections wait (they are not sent direct past it).
        QTest::newRow("a setting that cannot be used") << QStringList {"https_proxy=socks4://u:pw@127.0.0.1:1080"} << ""
                                                       << "wss://example.org/"
                                                       << "https_proxy=socks4://127.0.0.1:1080";
        QTest::newRow("this machine direct, whatever the setting")
            << QStringList {"https_proxy=socks4://127.0.0.1:1080"} << ""
            << "https://127.0.0.1:8787/"
            << "direct";
        QTest::newRow("another scheme's setting all the same")
            << QStringList {"https_proxy=socks4://127.0.0.1:1080", "http_proxy=" + http} << ""
            << "http://example.org/" << http;
        QTest::newRow("--proxy direct past a setting that cannot be used")
            << QStringList {"all_proxy=not a proxy"} << "direct"
            << "https://example.org/"
            << "direct";
        QTest::newRow("credentials never shown") << QStringList {"all_proxy=socks5h://me:s3cret@127.0.0.1:7890"} << ""
                                                 << "https://example.org/" << socks;
    }
    void eachConnectionGoesItsWay()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, given);
        QFETCH(QString, target);
        QFETCH(QString, way);
        ProxyRoutes::Settings settings;
        if (!given.isEmpty())
            settings.given = given;
        auto made = ProxyRoutes::make(settings, environment(env));
        QVERIFY(std::holds_alternative<std::unique_ptr<ProxyRoutes>>(made));
        const ProxyRoutes &routes = *std::get<std::unique_ptr<ProxyRoutes>>(made);
        QCOMPARE(routes.routeFor(QUrl(target)), way);
        // What the toolkit is told agrees.
        const QList<QNetworkProxy> told
            = const_cast<ProxyRoutes &>(routes).queryProxy(QNetworkProxyQuery(QUrl(target)));
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().type() == QNetworkProxy::NoProxy, way == QLatin1String("direct"));
    }

    // This machine's own addresses when asked; an exchange's own proxy, or direct.
    void loopbackAndHostsOfTheirOwn()
    {
        ProxyRoutes::Settings settings;
        settings.given = QStringLiteral("socks5://127.0.0.1:7890");
        settings.loopback = true;
        settings.hosts.insert(QStringLiteral("api.kraken.com"), QStringLiteral("http://127.0.0.1:3128"));
        settings.hosts.insert(QStringLiteral("ws.kraken.com"), QStringLiteral("direct"));
        const auto routes = std::move(std::get<std::unique_ptr<ProxyRoutes>>(ProxyRoutes::make(settings, {})));
        QCOMPARE(routes->routeFor(QUrl("http://127.0.0.1:8787/")), QStringLiteral("socks5://127.0.0.1:7890"));
        QCOMPARE(routes->routeFor(QUrl("https://api.kraken.com/0/public")), QStringLiteral("http://127.0.0.1:3128"));
        QCOMPARE(routes->routeFor(QUrl("wss://ws.kraken.com/")), QStringLiteral("direct"));
        QCOMPARE(routes->routeFor(QUrl("https://api.binance.com/")), QStringLiteral("socks5://127.0.0.1:7890"));
    }

    // A variable of the environment that names no proxy stops nothing: said in words (without its password), and
    // kept among the troubles from the start; a connection it would carry is not tried.
    void aSettingThatCannotBeUsed()
    {
        const auto made = ProxyRoutes::make(
            {}, environment({"all_proxy=socks4://me:s3cret@127.0.0.1:1080", "http_proxy=nonsense"}));
        QVERIFY(std::holds_alternative<std::unique_ptr<ProxyRoutes>>(made));
        const ProxyRoutes &routes = *std::get<std::unique_ptr<ProxyRoutes>>(made);
        const QString said = "all_proxy: \"socks4://127.0.0.1:1080\" is no proxy this program can use: http://, "
                             "socks5://, socks5h:// or socks:// (SOCKS5), as socks5h://127.0.0.1:7890, or direct; the "
                             "connections it would carry wait until it is changed (--proxy direct goes without one)";
        QCOMPARE(routes.unusable(), QStringList {said});
        QCOMPARE(routes.troubles(), (QMap<QString, QString> {{"all_proxy=socks4://127.0.0.1:1080", said}}));
        QCOMPARE(routes.routeFor(QUrl("http://example.org/")), QStringLiteral("http://nonsense:80")); // a host's name
        QCOMPARE(routes.proxyFor(QUrl("https://example.org/"))->unusable, said);
        // Given on the command line, it is refused there, naming the option.
        QVERIFY(std::holds_alternative<QString>(
            ProxyRoutes::make({QStringLiteral("socks4://127.0.0.1:1080"), {}, false}, {})));
    }

    // What the toolkit gets: the kind, names resolved here (socks5) or by the proxy (socks5h), the credentials.
    void proxiesAsTheUserWritesThem_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("proxyResolves");
        QTest::addColumn<QString>("shown"); // or the start of the reason it is refused
        QTest::newRow("http") << "http://u:p@10.0.0.1:3128" << int(QNetworkProxy::HttpProxy) << true
                              << "http://10.0.0.1:3128";
        QTest::newRow("socks5") << "socks5://127.0.0.1:1080" << int(QNetworkProxy::Socks5Proxy) << false
                                << "socks5://127.0.0.1:1080";
        QTest::newRow("socks5h") << "socks5h://u:p@127.0.0.1" << int(QNetworkProxy::Socks5Proxy) << true
                                 << "socks5h://127.0.0.1:1080";
        QTest::newRow("socks, SOCKS5 by the proxy's names")
            << "socks://127.0.0.1:7890/" << int(QNetworkProxy::Socks5Proxy) << true << "socks://127.0.0.1:7890";
        QTest::newRow("socks4 is none") << "socks4://127.0.0.1:1080" << -1 << false
                                        << "\"socks4://127.0.0.1:1080\" is no proxy";
        QTest::newRow("https is none") << "https://u:secret@proxy:443" << -1 << false
                                       << "\"https://proxy:443\" is no proxy";
        QTest::newRow("no host") << "http://:3128" << -1 << false << "\"http://:3128\" names no proxy's host";
        QTest::newRow("nonsense") << "not a proxy at all" << -1 << false
                                  << "\"not a proxy at all\" cannot be read as a proxy's address";
        QTest::newRow("nonsense with a password")
            << "http://u:secret@not a proxy" << -1 << false << "\"http://not a proxy\" cannot be read";
    }
    void proxiesAsTheUserWritesThem()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(bool, proxyResolves);
        QFETCH(QString, shown);
        const auto read = readProxyAddress(text);
        if (type < 0) {
            QVERIFY(std::holds_alternative<QString>(read));
            QVERIFY2(std::get<QString>(read).startsWith(shown), qPrintable(std::get<QString>(read)));
            QVERIFY(!std::get<QString>(read).contains("secret"));
            return;
        }
        const std::optional<ProxyAddress> &proxy = std::get<std::optional<ProxyAddress>>(read);
        QVERIFY(proxy);
        QCOMPARE(int(proxy->proxy.type()), type);
        QCOMPARE(bool(proxy->proxy.capabilities() & QNetworkProxy::HostNameLookupCapability), proxyResolves);
        QCOMPARE(proxy->shown, shown);
        if (text.contains("u:p@"))
            QVERIFY(proxy->proxy.user() == "u" && proxy->proxy.password() == "p");
    }

    // A push through a stand-in HTTP proxy that answers 407, with the
    // Proxy-Authenticate the toolkit reads or without: said as the proxy
    // wanting a user name and password, for http:// (the proxy's answer to
    // the request) and https:// (to its CONNECT) alike.
    // The routes are their holder's, not the process's: side by side, a manager that follows one program's
    // routes goes through its proxy, one that follows another's through that one (a proxy that is not up,
    // named as such among those routes' troubles alone), one that follows none goes direct.
    void eachManagerGoesByTheRoutesItIsGiven()
    {
        LoopbackServer target;
        target.answer(200, "direct");
        LoopbackServer proxy;
        proxy.respondWith([](const LoopbackServer::Request &request) {
            return httpReply(200, "through the proxy: " + request.line.split(' ').value(1), "text/plain");
        });
        LoopbackServer gone;
        gone.refuse();
        auto routesThrough = [](const LoopbackServer &server) {
            ProxyRoutes::Settings settings;
            settings.given = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
            settings.loopback = true; // the stand-ins are on this machine
            return std::move(std::get<std::unique_ptr<ProxyRoutes>>(ProxyRoutes::make(settings, {})));
        };
        const std::unique_ptr<ProxyRoutes> working = routesThrough(proxy);
        const std::unique_ptr<ProxyRoutes> broken = routesThrough(gone);
        const QString goneShown = QStringLiteral("http://127.0.0.1:%1").arg(gone.serverPort());
        const QUrl url = target.url(QStringLiteral("/page"));
        QNetworkAccessManager viaWorking, viaBroken, direct;
        followProxyRoutes(viaWorking, working.get());
        followProxyRoutes(viaBroken, broken.get());
        followProxyRoutes(direct, nullptr);
        QCOMPARE(routesOf(viaWorking), working.get());
        QCOMPARE(routesOf(viaBroken), broken.get());
        QCOMPARE(routesOf(direct), nullptr);
        std::map<QNetworkAccessManager *, DownloadResult> results;
        for (QNetworkAccessManager *network : {&viaWorking, &viaBroken, &direct})
            startDownload(*network, QNetworkRequest(url), DownloadLimits(), this,
                          [&results, network](const DownloadResult &result) { results[network] = result; });
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), size_t(3), 10000);
        QCOMPARE(results[&viaWorking].body, "through the proxy: " + url.toEncoded());
        QCOMPARE(results[&viaBroken].proxyBlamed, goneShown);
        QCOMPARE(results[&viaBroken].error, QStringLiteral("the proxy %1 refused the connection").arg(goneShown));
        QCOMPARE(results[&direct].body, QByteArray("direct"));
        QCOMPARE(target.requestCount(), 1);
        QCOMPARE(broken->troubles().size(), 1);
        QVERIFY(working->troubles().isEmpty());
        QCOMPARE(socketProxyFor(working.get(), url).port(), proxy.serverPort());
        QCOMPARE(socketProxyFor(nullptr, url).type(), QNetworkProxy::NoProxy);
    }

    void aProxyWantingAPasswordIsSaidSo_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<QString>("words");
        const QByteArray basic = "Proxy-Authenticate: Basic realm=\"proxy\"\r\n";
        QTest::newRow("http://") << basic << "http" << false << "wants a user name and password (407)";
        QTest::newRow("https://") << basic << "https" << false << "wants a user name and password (407)";
        QTest::newRow("http://, no Proxy-Authenticate")
            << QByteArray() << "http" << false << "wants a user name and password (407)";
        QTest::newRow("https://, no Proxy-Authenticate")
            << QByteArray() << "https" << false << "wants a user name and password (407)";
        QTest::newRow("https://, the password given refused")
            << basic << "https" << true << "refused the user and password given (407)";
    }
    void aProxyWantingAPasswordIsSaidSo()
    {
        QFETCH(QByteArray, challenge);
        QFETCH(QString, receiver);
        QFETCH(bool, credentials);
        QFETCH(QString, words);
        LoopbackServer proxy;
        proxy.answerRaw("HTTP/1.1 407 Proxy Authentication Required\r\n" + challenge
                        + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        const QString shown = QStringLiteral("http://127.0.0.1:%1").arg(proxy.serverPort());
        ProxyRoutes::Settings settings;
        settings.given = credentials
            ? QStringLiteral("http://tikvora:Pr0xy-Pa55w0rd@127.0.0.1:%1").arg(proxy.serverPort())
            : shown;
        settings.loopback = true;
        auto made = ProxyRoutes::make(settings, QProcessEnvironment());
        QVERIFY(std::holds_alternative<std::unique_ptr<ProxyRoutes>>(made));
        const std::unique_ptr<ProxyRoutes> routes = std::move(std::get<std::unique_ptr<ProxyRoutes>>(made));
        Push::AlertPush::Limits limits;
        limits.attempts = 1;
        Push::AlertPush push(QUrl(receiver + QStringLiteral("://127.0.0.1:9/tikvora-topic")), limits);
        push.setProxyRoutes(routes.get());
        QStringList said;
        push.warn = [&](const QString &text) { said << text; };
        push.send(QStringLiteral("Tikvora — 测试"), QStringLiteral("测试"), true);
        QTRY_VERIFY_WITH_TIMEOUT(push.failed() == 1, 10000);
        const QString reason = push.lastResult()->reason;
        QCOMPARE(reason, QStringLiteral("the proxy %1 %2").arg(shown, words));
        QVERIFY2(said.join(u'\n').contains(reason), qPrintable(said.join(u'\n')));
    }

    // A proxy that passes its credentials on to a service that echoes them:
    // none of them in what is said.
    void aProxysCredentialsAreNotEchoed()
    {
        LoopbackServer proxy;
        proxy.respondWith([](const LoopbackServer::Request &request) {
            if (request.header("Proxy-Authorization").isEmpty())
                return QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                  "realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n");
            QByteArray all = request.line + '\n';
            for (const auto &[name, value] : request.headers)
                all += name + ": " + value + '\n';
            return httpReply(401,
                             "{\"error\":\"Unauthorized\",\"errorCode\":401,\"errorDescription\":"
                                 + QJsonDocument(QJsonArray {QString::fromUtf8(all)})
                                       .toJson(QJsonDocument::Compact)
                                       .mid(1)
                                       .chopped(1)
                                 + "}",
                             "application/json");
        });
        ProxyRoutes::Settings settings;
        settings.given = QStringLiteral("http://tikvora:Pr0xy-Pa55w0rd@127.0.0.1:%1").arg(proxy.serverPort());
        settings.loopback = true;
        const std::unique_ptr<ProxyRoutes> routes
            = std::move(std::get<std::unique_ptr<ProxyRoutes>>(ProxyRoutes::make(settings, {})));
        Push::Receiver gotify;
        gotify.kind = Push::ReceiverKind::Gotify;
        gotify.url = QUrl(QStringLiteral("http://127.0.0.1:9/message?token=AppT0ken"));
        Push::AlertPush::Limits limits;
        limits.attempts = 1;
        Push::AlertPush push(gotify, limits);
        push.setProxyRoutes(routes.get());
        QStringList said;
        push.warn = [&](const QString &text) { said << text; };
        push.send(QStringLiteral("Tikvora — 测试"), QStringLiteral("测试"), true);
        QTRY_VERIFY_WITH_TIMEOUT(push.failed() == 1, 10000);
        const QString all = push.lastResult()->reason + u'\n' + said.join(u'\n');
        QVERIFY2(all.contains(QStringLiteral("Proxy-Authorization: Basic …")), qPrintable(all));
        for (const char *secret : {"Pr0xy-Pa55w0rd", "dGlrdm9yYTpQcjB4eS1QYTU1dzByZA", "AppT0ken"})
            QVERIFY2(!all.contains(QLatin1String(secret)), qPrintable(all));
    }
};

QTEST_GUILESS_MAIN(TestProxies)
#include "tst_proxies.moc"
