// SPDX-License-Identifier: MIT
// The writer of energy_range.txt, the file that the next step of a workflow
// reads: the two ends of the range, one a line.

#ifndef TAVRILON_ENERGY_RANGE_FILE_HPP
#define TAVRILON_ENERGY_RANGE_FILE_HPP

#include "energy_range.hpp"

#include <sys/types.h>

#include <array>
#include <cstddef>

// What standard output or standard error was when the run began: the
// object (file, pipe, socket, terminal) behind the descriptor, if it was
// open. energy_range.txt may turn out to be that same object.
struct console_identity {
    int fd = -1;
    bool open = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// Standard output and standard error, noted before anything is written.
using console_identities = std::array<console_identity, 2>;
console_identities note_console_identities();

// Writes lower, then upper, one per line, to energy_range.txt in the working
// directory, creating it if need be, or emptying it first; a failed write
// leaves it empty rather than torn. Where the file, links followed, is what
// standard output or standard error writes to, the lines go through that
// descriptor and the file is not opened again. A regular file that either
// of them was when the run began, a job log, is never emptied: the lines go
// to its end. Waits while another process holds the file's lock, saying so
// on standard error once a second has passed. Returns 0, or the errno value
// of the first call that failed.
int write_energy_range_file(energy_range range, const console_identities &consoles);

// Writes all size bytes of text to fd, through short writes and signals.
// Returns 0, or -1 with errno set by the write that failed.
int write_all(int fd, const char *text, std::size_t size);

#endif
