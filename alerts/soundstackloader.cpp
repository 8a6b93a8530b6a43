#include "alerts/soundstack/soundstack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace Alerts {

namespace {
QPluginLoader *loader = nullptr;
SoundStack *loaded = nullptr;

// The module's file name on this system (tikvora-sound.so, tikvora-sound.dll), from the build.
const QString ModuleName = QStringLiteral(TIKVORA_SOUND_MODULE);

// Where the module is: beside a program of the build tree (build/alerts),
// where the package installs it (/usr/lib/tikvora for /usr/bin/tikvora), or
// in the program's own folder (Windows).
QStringList candidates()
{
    const QDir programs(QCoreApplication::applicationDirPath());
    return {programs.filePath(QStringLiteral("../alerts/") + ModuleName),
            programs.filePath(QStringLiteral("../lib/tikvora/") + ModuleName), programs.filePath(ModuleName)};
}
} // namespace

SoundStack *soundStack(QString *why)
{
    if (loaded)
        return loaded;
    QString reason = ModuleName + QStringLiteral(" not found");
    for (const QString &path : candidates()) {
        if (!QFileInfo::exists(path))
            continue;
        auto *candidate = new QPluginLoader(QDir::cleanPath(path), qApp);
        if (auto *stack = qobject_cast<SoundStack *>(candidate->instance())) {
            loader = candidate;
            loaded = stack;
            return loaded;
        }
        reason = candidate->errorString();
        delete candidate;
    }
    if (why)
        *why = reason;
    return nullptr;
}

bool soundStackLoaded()
{
    return loaded != nullptr;
}

} // namespace Alerts
