#include "alerts/soundstack/soundstack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace Alerts {

namespace {
QPluginLoader *loader = nullptr;
SoundStack *loaded = nullptr;

// Where the module is: beside a program of the build tree (build/alerts), or
// where the package installs it (/usr/lib/tikvora for /usr/bin/tikvora).
QStringList candidates()
{
    const QDir programs(QCoreApplication::applicationDirPath());
    return {programs.filePath(QStringLiteral("../alerts/tikvora-sound.so")),
            programs.filePath(QStringLiteral("../lib/tikvora/tikvora-sound.so"))};
}
} // namespace

SoundStack *soundStack(QString *why)
{
    if (loaded)
        return loaded;
    QString reason = QStringLiteral("tikvora-sound.so not found");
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
