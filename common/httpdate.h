#pragma once
#include <QByteArray>
#include <QDateTime>
#include <optional>

namespace Common {

// HTTP dates ("Wed, 21 Oct 2015 07:28:00 GMT"), as servers send them in
// Date, Last-Modified and Retry-After.
QByteArray writeHttpDate(const QDateTime &when);
// The time an HTTP date names (UTC), or nothing when it is none.
std::optional<QDateTime> readHttpDate(const QByteArray &text);

} // namespace Common
