// tikvora-quoted: serves live bitcoin tickers of several exchanges as the
// quote document Tikvora reads, on the loopback interface.
#include "gateway/front/httpfront.h"
#include "gateway/service/loginstart.h"
#include "gateway/service/partsettings.h"
#include "gateway/service/pagelink.h"
#include "gateway/service/pushtest.h"
#include "gateway/service/paths.h"
#include "gateway/service/service.h"
#include "common/shutdownsignals.h"
#include "gateway/sources/quotesource.h"

#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <sys/stat.h>
#include <cstdio>

using namespace Gateway;

int main(int argc, char *argv[])
{
    // What the service keeps (its key, rules, history, alerts) is its user's alone.
    ::umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tikvora-quoted"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TIKVORA_VERSION));

    const std::variant<CommandLine, QString> read = readCommandLine(QCoreApplication::arguments());
    if (const QString *why = std::get_if<QString>(&read)) {
        std::fprintf(stderr, "tikvora-quoted: %s\n", qPrintable(*why));
        return 2;
    }
    const CommandLine &line = std::get<CommandLine>(read);
    switch (line.action) {
    case CommandLine::Action::ShowHelp: std::fputs(qPrintable(line.helpText), stdout); return 0;
    case CommandLine::Action::ShowVersion: std::printf("tikvora-quoted %s\n", TIKVORA_VERSION); return 0;
    case CommandLine::Action::PrintPage:
    case CommandLine::Action::OpenPage:
    case CommandLine::Action::TestPush:
    case CommandLine::Action::Run: break;
    }
    const Options &o = line.options;
    auto say = [](const QString &text) { std::fprintf(stderr, "tikvora-quoted: %s\n", qPrintable(text)); };

    // Every connection out, through the user's proxy where one is set (this machine's own are direct).
    std::variant<std::unique_ptr<Proxies::ProxyRoutes>, QString> routes
        = proxyRoutes(o, QProcessEnvironment::systemEnvironment());
    if (const QString *why = std::get_if<QString>(&routes)) {
        say(*why);
        return 2;
    }
    // The service's own, handed to what connects out (and kept by the service once it is made).
    std::unique_ptr<Proxies::ProxyRoutes> serviceRoutes
        = std::move(std::get<std::unique_ptr<Proxies::ProxyRoutes>>(routes));
    serviceRoutes->warn = say;
    // A variable of the environment that names no proxy this service can use stops nothing: said once here and
    // kept in /status, what it would carry waits.
    for (const QString &unusable : serviceRoutes->unusable())
        say(unusable);

    if (line.action == CommandLine::Action::TestPush) {
        const PushTestResult tested
            = testPush(rulesPath(o), line.testReceiver, pageAddress(o, o.port), serviceRoutes.get(), o.demo);
        std::fprintf(tested.delivered ? stdout : stderr, "%s%s\n", tested.delivered ? "" : "tikvora-quoted: ",
                     qPrintable(tested.said));
        return tested.delivered ? 0 : 1;
    }

    // The owner's key, made at the first start: who has it may change the rules.
    const std::variant<OwnerKey, QString> keyRead = OwnerKey::loadOrMake(ownerKeyPath(), say);
    const OwnerKey *key = std::get_if<OwnerKey>(&keyRead);
    if (!key && line.action != CommandLine::Action::Run) {
        say(std::get<QString>(keyRead));
        return 2;
    }
    if (line.action != CommandLine::Action::Run) {
        // Only the user's own service, proved so, gives a code for the page; the key stays here.
        const QUrl page = pageAddress(o, o.port);
        const std::variant<QByteArray, QString> code = askPageCode(page, *key);
        if (const QString *why = std::get_if<QString>(&code)) {
            say(*why);
            return 1;
        }
        const QUrl address = pageWithCode(page, std::get<QByteArray>(code));
        if (line.action == CommandLine::Action::PrintPage) {
            std::printf("%s\n", address.toEncoded().constData());
            return 0;
        }
        if (const std::optional<QString> why = openInBrowser(address)) {
            say(*why);
            return 1;
        }
        return 0;
    }
    // Started at login from where the service is now, if the user had it started at login at all.
    if (followLoginStart(QCoreApplication::applicationFilePath()))
        say(QStringLiteral("the login start now names %1")
                .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())));
    if (!key) // the service goes on; the page shows the rules read-only
        say(std::get<QString>(keyRead) + QStringLiteral("; the rules cannot be changed on the page"));

    if (const std::optional<Proxies::ProxyAddress> way
        = serviceRoutes->proxyFor(QUrl(QStringLiteral("https://exchange.example/")));
        way && way->unusable.isEmpty())
        say(QStringLiteral("connections out go through the proxy %1 (/status shows each one's way)").arg(way->shown));

    // Up to a thousand connections are held; each needs a file.
    HttpFront::raiseOpenFileLimit();
    Service service(Service::makeSource(o, serviceRoutes.get()), o, key ? std::optional<OwnerKey>(*key) : std::nullopt);
    service.setProxyRoutes(std::move(serviceRoutes));
    Common::ShutdownSignals shutdown;
    QObject::connect(&shutdown, &Common::ShutdownSignals::received, &app, [&service](int number) {
        if (number == SIGHUP) {
            service.readRulesAgain();
            return;
        }
        std::fprintf(stderr, "tikvora-quoted: ending on signal %d\n", number);
        QCoreApplication::quit();
    });
    const quint16 port = service.listen();
    if (port == 0) {
        std::fprintf(stderr, "tikvora-quoted: cannot listen on %s:%u\n", qPrintable(o.address.toString()), o.port);
        return 2;
    }
    service.start();
    if (o.demo)
        say(o.demoPush ? QStringLiteral("demo: the alerts of %1 are pushed, each marked 模拟行情").arg(rulesPath(o))
                       : QStringLiteral("demo: the alerts of %1 are pushed to no receiver (--push to send them, marked "
                                        "模拟行情)")
                             .arg(rulesPath(o)));
    QUrl document = pageAddress(o, port).resolved(QUrl(QStringLiteral("bitcoin/bitcurrent")));
    document.setHost(o.address.toString()); // the address itself, whatever name it goes by
    std::fprintf(stderr, "tikvora-quoted: %s mode, listening on %s\n", o.demo ? "demo" : "live",
                 document.toEncoded().constData());
    const int status = app.exec();
    service.stop();
    return status; // the front stops first, then the rest goes
}
