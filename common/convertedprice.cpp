#include "common/convertedprice.h"

#include <cfloat>
#include <cmath>

// Why two roundings: the table has always shown the product as an x87
// extended-precision multiply gives it (64-bit significand) rounded to a whole
// number. That double rounding differs from rounding the exact product once:
// 1234567.5 - 2^-50 first becomes 1234567.5 and then 1234568, not 1234567.
// A long double is 64 bits wide only on x86, so the same two roundings are
// done here on every processor: the exact product as the sum of two doubles
// (std::fma gives the part a double product leaves out), then both roundings
// in integer arithmetic.

namespace {

// The nearest whole number of x, halves to even, in any rounding mode.
double roundHalfEven(double x)
{
    const double nearest = std::round(x); // halves away from zero; x - nearest is exact
    if (std::fabs(x - nearest) == 0.5)
        return 2.0 * std::round(x / 2.0);
    return nearest;
}

// a × b rounded once to a double. Where doubles are computed in wider
// registers (x87), a plain product could keep extra bits; fma rounds once.
double doubleProduct(double a, double b)
{
#if FLT_EVAL_METHOD == 0
    return a * b;
#else
    return std::fma(a, b, 0.0);
#endif
}

// Most products are nowhere near a half: both roundings then give the
// nearest whole number of the double product, and the exact work below (a
// quarter of reading a quote row) is not needed. The exact product and its
// 64-bit rounding both lie within one unit in the last place of `product`
// (half a unit, and 2^-11 of one); a product farther than that from every
// half-integer has them all between the same two halves.
std::optional<std::int64_t> farFromAHalf(double product)
{
    const double magnitude = std::fabs(product);
    if (!(magnitude < 4503599627370496.0)) // 2^52: from there on a unit is a whole one
        return std::nullopt;
    const double nearest = std::round(product);
    const double fromHalf = 0.5 - std::fabs(product - nearest); // both exact
    // A unit in the last place is at most magnitude × 2^-52; twice that leaves a margin.
    if (!(fromHalf > magnitude * 0x1p-51))
        return std::nullopt;
    return static_cast<std::int64_t>(nearest);
}

} // namespace

std::optional<std::int64_t> Common::convertedPrice(double last, double rate)
{
    const double product = doubleProduct(last, rate);
    if (std::isnan(product) || !(std::fabs(product) < 18446744073709551616.0)) // NaN, infinite, 2^64 or more
        return std::nullopt;
    if (std::fabs(product) < 0.25) // the exact product is below one half
        return 0;
    if (const std::optional<std::int64_t> whole = farFromAHalf(product))
        return whole;
    const bool negative = product < 0;
    // The exact product is product + error; |error| is at most half a unit
    // in the last place of product.
    const double error = std::fma(last, rate, -product);
    const double magnitudeError = negative ? -error : error;

    // |product| = mantissa × 2^(exponent - 52), 2^52 <= mantissa < 2^53.
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(product), &exponent);
    exponent -= 1; // 2^exponent <= |product| < 2^(exponent + 1)
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));

    // The 64-bit significand of the exact product, in units of 2^unitExponent.
    // Its place is |product|'s binade, except when |product| is a power of two
    // and the error takes the exact product just below it: then one more bit.
    std::uint64_t significand;
    int unitExponent;
    if (mantissa == (std::uint64_t(1) << 52) && magnitudeError < 0) {
        unitExponent = exponent - 64;
        // |product| is 2^64 units; the error, at most 2048 units below, is
        // rounded to a whole unit (halves to even: 2^64 is even, so the
        // parity of the unit count is that of the rounded error).
        const double units = roundHalfEven(std::ldexp(magnitudeError, 64 - exponent));
        if (units == 0) {
            significand = std::uint64_t(1) << 63;
            unitExponent = exponent - 63;
        } else {
            significand = std::uint64_t(0) - static_cast<std::uint64_t>(-units); // 2^64 - |units|
        }
    } else {
        unitExponent = exponent - 63;
        // |product| is mantissa × 2^11 units: an even count, so rounding the
        // error alone to a whole unit rounds the sum halves to even. The sum
        // stays below 2^64 and, past a power of two, at or above 2^63.
        const double units = roundHalfEven(std::ldexp(magnitudeError, 63 - exponent));
        significand = (mantissa << 11) + static_cast<std::uint64_t>(static_cast<std::int64_t>(units));
    }

    // The rounded product is significand × 2^unitExponent; now to a whole number.
    std::uint64_t whole;
    if (unitExponent >= 0) {
        // 2^63 or more: only -2^63 itself fits.
        if (!(negative && unitExponent == 0 && significand == (std::uint64_t(1) << 63)))
            return std::nullopt;
        whole = significand;
    } else if (unitExponent < -64) {
        whole = 0; // below one half
    } else {
        const int shift = -unitExponent;
        whole = shift == 64 ? 0 : significand >> shift;
        const std::uint64_t rest = shift == 64 ? significand : significand & ((std::uint64_t(1) << shift) - 1);
        const std::uint64_t half = std::uint64_t(1) << (shift - 1);
        if (rest > half || (rest == half && (whole & 1)))
            ++whole;
    }
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    if (whole > limit)
        return std::nullopt;
    if (negative)
        return static_cast<std::int64_t>(std::uint64_t(0) - whole); // two's complement, -2^63 included
    return static_cast<std::int64_t>(whole);
}
