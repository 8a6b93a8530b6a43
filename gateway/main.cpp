// tikvora-quoted: serves live bitcoin tickers of several exchanges as the
// quote document Tikvora reads, on the loopback interface.
#include "gateway/service/demosource.h"
#include "gateway/front/httpfront.h"
#include "gateway/service/livesource.h"
#include "gateway/service/options.h"
#include "gateway/front/page.h"
#include "gateway/service/pagelink.h"
#include "gateway/service/shutdownsignals.h"
#include "gateway/watch/rulesapi.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <memory>

using namespace Gateway;

int main(int argc, char *argv[])
{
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
    case CommandLine::Action::Run: break;
    }
    const Options &o = line.options;
    auto say = [](const QString &text) { std::fprintf(stderr, "tikvora-quoted: %s\n", qPrintable(text)); };

    // The owner's key, made at the first start: who has it may change the rules.
    const std::variant<OwnerKey, QString> keyRead = OwnerKey::loadOrMake(ownerKeyPath(), say);
    const OwnerKey *key = std::get_if<OwnerKey>(&keyRead);
    if (!key && line.action != CommandLine::Action::Run) {
        say(std::get<QString>(keyRead));
        return 2;
    }
    if (line.action == CommandLine::Action::PrintPage) {
        std::printf("%s\n", pageWithKey(pageAddress(o, o.port), key->text()).toEncoded().constData());
        return 0;
    }
    if (line.action == CommandLine::Action::OpenPage) {
        if (const std::optional<QString> why = openInBrowser(pageWithKey(pageAddress(o, o.port), key->text()))) {
            say(*why);
            return 1;
        }
        return 0;
    }

    // Up to a thousand connections are held; each needs a file.
    HttpFront::raiseOpenFileLimit();
    ShutdownSignals shutdown;
    std::unique_ptr<QuoteSource> source;
    QObject::connect(&shutdown, &ShutdownSignals::received, &app, [&source](int number) {
        if (number == SIGHUP) {
            source->reloadRules(true);
            return;
        }
        std::fprintf(stderr, "tikvora-quoted: ending on signal %d\n", number);
        QCoreApplication::quit();
    });
    if (o.demo)
        source = std::make_unique<DemoSource>(o);
    else
        source = std::make_unique<LiveSource>(o);
    HttpFront front(source.get()); // with the source's own paths
    addPageRoutes(front.routes());
    // The page's changes to the rules: the watcher reads them at once (on the source's thread).
    QuoteSource *watching = source.get();
    if (key)
        addRulesRoutes(front.routes(), rulesPath(o), *key, [watching] {
            QMetaObject::invokeMethod(
                watching, [watching] { watching->reloadRules(false); }, Qt::QueuedConnection);
        });
    else // the service goes on; the page shows the rules read-only
        say(std::get<QString>(keyRead) + QStringLiteral("; the rules cannot be changed on the page"));
    const quint16 port = front.listen(o.address, o.port, o.hostName);
    if (port == 0) {
        std::fprintf(stderr, "tikvora-quoted: cannot listen on %s:%u\n", qPrintable(o.address.toString()), o.port);
        return 2;
    }
    // An alert's push opens the page.
    source->setPageAddress(pageAddress(o, port));
    source->start();
    QUrl document = pageAddress(o, port).resolved(QUrl(QStringLiteral("bitcoin/bitcurrent")));
    document.setHost(o.address.toString()); // the address itself, whatever name it goes by
    std::fprintf(stderr, "tikvora-quoted: %s mode, listening on %s\n", o.demo ? "demo" : "live",
                 document.toEncoded().constData());
    const int status = app.exec();
    source->stop();
    return status; // the front stops first, then the source goes
}
