/* SPDX-License-Identifier: MIT */
/* Holds the lock on energy_range.txt for HOLD microseconds at a time,
 * letting it go for GAP microseconds between holds, until it is killed. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    useconds_t hold = (useconds_t)atoi(argv[1]);
    useconds_t gap = (useconds_t)atoi(argv[2]);
    int fd = open("energy_range.txt", O_RDONLY | O_CREAT, 0644);
    if (fd < 0)
        return 1;
    for (;;) {
        flock(fd, LOCK_EX);
        usleep(hold);
        flock(fd, LOCK_UN);
        usleep(gap);
    }
}
