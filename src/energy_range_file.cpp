// SPDX-License-Identifier: MIT
#include "energy_range_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <tuple>

static const char file_name[] = "energy_range.txt";

static console_identity note_console_identity(int fd)
{
    struct stat status = {};
    if (fstat(fd, &status) != 0)
        return {fd, false, 0, 0};
    return {fd, true, status.st_dev, status.st_ino};
}

console_identities note_console_identities()
{
    return {note_console_identity(STDOUT_FILENO), note_console_identity(STDERR_FILENO)};
}

static bool is_same_object(const console_identity &console, const struct stat &status)
{
    return console.open && console.device == status.st_dev && console.inode == status.st_ino;
}

static bool is_a_console(const console_identities &consoles, const struct stat &status)
{
    return std::any_of(
        consoles.begin(), consoles.end(),
        [&status](const console_identity &console) { return is_same_object(console, status); });
}

// The console descriptor that writes to the object that status describes,
// or -1. One open only for reading is no way to it.
static int console_writing_to(const console_identities &consoles, const struct stat &status)
{
    for (const console_identity &console : consoles) {
        if (!is_same_object(console, status))
            continue;
        int flags = fcntl(console.fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY)
            return console.fd;
    }
    return -1;
}

static volatile std::sig_atomic_t second_passed = 0;

static void note_second_passed(int /*signal*/)
{
    second_passed = 1;
}

// A SIGALRM every so many seconds, or none for 0; repeating, so that a tick
// that comes just before flock blocks is not the only one.
static void set_ticks(time_t seconds)
{
    const itimerval timer = {{seconds, 0}, {seconds, 0}};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// Waits for the lock that another process holds, saying so once a second
// has passed: a run wrapped in flock(1) on this very file would otherwise
// hang without a word.
static int wait_for_lock(int fd)
{
    struct sigaction action = {};
    action.sa_handler = note_second_passed; // without SA_RESTART, a tick ends a blocked flock
    sigaction(SIGALRM, &action, nullptr);
    set_ticks(1);
    int result = 0;
    bool said = false;
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        if (second_passed != 0 && !said) {
            const char waiting[] =
                "tavrilon: waiting for energy_range.txt: another process holds its lock\n";
            // The wait goes on whether it is seen or not.
            std::ignore = write_all(STDERR_FILENO, waiting, sizeof waiting - 1);
            said = true;
        }
    }
    int error = errno;
    set_ticks(0);
    errno = error;
    return result;
}

// Takes the file's exclusive lock, so that overlapping runs take turns. A
// file system that cannot lock is written all the same, as it was before
// locking.
static int lock(int fd)
{
    int result = 0;
    while ((result = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR)
        ;
    if (result != 0 && errno == EWOULDBLOCK)
        result = wait_for_lock(fd);
    if (result != 0 && (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL))
        return 0;
    return result;
}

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

// Writes text to the locked file fd. Only a regular file has a length to
// cut; a device or FIFO in its place is written as it is. A job log is never
// emptied, and a failed write leaves the file empty: half its lines would
// read as numbers.
static int write_locked(int fd, const console_identities &consoles, const char *text,
                        std::size_t size)
{
    struct stat status = {};
    if (fstat(fd, &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode))
        return write_all(fd, text, size);
    if (is_a_console(consoles, status))
        return lseek(fd, 0, SEEK_END) < 0 ? -1 : write_all(fd, text, size);
    if (ftruncate(fd, 0) != 0)
        return -1;
    if (write_all(fd, text, size) == 0)
        return 0;
    int error = errno;
    std::ignore = ftruncate(fd, 0); // the write's error is the one to report
    errno = error;
    return -1;
}

int write_energy_range_file(energy_range range, const console_identities &consoles)
{
    // Both ends, each with its line feed in place of its NUL, and one NUL.
    constexpr std::size_t end_size = std::tuple_size_v<energy_text>;
    std::array<char, end_size + end_size + 1> text{};
    int length =
        std::snprintf(text.data(), text.size(), "%s\n%s\n", format_energy(range.lower).data(),
                      format_energy(range.upper).data());
    auto size = static_cast<std::size_t>(length);

    // The console's own object, a log, pipe, socket or terminal, is written
    // through the console: opening it again may be refused (a socket, a log
    // opened by another user), and the lines follow the report in it.
    struct stat status = {};
    if (stat(file_name, &status) == 0) {
        int console = console_writing_to(consoles, status);
        if (console >= 0)
            return write_all(console, text.data(), size) == 0 ? 0 : errno;
    }

    // Opened in place, not replaced, so that a link is followed and the file
    // keeps its owner, permissions and hard links. It is emptied only once it
    // is locked: truncating on open would let two overlapping runs interleave.
    int fd = open(file_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int error = 0;
    if (lock(fd) != 0 || write_locked(fd, consoles, text.data(), size) != 0)
        error = errno;
    // Closing releases the lock.
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}
