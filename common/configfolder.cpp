#include "common/configfolder.h"

#include <QDir>

namespace Common {

QString configFolder()
{
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    return (QDir::isAbsolutePath(folder) ? folder : QDir::homePath() + QStringLiteral("/.config"))
        + QStringLiteral("/tikvora");
}

QString defaultRulesPath()
{
    return configFolder() + QStringLiteral("/rules.toml");
}

} // namespace Common
