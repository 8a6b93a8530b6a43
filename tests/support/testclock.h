#pragma once
#include "common/clock.h"

// A clock the test sets: while it lives, everything reads the time from it.
// advance() lets time pass (both faces of the clock move, as in a sleep of
// the machine); setWall() sets or skews the wall clock alone.
class TestClock : public Clock {
public:
    explicit TestClock(const QDateTime &wall = QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::UTC)) : m_wall(wall)
    {
        setInstance(this);
    }
    ~TestClock() override { setInstance(nullptr); }

    void advance(qint64 seconds)
    {
        m_wall = m_wall.addSecs(seconds);
        m_bootMs += seconds * 1000;
    }
    void setWall(const QDateTime &wall) { m_wall = wall; }
    QDateTime wall() const { return m_wall; }

protected:
    QDateTime wallUtcNow() const override { return m_wall; }
    qint64 sinceBootMsNow() const override { return m_bootMs; }

private:
    QDateTime m_wall;
    qint64 m_bootMs = 5 * 60 * 1000;
};
