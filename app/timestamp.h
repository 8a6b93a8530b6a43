#pragma once
#include <QLocale>
#include <QString>
#include <QTime>

namespace App {
// A locale's long time format without its time-zone field: the time of day
// with hours, minutes and seconds, as status texts append it. Any bracket
// around the zone and one blank beside it go with it; nothing else changes.
QString longTimeFormatWithoutZone(const QLocale &locale);

// `time` written in that format.
QString timeStampText(const QLocale &locale, const QTime &time);

} // namespace App
