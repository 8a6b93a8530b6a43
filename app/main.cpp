#include "alerts/alertchannels.h"
#include "app/warningform.h"
#include "app/apptitle.h"
#include "app/bitform.h"
#include "app/startoptions.h"
#include "app/toolkittranslations.h"
#include "common/configfolder.h"
#include "proxies/proxies.h"
#include "common/shutdownsignals.h"
#include "quotes/quotefetcher.h"

#include <QApplication>
#include <cstdio>

using namespace App;

namespace {
// --help and --version print and end without a window, so they also work
// where there is no display (over ssh).
bool onlyPrints(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h" || arg == "--help-all" || arg == "--version" || arg == "-v")
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    if (onlyPrints(argc, argv)) {
        QCoreApplication printer(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral(TIKVORA_VERSION));
        readStartOptions(QCoreApplication::arguments(), QString());
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(appTitle());
    QApplication::setApplicationVersion(QStringLiteral(TIKVORA_VERSION));
    const StartOptions options = readStartOptions(QApplication::arguments(), qEnvironmentVariable(quoteUrlVariable()),
                                                  qEnvironmentVariable(alertUrlVariable()));
    // Every connection out through the user's proxy, where one is set (the quote service on this machine directly).
    std::variant<std::unique_ptr<Proxies::ProxyRoutes>, QString> routes
        = Proxies::ProxyRoutes::make({options.proxy, {}, false}, QProcessEnvironment::systemEnvironment());
    const QString *proxyProblem = std::get_if<QString>(&routes);
    if (!options.error.isEmpty() || proxyProblem) {
        // Better no window than one that never refreshes.
        std::fprintf(stderr, "tikvora: %s\n", qPrintable(options.error.isEmpty() ? *proxyProblem : options.error));
        return 2;
    }
    // The program's own routes, kept here (the windows go first), handed to the quote fetcher and the push.
    Proxies::ProxyRoutes &proxyRoutes = *std::get<std::unique_ptr<Proxies::ProxyRoutes>>(routes);
    proxyRoutes.warn = [](const QString &text) { std::fprintf(stderr, "tikvora: %s\n", qPrintable(text)); };
    // A variable of the environment that names no proxy this program can use stops nothing: the quote service on
    // this machine is reached directly all the same; what it would carry waits, and the status line says so.
    for (const QString &unusable : proxyRoutes.unusable())
        std::fprintf(stderr, "tikvora: %s\n", qPrintable(unusable));
    installToolkitTranslations(app, QLocale::system());
    QApplication::setWindowIcon(appIcon());
    // The program ends when the main window closes, not when the last window
    // does: the main window may be hidden in the notification area while the
    // alert window is closed.
    QApplication::setQuitOnLastWindowClosed(false);

    TForm1 form1;
    TForm2 form2;
    form1.setAlertWindow(&form2);
    // Its notification is written down in the state folder: one a run that died left is withdrawn at the next start.
    Alerts::AlertChannels channels({options.desktopNotifications, options.push, &proxyRoutes},
                                   QImage(QStringLiteral(":/tikvora.png")), nullptr,
                                   Common::stateFolder() + QStringLiteral("/window-notifications"));
    form1.setAlertChannels(&channels);
    QObject::connect(&channels, &Alerts::AlertChannels::showWindowAsked, &form1, &TForm1::bringBack);
    form1.fetcher()->setUrl(options.quoteUrl);
    form1.fetcher()->setProxyRoutes(&proxyRoutes);
    form1.show();
    // SIGTERM (the session ending, `kill`), SIGINT, SIGHUP: the window closes as when the user closes it, and
    // what it has on the desktop goes with it (the alert channels are destroyed before the application).
    Common::ShutdownSignals ending;
    QObject::connect(&ending, &Common::ShutdownSignals::received, &form1, [&form1] {
        form1.close();
        QCoreApplication::quit(); // hidden in the tray, it ends all the same
    });
    return app.exec();
}
