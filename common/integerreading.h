#pragma once
#include <QString>

namespace Common {

// Reads a whole text as a 32-bit signed integer: optional leading blanks, an
// optional sign, then decimal digits or hexadecimal digits after "$", "x",
// "X", "0x" or "0X". Anything else throws AppError with the message
// "''text'' is not a valid integer value".
int readInteger(const QString &text);

// The same without throwing; returns false for a text readInteger refuses.
bool tryReadInteger(const QString &text, int *value);

} // namespace Common
