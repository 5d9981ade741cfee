// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <unistd.h>

#include <cerrno>

int write_all(int fd, const char *text, std::size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return -1;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}
