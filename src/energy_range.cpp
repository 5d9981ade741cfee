// SPDX-License-Identifier: MIT
#include "energy_range.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// The printed digits are the product: refuse any build whose float
// arithmetic is not plain binary32, as far as the compiler says so.
#ifdef __FAST_MATH__
#error "tavrilon must not be built with -ffast-math: its digits would no longer be exact"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "tavrilon must not be built with -ffinite-math-only: its digits would no longer be exact"
#endif
#ifdef __NO_SIGNED_ZEROS__
#error "tavrilon must not be built with -fno-signed-zeros: its digits would no longer be exact"
#endif
#ifdef __RECIPROCAL_MATH__
#error "tavrilon must not be built with -freciprocal-math: its digits would no longer be exact"
#endif
#ifdef __ASSOCIATIVE_MATH__
#error "tavrilon must not be built with -fassociative-math: its digits would no longer be exact"
#endif
// Float arithmetic may be done in float (method 0: each operation rounded to
// binary32 at once), or in double or x87's long double (1 and 2). A sum or
// difference computed in at least 2 * 24 + 2 bits, as double's 53 and x87's
// 64 are, and then rounded once to binary32 is rounded correctly. An unknown
// method is no such promise.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD < 0
#error "tavrilon needs a known float evaluation method (FLT_EVAL_METHOD 0, 1 or 2)"
#endif
static_assert(std::numeric_limits<float>::is_iec559,
              "tavrilon needs float to be IEEE-754 binary32");

float parse_energy(const char *text, const char **end)
{
    // Text to double, then double to float: converting straight to float
    // rounds differently where the double lies halfway between two floats.
    char *read_to = nullptr;
    double value = std::strtod(text, &read_to);
    if (end != nullptr)
        *end = read_to;
    float narrow = static_cast<float>(value);
    // Converting a NaN between binary32 and double may drop its sign: RISC-V's
    // conversions, and armel's soft-float ones, give the positive default NaN.
    // Any other value keeps its sign; negating only flips the sign bit.
    return std::signbit(narrow) == std::signbit(value) ? narrow : -narrow;
}

bool is_number(const char *text, const char *end)
{
    if (end == text)
        return false;
    // The C locale's white space, as isspace has it there.
    while (*end == ' ' || (*end >= '\t' && *end <= '\r'))
        ++end;
    return *end == '\0';
}

energy_range make_energy_range(float highest, float delta)
{
    // Processors differ in which NaN an operation returns, and "%f" prints
    // its sign. These are the x86-64 results, made the same everywhere: a NaN
    // operand passes through, the first one first, and a NaN the arithmetic
    // makes (inf - inf) is the negative default NaN.
    if (std::isnan(highest))
        return {highest, highest};
    if (std::isnan(delta))
        return {delta, delta};
    energy_range range{highest - delta, highest + delta};
    const float made_nan = -std::numeric_limits<float>::quiet_NaN();
    if (std::isnan(range.lower))
        range.lower = made_nan;
    if (std::isnan(range.upper))
        range.upper = made_nan;
    return range;
}

energy_text format_energy(float value)
{
    energy_text text{};
    double wide = static_cast<double>(value);
    if (std::signbit(wide) != std::signbit(value)) // a NaN's, as in parse_energy
        wide = -wide;
    // NOLINTNEXTLINE(cert-err33-c): the buffer holds the text of any float.
    std::snprintf(text.data(), text.size(), "%f", wide);
    return text;
}
