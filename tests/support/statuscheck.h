#pragma once
#include "app/bitform.h"

// The time every test window's clock reads (see TestWindow), and how the
// status line shows it under the tests' C locale.
inline QTime testClockTime()
{
    return QTime(16, 9, 13);
}
inline QString testClockStamp()
{
    return QStringLiteral("16:09:13");
}

// The status line reads `prefix` followed directly by the time stamp.
inline bool statusIsStamped(const TForm1 &form, const QString &prefix)
{
    return form.statusText() == prefix + testClockStamp();
}
