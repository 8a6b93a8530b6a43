#pragma once
#include "app/bitform.h"

using namespace App; // the window's classes, as the tests name them

// How the status line shows the time a test clock starts at (see TestClock),
// under the tests' C locale.
inline QString testClockStamp()
{
    return QStringLiteral("16:09:13");
}

// The status line reads `prefix` followed directly by the time stamp.
inline bool statusIsStamped(const TForm1 &form, const QString &prefix)
{
    return form.statusText() == prefix + testClockStamp();
}
