#include "gateway/service/loginstart.h"

#include <QDir>
#include <QSettings>

namespace Gateway {

namespace {
// What packaging/windows/tikvora.nsi writes.
const char runKey[] = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char valueName[] = "Tikvora quote service";
} // namespace

bool followLoginStart(const QString &program)
{
    QSettings run(QString::fromLatin1(runKey), QSettings::NativeFormat);
    const QString name = QString::fromLatin1(valueName);
    if (!run.contains(name))
        return false; // left off by the user: stays off
    const QString was = run.value(name).toString();
    // The program, quoted, then whatever the user added after it.
    QString rest;
    if (was.startsWith(u'"')) {
        const qsizetype end = was.indexOf(u'"', 1);
        rest = end < 0 ? QString() : was.mid(end + 1);
    }
    const QString now = u'"' + QDir::toNativeSeparators(program) + u'"' + rest;
    if (now == was)
        return false;
    run.setValue(name, now);
    run.sync();
    return run.status() == QSettings::NoError;
}

} // namespace Gateway
