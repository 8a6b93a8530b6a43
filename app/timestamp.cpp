#include "app/timestamp.h"

namespace App {
namespace {
QChar closingBracket(QChar open)
{
    return open == u'(' ? QChar(u')') : open == u'[' ? QChar(u']') : QChar();
}
} // namespace

QString longTimeFormatWithoutZone(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    out.reserve(format.size());
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
            continue;
        }
        if (quoted || c != u't') {
            out += c;
            continue;
        }
        while (i + 1 < format.size() && format.at(i + 1) == u't')
            ++i;
        if (!out.isEmpty() && i + 1 < format.size() && !closingBracket(out.back()).isNull()
            && format.at(i + 1) == closingBracket(out.back())) {
            out.chop(1);
            ++i;
        }
        if (!out.isEmpty() && out.back().isSpace())
            out.chop(1);
        else if (i + 1 < format.size() && format.at(i + 1).isSpace())
            ++i;
    }
    return out;
}

QString timeStampText(const QLocale &locale, const QTime &time)
{
    return locale.toString(time, longTimeFormatWithoutZone(locale));
}

} // namespace App
