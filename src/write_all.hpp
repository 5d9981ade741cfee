// SPDX-License-Identifier: MIT
// The one way the program writes: whole, through short writes and signals.

#ifndef TAVRILON_WRITE_ALL_HPP
#define TAVRILON_WRITE_ALL_HPP

#include <cstddef>

// Writes all size bytes of text to fd. Returns 0, or -1 with errno set by
// the write that failed: EIO for one that wrote nothing, EINTR after a
// hundred interrupted ones.
int write_all(int fd, const char *text, std::size_t size);

#endif
