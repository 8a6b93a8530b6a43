#pragma once
#include <QString>

namespace Common {

// The system's own places for a user's configuration and state, below the
// home folder ("/.config"), or absolute where the system has its own
// (Windows: the roaming and the local application data). One implementation
// per system (userfolders_posix.cpp, userfolders_windows.cpp).
struct UserFolders {
    QString config;
    QString state;
};
UserFolders userFolders();

} // namespace Common
