#include "gateway/service/pagelink.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace Gateway {

QUrl pageWithKey(const QUrl &page, const QByteArray &key)
{
    QUrl withKey = page;
    withKey.setFragment(QStringLiteral("key=") + QString::fromLatin1(key));
    return withKey;
}

std::optional<QString> openInBrowser(const QUrl &pageWithKey)
{
    // Qt's runtime folder: $XDG_RUNTIME_DIR, or a folder of the user's alone it makes.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QStringLiteral("no runtime folder ($XDG_RUNTIME_DIR)");
    const QString folder = runtime + QStringLiteral("/tikvora");
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make %1").arg(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = folder + QStringLiteral("/open-page.html");
    const QByteArray address = pageWithKey.toEncoded(); // only letters, digits and URL punctuation
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1").arg(path);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write("<!doctype html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0; url=" + address
               + "\">\n<title>Tikvora</title>\n<a href=\"" + address + "\">Tikvora 行情图</a>\n");
    if (!file.commit())
        return QStringLiteral("cannot write %1").arg(path);
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {path}))
        return QStringLiteral("cannot run xdg-open");
    return std::nullopt;
}

} // namespace Gateway
