#pragma once
#include <cstdint>
#include <optional>

namespace Common {

// A market's price in the other currency, as the quote table shows it: the
// exact product last × rate rounded to a 64-bit significand (halves to even),
// then to a whole number (halves to even). Nothing when the result is no
// 64-bit integer (or either factor is no number).
std::optional<std::int64_t> convertedPrice(double last, double rate);

} // namespace Common
