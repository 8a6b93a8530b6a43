#include "common/clock.h"

#include <atomic>
#include <ctime>

namespace Common {

namespace {
std::atomic<Clock *> g_instance {nullptr};
Clock g_system;

Clock &instance()
{
    Clock *c = g_instance.load(std::memory_order_acquire);
    return c ? *c : g_system;
}
} // namespace

QDateTime Clock::wallUtc()
{
    return instance().wallUtcNow();
}

qint64 Clock::sinceBootMs()
{
    return instance().sinceBootMsNow();
}

QDateTime Clock::wallUtcNow() const
{
    return QDateTime::currentDateTimeUtc();
}

qint64 Clock::sinceBootMsNow() const
{
    // CLOCK_BOOTTIME, not the monotonic clock that Qt's timers use: that one
    // stops while the machine sleeps, and a quote from before a night's
    // sleep would look a few seconds old in the morning.
    timespec t {};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

Clock *Clock::current()
{
    return g_instance.load(std::memory_order_acquire);
}

void Clock::setInstance(Clock *clock)
{
    g_instance.store(clock, std::memory_order_release);
}

} // namespace Common
