#include "common/bootclock.h"

#include <windows.h>

namespace Common {

qint64 bootClockMs()
{
    // The tick count goes on while the machine sleeps or hibernates (Qt's
    // timers use QueryPerformanceCounter, which does too, but not everywhere).
    return qint64(GetTickCount64());
}

} // namespace Common
