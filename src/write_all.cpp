// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <unistd.h>

#include <cerrno>

int write_all(int fd, const char *text, std::size_t size)
{
    // Bounded, as it may run with every signal held: a FUSE daemon that
    // stores nothing answers 0, and one may answer EINTR every time.
    for (int interrupted = 0; size > 0;) {
        ssize_t written = write(fd, text, size);
        if (written < 0 && errno == EINTR && ++interrupted < 100)
            continue;
        if (written == 0)
            errno = EIO;
        if (written <= 0)
            return -1;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}
