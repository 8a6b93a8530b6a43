#include "quotes/numbertext.h"
#include "common/numberformat.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace Quotes {

// ---------------------------------------------------------------------------
// Numbers. from_chars reads "C" locale texts whatever the user's regional
// settings say.

// The number of a plain decimal of at most 15 digits, as most prices are
// sent: its digits and the power of ten are both exact as doubles, so one
// division rounds exactly as reading the decimal does. That holds only where
// the division is done in doubles: with x87 arithmetic the quotient is rounded
// twice, and the standard conversion reads those decimals instead.
#if FLT_EVAL_METHOD == 0
static bool shortDecimal(std::string_view s, double &value)
{
    static constexpr double powersOfTen[]
        = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::uint64_t digits = 0;
    int count = 0;
    int decimals = -1; // -1 until the point
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            if (++count > 15)
                return false;
            digits = digits * 10 + std::uint64_t(c - '0');
            decimals += decimals >= 0;
        } else if (c == '.' && decimals < 0) {
            decimals = 0;
        } else {
            return false;
        }
    }
    if (count == 0)
        return false;
    value = double(digits) / powersOfTen[std::max(decimals, 0)];
    return true;
}
#endif

// Reads an unsigned decimal number (digits, optional point, optional exponent).
static double unsignedDecimal(std::string_view s)
{
    double value = 0;
#if FLT_EVAL_METHOD == 0
    if (shortDecimal(s, value))
        return value;
#endif
    const auto res = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: infinity or zero, as strtod gives.
        const size_t e = s.find_first_of("eE");
        const bool negativeExponent = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        return negativeExponent ? 0.0 : HUGE_VAL;
    }
    return value;
}

double numberValue(std::string_view sent)
{
    if (!sent.empty() && sent.front() == '-')
        return -unsignedDecimal(sent.substr(1));
    return unsignedDecimal(sent);
}

double textNumberValue(std::string_view text)
{
    size_t i = 0;
    const size_t n = text.size();
    auto digit = [&](size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t start = i;
    size_t digits = 0;
    while (digit(i))
        ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (digit(i))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digit(i))
            return 0;
        while (digit(i))
            ++i;
    }
    if (i != n)
        return 0;
    std::string_view body = text.substr(start);
    // from_chars takes no "+" in the exponent's place either way; it does take "e+5".
    const double value = unsignedDecimal(body);
    return negative ? -value : value;
}

namespace {
// A double rounded to 15 significant digits: the digits and the decimal
// exponent of the first one.
bool allZeros(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '0'; });
}
} // namespace

bool numberShownAsSent(std::string_view sent)
{
    size_t point = std::string_view::npos;
    for (size_t i = 0; i < sent.size(); ++i) {
        const char c = sent[i];
        if (c == '.')
            point = i;
        else if (c == 'e' || c == 'E')
            return false;
    }
    // A leading zero in JSON stands only before a point or alone: "0", "-0", "0.x".
    const size_t first = sent.empty() || sent.front() != '-' ? 0 : 1;
    if (point == std::string_view::npos)
        return !(sent.size() == first + 1 && sent[first] == '0');
    if (sent.back() == '0' || sent.back() == '.')
        return false;
    const size_t decimals = sent.size() - point - 1;
    if (decimals <= 4)
        return true;
    // More decimals stand as sent while rounding to 15 significant digits
    // keeps them all, from a tenth upwards.
    const bool wholeIsZero = point == first + 1 && sent[first] == '0';
    if (wholeIsZero)
        return sent[point + 1] != '0' && decimals <= 15;
    return point - first + decimals <= 15;
}

// A price is read for its number and for its text at once: a plain decimal
// of at most 15 digits, as most are sent, is read in one run over its
// characters (the number as shortDecimal reads it, the text's facts as
// numberShownAsSent judges them); any other number, by both.
NumberReading readNumber(std::string_view sent)
{
#if FLT_EVAL_METHOD == 0
    static constexpr double powersOfTen[]
        = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const size_t first = !sent.empty() && sent.front() == '-' ? 1 : 0;
    const char *const begin = sent.data() + first;
    const char *const end = sent.data() + sent.size();
    // The whole part's digits, then the fraction's; past 19 digits the sum
    // wraps, but then there are more than 15 and the number is read otherwise.
    std::uint64_t digits = 0;
    const char *p = begin;
    auto digitsUpTo = [&] {
        for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p)
            digits = digits * 10 + std::uint64_t(*p - '0');
    };
    digitsUpTo();
    const size_t whole = size_t(p - begin);
    size_t decimals = 0;
    const bool hasPoint = p != end && *p == '.';
    if (hasPoint) {
        ++p;
        const char *const fraction = p;
        digitsUpTo();
        decimals = size_t(p - fraction);
    }
    const size_t count = whole + decimals;
    if (p == end && count > 0 && count <= 15) {
        NumberReading r;
        r.value = double(digits) / powersOfTen[decimals];
        if (first)
            r.value = -r.value;
        const size_t point = first + whole;
        if (!hasPoint)
            r.shownAsSent = !(sent.size() == first + 1 && sent[first] == '0');
        else if (sent.back() == '0' || sent.back() == '.')
            r.shownAsSent = false;
        else if (decimals <= 4)
            r.shownAsSent = true;
        else if (whole == 1 && sent[first] == '0')
            r.shownAsSent = sent[point + 1] != '0' && decimals <= 15;
        else
            r.shownAsSent = point - first + decimals <= 15;
        return r;
    }
#endif
    return {numberValue(sent), numberShownAsSent(sent)};
}

QString numberText(std::string_view sent)
{
    std::string out;
    appendNumberText(out, sent);
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

void appendNumberText(std::string &out, std::string_view sent)
{
    const bool negative = !sent.empty() && sent.front() == '-';
    const std::string_view body = negative ? sent.substr(1) : sent;
    size_t point = std::string_view::npos;
    bool hasExponent = false;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '.')
            point = i;
        else if (body[i] == 'e' || body[i] == 'E')
            hasExponent = true;
    }

    if (point == std::string_view::npos && !hasExponent) {
        out.append(allZeros(body) ? std::string_view("0") : sent);
        return;
    }
    if (!hasExponent && body.size() - point - 1 <= 4) {
        const std::string_view whole = body.substr(0, point);
        std::string_view fraction = body.substr(point + 1);
        while (!fraction.empty() && fraction.back() == '0')
            fraction.remove_suffix(1);
        if (fraction.empty() && allZeros(whole)) {
            out += '0';
            return;
        }
        if (negative)
            out += '-';
        out.append(whole);
        out += '.';
        out.append(fraction);
        return;
    }

    if (!hasExponent) {
        // At most 15 significant digits survive rounding to 15 digits unchanged:
        // the text as sent is then the answer, without going through a double.
        const std::string_view whole = body.substr(0, point);
        std::string_view fraction = body.substr(point + 1);
        while (!fraction.empty() && fraction.back() == '0')
            fraction.remove_suffix(1);
        const bool wholeIsZero = allZeros(whole);
        size_t significant = wholeIsZero ? fraction.size() - std::min(fraction.find_first_not_of('0'), fraction.size())
                                         : whole.size() + fraction.size();
        const bool atLeastATenth = !wholeIsZero || (!fraction.empty() && fraction.front() != '0');
        if (fraction.empty() && wholeIsZero) {
            out += '0';
            return;
        }
        if (significant <= 15 && atLeastATenth && whole.size() <= 15) {
            if (negative)
                out += '-';
            out.append(whole);
            if (whole.size() < 15) {
                out += '.';
                out.append(fraction);
            }
            return;
        }
    }

    const double value = numberValue(sent);
    if (value == 0) {
        out += '0';
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-INF" : "INF";
        return;
    }
    const Common::NumberFormat::Digits15 d = Common::NumberFormat::roundTo15(std::fabs(value));
    const std::string_view digits = d.view();
    if (negative)
        out += '-';
    if (d.exponent >= -1 && d.exponent < 15) {
        if (d.exponent == -1) {
            out += "0.";
            out.append(Common::NumberFormat::withoutTrailingZeros(digits));
        } else {
            out.append(digits.substr(0, size_t(d.exponent) + 1));
            if (d.exponent < 14) {
                out += '.';
                out.append(Common::NumberFormat::withoutTrailingZeros(digits.substr(size_t(d.exponent) + 1)));
            }
        }
    } else {
        out += digits[0];
        out += '.';
        out.append(Common::NumberFormat::withoutTrailingZeros(digits.substr(1)));
        char exponent[16]; // room for any int, though doubles stay within three digits
        std::snprintf(exponent, sizeof exponent, "e%c%03d", d.exponent < 0 ? '-' : '+', std::abs(d.exponent));
        out += exponent;
    }
}

} // namespace Quotes
