#include "common/bootclock.h"

#include <ctime>

namespace Common {

qint64 bootClockMs()
{
    // CLOCK_BOOTTIME, not the monotonic clock that Qt's timers use: that one
    // stops while the machine sleeps, and a quote from before a night's
    // sleep would look a few seconds old in the morning.
    timespec t {};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace Common
