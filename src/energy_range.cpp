// SPDX-License-Identifier: MIT
#include "energy_range.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <tuple>

// The printed digits are the product: refuse any build whose float
// arithmetic is not plain binary32, as far as the compiler says so.
#if defined(__FAST_MATH__)
#error "tavrilon must not be built with -ffast-math: its digits would no longer be exact"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "tavrilon must not be built with -ffinite-math-only: its digits would no longer be exact"
#endif
#if defined(__NO_SIGNED_ZEROS__)
#error "tavrilon must not be built with -fno-signed-zeros: its digits would no longer be exact"
#endif
#if defined(__RECIPROCAL_MATH__)
#error "tavrilon must not be built with -freciprocal-math: its digits would no longer be exact"
#endif
#if defined(__ASSOCIATIVE_MATH__)
#error "tavrilon must not be built with -fassociative-math: its digits would no longer be exact"
#endif
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "tavrilon needs float arithmetic done in float (FLT_EVAL_METHOD 0): build for SSE, not x87"
#endif
static_assert(std::numeric_limits<float>::is_iec559,
              "tavrilon needs float to be IEEE-754 binary32");

float parse_energy(const char *text)
{
    // Text to double, then double to float: converting straight to float
    // rounds differently where the double lies halfway between two floats.
    return static_cast<float>(std::strtod(text, nullptr));
}

energy_range make_energy_range(float highest, float delta)
{
    // Processors differ in which NaN an operation returns, and "%f" prints
    // its sign. These are the x86-64 results, made the same everywhere: a NaN
    // operand passes through, the first one first, and a NaN the arithmetic
    // makes (inf - inf) is the negative default NaN.
    if (std::isnan(highest))
        return {highest, highest};
    if (std::isnan(delta))
        return {delta, delta};
    energy_range range{highest - delta, highest + delta};
    const float made_nan = -std::numeric_limits<float>::quiet_NaN();
    if (std::isnan(range.lower))
        range.lower = made_nan;
    if (std::isnan(range.upper))
        range.upper = made_nan;
    return range;
}

energy_text format_energy(float value)
{
    energy_text text{};
    // NOLINTNEXTLINE(cert-err33-c): the buffer holds the text of any float.
    std::snprintf(text.data(), text.size(), "%f", static_cast<double>(value));
    return text;
}

// Waits for any other run writing the file at the same moment. A file system
// that cannot lock is written all the same, as it was before locking.
static int lock(int fd)
{
    int result = 0;
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR)
        ;
    if (result != 0 && (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL))
        return 0;
    return result;
}

static int write_all(int fd, const char *text, std::size_t size)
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

static console_file note_console_file(int fd)
{
    struct stat status = {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return {fd, false, 0, 0};
    return {fd, true, status.st_dev, status.st_ino};
}

console_files note_console_files()
{
    return {note_console_file(STDOUT_FILENO), note_console_file(STDERR_FILENO)};
}

static bool is_file(const console_file &log, const struct stat &status)
{
    return log.regular && log.device == status.st_dev && log.inode == status.st_ino;
}

// The console's own descriptor, while it still writes to the file: the
// descriptor just opened may have taken its number once it was closed.
static bool still_open(const console_file &log, int fd)
{
    struct stat status = {};
    return log.fd != fd && fstat(log.fd, &status) == 0 && is_file(log, status);
}

// Writes text to the locked file fd. Emptying a log would destroy what it
// holds, and writing through a new offset would put the lines past a hole:
// they share the console's offset, so that what the shell writes next follows
// them. Only a regular file has a length to cut; a device or FIFO in its place
// is written as it is.
static int write_in_place(int fd, const console_files &console, const char *text, std::size_t size)
{
    struct stat status = {};
    if (fstat(fd, &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode))
        return write_all(fd, text, size);
    for (const console_file &log : console) {
        if (!is_file(log, status))
            continue;
        if (still_open(log, fd))
            return write_all(log.fd, text, size);
        return lseek(fd, 0, SEEK_END) < 0 ? -1 : write_all(fd, text, size);
    }
    return ftruncate(fd, 0) != 0 ? -1 : write_all(fd, text, size);
}

int write_energy_range_file(energy_range range, const console_files &console)
{
    // Opened in place, not replaced, so that a link is followed and the file
    // keeps its owner, permissions and hard links. It is emptied only once it
    // is locked: truncating on open would let two overlapping runs interleave.
    int fd = open("energy_range.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;

    // Both ends, each with its line feed in place of its NUL, and one NUL.
    constexpr std::size_t end_size = std::tuple_size_v<energy_text>;
    std::array<char, end_size + end_size + 1> text{};
    int length =
        std::snprintf(text.data(), text.size(), "%s\n%s\n", format_energy(range.lower).data(),
                      format_energy(range.upper).data());
    int error = 0;
    if (lock(fd) != 0 ||
        write_in_place(fd, console, text.data(), static_cast<std::size_t>(length)) != 0)
        error = errno;
    // Closing releases the lock.
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}
