// SPDX-License-Identifier: MIT
// The energy window around the highest occupied state, in binary32: the
// conversions from and to text and the arithmetic. Text is rounded twice, to
// a double as atof reads it and then to binary32; each end is one correctly
// rounded binary32 operation.
//
// Every energy is in eV and held as an IEEE-754 binary32 float; double
// precision appears only inside parse_energy and format_energy.

#ifndef TAVRILON_ENERGY_RANGE_HPP
#define TAVRILON_ENERGY_RANGE_HPP

#include <array>

struct energy_range {
    float lower; // highest occupied energy minus delta; may exceed upper
    float upper; // highest occupied energy plus delta
};

// Room for "%f" of any float: a sign, 39 integer digits, the point, six
// decimals and the terminating NUL.
using energy_text = std::array<char, 48>;

// Reads text as atof does (leading blanks, a sign, decimal or hexadecimal
// digits, inf or nan; whatever follows the number is ignored, and text with
// no number reads as 0), then rounds that double once, to nearest, to float.
// Where end is given, it is set to the first character not read.
float parse_energy(const char *text, const char **end = nullptr);

// Whether text, which parse_energy read up to end, is a number as a whole:
// something was read, and nothing but white space follows. What it reads
// from a prefix of other text, or 0 from none, is no number to compute with.
bool is_number(const char *text, const char *end);

// lower and upper, each one binary32 subtraction or addition. NaNs come out
// the same on every processor: a NaN highest gives itself at both ends, then
// a NaN delta likewise (sign kept), and a NaN the arithmetic makes is the
// default NaN with its sign bit set, as on x86-64.
energy_range make_energy_range(float highest, float delta);

// The value widened to double and written by "%f": six decimals, no
// exponent, "inf" and "-inf" for the infinities.
energy_text format_energy(float value);

#endif
