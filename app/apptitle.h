#pragma once
#include <QString>

// The application title: caption of every message box and of the error box.
inline QString appTitle()
{
    return QStringLiteral("Tikvora软件");
}
