#pragma once
#include <QDateTime>
#include <QtGlobal>

namespace Common {

// The one place the program and the quote service read the time from. It
// has two faces: the wall clock, which people read and which may be wrong or
// jump, and a clock that only moves forward and keeps counting while the
// machine sleeps, for how long ago something happened. Tests put a clock of
// their own in its place (TestClock).
class Clock {
public:
    virtual ~Clock() = default;

    // The local wall clock, in UTC.
    static QDateTime wallUtc();
    // The local wall clock in the user's time zone.
    static QDateTime wallLocal() { return wallUtc().toLocalTime(); }
    // Milliseconds since the machine started, sleep included: differences
    // are true durations, whatever the wall clock does.
    static qint64 sinceBootMs();
    // The clock put in the system's place (setInstance), or nullptr.
    static Clock *current();

protected:
    virtual QDateTime wallUtcNow() const;
    virtual qint64 sinceBootMsNow() const;
    // The clock every caller reads from now on; nullptr puts the system's back.
    static void setInstance(Clock *clock);
};

} // namespace Common
