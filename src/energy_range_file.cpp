// SPDX-License-Identifier: MIT
#include "energy_range_file.hpp"

#include "write_all.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <tuple>

static const char file_name[] = "energy_range.txt";

own_output note_own_output(int fd)
{
    struct stat status = {};
    if (fstat(fd, &status) != 0)
        return {fd, false, false, 0, 0};
    int flags = fcntl(fd, F_GETFL);
    bool writable = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    return {fd, true, writable, status.st_dev, status.st_ino};
}

own_outputs note_own_outputs()
{
    return {note_own_output(STDOUT_FILENO), note_own_output(STDERR_FILENO)};
}

// The run's own output that the object status describes, one that can write
// to it first; nullptr when the object is neither of them.
static const own_output *own_output_of(const own_outputs &outputs, const struct stat &status)
{
    const own_output *found = nullptr;
    for (const own_output &output : outputs) {
        bool same = output.open && output.device == status.st_dev && output.inode == status.st_ino;
        if (same && (found == nullptr || output.writable))
            found = &output;
    }
    return found;
}

// Tries the file's exclusive lock once. Returns 0 when the run holds it or
// the file system cannot lock (the file is written all the same, as it was
// before locking), 1 when another process holds it, or -1 with errno set.
static int try_lock(int fd)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return 1;
        return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? 0 : -1;
    }
    return 0;
}

static bool a_second_since(const timespec &start)
{
    timespec now = {};
    std::ignore = clock_gettime(CLOCK_MONOTONIC, &now); // cannot fail for this clock
    return now.tv_sec - start.tv_sec > 1 ||
           (now.tv_sec - start.tv_sec == 1 && now.tv_nsec >= start.tv_nsec);
}

// Takes the file's exclusive lock, so that overlapping runs take turns. The
// lock is only ever tried, never waited for inside flock, where a network
// file system or a FUSE daemon may hold the run beyond the reach of any
// signal. Between tries the run sleeps, a millisecond at first and at most a
// tenth of a second, and says why once a second has passed: a run wrapped in
// flock(1) on this very file would otherwise hang without a word.
static int lock(int fd)
{
    int result = try_lock(fd);
    if (result != 1)
        return result;
    timespec start = {};
    std::ignore = clock_gettime(CLOCK_MONOTONIC, &start);
    timespec pause = {0, 1000000};
    bool said = false;
    while (result == 1) {
        // An interrupted sleep is only a shorter one.
        std::ignore = nanosleep(&pause, nullptr);
        pause.tv_nsec = std::min(pause.tv_nsec * 2, 100000000L);
        if (!said && a_second_since(start)) {
            const char waiting[] =
                "tavrilon: waiting for energy_range.txt: another process holds its lock\n";
            // The wait goes on whether it is seen or not.
            std::ignore = write_all(STDERR_FILENO, waiting, sizeof waiting - 1);
            said = true;
        }
        result = try_lock(fd);
    }
    return result;
}

// Writes text to the locked file fd. Only a regular file has a length to
// cut; a device or FIFO in its place is written as it is. A regular file
// that is the run's own output is never emptied, and any other one is
// written from its start once emptied; a failed write leaves it empty: half
// its lines would read as numbers.
static int write_locked(int fd, const own_outputs &outputs, const char *text, std::size_t size)
{
    struct stat status = {};
    if (fstat(fd, &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode))
        return write_all(fd, text, size);
    if (own_output_of(outputs, status) != nullptr)
        return lseek(fd, 0, SEEK_END) < 0 ? -1 : write_all(fd, text, size);
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) < 0)
        return -1;
    if (write_all(fd, text, size) == 0)
        return 0;
    int error = errno;
    std::ignore = ftruncate(fd, 0); // the write's error is the one to report
    errno = error;
    return -1;
}

// Opens energy_range.txt for writing as a descriptor above standard error:
// with descriptor 0, 1 or 2 closed, open would give the file that number,
// and what the run writes to standard output or standard error would land
// in it. Returns the descriptor, or -1 with errno set.
static int open_file()
{
    // Opened in place, not replaced, so that a link is followed and the file
    // keeps its owner, permissions and hard links. It is emptied only once it
    // is locked: truncating on open would let two overlapping runs interleave.
    int fd = open(file_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    close(fd);
    errno = error;
    return moved;
}

int write_energy_range_file(energy_range range, const own_outputs &outputs)
{
    // Both ends, each with its line feed in place of its NUL, and one NUL.
    constexpr std::size_t end_size = std::tuple_size_v<energy_text>;
    std::array<char, end_size + end_size + 1> text{};
    int length =
        std::snprintf(text.data(), text.size(), "%s\n%s\n", format_energy(range.lower).data(),
                      format_energy(range.upper).data());
    auto size = static_cast<std::size_t>(length);

    // The run's own output, a log, pipe, socket or terminal, is written
    // through its descriptor: opening it again may be refused (a socket, a
    // log opened by another user), and the lines follow the report in it.
    struct stat status = {};
    if (stat(file_name, &status) == 0) {
        const own_output *output = own_output_of(outputs, status);
        if (output != nullptr && output->writable)
            return write_all(output->fd, text.data(), size) == 0 ? 0 : errno;
    }

    int fd = open_file();
    if (fd < 0)
        return errno;
    int error = 0;
    if (lock(fd) != 0 || write_locked(fd, outputs, text.data(), size) != 0)
        error = errno;
    // Closing releases the lock.
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}
