#pragma once
#include <QtGlobal>
#include <array>
#include <cstring>
#include <optional>

namespace Gateway {

// The last few results of a pure function of two doubles, by their bits.
// Every tick serves all the markets again, and all but the one that moved
// give the same figures as before: converting them each time through text
// (documentFigure, yuanShown) was a tenth of the service's CPU with six
// streams (scripts/bench-book.sh). One per thread (thread_local where used),
// so it takes no lock.
template<typename Value> class FigureMemo {
public:
    template<typename Compute> Value get(double a, double b, Compute compute)
    {
        quint64 x = 0, y = 0;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        Slot &slot = m_slots[size_t((x * 0x9E3779B97F4A7C15ull ^ y) >> 58)]; // 64 slots
        if (!slot.filled || slot.a != x || slot.b != y)
            slot = {true, x, y, compute()};
        return slot.value;
    }

private:
    struct Slot {
        bool filled = false;
        quint64 a = 0, b = 0;
        Value value {};
    };
    std::array<Slot, 64> m_slots {};
};

} // namespace Gateway
