// SPDX-License-Identifier: MIT
// An independent route from argument text to printed digits: the C++
// library's std::from_chars and std::to_chars, which share no code with the
// C library's strtod and printf that tavrilon uses.

#ifndef TAVRILON_TESTS_REFERENCE_HPP
#define TAVRILON_TESTS_REFERENCE_HPP

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <vector>

// Plain decimal text (no blanks, no "+", no hexadecimal) to double, then
// once to float. Returns false when the text is not wholly a number.
inline bool reference_parse(const std::string &text, float &value)
{
    double wide = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), wide);
    value = static_cast<float>(wide);
    return result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

// Text to double as atof reads it, by std::from_chars: white space
// (isspace) skipped, one sign, then "0x" and hexadecimal digits, or the
// longest decimal number, inf, infinity or nan at the start; 0 where no
// number stands there.
inline double reference_atof(const std::string &text)
{
    std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos)
        return 0;
    bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+')
        ++at;
    const char *begin = text.data() + at;
    const char *end = text.data() + text.size();
    // from_chars takes a sign of its own, which atof would not after one.
    if (begin == end || *begin == '-' || *begin == '+')
        return 0;
    double value = 0;
    bool hexadecimal = end - begin >= 2 && begin[0] == '0' && (begin[1] | 0x20) == 'x';
    if (hexadecimal && begin + 2 != end && begin[2] != '-' && begin[2] != '+' &&
        std::from_chars(begin + 2, end, value, std::chars_format::hex).ec == std::errc{})
        return negative ? -value : value;
    if (hexadecimal) // "0x" with no digits after it: the 0 alone
        return negative ? -0.0 : 0.0;
    if (std::from_chars(begin, end, value).ec != std::errc{})
        return 0;
    return negative ? -value : value;
}

// A double rounded once to float, a NaN keeping its sign, which a
// processor's conversion may drop.
inline float reference_float(double wide)
{
    if (std::isnan(wide))
        return std::signbit(wide) ? -std::numeric_limits<float>::quiet_NaN()
                                  : std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(wide);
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

// One end of the range by the independent route: a NaN highest energy is
// itself at both ends, then a NaN delta likewise; otherwise the exact
// difference or sum, rounded once.
inline float reference_end(float highest, float delta, bool lower)
{
    if (std::isnan(highest))
        return highest;
    if (std::isnan(delta))
        return delta;
    double h = static_cast<double>(highest);
    double d = static_cast<double>(delta);
    return reference_round(lower ? h - d : h + d);
}

// Values at the edges, each of which a run may be given.
inline const std::vector<std::string> &special_texts()
{
    static const std::vector<std::string> texts = {"inf",
                                                   "-inf",
                                                   "+inf",
                                                   "INF",
                                                   "Infinity",
                                                   "-infinity",
                                                   "nan",
                                                   "-nan",
                                                   "+nan",
                                                   "NaN",
                                                   "-NAN",
                                                   "nan(1)",
                                                   "-nan(0x7f)",
                                                   "0",
                                                   "-0",
                                                   "1",
                                                   "-1",
                                                   "3.4028235e38",
                                                   "-3.4028235e38",
                                                   "1e-45",
                                                   "-1e-45",
                                                   "1.17549435e-38"};
    return texts;
}

// An argument of any kind that a user or a script may give: decimals with
// and without an exponent, hexadecimal floats, long digit strings, values
// near the limits of binary32, the special values, junk, blanks and empty
// text.
template <typename random_engine> std::string random_argument_text(random_engine &random)
{
    auto below = [&random](int count) {
        return std::uniform_int_distribution<int>(0, count - 1)(random);
    };
    auto digits = [&below](int count) {
        std::string text;
        while (count-- > 0)
            text += static_cast<char>('0' + below(10));
        return text;
    };
    // "-" four times in ten, "+" once.
    auto sign = [&below]() {
        static const char *const signs[] = {"-", "-", "-", "-", "+", "", "", "", "", ""};
        return std::string(signs[below(10)]);
    };
    static const char *const junk[] = {"x",    "1.2.3", "1e",  "1e+", "--", "+-1",
                                       "0x",   "0x1p",  "1,5", ".",   "e5", "nanx",
                                       "infx", "1_0",   "0b1", "-",   "+",  "12abc"};
    switch (below(20)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        return sign() + digits(1 + below(4)) + "." + digits(below(9));
    case 8:
    case 9:
    case 10:
        return sign() + digits(1) + "." + digits(1 + below(8)) + "e" +
               std::to_string(below(100) - 50);
    case 11:
    case 12: {
        std::string hex = sign() + "0x1.";
        for (int d = 0; d < 6; ++d)
            hex += "0123456789abcdef"[below(16)];
        return hex + "p" + std::to_string(below(300) - 150);
    }
    case 13:
    case 14:
        return sign() + digits(1 + below(40)) + "." + digits(20 + below(60));
    case 15:
    case 16:
        return sign() + digits(1) + "." + digits(7 + below(3)) + "e" +
               (below(2) == 0 ? "38" : "-4" + std::to_string(below(8)));
    case 17:
        return special_texts()[static_cast<std::size_t>(
            below(static_cast<int>(special_texts().size())))];
    case 18:
        return junk[below(static_cast<int>(std::size(junk)))];
    default:
        return below(2) == 0 ? "" : " " + sign() + digits(1 + below(3));
    }
}

#endif
