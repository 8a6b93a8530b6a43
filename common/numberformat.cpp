#include "common/numberformat.h"

#include <algorithm>
#include <charconv>
#include <QByteArray>

namespace Common {

namespace NumberFormat {

Digits15 roundTo15(double magnitude)
{
    // "d.dddddddddddddde+XX"
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 14);
    Digits15 d {};
    d.digits[0] = buf[0];
    std::copy(buf + 2, buf + 16, d.digits + 1);
    int exponent = 0;
    std::from_chars(buf + 17 + (buf[17] == '+' ? 1 : 0), res.ptr, exponent);
    d.exponent = exponent;
    return d;
}

std::string_view withoutTrailingZeros(std::string_view digits)
{
    while (!digits.empty() && digits.back() == '0')
        digits.remove_suffix(1);
    return digits;
}

std::string fixedTrimmed(double value, int decimals)
{
    // The toolkit's conversion: exact ties round as they always have here.
    std::string text = QByteArray::number(value, 'f', decimals).toStdString();
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    if (text == "-0")
        text = "0";
    return text;
}

} // namespace NumberFormat

} // namespace Common
