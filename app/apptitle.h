#pragma once
#include <QIcon>
#include <QString>

namespace App {
// The application title: caption of every message box and of the error box.
inline QString appTitle()
{
    return QStringLiteral("Tikvora软件");
}

// The program's icon, for its windows and its tray icon: each size drawn for
// itself, so a tray's 22 pixels or a panel's 48 are scaled from the nearest.
inline QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace App
