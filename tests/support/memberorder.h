#pragma once
#include <QStringView>
#include <QtGlobal>

// Member order as the reading rules define it, written out apart from the
// reader so that tests can say where markets must land: descending by the
// name's hash h = h × 129 + c + 0x9E370001 (mod 2^32) over its UTF-16 code
// units c, names of equal hash by ascending code units.
inline quint32 ruleHash(QStringView name)
{
    quint32 h = 0;
    for (QChar c : name)
        h = h * 129u + c.unicode() + 0x9E370001u;
    return h;
}

inline bool memberOrderLess(QStringView a, QStringView b)
{
    const quint32 ha = ruleHash(a), hb = ruleHash(b);
    if (ha != hb)
        return ha > hb;
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
}
