#pragma once
#include <QStringView>
#include <QtGlobal>
#include <string_view>

namespace Quotes {

// Member order, which alone decides which market goes into which row:
// descending by a hash of the name, names of equal hash by ascending UTF-16
// code units.

// The 32-bit hash that decides member order: h = h * 129 + c + 0x9E370001 over
// the UTF-16 code units of the name.
quint32 memberNameHash(QStringView name);
quint32 memberNameHash(std::string_view utf8);
// Whether a UTF-8 text is all ASCII: as many UTF-16 code units as bytes.
bool isAscii(std::string_view utf8);
// UTF-16 code unit order of two UTF-8 texts.
bool utf8UnitsLess(std::string_view a, std::string_view b);

} // namespace Quotes
