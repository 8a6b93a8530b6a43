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
