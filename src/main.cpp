// tavrilon: print the energy window reaching delta below and above the
// highest occupied energy, and store its two ends in energy_range.txt.

#include "energy_range.hpp"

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

// Closing standard output, not just flushing it, surfaces every write error
// now and stops the library from writing to descriptor 1 again, which the
// file may take over when standard output was closed.
static bool close_stdout()
{
    bool failed = std::ferror(stdout) != 0;
    return std::fclose(stdout) == 0 && !failed;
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

    // A reader that has gone away must not kill the run before the file is
    // written: the failed write is reported instead. Ignoring a signal
    // cannot fail, and the old handler is of no interest.
    std::signal(SIGPIPE, SIG_IGN); // NOLINT(cert-err33-c)

    float highest = parse_energy(argv[1]);
    float delta = parse_energy(argv[2]);
    energy_range range = make_energy_range(highest, delta);

    int status = 0;
    print_report(highest, range);
    if (!close_stdout()) {
        complain("write error on standard output", errno);
        status = 2;
    }
    int error = write_energy_range_file(range);
    if (error != 0) {
        complain("cannot write energy_range.txt", error);
        status = 2;
    }
    return status;
}
