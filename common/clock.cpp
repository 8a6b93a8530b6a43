#include "common/clock.h"

#include "common/bootclock.h"

#include <atomic>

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
    return bootClockMs();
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
