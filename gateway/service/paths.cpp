#include "gateway/service/paths.h"
#include "gateway/service/options.h"
#include "common/configfolder.h"

namespace Gateway {

QString configDirectory()
{
    return Common::configFolder();
}

QString stateDirectory(const Options &options)
{
    if (!options.stateDir.isEmpty())
        return options.stateDir;
    return Common::stateFolder();
}

QString rulesPath(const Options &options)
{
    if (!options.rulesFile.isEmpty())
        return options.rulesFile;
    // The demo's own: its simulated alerts never reach the live rules' receivers, and the page's edits under
    // --demo never change the live rules.
    if (options.demo)
        return stateDirectory(options) + QStringLiteral("/rules-demo.toml");
    return configDirectory() + QStringLiteral("/rules.toml");
}

QString ownerKeyPath()
{
    return configDirectory() + QStringLiteral("/owner-key");
}

QString alertStorePath(const Options &o)
{
    return stateDirectory(o) + (o.demo ? QStringLiteral("/alerts-demo.sqlite") : QStringLiteral("/alerts.sqlite"));
}

QString historyStorePath(const Options &o)
{
    return stateDirectory(o) + (o.demo ? QStringLiteral("/history-demo.sqlite") : QStringLiteral("/history.sqlite"));
}

QString ratePath(const Options &o)
{
    return stateDirectory(o) + QStringLiteral("/usdcny.json");
}

QString shownNotificationsPath(const Options &o)
{
    return stateDirectory(o) + QStringLiteral("/service-notifications");
}

} // namespace Gateway
