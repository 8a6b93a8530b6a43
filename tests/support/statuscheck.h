#pragma once
#include "app/bitform.h"

#include <QLocale>
#include <QTime>

// The status line reads `prefix` followed directly by a time stamp in the
// system locale's long time format, written within the last few seconds.
inline bool statusIsStamped(const TForm1 &form, const QString &prefix)
{
    const QString status = form.statusText();
    if (!status.startsWith(prefix))
        return false;
    const QLocale locale = QLocale::system();
    const QString format = locale.timeFormat(QLocale::LongFormat);
    const QTime now = QTime::currentTime();
    for (int back = 0; back <= 3; ++back)
        if (status.mid(prefix.size()) == locale.toString(now.addSecs(-back), format))
            return true;
    return false;
}
