#pragma once
#include <string>
#include <string_view>

namespace Common {

// The one place where numbers are picked apart into digits for showing: the
// reading rules' 15-digit form, the rate panel's text, the quote service's
// figures all build on these.
namespace NumberFormat {

// The first 15 significant digits of a positive finite value, rounded, and
// the decimal exponent of the first: 1234.5 gives "123450000000000", 3.
struct Digits15 {
    char digits[15];
    int exponent;
    std::string_view view() const { return std::string_view(digits, 15); }
};
Digits15 roundTo15(double magnitude);

// Digits with their trailing zeros dropped ("1500" gives "15").
std::string_view withoutTrailingZeros(std::string_view digits);

// `value` in fixed notation rounded to at most `decimals` fraction digits,
// trailing zeros and a bare point dropped, never "-0": 2.71828 and 4 give
// "2.7183"; 73000.0 gives "73000"; -0.00001 gives "0".
std::string fixedTrimmed(double value, int decimals);

} // namespace NumberFormat

} // namespace Common
