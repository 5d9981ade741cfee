// SPDX-License-Identifier: MIT
// The writer of energy_range.txt, the file that the next step of a workflow
// reads: the two ends of the range, one a line.

#ifndef TAVRILON_ENERGY_RANGE_FILE_HPP
#define TAVRILON_ENERGY_RANGE_FILE_HPP

#include "energy_range.hpp"

#include <sys/types.h>

#include <array>

// A file's identity and offsets in full, on 32-bit processors too, where
// the build asks for them (_FILE_OFFSET_BITS=64).
static_assert(sizeof(ino_t) == 8 && sizeof(off_t) == 8,
              "tavrilon needs 64-bit inode numbers and file offsets");

// The run's own output: what standard output or standard error was when
// the run began, the object of any kind (a file, a pipe, a socket, a
// terminal) behind the descriptor, if it was open. energy_range.txt may
// turn out to be that same object.
struct own_output {
    int fd = -1;
    bool open = false;
    bool writable = false; // open for writing, not only for reading
    dev_t device = 0;
    ino_t inode = 0;
};

// What descriptor fd is now.
own_output note_own_output(int fd);

// Standard output and standard error, noted before anything is written.
using own_outputs = std::array<own_output, 2>;
own_outputs note_own_outputs();

// Writes lower, then upper, one per line, to energy_range.txt in the working
// directory, creating it if need be, or emptying it first; a failed write
// leaves it empty rather than torn. Where the file, links followed, is the
// run's own output and that descriptor can write, the lines go through it
// and the file is not opened again. A regular file that is the run's own
// output but cannot be written through it is never emptied: the lines go to
// its end. Waits while another process holds the file's lock, saying so on
// standard error once a second has passed. Returns 0, or the errno value of
// the first call that failed.
int write_energy_range_file(energy_range range, const own_outputs &outputs);

#endif
