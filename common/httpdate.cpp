#include "common/httpdate.h"

#include <QLocale>

namespace Common {

QByteArray writeHttpDate(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " GMT";
}

std::optional<QDateTime> readHttpDate(const QByteArray &text)
{
    QByteArray date = text.trimmed();
    if (date.endsWith(" GMT"))
        date.replace(date.size() - 3, 3, "+0000");
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(date), Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    return when.toUTC();
}

} // namespace Common
