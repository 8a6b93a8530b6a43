#include "common/configfolder.h"
#include "common/userfolders.h"

#include <QDir>

namespace Common {

namespace {
// $NAME when it is an absolute path, else the home folder's `fallback`; Tikvora's folder in it.
QString xdgFolder(const char *name, const QString &fallback)
{
    const QString folder = qEnvironmentVariable(name);
    return (QDir::isAbsolutePath(folder) ? folder : QDir::homePath() + fallback) + QStringLiteral("/tikvora");
}
} // namespace

QString configFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", userFolders().config);
}

QString stateFolder()
{
    return xdgFolder("XDG_STATE_HOME", userFolders().state);
}

QString defaultRulesPath()
{
    return configFolder() + QStringLiteral("/rules.toml");
}

} // namespace Common
