#pragma once
#include <QtGlobal>

namespace Common {
// The system's clock that counts sleep, in milliseconds since the machine
// started: one implementation per system (bootclock_posix.cpp, bootclock_windows.cpp).
qint64 bootClockMs();
} // namespace Common
