#include "common/userfolders.h"

#include <QDir>

namespace Common {

namespace {
// %NAME% as a folder below which "/tikvora" goes, relative to home as xdgFolder wants it.
QString belowHome(const char *name, const QString &otherwise)
{
    const QString folder = QDir::fromNativeSeparators(qEnvironmentVariable(name));
    const QString home = QDir::homePath();
    if (folder.isEmpty())
        return otherwise;
    return folder.startsWith(home + QLatin1Char('/')) ? folder.mid(home.size()) : QDir::cleanPath(folder);
}
} // namespace

UserFolders userFolders()
{
    // %APPDATA%\tikvora for the rules (they go with a roaming profile),
    // %LOCALAPPDATA%\tikvora for the key, the history and the state.
    return {belowHome("APPDATA", QStringLiteral("/AppData/Roaming")),
            belowHome("LOCALAPPDATA", QStringLiteral("/AppData/Local"))};
}

} // namespace Common
