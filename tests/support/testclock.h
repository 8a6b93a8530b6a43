#pragma once
#include "common/clock.h"

#include <atomic>

// A clock the test sets: while it lives, everything reads the time from it
// (the one made before it again once it is gone). advance() lets time pass
// (both faces of the clock move, as in a sleep of the machine); setWall()
// sets or skews the wall clock alone. It starts at 16:09:13 UTC, which the
// tests' time zone (UTC) shows as the stamp "16:09:13".
class TestClock : public Common::Clock {
public:
    explicit TestClock(const QDateTime &wall = QDateTime(QDate(2026, 12, 15), QTime(16, 9, 13), Qt::UTC))
        : m_wall(wall), m_previous(current())
    {
        setInstance(this);
    }
    ~TestClock() override { setInstance(m_previous); }

    void advance(qint64 seconds)
    {
        m_wall = m_wall.addSecs(seconds);
        m_bootMs += seconds * 1000;
    }
    void setWall(const QDateTime &wall) { m_wall = wall; }
    QDateTime wall() const { return m_wall; }

protected:
    QDateTime wallUtcNow() const override { return m_wall; }
    qint64 sinceBootMsNow() const override { return m_bootMs; } // read by the front's thread too

private:
    QDateTime m_wall;
    std::atomic<qint64> m_bootMs {5 * 60 * 1000};
    Common::Clock *m_previous;
};
