// SPDX-License-Identifier: MIT
// An independent route from argument text to printed digits: the C++
// library's std::from_chars and std::to_chars, which share no code with the
// C library's strtod and printf that tavrilon uses.

#ifndef TAVRILON_TESTS_REFERENCE_HPP
#define TAVRILON_TESTS_REFERENCE_HPP

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <system_error>

// Plain decimal text (no blanks, no "+", no hexadecimal) to double, then
// once to float. Returns false when the text is not wholly a number.
inline bool reference_parse(const std::string &text, float &value)
{
    double wide = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), wide);
    value = static_cast<float>(wide);
    return result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

// The exact double sum or difference of two floats, rounded once to float. A
// NaN that the arithmetic makes (inf - inf) is the negative default NaN, on
// every processor.
inline float reference_round(double exact)
{
    return std::isnan(exact) ? -std::numeric_limits<float>::quiet_NaN() : static_cast<float>(exact);
}

// "%f" of the value widened to double, made from the float itself: its
// exact value has the same digits, and its NaN keeps its sign, which a
// processor's conversion to double may drop.
inline std::string reference_text(float value)
{
    char text[64];
    auto result =
        std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

// A decimal number of 1 to 24 digits, perhaps negative, perhaps with a
// point, perhaps with an exponent that reaches past the range of float.
template <typename random_engine> std::string random_decimal_text(random_engine &random)
{
    std::uniform_int_distribution<int> digit_count(1, 24);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> exponent(-50, 42);
    std::string text = (random() & 1) != 0 ? "-" : "";
    int digits = digit_count(random);
    int point = std::uniform_int_distribution<int>(0, digits)(random);
    for (int d = 0; d < digits; ++d) {
        if (d == point && d != 0)
            text += '.';
        text += static_cast<char>('0' + digit(random));
    }
    if ((random() & 1) != 0) {
        text += 'e';
        text += std::to_string(exponent(random));
    }
    return text;
}

#endif
