// SPDX-License-Identifier: MIT
// The energy window around the highest occupied state, in exact binary32.
//
// Every energy is in eV and held as an IEEE-754 binary32 float; double
// precision appears only inside parse_energy and format_energy.

#ifndef TAVRILON_ENERGY_RANGE_HPP
#define TAVRILON_ENERGY_RANGE_HPP

#include <sys/types.h>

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
float parse_energy(const char *text);

// lower and upper, each one binary32 subtraction or addition. NaNs come out
// the same on every processor: a NaN highest gives itself at both ends, then
// a NaN delta likewise (sign kept), and a NaN the arithmetic makes is the
// default NaN with its sign bit set, as on x86-64.
energy_range make_energy_range(float highest, float delta);

// The value widened to double and written by "%f": six decimals, no
// exponent, "inf" and "-inf" for the infinities.
energy_text format_energy(float value);

// A descriptor of the console and the regular file it wrote to when the run
// began, if it was one: a job log that energy_range.txt may turn out to be.
struct console_file {
    int fd;
    bool regular;
    dev_t device;
    ino_t inode;
};

// Standard output and standard error, noted before anything is written.
using console_files = std::array<console_file, 2>;
console_files note_console_files();

// Writes lower, then upper, one per line, to energy_range.txt in the working
// directory, creating it if need be, or emptying it first. A file that is one
// of the console's (a job log it links to, or "> energy_range.txt") is never
// emptied: the lines go through the console's descriptor, after what it
// holds, or to the file's end once that descriptor is closed. Returns 0, or
// the errno value of the first call that failed.
int write_energy_range_file(energy_range range, const console_files &console);

#endif
