// SPDX-License-Identifier: MIT
#include "energy_range_file.hpp"

#include "write_all.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <tuple>

static const char file_name[] = "energy_range.txt";

// Each step returns 0 or an errno value, or this where it found that
// energy_range.txt has changed since it was judged: the run judges it again.
constexpr int judge_again = -1;

own_output note_own_output(int fd)
{
    struct stat status = {};
    // fstatat with AT_EMPTY_PATH is the call that fstat makes, by a symbol
    // that the run binds anyway.
    if (fstatat(fd, "", &status, AT_EMPTY_PATH) != 0)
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

// Pauses the run; an interrupted pause is only a shorter one.
static void pause_for(long nanoseconds)
{
    timespec pause = {0, nanoseconds};
    std::ignore = nanosleep(&pause, nullptr);
}

constexpr long millisecond = 1000000L;

// The file systems that keep their locks in the kernel's own table, where a
// blocked flock ends with any signal that ends the run, and that report a
// failed write at the write, by their magic number. ZFS is one: it refuses
// a write past a quota or the space left at the write. Any other, or one
// that fstatfs cannot name, may hold a blocked flock beyond every signal
// (FUSE, NFS), or report a failed write only once the file is flushed or
// closed (FUSE with its writeback cache too).
static bool is_local(int fd)
{
    struct statfs about = {};
    if (fstatfs(fd, &about) != 0)
        return false;
    switch (static_cast<std::uint32_t>(about.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // XFS
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0x794C7630: // overlayfs
    case 0x2FC12FC1: // ZFS
        return true;
    default:
        return false;
    }
}

// How the run has waited for the lock, across the files it tried; or that
// the file system has no lock to give.
struct lock_wait {
    bool waiting = false; // a try has found the lock held
    bool said = false;
    bool none = false;
    timespec start = {};
};

// How often a first ENOLCK is tried again, 10 ms apart: a lock service
// that is restarting, or has just evicted this client, says ENOLCK too.
constexpr int enolck_retries = 3;

// Takes the file's exclusive lock, how saying whether flock may block.
// Succeeds where the run holds it, or where the file system cannot lock,
// as wait.none then says: NFS without a lock manager says ENOLCK, Lustre
// mounted noflock ENOSYS. EWOULDBLOCK says that another process holds it.
// Once a try has found the lock held, the file system can lock, and those
// errors say that its lock service has gone.
static int take_lock(int fd, int how, lock_wait &wait)
{
    int enolck = 0;
    while (flock(fd, how) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == ENOLCK && !wait.waiting && enolck++ < enolck_retries) {
            pause_for(10 * millisecond);
            continue;
        }
        bool cannot_lock =
            errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS;
        if (!cannot_lock || wait.waiting)
            return errno;
        wait.none = true;
        return 0;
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

// Takes the file's exclusive lock, so that overlapping runs take turns. For
// its first second, counted from before the first try so that a slow answer
// counts, a wait tries the lock every millisecond, with no timer or handler
// that an inherited signal mask could silence, and then says why it waits:
// a run wrapped in flock(1) on this very file would otherwise hang without
// a word. After that, on a local file system, it blocks in flock, which gets
// the lock as soon as it is free and where a signal can still end it;
// elsewhere, where each try may be a request to a lock server, the pauses
// between tries grow from 10 ms to 100 ms: rarer tries would lose the lock
// to every process that takes it back sooner.
static int lock(int fd, lock_wait &wait)
{
    if (!wait.waiting)
        std::ignore = clock_gettime(CLOCK_MONOTONIC, &wait.start);
    int result = take_lock(fd, LOCK_EX | LOCK_NB, wait);
    long pause = wait.said ? 10 * millisecond : millisecond;
    bool polls = false; // after the word, off the local file systems
    while (result == EWOULDBLOCK) {
        wait.waiting = true;
        if (wait.said && !polls && is_local(fd))
            return take_lock(fd, LOCK_EX, wait);
        polls = wait.said;
        pause_for(pause);
        if (polls) {
            pause = std::min(pause * 2, 100 * millisecond);
        } else if (a_second_since(wait.start)) {
            const char waiting[] =
                "tavrilon: waiting for energy_range.txt: another process holds its lock\n";
            // The wait goes on whether it is seen or not.
            std::ignore = write_all(STDERR_FILENO, waiting, sizeof waiting - 1);
            wait.said = true;
            pause = 10 * millisecond;
        }
        result = take_lock(fd, LOCK_EX | LOCK_NB, wait);
    }
    return result;
}

// Whether a and b are the same object: the same file, and of the same kind.
static bool same_object(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

using link_text = std::array<char, PATH_MAX>;

// What energy_range.txt led to once it was judged: the file opened, its
// status, and where the name is a link, the link's status and text; or the
// run's own output, which the lines go to through its own descriptor.
struct named_file {
    int fd = -1;
    struct stat status = {};
    bool through_link = false;
    struct stat link = {};
    // Left unset, as zeroing 4 KiB would cost every run: written before it
    // is read, where through_link says so.
    // cppcheck-suppress uninitMemberVarNoCtor
    link_text text;
    const own_output *output = nullptr;
};

// Whether energy_range.txt, after the lock, still leads to the file opened:
// its own status, one look that follows nothing, is the file's, or the
// link's, whose text, looked up by itself, still leads to the file.
// Something may have been moved, removed or renamed over it during the wait.
static int still_named(const named_file &file)
{
    struct stat name = {};
    struct stat target = {};
    if (fstatat(AT_FDCWD, file_name, &name, AT_SYMLINK_NOFOLLOW) != 0 ||
        (file.through_link && fstatat(AT_FDCWD, file.text.data(), &target, 0) != 0))
        return errno == ENOENT ? judge_again : errno;
    bool same = file.through_link ? same_object(name, file.link) && same_object(target, file.status)
                                  : same_object(name, file.status);
    return same ? 0 : judge_again;
}

// Where no lock can be had, the lines go to a new file beside the file that
// the name leads to, made with O_EXCL under a name that nobody can guess,
// written, flushed and renamed over it: readers on every client then see
// one run's whole lines, since no run writes a file in place. A second hard
// link keeps the old lines, and the new file is the run's user's, with the
// mode that the umask leaves. A failure leaves the file as it was.
static int replace(const named_file &file, const char *text, std::size_t size)
{
    const char *target = file.through_link ? file.text.data() : file_name;
    std::uint64_t random = 0;
    if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return errno;
    // In the target's directory, which is where its last slash ends.
    auto directory = static_cast<int>(std::string_view(target).rfind('/') + 1);
    std::array<char, PATH_MAX> name{};
    int length = std::snprintf(name.data(), name.size(), "%.*s.energy_range.txt.%016llx", directory,
                               target, static_cast<unsigned long long>(random));
    if (length < 0 || static_cast<std::size_t>(length) >= name.size())
        return ENAMETOOLONG;
    int fd = open(name.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int error = write_all(fd, text, size) == 0 && fdatasync(fd) == 0 ? 0 : errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(name.data(), target) != 0)
        error = errno;
    if (error != 0)
        std::ignore = unlink(name.data());
    return error;
}

// Writes text to the file opened and closes it, which releases its lock.
// Only a regular file has a length to cut; a device or FIFO in its place is
// written as it is. A regular file that is the run's own output is never
// emptied. Any other one is emptied, written from its start, flushed off
// the local file systems, where errors come late, and cut to the lines'
// length (against a file system that did not empty it), or replaced where
// no lock can be had; with signals held back until it is closed, so that a
// signal cannot leave it empty. A failure before it is emptied leaves it as
// it was; one after leaves it empty: half its lines would read as numbers.
static int write_and_close(const named_file &file, const lock_wait &wait,
                           const own_outputs &outputs, const char *text, std::size_t size)
{
    int fd = file.fd;
    bool regular = S_ISREG(file.status.st_mode);
    bool emptied = regular && own_output_of(outputs, file.status) == nullptr;
    sigset_t previous;
    int error = 0;
    if (!emptied) {
        if ((regular && fcntl(fd, F_SETFL, O_APPEND) != 0) || write_all(fd, text, size) != 0)
            error = errno;
    } else {
        // Every signal: Linux still delivers the signal of a fault that the
        // run itself raises, and so ends it, as it does SIGKILL.
        sigset_t held;
        sigfillset(&held);
        sigprocmask(SIG_BLOCK, &held, &previous);
        if (wait.none) {
            error = replace(file, text, size);
        } else if (ftruncate(fd, 0) != 0) {
            error = errno;
        } else if (write_all(fd, text, size) != 0 || (!is_local(fd) && fdatasync(fd) != 0) ||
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

// Notes the status of file.fd, just opened, first moving it off standard
// output and standard error: with either closed, open gives the file its
// number, and what the run writes there would land in the file.
// Descriptor 0 may hold it, since the run never reads standard input.
static int keep_opened(named_file &file)
{
    if (file.fd == STDOUT_FILENO || file.fd == STDERR_FILENO) {
        int moved = fcntl(file.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) {
            // F_DUPFD says EINVAL where the open-file limit leaves no number above 2.
            int error = errno == EINVAL ? EMFILE : errno;
            close(file.fd);
            file.fd = -1;
            return error;
        }
        close(file.fd);
        file.fd = moved;
    }
    return fstatat(file.fd, "", &file.status, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Creates path, which was missing, with O_EXCL: nothing that has come in
// its place meanwhile, a link included, is opened.
static int create(const char *path, named_file &file)
{
    file.fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (file.fd < 0)
        return errno == EEXIST ? judge_again : errno;
    return keep_opened(file);
}

// Takes one look at path, not following a last link where nofollow says so,
// through a descriptor that acts on nothing: O_PATH opens no FIFO or device.
// A link's text is read from that descriptor, and cannot change.
static int look_at(const char *path, int nofollow, struct stat &seen, link_text &text)
{
    // The mode, which nothing here creates, spares the checking open that
    // flags unknown at compile time would call, one symbol fewer at start.
    int fd = open(path, O_PATH | O_CLOEXEC | nofollow, 0);
    if (fd < 0)
        return errno;
    int error = fstatat(fd, "", &seen, AT_EMPTY_PATH) == 0 ? 0 : errno;
    if (error == 0 && S_ISLNK(seen.st_mode)) {
        // A link's text is shorter than PATH_MAX: it fits, with its NUL.
        ssize_t length = readlinkat(fd, "", text.data(), text.size() - 1);
        error = length < 0 ? errno : 0;
        text[static_cast<std::size_t>(std::max<ssize_t>(length, 0))] = '\0';
    }
    close(fd);
    return error;
}

// Opens path for writing, no last link followed where nofollow says so, and
// without waiting, then keeps it only where it is the object judged; where
// the name has changed meanwhile, it is judged again.
static int open_judged(const char *path, int nofollow, named_file &file, const struct stat &judged)
{
    // Opened in place, not replaced, so that a link is followed and the file
    // keeps its owner, permissions and hard links. It is emptied only once it
    // is locked: truncating on open would let two overlapping runs interleave.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow;
    file.fd = open(path, flags, 0);
    // A FIFO with no reader yet is waited on, as a pipeline's writer waits,
    // but by tries that cannot block, whatever has taken its place.
    while (file.fd < 0 && errno == ENXIO && S_ISFIFO(judged.st_mode)) {
        pause_for(10 * millisecond);
        file.fd = open(path, flags, 0);
    }
    int error = file.fd < 0 ? errno : 0;
    if (error == ENOENT || (error == ELOOP && nofollow != 0))
        return judge_again;
    if (error == 0)
        error = keep_opened(file);
    if (error != 0)
        return error;
    if (!same_object(file.status, judged))
        return judge_again;
    // A full pipe of the user's own FIFO is waited on, not failed with EAGAIN.
    return fcntl(file.fd, F_SETFL, 0) == 0 ? 0 : errno;
}

// Whether the run may write the object seen, in a directory that others can
// write where shared says so. There another user may have put what would
// turn the run against its user's other files: only a regular file of one
// link is written, whoever owns it, and only the run's user's FIFO, socket
// or device; a second hard link could be anyone's. A directory is left to
// the open to refuse.
static bool may_write(const struct stat &seen, bool shared)
{
    if (!shared || S_ISDIR(seen.st_mode))
        return true;
    return S_ISREG(seen.st_mode) ? seen.st_nlink == 1 : seen.st_uid == geteuid();
}

// Opens what energy_range.txt names, judged on one look at the name and, for
// a link, one at its text, or finds it to be the run's own output. Where
// others can write the directory, as the kernel's protected_symlinks does in
// sticky directories, only a link of the run's user or of the directory's
// owner is followed.
static int open_named(const struct stat &dir, const own_outputs &outputs, named_file &file)
{
    bool shared = (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const char *path = file_name;
    int nofollow = O_NOFOLLOW;
    bool trusted = true;
    struct stat seen = {};
    int error = look_at(path, nofollow, seen, file.text);
    if (error == 0 && S_ISLNK(seen.st_mode)) {
        trusted = !shared || seen.st_uid == geteuid() || seen.st_uid == dir.st_uid;
        file.through_link = true;
        file.link = seen;
        path = file.text.data();
        nofollow = 0;
        error = look_at(path, nofollow, seen, file.text);
    }
    // The run's own output, a log, pipe, socket or terminal, is written
    // through its descriptor, whoever made the link: opening it again may be
    // refused (a socket, a log opened by another user), and the lines follow
    // the report in it.
    const own_output *output = error == 0 ? own_output_of(outputs, seen) : nullptr;
    if (output != nullptr && output->writable) {
        file.output = output;
        return 0;
    }
    if (!trusted)
        return EACCES;
    if (error == ENOENT)
        return create(path, file);
    if (error != 0)
        return error;
    // A file with no link left was removed or replaced since the look.
    if (S_ISREG(seen.st_mode) && seen.st_nlink == 0)
        return judge_again;
    return may_write(seen, shared) ? open_judged(path, nofollow, file, seen) : EACCES;
}

// Takes the lock of the file opened, then checks that the name still leads
// to it. A file removed meanwhile may fail its own calls, on FUSE (ENOENT)
// or NFS (ESTALE): the name tells whether it is gone, or whether the error
// is all there is.
static int lock_named(const named_file &file, lock_wait &wait)
{
    int locked = lock(file.fd, wait);
    if (locked != 0 && locked != ENOENT && locked != ESTALE)
        return locked;
    int named = still_named(file);
    return named == 0 ? locked : named;
}

int write_energy_range_file(energy_range range, const own_outputs &outputs)
{
    // Both ends, each with its line feed in place of its NUL.
    std::array<char, 2 * std::tuple_size_v<energy_text>> text{};
    std::size_t size = 0;
    for (const energy_text &end : {format_energy(range.lower), format_energy(range.upper)}) {
        for (std::size_t at = 0; end[at] != '\0'; ++at)
            text[size++] = end[at];
        text[size++] = '\n';
    }

    struct stat dir = {};
    if (fstatat(AT_FDCWD, ".", &dir, 0) != 0)
        return errno;
    // Until the file locked is the one that energy_range.txt names.
    lock_wait wait;
    int result = judge_again;
    while (result == judge_again) {
        named_file file;
        result = open_named(dir, outputs, file);
        if (result == 0 && file.output != nullptr)
            return write_all(file.output->fd, text.data(), size) == 0 ? 0 : errno;
        if (result == 0)
            result = lock_named(file, wait);
        if (result == 0)
            return write_and_close(file, wait, outputs, text.data(), size);
        if (file.fd >= 0)
            close(file.fd); // which lets the lock go
    }
    return result;
}
