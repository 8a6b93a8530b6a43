#pragma once
#include "app/bitform.h"

#include <QLocale>
#include <QTime>

// The status line reads `prefix` followed directly by a time stamp in the
// system locale's long time format.
inline bool statusIsStamped(const TForm1 &form, const QString &prefix)
{
    const QString status = form.statusText();
    if (!status.startsWith(prefix))
        return false;
    const QLocale locale = QLocale::system();
    return QTime::fromString(status.mid(prefix.size()), locale.timeFormat(QLocale::LongFormat)).isValid();
}
