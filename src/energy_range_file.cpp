// SPDX-License-Identifier: MIT
#include "energy_range_file.hpp"

#include "write_all.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <tuple>

static const char file_name[] = "energy_range.txt";

// The status of a name in the working directory, of a link itself where how
// is AT_SYMLINK_NOFOLLOW: fstatat serves for stat and lstat alike, one symbol
// fewer to bind at start.
static int status_of(const char *name, struct stat &status, int how)
{
    return fstatat(AT_FDCWD, name, &status, how);
}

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
// to it first, standard output before standard error; nullptr when the
// object is neither of them.
static const own_output *own_output_of(const own_outputs &outputs, const struct stat &status)
{
    const own_output *found = nullptr;
    for (const own_output &output : outputs) {
        bool same = output.open && output.device == status.st_dev && output.inode == status.st_ino;
        if (same && (found == nullptr || (output.writable && !found->writable)))
            found = &output;
    }
    return found;
}

// Takes the file's exclusive lock, how saying whether flock may block.
// Returns 0 when the run holds it or the file system cannot lock (the file
// is written all the same, as it was before locking: NFS without a lock
// manager says ENOLCK, Lustre mounted noflock ENOSYS), 1 when another
// process holds it, or -1 with errno set. Once a try has found the lock
// held, found_held, the file system can lock, and those errors say that its
// lock service has gone.
static int take_lock(int fd, int how, bool found_held)
{
    while (flock(fd, how) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return 1;
        bool cannot_lock =
            errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS;
        return cannot_lock && !found_held ? 0 : -1;
    }
    return 0;
}

// The file systems whose ways the writer depends on, by their magic number.
// A local one keeps its locks in the kernel's own table, where a blocked
// flock ends with any signal that ends the run, and reports a failed write
// at the write. FUSE and network file systems may hold a blocked flock
// beyond every signal, and report a failed write only when the file is
// flushed or closed (FUSE with its writeback cache too).
enum class file_system : std::uint8_t { local, remote, unknown };

static file_system file_system_of(int fd)
{
    struct statfs about = {};
    if (fstatfs(fd, &about) != 0)
        return file_system::unknown;
    switch (static_cast<std::uint32_t>(about.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // XFS
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0x794C7630: // overlayfs
        return file_system::local;
    case 0x65735546: // FUSE
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x0BD00BD0: // Lustre
    case 0x00C36400: // Ceph
    case 0x47504653: // GPFS
    case 0x19830326: // BeeGFS
        return file_system::remote;
    default:
        return file_system::unknown;
    }
}

// How long the run has waited for the lock, across the files it tried.
struct lock_wait {
    bool waiting = false;
    bool said = false;
    timespec start = {};
};

static bool a_second_since(const timespec &start)
{
    timespec now = {};
    std::ignore = clock_gettime(CLOCK_MONOTONIC, &now); // cannot fail for this clock
    return now.tv_sec - start.tv_sec > 1 ||
           (now.tv_sec - start.tv_sec == 1 && now.tv_nsec >= start.tv_nsec);
}

// Takes the file's exclusive lock, so that overlapping runs take turns. For
// its first second a wait tries the lock every millisecond, with no timer or
// handler that an inherited signal mask could silence, and then says why it
// waits: a run wrapped in flock(1) on this very file would otherwise hang
// without a word. After that, on a local file system, it blocks in flock,
// which gets the lock as soon as it is free and where a signal can still end
// it; elsewhere it goes on trying, every ten milliseconds.
static int lock(int fd, lock_wait &wait)
{
    int result = take_lock(fd, LOCK_EX | LOCK_NB, wait.waiting);
    if (result == 1 && !wait.waiting) {
        std::ignore = clock_gettime(CLOCK_MONOTONIC, &wait.start);
        wait.waiting = true;
    }
    while (result == 1) {
        if (wait.said && file_system_of(fd) == file_system::local)
            return take_lock(fd, LOCK_EX, true);
        // An interrupted sleep is only a shorter one.
        timespec pause = {0, wait.said ? 10000000L : 1000000L};
        std::ignore = nanosleep(&pause, nullptr);
        if (!wait.said && a_second_since(wait.start)) {
            const char waiting[] =
                "tavrilon: waiting for energy_range.txt: another process holds its lock\n";
            // The wait goes on whether it is seen or not.
            std::ignore = write_all(STDERR_FILENO, waiting, sizeof waiting - 1);
            wait.said = true;
        }
        result = take_lock(fd, LOCK_EX | LOCK_NB, true);
    }
    return result;
}

static bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether energy_range.txt is still the name that was judged, link or file,
// and leads to the file opened: 1 if it does, 0 if the name is gone or is
// another (moved, removed or replaced while the run waited), -1 with errno
// set.
static int still_named(const struct stat &judged, const struct stat &opened)
{
    struct stat name = {};
    struct stat target = {};
    if (status_of(file_name, name, AT_SYMLINK_NOFOLLOW) != 0 ||
        status_of(file_name, target, 0) != 0)
        return errno == ENOENT ? 0 : -1;
    return same_file(name, judged) && same_file(target, opened) ? 1 : 0;
}

// Every signal but those that a fault raises, whose blocking is undefined.
static sigset_t signals_to_hold()
{
    sigset_t signals;
    sigfillset(&signals);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&signals, fault);
    return signals;
}

// Writes text to the locked file fd, whose status is given, and closes it,
// which releases the lock. Returns 0, or the errno value of the first call
// that failed. Only a regular file has a length to cut; a device or FIFO in
// its place is written as it is. A regular file that is the run's own output
// is never emptied. Any other one is emptied, written from its start,
// flushed where errors come late, and cut to the lines' length, with
// signals held back until it is closed, so that a signal cannot leave it
// empty. A failure before it is emptied leaves it as it was; one after
// leaves it empty: half its lines would read as numbers.
static int write_and_close(int fd, const struct stat &status, const own_outputs &outputs,
                           const char *text, std::size_t size)
{
    bool regular = S_ISREG(status.st_mode);
    bool emptied = regular && own_output_of(outputs, status) == nullptr;
    sigset_t previous;
    int error = 0;
    if (!emptied) {
        if ((regular && lseek(fd, 0, SEEK_END) < 0) || write_all(fd, text, size) != 0)
            error = errno;
    } else {
        sigset_t held = signals_to_hold();
        sigprocmask(SIG_BLOCK, &held, &previous);
        if (ftruncate(fd, 0) != 0) {
            error = errno;
        } else if (write_all(fd, text, size) != 0 ||
                   (file_system_of(fd) == file_system::remote && fdatasync(fd) != 0) ||
                   ftruncate(fd, static_cast<off_t>(size)) != 0) {
            error = errno;
            std::ignore = ftruncate(fd, 0); // the write's error is the one to report
        }
    }
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (emptied)
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

// Opens energy_range.txt for writing, with flags added, as a descriptor
// above standard error: with descriptor 0, 1 or 2 closed, open would give
// the file that number, and what the run writes to standard output or
// standard error would land in it. Returns the descriptor, or -1 with errno
// set.
static int open_file(int flags)
{
    // Opened in place, not replaced, so that a link is followed and the file
    // keeps its owner, permissions and hard links. It is emptied only once it
    // is locked: truncating on open would let two overlapping runs interleave.
    int fd = open(file_name, O_WRONLY | O_CLOEXEC | flags, 0666);
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // F_DUPFD says EINVAL where the open-file limit leaves no number above 2.
    int error = moved < 0 && errno == EINVAL ? EMFILE : errno;
    close(fd);
    errno = error;
    return moved;
}

// What energy_range.txt is, seen without acting on it: the name's own
// status, a link's where it is one, and that of the file it leads to.
enum class name_is : std::uint8_t { unreadable, missing, dangling_link, file };
struct seen_name {
    name_is is = name_is::unreadable;
    struct stat name = {};
    struct stat target = {};
};

// Where the name is unreadable, errno says why.
static seen_name look_at_name()
{
    seen_name seen;
    if (status_of(file_name, seen.name, AT_SYMLINK_NOFOLLOW) != 0)
        seen.is = errno == ENOENT ? name_is::missing : name_is::unreadable;
    else if (status_of(file_name, seen.target, 0) != 0)
        seen.is = errno == ENOENT ? name_is::dangling_link : name_is::unreadable;
    else
        seen.is = name_is::file;
    return seen;
}

// Whether the run may open the name seen in the working directory dir. A
// directory that others can write may hold what another user put there to
// turn the run against its user's other files. There, as the kernel's
// protected_symlinks does in sticky directories, only a link of the run's
// user or of the directory's owner is followed, and only the run's user's
// FIFO, socket or device is opened; a second hard link could be anyone's.
static bool may_open(const struct stat &dir, const seen_name &seen)
{
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) == 0 || seen.is == name_is::missing)
        return true;
    uid_t user = geteuid();
    if (S_ISLNK(seen.name.st_mode) && seen.name.st_uid != user && seen.name.st_uid != dir.st_uid)
        return false;
    if (seen.is == name_is::dangling_link || S_ISDIR(seen.target.st_mode))
        return true;
    return S_ISREG(seen.target.st_mode) ? seen.target.st_nlink == 1 : seen.target.st_uid == user;
}

// Opens the name seen, once judged: a missing name is created only where
// nothing has come in its place meanwhile, and a file only where it was
// judged. Returns the descriptor, -2 where the name has changed and must be
// judged again, or -1 with errno set.
static int open_seen(const seen_name &seen)
{
    int flags = seen.is == name_is::missing ? O_CREAT | O_EXCL : 0;
    if (seen.is == name_is::dangling_link)
        flags = O_CREAT;
    int fd = open_file(flags);
    return fd < 0 && errno == (seen.is == name_is::file ? ENOENT : EEXIST) ? -2 : fd;
}

// Takes the lock of fd, opened as the name seen (or created where it was
// missing), first noting in opened which file it is: on a FUSE mount, fstat
// after a wait answers for whatever the name holds by then. Returns 1 when
// the run holds the lock on the file that the name still leads to, 0 when
// the name has changed and must be judged again, or -1 with errno set. A
// file removed meanwhile may fail its own calls, on FUSE (ENOENT) or NFS
// (ESTALE): the name tells whether it is gone, or whether the error is all
// there is.
static int lock_named(int fd, lock_wait &wait, const seen_name &seen, struct stat &opened)
{
    if (fstat(fd, &opened) != 0)
        return -1;
    int locked = lock(fd, wait);
    int error = errno;
    if (locked != 0 && error != ENOENT && error != ESTALE)
        return -1;
    int named = still_named(seen.is == name_is::missing ? opened : seen.name, opened);
    if (named == 1 && locked != 0) {
        errno = error;
        return -1;
    }
    return named;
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

    struct stat dir = {};
    if (status_of(".", dir, 0) != 0)
        return errno;
    // Until the file locked is the one that energy_range.txt names. The name
    // is judged before it is opened, with nothing that acts on the file.
    lock_wait wait;
    for (;;) {
        seen_name seen = look_at_name();
        if (seen.is == name_is::unreadable)
            return errno;
        // The run's own output, a log, pipe, socket or terminal, is written
        // through its descriptor: opening it again may be refused (a socket,
        // a log opened by another user), and the lines follow the report in it.
        const own_output *output =
            seen.is == name_is::file ? own_output_of(outputs, seen.target) : nullptr;
        if (output != nullptr && output->writable)
            return write_all(output->fd, text.data(), size) == 0 ? 0 : errno;
        if (!may_open(dir, seen))
            return EACCES;
        int fd = open_seen(seen);
        if (fd == -2)
            continue;
        if (fd < 0)
            return errno;
        struct stat opened = {};
        int named = lock_named(fd, wait, seen, opened);
        if (named == 1)
            return write_and_close(fd, opened, outputs, text.data(), size);
        int error = errno;
        close(fd); // which lets the lock go
        if (named == -1)
            return error;
    }
}
