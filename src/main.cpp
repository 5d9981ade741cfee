// SPDX-License-Identifier: MIT
// tavrilon: print the energy window reaching delta below and above the
// highest occupied energy, and store its two ends in energy_range.txt.

#include "energy_range.hpp"
#include "energy_range_file.hpp"

#include <stdio_ext.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

static void print_report(float highest, energy_range range)
{
    std::printf("\nHighest occupied state at %s eV\n", format_energy(highest).data());
    std::printf("Energy range %s to %s eV\n", format_energy(range.lower).data(),
                format_energy(range.upper).data());
}

// Flushing now puts the report ahead of any message and shows at once whether
// it could be written. A failed report is dropped, not written later, but
// standard output stays open: a link to it must still name it, and when
// descriptor 1 was closed at start, the file that takes that number must not
// receive the report. Returns 0, or the errno value of the failed write.
static int flush_report()
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return 0;
    int error = errno;
    __fpurge(stdout);
    return error;
}

static void complain(const char *what, int error)
{
    // NOLINTNEXTLINE(cert-err33-c): there is nowhere left to report this failing.
    std::fprintf(stderr, "tavrilon: %s: %s\n", what, std::strerror(error));
}

int main(int argc, char *argv[])
{
    if (argc != 3) {
        // NOLINTNEXTLINE(cert-err33-c): the exit status says it all the same.
        std::fputs("tavrilon requires two arguments: highest occupied energy, delta value.\n",
                   stdout);
        return 1;
    }

    // A reader that has gone away, or a file-size limit, must not kill the run
    // before the file is written: the failed write is reported instead.
    // Ignoring a signal cannot fail, and the old handler is of no interest.
    std::signal(SIGPIPE, SIG_IGN); // NOLINT(cert-err33-c)
    std::signal(SIGXFSZ, SIG_IGN); // NOLINT(cert-err33-c)

    // Before anything is written: energy_range.txt may turn out to be what
    // standard output or standard error writes to, such as a job log.
    console_identities consoles = note_console_identities();

    float highest = parse_energy(argv[1]);
    float delta = parse_energy(argv[2]);
    energy_range range = make_energy_range(highest, delta);

    int status = 0;
    print_report(highest, range);
    int report_error = flush_report();
    if (report_error != 0) {
        complain("write error on standard output", report_error);
        status = 2;
    }
    int file_error = write_energy_range_file(range, consoles);
    if (file_error != 0) {
        complain("cannot write energy_range.txt", file_error);
        status = 2;
    }
    // Some file systems report a failed write only when it is closed.
    if (report_error == 0 && std::fclose(stdout) != 0) {
        complain("write error on standard output", errno);
        status = 2;
    }
    return status;
}
