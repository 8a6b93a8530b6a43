#pragma once
#include <QString>

namespace Gateway {

// The login start the Windows installer writes (the user's Run key, unless
// the user chose not to) follows the service where it is now: at each start
// its value is rewritten with `program`'s path when it is there (an install
// moved or copied elsewhere still starts at login), and never made when it
// is not (the user left it off). True when it was rewritten. Nothing on
// Linux (the desktop's autostart is the user's). One implementation per
// system (loginstart_posix.cpp, loginstart_windows.cpp).
bool followLoginStart(const QString &program);

} // namespace Gateway
