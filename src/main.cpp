// SPDX-License-Identifier: MIT
// tavrilon: print the energy window reaching delta below and above the
// highest occupied energy, and store its two ends in energy_range.txt.

#include "energy_range.hpp"
#include "energy_range_file.hpp"
#include "version.h"
#include "write_all.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <tuple>

// Written in one piece, straight away, so that it stands ahead of any
// message, its failure is known before the file is tried, and nothing of it
// is left to be written later, when descriptor 1 may be the file. Standard
// output stays open: a link to it must still name it. Returns 0, or the
// errno value of the failed write.
static int write_report(float highest, energy_range range)
{
    // The fixed words, under 64 characters, and the three numbers.
    constexpr std::size_t number_size = std::tuple_size_v<energy_text>;
    std::array<char, 64 + number_size + number_size + number_size> text{};
    int length = std::snprintf(text.data(), text.size(),
                               "\nHighest occupied state at %s eV\nEnergy range %s to %s eV\n",
                               format_energy(highest).data(), format_energy(range.lower).data(),
                               format_energy(range.upper).data());
    return write_all(STDOUT_FILENO, text.data(), static_cast<std::size_t>(length)) == 0 ? 0 : errno;
}

static void complain(const char *what, int error)
{
    std::array<char, 256> text{};
    int length =
        std::snprintf(text.data(), text.size(), "tavrilon: %s: %s\n", what, std::strerror(error));
    // Cut short, should a description be that long; and there is nowhere
    // left to report this failing.
    std::size_t size = std::min(static_cast<std::size_t>(length), text.size() - 1);
    std::ignore = write_all(STDERR_FILENO, text.data(), size);
}

// Says on standard error that the argument called name is not a number,
// quoting its text with each quote, backslash and byte that is not printable
// ASCII escaped, so that a newline or a terminal's escape in it cannot break
// the line. A text too long for one write goes out in pieces.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each name is a literal
static void refuse_argument(const char *name, const char *text)
{
    std::array<char, 512> line{};
    int length =
        std::snprintf(line.data(), line.size(), "tavrilon: the %s is not a number: \"", name);
    auto size = static_cast<std::size_t>(length);
    for (const char *next = text; *next != '\0'; ++next) {
        // Room for one escaped byte, the closing quote and the line feed.
        if (line.size() - size < 8) {
            std::ignore = write_all(STDERR_FILENO, line.data(), size);
            size = 0;
        }
        auto byte = static_cast<unsigned char>(*next);
        if (byte == '"' || byte == '\\') {
            line[size++] = '\\';
            line[size++] = static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7f) {
            line[size++] = static_cast<char>(byte);
        } else {
            size += static_cast<std::size_t>(std::snprintf(&line[size], 5, "\\x%02x", byte));
        }
    }
    line[size++] = '"';
    line[size++] = '\n';
    // The exit status says it all the same.
    std::ignore = write_all(STDERR_FILENO, line.data(), size);
}

// Which tree the program was built from, for strings(1) to find; the run
// never reads it.
[[gnu::used]] static const char version_line[] = "tavrilon " TAVRILON_VERSION;

int main(int argc, char *argv[])
{
    if (argc != 3) {
        const char usage[] =
            "tavrilon requires two arguments: highest occupied energy, delta value.\n";
        // The exit status says it all the same.
        std::ignore = write_all(STDOUT_FILENO, usage, sizeof usage - 1);
        return 1;
    }

    // Both arguments, before anything is printed or written: a window from
    // a number's prefix, or from 0 for an empty variable, would be wrong.
    const char *highest_end = nullptr;
    const char *delta_end = nullptr;
    float highest = parse_energy(argv[1], &highest_end);
    float delta = parse_energy(argv[2], &delta_end);
    bool highest_is_number = is_number(argv[1], highest_end);
    bool delta_is_number = is_number(argv[2], delta_end);
    if (!highest_is_number)
        refuse_argument("highest occupied energy", argv[1]);
    if (!delta_is_number)
        refuse_argument("delta value", argv[2]);
    if (!highest_is_number || !delta_is_number)
        return 1;

    // A reader that has gone away, or a file-size limit, must not kill the run
    // before the file is written: the failed write is reported instead.
    // Ignoring a signal cannot fail, and the old handler is of no interest.
    struct sigaction ignored = {};
    ignored.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignored, nullptr);
    sigaction(SIGXFSZ, &ignored, nullptr);

    // Before anything is written: energy_range.txt may turn out to be the
    // run's own output, such as the log that standard output appends to.
    own_outputs outputs = note_own_outputs();

    energy_range range = make_energy_range(highest, delta);

    int status = 0;
    int report_error = write_report(highest, range);
    if (report_error != 0) {
        complain("write error on standard output", report_error);
        status = 2;
    }
    int file_error = write_energy_range_file(range, outputs);
    if (file_error != 0) {
        complain("cannot write energy_range.txt", file_error);
        status = 2;
    }
    // Some file systems report a failed write only when it is closed.
    if (report_error == 0 && close(STDOUT_FILENO) != 0) {
        complain("write error on standard output", errno);
        status = 2;
    }
    return status;
}
