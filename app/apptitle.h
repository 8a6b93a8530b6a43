#pragma once
#include <QString>

namespace App {
// The application title: caption of every message box and of the error box.
inline QString appTitle()
{
    return QStringLiteral("Tikvora软件");
}

} // namespace App
