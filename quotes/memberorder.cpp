#include "quotes/memberorder.h"

#include <cstring>

#include <QString>

namespace Quotes {

quint32 memberNameHash(QStringView name)
{
    quint32 h = 0;
    for (QChar c : name)
        h = h * 129u + c.unicode() + 0x9E370001u;
    return h;
}

bool isAscii(std::string_view s)
{
    // Eight bytes at a time (the tray hint asks it of every market's texts), the rest one by one.
    size_t i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, sizeof word);
        high |= word;
    }
    for (; i < s.size(); ++i)
        high |= static_cast<unsigned char>(s[i]);
    return (high & 0x8080808080808080ull) == 0;
}

quint32 memberNameHash(std::string_view utf8)
{
    // An ASCII byte is its own UTF-16 code unit. Four at a time, the steps
    // h = h * 129 + c + K unrolled, so that only one multiplication waits
    // for the one before.
    constexpr quint32 K = 0x9E370001u, P1 = 129u, P2 = P1 * P1, P3 = P2 * P1, P4 = P3 * P1;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const size_t n = utf8.size();
    quint32 h = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        if ((p[i] | p[i + 1] | p[i + 2] | p[i + 3]) & 0x80)
            return memberNameHash(QString::fromUtf8(utf8.data(), qsizetype(n)));
        h = h * P4 + (p[i] + K) * P3 + (p[i + 1] + K) * P2 + (p[i + 2] + K) * P1 + (p[i + 3] + K);
    }
    for (; i < n; ++i) {
        if (p[i] & 0x80)
            return memberNameHash(QString::fromUtf8(utf8.data(), qsizetype(n)));
        h = h * P1 + p[i] + K;
    }
    return h;
}

static bool unitsLess(QStringView a, QStringView b)
{
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

// UTF-16 code unit order of two UTF-8 names; byte order where both are ASCII.
bool utf8UnitsLess(std::string_view a, std::string_view b)
{
    if (isAscii(a) && isAscii(b))
        return a < b;
    return unitsLess(QString::fromUtf8(a.data(), qsizetype(a.size())),
                     QString::fromUtf8(b.data(), qsizetype(b.size())));
}

} // namespace Quotes
