// SPDX-License-Identifier: MIT
// tavrilon run as a process, as a user or a script runs it: the bytes on
// standard output and standard error, the exit status and the bytes of
// energy_range.txt.

#include "files.hpp"
#include "reference.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// The program's messages, each spelled here alone: the usage line, the
// word on a long wait for the lock, and the two failures with the system's
// reason.
const char usage[] = "tavrilon requires two arguments: highest occupied energy, delta value.\n";
const char lock_wait[] = "tavrilon: waiting for energy_range.txt: another process holds its lock\n";

std::string report_failed(const std::string &reason)
{
    return "tavrilon: write error on standard output: " + reason + "\n";
}

std::string file_failed(const std::string &reason)
{
    return "tavrilon: cannot write energy_range.txt: " + reason + "\n";
}

std::string not_a_number(const std::string &name, const std::string &quoted)
{
    return "tavrilon: the " + name + " is not a number: \"" + quoted + "\"\n";
}

// What the program's standard output is.
enum class console {
    pipe,
    pipe_without_reader, // its reading end closed before the run
    socket,              // one end of a socket pair, as a service's journal gives
    full_device,
    closed,
    hung_up_terminal, // every write fails with EIO, the close succeeds
    log_past_limit,   // past_limit_log, appended to, already past the file-size limit
};

// The log of console::log_past_limit: what it holds before the run, and the
// file-size limit that the run starts under.
const char past_limit_log[] = "report.log";
constexpr std::size_t past_limit_log_size = 1024;
constexpr rlim_t past_limit = 512;

// How a run is set up, besides its arguments.
struct setting {
    console out = console::pipe;
    bool remove_dir = false; // the working directory is removed once the program stands in it
    rlim_t file_size_limit = RLIM_INFINITY;
    const char *locale = nullptr; // LC_ALL for the run
    int start_signal = -1;        // the program starts once it reads a byte from this
    int creation_mask = -1;       // the umask for the run
    int blocked_signal = 0;       // blocked in the signal mask that the run inherits
    // Words in front of the command: a shell, strace. GCC 12 warns of a
    // designated initializer that leaves out a member with no initializer.
    std::vector<std::string> wrapper = {}; // NOLINT(readability-redundant-member-init)
    // In place of the built tavrilon, when not empty.
    std::string program = {}; // NOLINT(readability-redundant-member-init)
};

// A sh command line that runs the program as "$@".
std::vector<std::string> in_shell(const char *line)
{
    return {"sh", "-c", line, "sh"};
}

struct outcome {
    int status; // the exit status, or 128 plus the signal that ended it
    std::string out;
    std::string err;
};

std::string report(const std::string &highest, const std::string &lower, const std::string &upper)
{
    return "\nHighest occupied state at " + highest + " eV\nEnergy range " + lower + " to " +
           upper + " eV\n";
}

std::string drain(int fd)
{
    std::string text;
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    close(fd);
    return text;
}

// What a run prints and stores, by the independent route, for arguments of
// plain decimal text; empty when an argument is not such text.
struct expected {
    std::string out;
    std::string file;
};

expected expected_run(const std::string &highest_text, const std::string &delta_text)
{
    float highest = 0;
    float delta = 0;
    if (!reference_parse(highest_text, highest) || !reference_parse(delta_text, delta))
        return {};
    std::string lower =
        reference_text(reference_round(static_cast<double>(highest) - static_cast<double>(delta)));
    std::string upper =
        reference_text(reference_round(static_cast<double>(highest) + static_cast<double>(delta)));
    return {report(reference_text(highest), lower, upper), lower + "\n" + upper + "\n"};
}

// Ends the child before it runs the program, saying which step of its set-up
// failed, on the run's standard error if it has one by then; status 126.
[[noreturn]] void setup_failed(const char *step)
{
    std::string text =
        std::string("test set-up failed: ") + step + ": " + std::strerror(errno) + "\n";
    std::ignore = write(2, text.data(), text.size());
    _exit(126);
}

// Opens path as descriptor fd, whichever descriptors are free already.
void open_as(int fd, const char *path, int flags)
{
    int opened = open(path, flags, 0666);
    if (opened < 0)
        setup_failed(path);
    if (opened != fd && (dup2(opened, fd) != fd || close(opened) != 0))
        setup_failed("dup2");
}

// A pseudo-terminal's main side, or -1 where none can be had (no devpts).
int open_terminal()
{
    int main_side = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (main_side >= 0 && grantpt(main_side) == 0 && unlockpt(main_side) == 0 &&
        ptsname(main_side) != nullptr && access(ptsname(main_side), R_OK | W_OK) == 0)
        return main_side;
    if (main_side >= 0)
        close(main_side);
    return -1;
}

// Makes descriptor 1 a terminal whose other end has gone.
void hang_up_terminal_as_stdout()
{
    int main_side = open_terminal();
    if (main_side < 0)
        setup_failed("posix_openpt");
    open_as(1, ptsname(main_side), O_RDWR | O_NOCTTY);
    close(main_side);
}

void fill_log_past_limit_as_stdout()
{
    open_as(1, past_limit_log, O_WRONLY | O_CREAT | O_APPEND);
    const std::string earlier(past_limit_log_size, '.');
    rlimit limit{past_limit, past_limit};
    if (write(1, earlier.data(), earlier.size()) != static_cast<ssize_t>(earlier.size()))
        setup_failed("writing the log");
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        setup_failed("setrlimit");
}

// The command that starts tavrilon: through the emulator in a cross build;
// or TAVRILON_TEST_COMMAND's words, separated by ';' as in the CMake list of
// that name, where it is set, so that one build of the suite drives the
// builds for several processors.
const std::vector<std::string> &command()
{
    static const std::vector<std::string> words = [] {
        const char *given = std::getenv("TAVRILON_TEST_COMMAND");
        if (given == nullptr || *given == '\0')
            return std::vector<std::string>{TAVRILON_COMMAND};
        std::vector<std::string> given_words;
        std::istringstream text(given);
        for (std::string word; std::getline(text, word, ';');)
            given_words.push_back(word);
        return given_words;
    }();
    // Said once, in the test's own output, for a gate to check which
    // program the rows really started.
    static const bool said = [] {
        std::string line = "the program rows start:";
        for (const std::string &word : words)
            line += " " + word;
        std::puts(line.c_str());
        return true;
    }();
    std::ignore = said;
    return words;
}

// Whether the program carries the sanitizers' runtime, which loops before
// main where it finds no descriptor to spare.
#ifdef TAVRILON_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
// A build linked with the sanitizers is compiled with them too, or it would
// check nothing: AddressSanitizer says so here, as its flags are the
// program's (the undefined-behaviour one, which GCC 12 does not announce,
// by the handlers that the program calls, in check-dependencies.sh).
#ifdef TAVRILON_SANITIZED
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#error "a build linked with the sanitizers is not compiled with AddressSanitizer"
#endif
#elif !defined(__SANITIZE_ADDRESS__)
#error "a build linked with the sanitizers is not compiled with AddressSanitizer"
#endif
#endif

// libfaketime, which reprotest preloads into every program to fake the
// clock, opens its shared memory on the lowest free descriptor before main:
// a run started with a standard descriptor closed, or with none to spare,
// has that descriptor taken.
bool faketime_preloaded()
{
    const char *preloaded = std::getenv("LD_PRELOAD");
    return preloaded != nullptr && std::strstr(preloaded, "faketime") != nullptr;
}
constexpr const char *faketime_takes_a_descriptor =
    "libfaketime is preloaded, and takes the descriptor that the row closes";
// It also keeps a semaphore that every process under the faked clock
// shares: a run that a signal ends while it holds it leaves every later
// one waiting for ever.
constexpr const char *faketime_shares_a_lock =
    "libfaketime is preloaded, and a run that a signal ends may leave its shared semaphore taken";
// A run as another user cannot open that semaphore, which is root's, and
// makes one of its own, named by its process ID, which a run ended by a
// signal leaves behind: a later run given that ID then fails or hangs.
constexpr const char *faketime_names_by_pid =
    "libfaketime is preloaded, and a run as another user may meet a dead run's semaphore";

// How many times a row that starts the program again and again does so: a
// tenth as many under an emulator, where each start costs tens of
// milliseconds and what differs is the target's arithmetic and C library,
// and with the sanitizers, whose runtime maps its shadow memory at every
// start and which find a fault on the path that the first start takes.
int repeats(int count)
{
    return command().size() > 1 || sanitized ? count / 10 : count;
}

struct started {
    pid_t pid;
    int out; // -1 when nothing is read from standard output
    int err;
};

// Starts tavrilon in dir with standard input on /dev/null.
started start(const std::filesystem::path &dir, const std::vector<std::string> &args,
              const setting &how)
{
    std::vector<char *> argv;
    argv.reserve(how.wrapper.size() + command().size() + args.size() + 1);
    for (const std::string &word : how.wrapper)
        argv.push_back(const_cast<char *>(word.c_str()));
    for (const std::string &word : command())
        argv.push_back(const_cast<char *>(word.c_str()));
    if (!how.program.empty())
        argv.back() = const_cast<char *>(how.program.c_str());
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    bool out_made = how.out == console::socket
                        ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out_pipe) == 0
                        : pipe2(out_pipe, O_CLOEXEC) == 0;
    if (!out_made || pipe2(err_pipe, O_CLOEXEC) != 0)
        return {-1, -1, -1};
    if (how.out == console::pipe_without_reader)
        close(out_pipe[0]);

    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, which a row ends whole where the run hangs.
        setpgid(0, 0);
        char ignored = 0;
        if (how.start_signal >= 0 && read(how.start_signal, &ignored, 1) != 1)
            setup_failed("waiting for the start");
        if (dup2(err_pipe[1], 2) != 2)
            setup_failed("dup2");
        if (chdir(dir.c_str()) != 0)
            setup_failed("chdir");
        if (how.remove_dir && rmdir(dir.c_str()) != 0)
            setup_failed("rmdir");
        open_as(0, "/dev/null", O_RDONLY);
        switch (how.out) {
        case console::pipe:
        case console::socket:
        case console::pipe_without_reader:
            if (dup2(out_pipe[1], 1) != 1)
                setup_failed("dup2");
            break;
        case console::full_device:
            open_as(1, "/dev/full", O_WRONLY);
            break;
        case console::closed:
            close(1);
            break;
        case console::hung_up_terminal:
            hang_up_terminal_as_stdout();
            break;
        case console::log_past_limit:
            fill_log_past_limit_as_stdout();
            break;
        }
        rlimit limit{how.file_size_limit, how.file_size_limit};
        if (how.file_size_limit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0)
            setup_failed("setrlimit");
        if (how.locale != nullptr && setenv("LC_ALL", how.locale, 1) != 0)
            setup_failed("setenv");
        if (how.creation_mask >= 0)
            umask(static_cast<mode_t>(how.creation_mask));
        sigset_t blocked;
        sigemptyset(&blocked);
        if (how.blocked_signal != 0 && (sigaddset(&blocked, how.blocked_signal) != 0 ||
                                        sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0))
            setup_failed("sigprocmask");
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    return {pid, how.out == console::pipe_without_reader ? -1 : out_pipe[0], err_pipe[0]};
}

// How long a row waits for a run that should end, or for a word that should
// come, before it takes the run for hung: long enough for a machine twenty
// times slower than any that runs the suite, since only a fault reaches it.
constexpr std::chrono::seconds hang_deadline{60};

// What fd gives until size bytes have come, it ends, or time is up.
std::string read_for(int fd, std::size_t size, std::chrono::milliseconds time)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + time;
    while (text.size() < size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1)
            break;
        char buffer[256];
        ssize_t count = read(fd, buffer, std::min(sizeof buffer, size - text.size()));
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

// Whether the run has ended within time; it is left to be waited for.
bool ends_within(const started &run, std::chrono::milliseconds time)
{
    auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == run.pid)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Ends a run that hangs, with all that it started: killed alone, strace
// would leave the run that it traces hanging, holding its pipes.
void end_hung(const started &run)
{
    kill(-run.pid, SIGKILL);
}

// Whether fd has reached its end: every process that could write to it has
// closed it.
bool is_at_end(int fd)
{
    pollfd ready = {fd, POLLIN, 0};
    char ignored = 0;
    return poll(&ready, 1, 0) == 1 && read(fd, &ignored, 1) == 0;
}

outcome finish(started run)
{
    outcome result{-1, drain(run.out), drain(run.err)};
    int status = 0;
    if (run.pid < 0 || waitpid(run.pid, &status, 0) != run.pid)
        return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Finishes a run that should end: one that hangs fails the row, named by
// what, and is ended with all that it started, so that the row goes on.
outcome finish_or_end(const started &run, const std::string &what)
{
    if (!ends_within(run, hang_deadline)) {
        ADD_FAILURE() << what << ": the run did not end";
        end_hung(run);
    }
    return finish(run);
}

outcome run(const std::filesystem::path &dir, const std::vector<std::string> &args,
            const setting &how = {})
{
    return finish(start(dir, args, how));
}

class tavrilon : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root = make_temp_dir();
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // A new, empty working directory for one run.
    std::filesystem::path fresh_dir()
    {
        std::filesystem::path dir = root / std::to_string(++dirs);
        std::filesystem::create_directory(dir);
        return dir;
    }

    std::filesystem::path root;
    int dirs = 0;
};

} // namespace

TEST_F(tavrilon, reports_the_range_and_stores_its_ends)
{
    struct {
        std::vector<std::string> args;
        const char *highest, *lower, *upper;
    } cases[] = {
        {{"-5.1234", "0.5"}, "-5.123400", "-5.623400", "-4.623400"},
        {{"100000.05", "0.02"}, "100000.046875", "100000.023438", "100000.070312"},
        {{"-4", "-1"}, "-4.000000", "-3.000000", "-5.000000"},
        {{"1e39", "1"}, "inf", "inf", "inf"},
        {{"-0", "0"}, "-0.000000", "-0.000000", "0.000000"},
        {{" +2", "0x1p-2"}, "2.000000", "1.750000", "2.250000"},
        {{"inf", "inf"}, "inf", "-nan", "inf"},
        {{"-nan", "1"}, "-nan", "-nan", "-nan"},
        // A program that flushes subnormals to zero prints 0.000000 last.
        {{"-0x1.422d58p-127", "1.542870246877089e-39"}, "-0.000000", "-0.000000", "-0.000000"},
    };
    for (const auto &c : cases) {
        std::filesystem::path dir = fresh_dir();
        outcome result = run(dir, c.args);
        EXPECT_EQ(result.status, 0) << c.args[0] << ": " << result.err;
        EXPECT_EQ(result.out, report(c.highest, c.lower, c.upper));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(dir / "energy_range.txt"),
                  std::string(c.lower) + "\n" + c.upper + "\n");
    }
}

TEST_F(tavrilon, replaces_an_existing_file_whole)
{
    std::filesystem::path dir = fresh_dir();
    std::ofstream(dir / "energy_range.txt") << "1000000015047466219876688855040.000000\n"
                                               "1000000015047466219876688855040.000000\n";
    outcome result = run(dir, {"1", "0"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "energy_range.txt"), "1.000000\n1.000000\n");
}

TEST_F(tavrilon, refuses_any_other_number_of_arguments)
{
    // There are no options: a lone --help or --version is one argument too.
    const std::vector<std::string> counts[] = {
        {}, {"1"}, {"1", "2", "3"}, {"--help"}, {"--version"}, {"-h"},
    };
    for (const auto &args : counts) {
        std::filesystem::path dir = fresh_dir();
        outcome result = run(dir, args);
        EXPECT_EQ(result.status, 1) << args.size() << " arguments: " << result.err;
        EXPECT_EQ(result.out, usage);
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "energy_range.txt"));

        std::ofstream(dir / "energy_range.txt") << "from an earlier run\n";
        EXPECT_EQ(run(dir, args).status, 1);
        EXPECT_EQ(read_file(dir / "energy_range.txt"), "from an earlier run\n");
    }
}

TEST_F(tavrilon, computes_only_with_arguments_that_are_numbers_as_a_whole)
{
    // An empty shell variable, a comma-decimal locale's "%f" or a unit after
    // the number would otherwise give a window computed from 0 or from a
    // prefix. A number stands alone, white space around it aside.
    const std::string highest = "highest occupied energy";
    const std::string delta = "delta value";
    struct {
        std::vector<std::string> args;
        const char *value; // the highest occupied energy as printed, or refused
        std::string err;
    } cases[] = {
        {{" 2 ", "0"}, "2.000000", ""},
        {{"\t-5.1234\n", "0"}, "-5.123400", ""},
        {{"+.5e1", "0"}, "5.000000", ""},
        {{"0x1p-2", "0"}, "0.250000", ""},
        {{"INFINITY", "0"}, "inf", ""},
        {{"-Inf", "0"}, "-inf", ""},
        {{"nan(0x1)", "0"}, "nan", ""},
        {{"1e39", "0"}, "inf", ""},
        {{"1e-50", "0"}, "0.000000", ""},
        {{"", "1"}, nullptr, not_a_number(highest, "")},
        {{" ", "1"}, nullptr, not_a_number(highest, " ")},
        {{"-", "1"}, nullptr, not_a_number(highest, "-")},
        {{"-5,1234", "0,5"},
         nullptr,
         not_a_number(highest, "-5,1234") + not_a_number(delta, "0,5")},
        {{"1.5eV", "1"}, nullptr, not_a_number(highest, "1.5eV")},
        {{"1.2.3", "1"}, nullptr, not_a_number(highest, "1.2.3")},
        {{"1e", "1"}, nullptr, not_a_number(highest, "1e")},
        {{"0x", "1"}, nullptr, not_a_number(highest, "0x")},
        {{"1.5D+01", "1"}, nullptr, not_a_number(highest, "1.5D+01")},
        {{"1", "0.5 eV"}, nullptr, not_a_number(delta, "0.5 eV")},
        {{"--help", "x"}, nullptr, not_a_number(highest, "--help") + not_a_number(delta, "x")},
        // Nothing in an argument can break the line or reach the terminal.
        {{"1\n\x1b[2J\"\\\xc3\xa9", "1"},
         nullptr,
         not_a_number(highest, "1\\x0a\\x1b[2J\\\"\\\\\\xc3\\xa9")},
    };
    for (const auto &c : cases) {
        std::filesystem::path dir = fresh_dir();
        outcome result = run(dir, c.args);
        if (c.value != nullptr) {
            EXPECT_EQ(result.status, 0) << c.args[0] << ": " << result.err;
            EXPECT_EQ(result.out, report(c.value, c.value, c.value)) << c.args[0];
            EXPECT_EQ(result.err, "") << c.args[0];
            EXPECT_EQ(read_file(dir / "energy_range.txt"),
                      std::string(c.value) + "\n" + c.value + "\n");
            continue;
        }
        EXPECT_EQ(result.status, 1) << c.args[0];
        EXPECT_EQ(result.out, "") << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
        EXPECT_FALSE(std::filesystem::exists(dir / "energy_range.txt")) << c.args[0];

        std::ofstream(dir / "energy_range.txt") << "from an earlier run\n";
        EXPECT_EQ(run(dir, c.args).status, 1) << c.args[0];
        EXPECT_EQ(read_file(dir / "energy_range.txt"), "from an earlier run\n") << c.args[0];
    }
}

TEST_F(tavrilon, quotes_a_refused_argument_whole_whatever_its_length)
{
    // The quoted text goes out in pieces where it is longer than the line
    // that holds it: lengths around each piece's end, each with a byte to
    // escape last, where one byte too few of room would overflow the line,
    // and the raw DEL, which is escaped too. Run under the sanitizers, an
    // overflow ends the run.
    std::filesystem::path dir = fresh_dir();
    int wrong = 0;
    for (bool is_delta : {false, true}) {
        for (std::size_t length = 440; length < 480; ++length) {
            for (char last : {'\x01', '\x7f'}) {
                std::string text = std::string(length, 'a') + last;
                std::string quoted =
                    std::string(length, 'a') + (last == '\x01' ? "\\x01" : "\\x7f");
                std::vector<std::string> args = {"1", "1"};
                args[is_delta ? 1 : 0] = text;
                outcome result = run(dir, args);
                std::string want =
                    not_a_number(is_delta ? "delta value" : "highest occupied energy", quoted);
                if ((result.status != 1 || !result.out.empty() || result.err != want) &&
                    wrong++ < 3)
                    ADD_FAILURE() << "a text of " << length + 1 << " bytes, "
                                  << (is_delta ? "the delta value" : "the highest occupied energy")
                                  << ": status " << result.status << ", " << result.err;
            }
        }
    }
    // A text many lines long, and each byte to escape at once.
    std::string text;
    std::string quoted;
    for (int byte = 1; byte < 256; ++byte) {
        text += std::string(7, 'b') + static_cast<char>(byte);
        quoted += std::string(7, 'b');
        std::array<char, 8> escaped{};
        if (byte == '"' || byte == '\\')
            quoted += std::string("\\") + static_cast<char>(byte);
        else if (byte >= 0x20 && byte < 0x7f)
            quoted += static_cast<char>(byte);
        else if (std::snprintf(escaped.data(), escaped.size(), "\\x%02x", byte) > 0)
            quoted += escaped.data();
    }
    outcome result = run(dir, {"1", text});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, not_a_number("delta value", quoted));
    EXPECT_EQ(wrong, 0) << "lengths whose refusal was not the text quoted whole";
}

TEST_F(tavrilon, says_why_the_file_could_not_be_written)
{
    if (faketime_preloaded())
        GTEST_SKIP() << faketime_takes_a_descriptor;
    enum class obstacle { directory, full_device, removed_dir, file_size_limit };
    struct {
        obstacle what;
        const char *reason;
        rlim_t limit = RLIM_INFINITY;
    } cases[] = {
        {obstacle::directory, "Is a directory"},
        {obstacle::full_device, "No space left on device"},
        {obstacle::removed_dir, "No such file or directory"},
        // A batch system's ulimit -f: the signal it raises must not end the run.
        {obstacle::file_size_limit, "File too large", 0},
        // Room for half the file: the short write is no success.
        {obstacle::file_size_limit, "File too large", 10},
    };
    // An earlier run's file, where a limit stops the write: afterwards it
    // holds neither the old numbers nor a torn half of the new ones.
    const std::string earlier = "OLD1\nOLD2\n";
    for (const auto &c : cases) {
        std::filesystem::path dir = fresh_dir();
        if (c.what == obstacle::directory)
            std::filesystem::create_directory(dir / "energy_range.txt");
        if (c.what == obstacle::full_device)
            std::filesystem::create_symlink("/dev/full", dir / "energy_range.txt");
        if (c.what == obstacle::file_size_limit)
            std::ofstream(dir / "energy_range.txt") << earlier;
        outcome result =
            run(dir, {"-5.1234", "0.5"},
                {.remove_dir = c.what == obstacle::removed_dir, .file_size_limit = c.limit});
        EXPECT_EQ(result.status, 2) << c.reason << ": " << result.err;
        // The report was flushed before the file was tried, so it stands whole.
        EXPECT_EQ(result.out, report("-5.123400", "-5.623400", "-4.623400"));
        EXPECT_EQ(result.err, file_failed(c.reason));
        if (c.what == obstacle::file_size_limit) {
            EXPECT_TRUE(std::filesystem::is_regular_file(dir / "energy_range.txt")) << c.reason;
            EXPECT_EQ(read_file(dir / "energy_range.txt"), "") << c.reason << ", " << c.limit;
        }
    }

    // Standard input closed under an open-file limit of 3 is no obstacle:
    // descriptor 0, the one left, holds the file, which the run never reads.
    // The sanitizers' runtime, and libfaketime, need a descriptor of their own.
    if (sanitized || faketime_preloaded())
        return;
    for (bool existing : {false, true}) {
        std::filesystem::path dir = fresh_dir();
        if (existing)
            std::ofstream(dir / "energy_range.txt") << earlier;
        outcome result = run(dir, {"-5.1234", "0.5"},
                             {.wrapper = in_shell(R"(exec prlimit --nofile=3 "$@" <&-)")});
        EXPECT_EQ(result.status, 0) << existing << ": " << result.err;
        EXPECT_EQ(result.out, report("-5.123400", "-5.623400", "-4.623400"));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(dir / "energy_range.txt"), "-5.623400\n-4.623400\n") << existing;
    }
}

TEST_F(tavrilon, creates_the_file_as_the_umask_allows)
{
    // A run directory shared with a group: the next step, perhaps a
    // colleague's, must be able to read the file.
    struct {
        int mask;
        std::filesystem::perms mode;
    } cases[] = {
        {022, std::filesystem::perms(0644)},
        {002, std::filesystem::perms(0664)},
        {077, std::filesystem::perms(0600)},
    };
    for (const auto &c : cases) {
        std::filesystem::path dir = fresh_dir();
        outcome result = run(dir, {"1", "2"}, {.creation_mask = c.mask});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(std::filesystem::status(dir / "energy_range.txt").permissions(), c.mode)
            << "umask " << std::oct << c.mask;
    }
}

namespace {

// energy_range.txt in dir, holding lines, locked by this process in mode
// (LOCK_EX, or LOCK_SH as a reader takes it); the descriptor that holds it.
int hold_lock(const std::filesystem::path &dir, const std::string &lines, int mode)
{
    std::ofstream(dir / "energy_range.txt") << lines;
    int held = open((dir / "energy_range.txt").c_str(), O_RDONLY | O_CLOEXEC);
    if (held >= 0 && flock(held, mode) != 0) {
        close(held);
        return -1;
    }
    return held;
}

} // namespace

namespace {

// A FUSE mount by bindfs, which hands each lock to its daemon as a network
// file system hands it to a server. Ending the daemon unmounts it, and frees
// a run that the daemon holds.
struct forwarding_mount {
    started daemon;
    std::filesystem::path point;

    void end()
    {
        if (daemon.pid <= 0)
            return;
        kill(daemon.pid, SIGTERM);
        if (!ends_within(daemon, hang_deadline))
            kill(daemon.pid, SIGKILL);
        std::ignore = finish(daemon);
        daemon.pid = -1;
        umount2(point.c_str(), MNT_DETACH); // in case the daemon could not
    }
    ~forwarding_mount() { end(); }
};

bool is_mounted(const std::filesystem::path &point)
{
    struct stat above = {};
    struct stat inside = {};
    return stat(point.c_str(), &inside) == 0 && stat(point.parent_path().c_str(), &above) == 0 &&
           inside.st_dev != above.st_dev;
}

// Mounts lower at mount.point, a new directory, by bindfs; says why it
// could not, or nothing.
std::string mount_forwarding(const std::filesystem::path &lower, forwarding_mount &mount)
{
    if (run(lower, {}, {.wrapper = in_shell("command -v bindfs && command -v fusermount3")})
            .status != 0)
        return "bindfs and fuse3 are not installed: no FUSE mount was tried";
    std::filesystem::create_directory(mount.point);
    const std::string bindfs = "exec bindfs -f --multithreaded --enable-lock-forwarding " +
                               lower.string() + " " + mount.point.string();
    mount.daemon = start(lower, {}, {.wrapper = in_shell(bindfs.c_str())});
    auto deadline = std::chrono::steady_clock::now() + hang_deadline;
    while (!is_mounted(mount.point) && !ends_within(mount.daemon, std::chrono::milliseconds(0)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (is_mounted(mount.point))
        return "";
    mount.end();
    return "bindfs cannot mount here (is /dev/fuse there?): no FUSE mount was tried";
}

// A file system on neither of the writer's lists: ramfs, mounted at point,
// a new directory, until the mount is dropped.
struct other_mount {
    std::filesystem::path point;
    ~other_mount()
    {
        if (!point.empty())
            umount2(point.c_str(), MNT_DETACH);
    }
};

// Mounts ramfs at mount.point; says why it could not, or nothing.
std::string mount_other(const std::filesystem::path &point, other_mount &mount)
{
    std::filesystem::create_directory(point);
    if (::mount("none", point.c_str(), "ramfs", 0, nullptr) != 0)
        return std::string("ramfs cannot be mounted here: ") + std::strerror(errno);
    mount.point = point;
    return "";
}

} // namespace

namespace {

// The 1-based place, among a traced run's calls of call, of the last one
// whose line holds every one of the texts; 0 when there is none.
std::size_t place_of_last(const std::string &trace, const char *call,
                          const std::vector<std::string> &texts)
{
    std::size_t place = 0;
    std::size_t count = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::string called = std::string(call) + "(";
        if (line.find(" " + called) == std::string::npos &&
            line.rfind(called, 0) == std::string::npos)
            continue;
        ++count;
        if (std::all_of(texts.begin(), texts.end(), [&](const std::string &text) {
                return line.find(text) != std::string::npos;
            }))
            place = count;
    }
    return place;
}

// strace in front of the command, its trace to output, as -e expression
// says; with a path, only the calls on that file: strace knows a descriptor
// by its whole path, and a name by the text that the call is given, which
// it takes as that path, saying so, where the file is there already.
std::vector<std::string> under_strace(const char *output, const std::string &expression,
                                      const std::filesystem::path &path = {})
{
    // LeakSanitizer cannot work under ptrace; the rest of a sanitizer can.
    std::vector<std::string> words = {
        "strace", "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", output, "-e", expression};
    if (!path.empty())
        words.insert(words.end(), {"-P", path.string()});
    if (!path.empty() && !std::filesystem::exists(path))
        words.insert(words.end(), {"-P", path.filename().string()});
    return words;
}

// How long strace holds a run at a call, for a row to change the directory
// meanwhile: a change takes the row microseconds, and the row checks that it
// landed inside the hold.
constexpr int hold_microseconds = 5000000;

// Whether the trace at path shows the run held at the place-th call of
// call, the one that strace holds: strace writes a call's name and
// arguments as it enters, and the rest of its line once it returns, so the
// held call is the last line, unfinished, and any other call is there too
// while it runs.
bool holds_at(const std::filesystem::path &trace, const std::string &call, int place = 1)
{
    std::string text = read_file(trace);
    const std::string called = " " + call + "(";
    int calls = 0;
    std::size_t start = 0;
    for (std::size_t end = 0; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (text.substr(start, end - start).find(called) != std::string::npos)
            ++calls;
    return calls == place - 1 && text.find(called, start) != std::string::npos;
}

// Waits until the trace at path shows the run held at the place-th call of
// call, or the run has ended or hung; whether it is held.
bool wait_until_held(const started &run, const std::filesystem::path &trace,
                     const std::string &call, int place = 1)
{
    auto deadline = std::chrono::steady_clock::now() + hang_deadline;
    while (!holds_at(trace, call, place)) {
        if (ends_within(run, std::chrono::milliseconds(1)) ||
            std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return true;
}

// Why the rows that hold or trace the run with strace cannot run here;
// empty when they can.
std::string why_no_strace(const std::filesystem::path &dir)
{
    if (command().size() > 1)
        return "strace cannot follow the program into its emulator";
    return run(dir, {}, {.wrapper = in_shell("command -v strace")}).status == 0
               ? ""
               : "strace is not installed";
}

} // namespace

TEST_F(tavrilon, handles_failures_that_only_other_file_systems_give)
{
    // NFS without a lock daemon, FUSE and network file systems fail calls
    // that a local one never does: strace makes the program's own calls fail.
    if (command().size() > 1)
        GTEST_SKIP() << "strace cannot follow the program into its emulator";

    // Which close is standard output's, counted from a traced run, since
    // the dynamic loader closes files of its own first; and which call on
    // the file is the check of its name after the lock. On this machine's
    // own file system nothing is flushed.
    std::filesystem::path traced = fresh_dir();
    outcome first =
        run(traced, {"1", "2"}, {.wrapper = under_strace("trace", "trace=close,fdatasync")});
    if (first.status == 127)
        GTEST_SKIP() << "strace is not installed";
    ASSERT_EQ(first.status, 0) << first.err;
    std::string trace = read_file(traced / "trace");
    std::size_t stdout_close = place_of_last(trace, "close", {"close(1)"});
    ASSERT_GT(stdout_close, 0U) << trace;
    EXPECT_EQ(trace.find("fdatasync("), std::string::npos) << trace;
    std::filesystem::remove(traced / "energy_range.txt");
    ASSERT_EQ(
        run(traced, {"1", "2"},
            {.wrapper = under_strace("trace", "trace=newfstatat", traced / "energy_range.txt")})
            .status,
        0);
    trace = read_file(traced / "trace");
    std::size_t name_check =
        place_of_last(trace, "newfstatat", {"\"energy_range.txt\"", "AT_SYMLINK_NOFOLLOW"});
    ASSERT_GT(name_check, 0U) << trace;

    // Where bindfs can mount, the rows that need a FUSE mount run on one;
    // where ramfs can, those that need a file system on neither list.
    std::filesystem::path lower = fresh_dir();
    forwarding_mount mount{{-1, -1, -1}, root / "mounted"};
    std::string no_mount = mount_forwarding(lower, mount);
    other_mount unlisted;
    std::string no_other = mount_other(root / "other", unlisted);

    const std::string lines = "-5.623400\n-4.623400\n";
    const std::string earlier = "-1.000000\n1.000000\n";
    const std::string held = "held by another run\n";
    // GCC 12 warns of a designated initializer that leaves out a member
    // with no initializer, which clang-tidy 19 finds redundant.
    struct {
        std::string inject;    // the strace expression
        bool on_mount = false; // in a directory of the FUSE mount
        bool on_other = false; // in a directory of a file system on neither list
        bool of_file = true;   // on energy_range.txt's calls alone, or standard output's too
        // The file before the run, if any, and whether another process holds
        // its lock until the run ends.
        std::string before = {}; // NOLINT(readability-redundant-member-init)
        bool locked = false;
        int status = 0;
        std::string err = {};  // NOLINT(readability-redundant-member-init)
        std::string file = {}; // NOLINT(readability-redundant-member-init)
    } cases[] = {
        // No lock to be had: the file is written without it.
        {.inject = "flock:error=ENOLCK", .file = lines},
        {.inject = "flock:error=EOPNOTSUPP", .file = lines},
        {.inject = "flock:error=EINVAL", .file = lines},
        // Lustre mounted with noflock.
        {.inject = "flock:error=ENOSYS", .file = lines},
        // A signal that interrupts the wait: it is taken up again.
        {.inject = "flock:error=EINTR:when=1", .file = lines},
        // Any other failure to lock is a failure to write, and nothing is.
        {.inject = "flock:error=EBADF", .status = 2, .err = file_failed("Bad file descriptor")},
        // A lock service lost while the run waits: once a try has found the
        // lock held, the file system can lock, and the run must not write.
        {.inject = "flock:error=ENOLCK:when=2+",
         .before = held,
         .locked = true,
         .status = 2,
         .err = file_failed("No locks available"),
         .file = held},
        // A removed file on FUSE or NFS: the name is unchanged, so the error
        // is all there is, not a reason to start again for ever.
        {.inject = "flock:error=ENOENT",
         .status = 2,
         .err = file_failed("No such file or directory")},
        {.inject = "flock:error=ESTALE", .status = 2, .err = file_failed("Stale file handle")},
        // The check of the name fails for another reason than its absence.
        {.inject = "newfstatat:error=EIO:when=" + std::to_string(name_check),
         .status = 2,
         .err = file_failed("Input/output error")},
        // A failure before the file is emptied leaves it as it was, a
        // FUSE daemon that cannot truncate at all too; one after, empty.
        {.inject = "ftruncate:error=EPERM:when=1",
         .before = earlier,
         .status = 2,
         .err = file_failed("Operation not permitted"),
         .file = earlier},
        {.inject = "ftruncate:error=ENOSYS",
         .before = earlier,
         .status = 2,
         .err = file_failed("Function not implemented"),
         .file = earlier},
        {.inject = "ftruncate:error=EIO:when=2",
         .before = earlier,
         .status = 2,
         .err = file_failed("Input/output error")},
        // Not emptied first, a longer old file is cut to the lines all the same.
        {.inject = "ftruncate:retval=0:when=1", .before = earlier + earlier, .file = lines},
        // A signal while signals are held ends the run once the file holds
        // the lines, with the signal mask that the run inherited.
        {.inject = "ftruncate:signal=SIGTERM:when=1", .status = 128 + SIGTERM, .file = lines},
        // NFS reports a failed write when the file is closed.
        {.inject = "close:error=EIO",
         .status = 2,
         .err = file_failed("Input/output error"),
         .file = lines},
        {.inject = "close:error=ENOSPC",
         .status = 2,
         .err = file_failed("No space left on device"),
         .file = lines},
        {.inject = "close:error=EDQUOT",
         .status = 2,
         .err = file_failed("Disk quota exceeded"),
         .file = lines},
        {.inject = "close:error=EIO:when=" + std::to_string(stdout_close),
         .of_file = false,
         .status = 2,
         .err = report_failed("Input/output error"),
         .file = lines},
        {.inject = "close:error=ENOSPC:when=" + std::to_string(stdout_close),
         .of_file = false,
         .status = 2,
         .err = report_failed("No space left on device"),
         .file = lines},
        // On FUSE the data is flushed before the cut, so that an error that
        // comes late, as a quota's does there, still leaves the file empty.
        {.inject = "fdatasync:error=EDQUOT",
         .on_mount = true,
         .before = earlier,
         .status = 2,
         .err = file_failed("Disk quota exceeded")},
        // A daemon that stores nothing, or is interrupted every time: the
        // write fails, and does not loop for ever with signals held.
        {.inject = "write:retval=0",
         .on_mount = true,
         .before = earlier,
         .status = 2,
         .err = file_failed("Input/output error")},
        {.inject = "write:error=EINTR",
         .on_mount = true,
         .before = earlier,
         .status = 2,
         .err = file_failed("Interrupted system call")},
        // One interruption is only a write to try again.
        {.inject = "write:error=EINTR:when=1", .before = earlier, .file = lines},
        // A file system on neither list is flushed, so that a late error,
        // there too, leaves the file empty.
        {.inject = "fdatasync:error=EIO",
         .on_other = true,
         .before = earlier,
         .status = 2,
         .err = file_failed("Input/output error")},
    };
    for (const auto &c : cases) {
        if ((c.on_mount && !no_mount.empty()) || (c.on_other && !no_other.empty()) ||
            (faketime_preloaded() && c.status == 128 + SIGTERM))
            continue;
        std::filesystem::path dir = fresh_dir();
        std::filesystem::path under = dir;
        if (c.on_mount) {
            under = lower / std::to_string(dirs);
            dir = mount.point / std::to_string(dirs);
            std::filesystem::create_directory(under);
        } else if (c.on_other) {
            dir = under = unlisted.point / std::to_string(dirs);
            std::filesystem::create_directory(dir);
        }
        int locker = -1;
        if (c.locked)
            locker = hold_lock(under, c.before, LOCK_EX);
        else if (!c.before.empty())
            std::ofstream(under / "energy_range.txt") << c.before;
        started running =
            start(dir, {"-5.1234", "0.5"},
                  {.wrapper = under_strace("/dev/null", "inject=" + c.inject,
                                           c.of_file ? dir / "energy_range.txt" : "")});
        // Were the fault planted, the run would spin with signals held.
        outcome result = finish_or_end(running, c.inject);
        if (locker >= 0)
            close(locker);
        EXPECT_EQ(result.status, c.status) << c.inject << ": " << result.err;
        EXPECT_EQ(result.err, c.err) << c.inject;
        EXPECT_EQ(result.out, report("-5.123400", "-5.623400", "-4.623400")) << c.inject;
        EXPECT_EQ(read_file(under / "energy_range.txt"), c.file) << c.inject;
    }

    // A file system that fstatfs cannot name is flushed too.
    std::filesystem::path unnamed = fresh_dir();
    std::vector<std::string> words = under_strace(
        (root / "unnamed.trace").c_str(), "inject=fstatfs:error=EIO", unnamed / "energy_range.txt");
    words.insert(words.begin() + 1, {"-e", "trace=fstatfs,fdatasync"});
    outcome flushed = run(unnamed, {"-5.1234", "0.5"}, {.wrapper = words});
    EXPECT_EQ(flushed.status, 0) << flushed.err;
    EXPECT_EQ(read_file(unnamed / "energy_range.txt"), lines);
    EXPECT_NE(read_file(root / "unnamed.trace").find("fdatasync("), std::string::npos)
        << "no flush where fstatfs failed";

    // The file removed while the run asks for its lock: on FUSE (ENOENT) or
    // NFS (ESTALE) the call fails, and the name, gone, says to start again
    // with a new file. strace's delay waits on a clock that libfaketime
    // holds still.
    if (faketime_preloaded()) {
        if (!no_mount.empty())
            GTEST_SKIP() << no_mount;
        return;
    }
    for (const char *error : {"ENOENT", "ESTALE"}) {
        std::filesystem::path dir = fresh_dir();
        std::filesystem::path held_trace = root / ("trace." + std::to_string(dirs));
        std::ofstream(dir / "energy_range.txt") << earlier;
        int kept = open((dir / "energy_range.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(kept, 0);
        const std::string slow_error = std::string("inject=flock:error=") + error +
                                       ":delay_enter=" + std::to_string(hold_microseconds) +
                                       ":when=1";
        started removed = start(
            dir, {"-5.1234", "0.5"},
            {.wrapper = under_strace(held_trace.c_str(), slow_error, dir / "energy_range.txt")});
        EXPECT_TRUE(wait_until_held(removed, held_trace, "flock"))
            << error << ": " << read_file(held_trace);
        std::filesystem::remove(dir / "energy_range.txt");
        EXPECT_TRUE(holds_at(held_trace, "flock")) << error << ": the removal came after the hold";
        outcome result = finish_or_end(removed, error);
        std::array<char, 64> text{};
        EXPECT_GE(pread(kept, text.data(), text.size() - 1, 0), 0);
        close(kept);
        EXPECT_EQ(result.status, 0) << error << ": " << result.err;
        EXPECT_EQ(result.out, report("-5.123400", "-5.623400", "-4.623400")) << error;
        EXPECT_EQ(read_file(dir / "energy_range.txt"), lines) << error;
        EXPECT_EQ(std::string(text.data()), earlier) << error << ": the removed file was written";
    }

    if (!no_mount.empty())
        GTEST_SKIP() << no_mount;
    if (!no_other.empty())
        GTEST_SKIP() << no_other;
}

TEST_F(tavrilon, writes_the_file_even_when_standard_output_fails)
{
    if (faketime_preloaded())
        GTEST_SKIP() << faketime_takes_a_descriptor;
    struct {
        console out;
        const char *reason;
    } cases[] = {
        {console::full_device, "No space left on device"},
        {console::closed, "Bad file descriptor"},
        {console::pipe_without_reader, "Broken pipe"},
        // Only the writes fail, not the final close.
        {console::hung_up_terminal, "Input/output error"},
        {console::log_past_limit, "File too large"},
    };
    // A root without devpts (/dev/pts) has no terminal to hang up.
    int terminal = open_terminal();
    if (terminal >= 0)
        close(terminal);
    for (const auto &c : cases) {
        if (c.out == console::hung_up_terminal && terminal < 0)
            continue;
        std::filesystem::path dir = fresh_dir();
        outcome result = run(dir, {"-5.1234", "0.5"}, {.out = c.out});
        EXPECT_EQ(result.status, 2) << c.reason << ": " << result.err;
        EXPECT_EQ(result.err, report_failed(c.reason));
        // With descriptor 1 closed the file may take it over: the report must
        // not land there.
        EXPECT_EQ(read_file(dir / "energy_range.txt"), "-5.623400\n-4.623400\n");
        if (c.out == console::log_past_limit) {
            EXPECT_EQ(read_file(dir / past_limit_log), std::string(past_limit_log_size, '.'));
        }
    }
    if (terminal < 0)
        GTEST_SKIP()
            << "no pseudo-terminal (is /dev/pts mounted?): a hung-up terminal was not tried";
}

TEST_F(tavrilon, reports_both_failures)
{
    std::filesystem::path dir = fresh_dir();
    std::filesystem::create_directory(dir / "energy_range.txt");
    outcome result = run(dir, {"1", "2"}, {.out = console::full_device});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, report_failed("No space left on device") + file_failed("Is a directory"));
}

TEST_F(tavrilon, writes_the_file_through_a_link_to_standard_output)
{
    const std::string shown = report("-5.123400", "-5.623400", "-4.623400");
    const std::string lines = "-5.623400\n-4.623400\n";
    struct {
        const char *target;
        console to;
        int status;
        std::string out, err;
    } cases[] = {
        {"/dev/stdout", console::pipe, 0, shown + lines, ""},
        {"/dev/fd/1", console::pipe, 0, shown + lines, ""},
        {"/proc/self/fd/1", console::pipe, 0, shown + lines, ""},
        // A socket cannot be opened again: the lines go through the console.
        {"/dev/stdout", console::socket, 0, shown + lines, ""},
        // After a failed report the link still names standard output, so
        // the file's message gives the real reason.
        {"/dev/stdout", console::pipe_without_reader, 2, "",
         report_failed("Broken pipe") + file_failed("Broken pipe")},
    };
    for (const auto &c : cases) {
        std::filesystem::path dir = fresh_dir();
        std::filesystem::create_symlink(c.target, dir / "energy_range.txt");
        outcome result = run(dir, {"-5.1234", "0.5"}, {.out = c.to});
        EXPECT_EQ(result.status, c.status) << c.target << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << c.target;
        EXPECT_EQ(result.err, c.err) << c.target;
    }
}

TEST_F(tavrilon, adds_the_lines_to_a_job_log_that_the_file_is)
{
    if (faketime_preloaded())
        GTEST_SKIP() << faketime_takes_a_descriptor;
    // A batch system's job log, or ">> run.log": the file the console writes
    // to is never emptied, and the two lines stand in order between what the
    // shell wrote before and after the run.
    const std::string lines = "-5.623400\n-4.623400\n";
    const std::string shown = report("-5.123400", "-5.623400", "-4.623400");
    const char *const stdout_logs[] = {
        R"(ln -s /dev/stdout energy_range.txt; { echo before; "$@"; echo after; } > job.log)",
        R"(ln -s /dev/fd/1 energy_range.txt; { echo before; "$@"; echo after; } > job.log)",
        R"(ln -s /proc/self/fd/1 energy_range.txt; { echo before; "$@"; echo after; } > job.log)",
        R"(ln -s job.log energy_range.txt; { echo before; "$@"; echo after; } > job.log)",
        R"(echo old > job.log; ln -s /dev/stdout energy_range.txt;)"
        R"( { echo before; "$@"; echo after; } >> job.log)",
        R"(echo old > job.log; ln -s /dev/fd/1 energy_range.txt;)"
        R"( { echo before; "$@"; echo after; } >> job.log)",
        R"(echo old > job.log; ln job.log energy_range.txt;)"
        R"( { echo before; "$@"; echo after; } >> job.log)",
    };
    for (const char *line : stdout_logs) {
        std::filesystem::path dir = fresh_dir();
        outcome result = run(dir, {"-5.1234", "0.5"}, {.wrapper = in_shell(line)});
        EXPECT_EQ(result.status, 0) << line << ": " << result.err;
        EXPECT_EQ(result.err, "") << line;
        std::string earlier = std::string(line).starts_with("echo old") ? "old\n" : "";
        EXPECT_EQ(read_file(dir / "job.log"), earlier + "before\n" + shown + lines + "after\n")
            << line;
    }

    struct {
        const char *line;
        int status;
        std::string out, err;
        std::vector<std::pair<const char *, std::string>> files; // each file's bytes afterwards
    } cases[] = {
        // Standard error a regular log, the report on standard output.
        {R"(ln -s /dev/stderr energy_range.txt; { echo before >&2; "$@"; echo after >&2; } 2> job.log)",
         0,
         shown,
         "",
         {{"job.log", "before\n" + lines + "after\n"}}},
        // Both a log through two open descriptions, standard error's at the
        // log's start: the lines follow the report through standard output.
        {R"(ln -s /dev/stdout energy_range.txt; "$@" >> job.log 2> job.log)",
         0,
         "",
         "",
         {{"job.log", shown + lines}}},
        // Redirected into the file itself: the report, then the two lines.
        {R"("$@" > energy_range.txt)", 0, "", "", {{"energy_range.txt", shown + lines}}},
        // The report cannot be written to the log (opened for reading): the
        // lines still go to its end, and nothing in it is emptied.
        {R"(echo old > job.log; ln -s job.log energy_range.txt; "$@" 1< job.log)",
         2,
         "",
         report_failed("Bad file descriptor"),
         {{"job.log", "old\n" + lines}}},
        // Likewise a standard error open only for reading: the file opened
        // for writing takes the lines, at the log's end.
        {R"(echo old > job.log; ln -s job.log energy_range.txt; "$@" 2< job.log)",
         0,
         shown,
         "",
         {{"job.log", "old\n" + lines}}},
        // Descriptor 1 closed at start: the file that takes it is no log.
        {R"(echo an earlier, longer file > energy_range.txt; "$@" >&-)",
         2,
         "",
         report_failed("Bad file descriptor"),
         {{"energy_range.txt", lines}}},
        // A log past a file-size limit: both messages give the real reason,
        // and the log keeps what fitted.
        {R"(echo old > job.log; ln -s job.log energy_range.txt; prlimit --fsize=40 "$@" >> job.log)",
         2,
         "",
         report_failed("File too large") + file_failed("File too large"),
         {{"job.log", "old\n" + shown.substr(0, 36)}}},
        // A link to /dev/stdout follows the report wherever it goes: through
        // tee, and out of a wrapper script that sends it to a log of its own.
        {R"(echo before > job.log; ln -s /dev/stdout energy_range.txt;)"
         R"( "$@" | tee -a job.log > /dev/null; echo after >> job.log)",
         0,
         "",
         "",
         {{"job.log", "before\n" + shown + lines + "after\n"}}},
        {R"(printf '"$@" > tavrilon.log\necho next step\n' > job.sh;)"
         R"( ln -s /dev/stdout energy_range.txt; sh job.sh "$@" > job.log 2>&1)",
         0,
         "",
         "",
         {{"job.log", "next step\n"}, {"tavrilon.log", shown + lines}}},
        // A link to a log that the run does not write to is a file like any
        // other: emptied and given the two lines.
        {R"(echo 'job log: started' > run.log; ln -s run.log energy_range.txt; "$@" > job.log)",
         0,
         "",
         "",
         {{"run.log", lines}, {"job.log", shown}}},
    };
    for (const auto &c : cases) {
        std::filesystem::path dir = fresh_dir();
        outcome result = run(dir, {"-5.1234", "0.5"}, {.wrapper = in_shell(c.line)});
        EXPECT_EQ(result.status, c.status) << c.line << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << c.line;
        EXPECT_EQ(result.err, c.err) << c.line;
        for (const auto &[name, bytes] : c.files)
            EXPECT_EQ(read_file(dir / name), bytes) << c.line << ": " << name;
    }
}

TEST_F(tavrilon, keeps_a_job_log_whole_under_gnu_parallel)
{
    // Each job's output is held apart and then added to the log; a link to
    // /dev/stdout puts the job's lines after its report. In the C locale,
    // since perl, which parallel is written in, warns into the log of a
    // locale that is not installed.
    if (run(fresh_dir(), {}, {.wrapper = in_shell("command -v parallel > /dev/null")}).status != 0)
        GTEST_SKIP() << "GNU parallel is not installed";
    std::filesystem::path dir = fresh_dir();
    outcome result =
        run(dir, {"0.5"},
            {.wrapper = in_shell("echo 'job log: started' > run.log;"
                                 " ln -s /dev/stdout energy_range.txt;"
                                 R"( LC_ALL=C parallel --will-cite -j3 -k "$@" ::: 1 2 3)"
                                 " >> run.log 2>&1")});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string log = "job log: started\n";
    for (const char *ends : {"-0.500000 1.500000", "-1.500000 2.500000", "-2.500000 3.500000"}) {
        std::string lower(ends, std::strchr(ends, ' '));
        std::string upper(std::strchr(ends, ' ') + 1);
        log += report("0.500000", lower, upper) + lower + "\n" + upper + "\n";
    }
    EXPECT_EQ(read_file(dir / "run.log"), log);
}

namespace {

// Why root cannot run the program as other users here; empty when it can.
// The users are ids alone, with no entry in the user database.
std::string why_no_other_users(const std::filesystem::path &dir)
{
    if (geteuid() != 0)
        return "needs root, to act as other users";
    if (faketime_preloaded())
        return faketime_names_by_pid;
    // In a user namespace root may be unable to take another user's id.
    outcome switched = run(
        dir, {}, {.wrapper = in_shell("setpriv --reuid=65534 --regid=65534 --clear-groups true")});
    return switched.status == 0 ? ""
                                : "root cannot run a program as another user here: " + switched.err;
}

// The ids of the rows on shared directories.
constexpr uid_t user = 4242;  // who runs it
constexpr uid_t other = 4243; // who planted the name
constexpr uid_t lead = 4244;  // who owns the shared directory
constexpr gid_t group = 4242;

// Where the rows on shared directories run, under root: the program,
// copied where the other users can start it, the user's home, and a
// directory that only root can write; or why they cannot run here.
struct users_places {
    std::string why_not;
    std::filesystem::path program, home, root_only;
};

users_places make_users_places(const std::filesystem::path &root)
{
    if (std::string why = why_no_other_users(root); !why.empty())
        return {why, {}, {}, {}};
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    users_places places{"", root / "tavrilon", root / "home", root / "root-only"};
    std::filesystem::copy_file(command().back(), places.program);
    std::filesystem::create_directory(places.home);
    std::filesystem::create_directory(places.root_only);
    EXPECT_EQ(chown(places.home.c_str(), user, group), 0);
    EXPECT_EQ(chmod(places.root_only.c_str(), 0700), 0);
    return places;
}

} // namespace

TEST_F(tavrilon, writes_through_a_log_that_it_could_not_open_itself)
{
    // A log that root opened for a job run as another user, as sudo -u,
    // runuser or a service's User= give: only the console can write to it.
    if (std::string why = why_no_other_users(root); !why.empty())
        GTEST_SKIP() << why;
    // The other user must reach the directory and the program.
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    std::filesystem::path dir = fresh_dir();
    std::filesystem::path program = root / "tavrilon";
    std::filesystem::copy_file(command().back(), program);
    const std::string shown = report("-5.123400", "-5.623400", "-4.623400");
    outcome result =
        run(dir, {"-5.1234", "0.5"},
            {.wrapper = in_shell("echo before > job.log; ln -s /dev/stdout energy_range.txt;"
                                 R"( setpriv --reuid=65534 --regid=65534 --clear-groups "$@")"
                                 " >> job.log; echo after >> job.log"),
             .program = program.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir / "job.log"), "before\n" + shown + "-5.623400\n-4.623400\nafter\n");
}

TEST_F(tavrilon, follows_no_other_users_link_in_a_shared_directory)
{
    // A group's project directory, or one like /tmp, where a colleague or an
    // intruder may plant energy_range.txt to make the run write over one of
    // its user's own files.
    const users_places places = make_users_places(root);
    if (!places.why_not.empty())
        GTEST_SKIP() << places.why_not;
    const std::filesystem::path &home = places.home;

    const std::string shown = report("-5.123400", "-5.623400", "-4.623400");
    const std::string lines = "-5.623400\n-4.623400\n";
    const std::string refused = file_failed("Permission denied");
    enum class planted { nothing, link, dangling_link, hard_link, fifo, stdout_link };
    struct {
        planted what;
        uid_t owner;  // of what is planted
        mode_t mode;  // the directory's; 0755 is the user's own
        bool as_root; // the run is root's, not the user's
        int status;
        std::string out, err;
        bool written; // the lines reached the user's file, the log, or the file created
    } cases[] = {
        {planted::nothing, other, 02775, false, 0, shown, "", true},
        {planted::link, other, 02775, false, 2, shown, refused, false},
        {planted::link, other, 03775, false, 2, shown, refused, false},
        {planted::link, other, 01777, false, 2, shown, refused, false},
        {planted::link, other, 02775, true, 2, shown, refused, false},
        {planted::dangling_link, other, 02775, false, 2, shown, refused, false},
        {planted::hard_link, user, 02775, false, 2, shown, refused, false},
        {planted::fifo, other, 02775, false, 2, shown, refused, false},
        {planted::link, user, 02775, false, 0, shown, "", true},
        {planted::link, lead, 02775, false, 0, shown, "", true},
        {planted::link, user, 0755, false, 0, shown, "", true},
        // The user's own dangling link: the file is created where it leads.
        {planted::dangling_link, user, 02775, false, 0, shown, "", true},
        {planted::dangling_link, user, 0755, false, 0, shown, "", true},
        // The run's own output, whoever made the link: the lines join the log.
        {planted::stdout_link, other, 02775, false, 0, "", "", true},
    };
    for (const auto &c : cases) {
        std::filesystem::path dir = fresh_dir();
        std::string name = std::to_string(dirs);
        ASSERT_EQ(chown(dir.c_str(), c.mode == 0755 ? user : lead, group), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        std::filesystem::path own = home / name;
        std::ofstream(own) << "the user's own\n";
        ASSERT_EQ(chown(own.c_str(), user, group), 0);
        std::filesystem::path planted_at = dir / "energy_range.txt";
        std::filesystem::path created = home / (name + ".new");
        switch (c.what) {
        case planted::nothing:
            break;
        case planted::link:
            std::filesystem::create_symlink(own, planted_at);
            break;
        case planted::dangling_link:
            std::filesystem::create_symlink(created, planted_at);
            break;
        case planted::hard_link:
            std::filesystem::create_hard_link(own, planted_at);
            break;
        case planted::fifo:
            // Open to all, as the umask would not leave it.
            ASSERT_EQ(mkfifo(planted_at.c_str(), 0666), 0);
            ASSERT_EQ(chmod(planted_at.c_str(), 0666), 0);
            break;
        case planted::stdout_link:
            std::filesystem::create_symlink("/dev/stdout", planted_at);
            break;
        }
        if (c.what != planted::nothing) {
            ASSERT_EQ(lchown(planted_at.c_str(), c.owner, group), 0);
        }
        std::string line = c.as_root ? "" : "setpriv --reuid=4242 --regid=4242 --clear-groups ";
        line += c.what == planted::stdout_link ? R"("$@" >> job.log)" : R"("$@")";
        started running =
            start(dir, {"-5.1234", "0.5"},
                  {.wrapper = in_shell(line.c_str()), .program = places.program.string()});
        // A FIFO that nobody reads would hold an open for writing for ever.
        outcome result = finish_or_end(running, line);
        EXPECT_EQ(result.status, c.status) << dirs << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << dirs;
        EXPECT_EQ(result.err, c.err) << dirs;
        bool linked = c.what == planted::link || c.what == planted::hard_link;
        if (c.what == planted::stdout_link) {
            EXPECT_EQ(read_file(dir / "job.log"), shown + lines) << dirs;
        } else if (c.what == planted::nothing) {
            EXPECT_EQ(read_file(planted_at), lines) << dirs;
        }
        EXPECT_EQ(read_file(own), c.written && linked ? lines : "the user's own\n") << dirs;
        if (c.what == planted::dangling_link && c.written)
            EXPECT_EQ(read_file(created), lines) << dirs;
        else
            EXPECT_FALSE(std::filesystem::exists(created)) << dirs;
    }
}

namespace {

// A call that a traced run made: its name, and which of that name's calls
// it was, counted from 1 as strace's when= counts them.
struct traced_call {
    std::string name;
    int place;
};

// The calls of a run traced by strace -f, from the first that names
// energy_range.txt to the first write that is neither to standard output
// nor to standard error: those between the run's look at the name and the
// lines reaching the file.
std::vector<traced_call> calls_on_the_file(const std::string &trace)
{
    std::vector<traced_call> calls;
    std::vector<std::pair<std::string, int>> counts;
    bool begun = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = line.find_first_not_of("0123456789 ");
        std::size_t open = line.find('(', at);
        if (at == std::string::npos || open == std::string::npos ||
            line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", at) != open)
            continue;
        std::string name = line.substr(at, open - at);
        auto count = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto &counted) { return counted.first == name; });
        if (count == counts.end())
            count = counts.insert(counts.end(), {name, 0});
        ++count->second;
        begun = begun || line.find("\"energy_range.txt\"") != std::string::npos;
        if (!begun)
            continue;
        calls.push_back({name, count->second});
        if (name == "write" && line.compare(open, 3, "(1,") != 0 &&
            line.compare(open, 3, "(2,") != 0)
            break;
    }
    return calls;
}

} // namespace

TEST_F(tavrilon, judges_what_it_opens_whatever_the_name_holds_meanwhile)
{
    // In a shared directory another user exchanges energy_range.txt with a
    // name of its own while the run is between two calls: each call from
    // the look at the name to the write is held in turn by strace, and the
    // name is exchanged during the hold. The run may write the other user's
    // one-link file, which it judged, or refuse: never the user's own files,
    // never create one where a link leads, and never hang.
    if (std::string why = why_no_strace(root); !why.empty())
        GTEST_SKIP() << why;
    if (faketime_preloaded())
        GTEST_SKIP() << "strace's delay waits on a clock that libfaketime holds still";
    const users_places places = make_users_places(root);
    if (!places.why_not.empty())
        GTEST_SKIP() << places.why_not;
    const std::filesystem::path &home = places.home;
    const std::filesystem::path &root_only = places.root_only;

    const std::string shown = report("-5.123400", "-5.623400", "-4.623400");
    const std::string lines = "-5.623400\n-4.623400\n";
    const std::string secret = "the user's own\n";
    const std::string others = "the other user's own\n";
    // What the other user exchanges energy_range.txt with.
    enum class swapped_in {
        link,          // to the user's own file
        dangling_link, // to a name in the user's home
        fifo,          // with no reader
        file,          // another one-link file of the other user's
        root_link,     // to a file in a directory that only root can write
        root_dangling_link,
        // Not an exchange: the user's own link in energy_range.txt, and a
        // file renamed over the file that it leads to.
        target,
    };
    struct race {
        swapped_in what;
        bool starts_missing = false; // energy_range.txt is not there; the other name is moved in
        bool as_root = false;
    } races[] = {
        {swapped_in::link},
        {swapped_in::link, true},
        {swapped_in::dangling_link},
        {swapped_in::fifo},
        {swapped_in::file},
        {swapped_in::target},
        {swapped_in::root_link, false, true},
        {swapped_in::root_dangling_link, false, true},
    };

    // Each race in a directory of its own, as planted: its own secret and
    // its name for what must not be created.
    struct planted {
        std::filesystem::path dir, secret, created, target;
    };
    auto plant = [&](const race &r) {
        std::filesystem::path dir = fresh_dir();
        std::string tag = std::to_string(dirs);
        bool for_root = r.what == swapped_in::root_link || r.what == swapped_in::root_dangling_link;
        planted p{dir, (for_root ? root_only : home) / (tag + ".secret"),
                  (for_root ? root_only : home) / (tag + ".new"), home / (tag + ".target")};
        EXPECT_EQ(chown(dir.c_str(), lead, group), 0);
        EXPECT_EQ(chmod(dir.c_str(), 02775), 0);
        std::ofstream(p.secret) << secret;
        EXPECT_EQ(chown(p.secret.c_str(), for_root ? 0 : user, group), 0);
        std::filesystem::path name = dir / "energy_range.txt";
        std::filesystem::path swapped = dir / "swapped";
        if (r.what == swapped_in::target) {
            for (const std::filesystem::path &file : {p.target, home / (tag + ".replacement")}) {
                std::ofstream(file) << secret;
                EXPECT_EQ(chown(file.c_str(), user, group), 0);
            }
            std::filesystem::create_symlink(p.target, name);
            EXPECT_EQ(lchown(name.c_str(), user, group), 0);
            return p;
        }
        if (!r.starts_missing) {
            std::ofstream(name) << others;
            EXPECT_EQ(chmod(name.c_str(), 0666), 0);
            EXPECT_EQ(chown(name.c_str(), other, group), 0);
        }
        switch (r.what) {
        case swapped_in::link:
        case swapped_in::root_link:
            std::filesystem::create_symlink(p.secret, swapped);
            break;
        case swapped_in::dangling_link:
        case swapped_in::root_dangling_link:
            std::filesystem::create_symlink(p.created, swapped);
            break;
        case swapped_in::fifo:
            EXPECT_EQ(mkfifo(swapped.c_str(), 0666), 0);
            EXPECT_EQ(chmod(swapped.c_str(), 0666), 0);
            break;
        case swapped_in::file:
            std::ofstream(swapped) << others;
            EXPECT_EQ(chmod(swapped.c_str(), 0666), 0);
            break;
        case swapped_in::target:
            break;
        }
        EXPECT_EQ(lchown(swapped.c_str(), other, group), 0);
        return p;
    };
    auto swap = [&](const race &r, const planted &p) {
        std::string tag = p.dir.filename().string();
        if (r.what == swapped_in::target)
            return rename((home / (tag + ".replacement")).c_str(), p.target.c_str()) == 0;
        std::filesystem::path name = p.dir / "energy_range.txt";
        std::filesystem::path swapped = p.dir / "swapped";
        if (r.starts_missing)
            return rename(swapped.c_str(), name.c_str()) == 0;
        return renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) == 0;
    };
    auto wrapper = [&](const race &r, const std::filesystem::path &trace,
                       const std::string &expression) {
        std::vector<std::string> words = under_strace(trace.c_str(), expression);
        if (!r.as_root)
            words.insert(words.end(),
                         {"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups"});
        return words;
    };

    // Whether the user's own file, or root's, is opened at all: the look
    // through O_PATH is no open.
    int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    struct held {
        race r;
        traced_call call;
        planted p;
        std::filesystem::path trace;
        started running;
        int watch;
        outcome result = {};
    };
    // The calls that a run makes here undisturbed, each held below.
    std::vector<std::pair<race, traced_call>> holds;
    for (const race &r : races) {
        planted undisturbed = plant(r);
        std::filesystem::path trace = root / ("trace." + std::to_string(dirs));
        outcome result =
            run(undisturbed.dir, {"-5.1234", "0.5"},
                {.wrapper = wrapper(r, trace, "trace=all"), .program = places.program.string()});
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<traced_call> calls = calls_on_the_file(read_file(trace));
        ASSERT_FALSE(calls.empty()) << read_file(trace);
        for (const traced_call &call : calls)
            holds.emplace_back(r, call);
    }
    // A few at a time, so that each run is still held when its turn to
    // have its name exchanged comes, on a busy machine too.
    std::vector<held> runs;
    for (std::size_t first = 0; first < holds.size(); first += 8) {
        std::size_t end = std::min(first + 8, holds.size());
        for (std::size_t next = first; next < end; ++next) {
            const auto &[r, call] = holds[next];
            planted p = plant(r);
            std::filesystem::path held_trace = root / ("trace." + std::to_string(dirs));
            std::string hold = "inject=" + call.name +
                               ":delay_enter=" + std::to_string(hold_microseconds) +
                               ":when=" + std::to_string(call.place);
            int watch = inotify_add_watch(opens, p.secret.c_str(), IN_OPEN);
            ASSERT_GE(watch, 0);
            runs.push_back({r, call, p, held_trace,
                            start(p.dir, {"-5.1234", "0.5"},
                                  {.wrapper = wrapper(r, held_trace, hold),
                                   .program = places.program.string()}),
                            watch});
        }
        for (std::size_t next = first; next < end; ++next) {
            held &h = runs[next];
            std::string where = h.p.dir.filename().string() + ", held at " + h.call.name + " " +
                                std::to_string(h.call.place);
            EXPECT_TRUE(wait_until_held(h.running, h.trace, h.call.name, h.call.place)) << where;
            EXPECT_TRUE(swap(h.r, h.p)) << where << ": " << std::strerror(errno);
            EXPECT_TRUE(holds_at(h.trace, h.call.name, h.call.place))
                << where << ": the change came after the hold";
        }
    }
    for (held &h : runs) {
        h.result = finish_or_end(h.running, h.p.dir.string());
    }
    // Every open of the files watched, before this test reads them.
    std::vector<int> opened;
    std::array<char, 4096> events{};
    for (ssize_t size = 0; (size = read(opens, events.data(), events.size())) > 0;) {
        for (ssize_t at = 0; at < size;) {
            inotify_event event{};
            std::memcpy(&event, events.data() + at, sizeof event);
            opened.push_back(event.wd);
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    close(opens);
    for (held &h : runs) {
        std::string where = "race " + std::to_string(static_cast<int>(h.r.what)) + " in " +
                            h.p.dir.filename().string() + ", held at " + h.call.name + " " +
                            std::to_string(h.call.place);
        const outcome &result = h.result;
        EXPECT_EQ(std::count(opened.begin(), opened.end(), h.watch), 0)
            << where << ": the user's own file was opened";
        EXPECT_EQ(result.out, shown) << where;
        EXPECT_EQ(read_file(h.p.secret), secret) << where << ": the user's own file was written";
        EXPECT_FALSE(std::filesystem::exists(h.p.created)) << where << ": a file was created";
        // Where the run was held waiting for the lock, the file that the
        // name leads to once it has the lock is the one written.
        bool at_lock = h.call.name == "flock";
        if (h.r.what == swapped_in::target) {
            EXPECT_EQ(result.status, 0) << where << ": " << result.err;
            if (at_lock) {
                EXPECT_EQ(read_file(h.p.target), lines) << where;
            }
        } else if (h.r.what == swapped_in::file) {
            EXPECT_EQ(result.status, 0) << where << ": " << result.err;
            std::string named = read_file(h.p.dir / "energy_range.txt");
            std::string moved = read_file(h.p.dir / "swapped");
            EXPECT_TRUE(named == lines ? moved == others : moved == lines && named == others)
                << where << ": " << named << " and " << moved;
            if (at_lock) {
                EXPECT_EQ(named, lines) << where;
            }
        } else if (result.status == 0) {
            // The other user's file, judged and opened before the exchange.
            if (!h.r.starts_missing) {
                EXPECT_EQ(read_file(h.p.dir / "swapped"), lines) << where;
            }
        } else {
            EXPECT_EQ(result.status, 2) << where << ": " << result.err;
            const std::string failed = file_failed("");
            EXPECT_EQ(result.err.rfind(failed.substr(0, failed.size() - 1), 0), 0U)
                << where << ": " << result.err;
            if (!h.r.starts_missing) {
                EXPECT_EQ(read_file(h.p.dir / "swapped"), others) << where;
            }
        }
    }
}

TEST_F(tavrilon, holds_against_a_loop_that_exchanges_the_name)
{
    // The other user's process exchanges its one-link file and its link to
    // the user's file in a shared directory as fast as it can, while the
    // user runs the program again and again: no run writes the user's file,
    // creates one where a dangling link leads, or hangs on a FIFO.
    const users_places places = make_users_places(root);
    if (!places.why_not.empty())
        GTEST_SKIP() << places.why_not;
    const std::filesystem::path &home = places.home;
    const std::filesystem::path &root_only = places.root_only;
    const std::string secret = "the user's own\n";
    enum class linked { file, missing, fifo, root_file };
    for (linked what : {linked::file, linked::missing, linked::fifo, linked::root_file}) {
        std::filesystem::path dir = fresh_dir();
        ASSERT_EQ(chown(dir.c_str(), lead, group), 0);
        ASSERT_EQ(chmod(dir.c_str(), 02775), 0);
        std::string tag = std::to_string(dirs);
        std::filesystem::path own = (what == linked::root_file ? root_only : home) / tag;
        std::filesystem::path created = home / (tag + ".new");
        std::ofstream(own) << secret;
        ASSERT_EQ(chown(own.c_str(), what == linked::root_file ? 0 : user, group), 0);
        std::filesystem::path name = dir / "energy_range.txt";
        std::filesystem::path swapped = dir / "swapped";
        std::ofstream(name) << "the other user's own\n";
        ASSERT_EQ(chmod(name.c_str(), 0666), 0);
        if (what == linked::fifo) {
            ASSERT_EQ(mkfifo(swapped.c_str(), 0666), 0);
            ASSERT_EQ(chmod(swapped.c_str(), 0666), 0);
        } else {
            std::filesystem::create_symlink(what == linked::missing ? created : own, swapped);
        }
        ASSERT_EQ(lchown(name.c_str(), other, group), 0);
        ASSERT_EQ(lchown(swapped.c_str(), other, group), 0);

        pid_t exchanger = fork();
        if (exchanger == 0) {
            for (;;)
                std::ignore =
                    renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE);
        }
        ASSERT_GT(exchanger, 0);
        std::vector<std::string> as_user;
        if (what != linked::root_file)
            as_user = {"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups"};
        int writes = 0;
        int creations = 0;
        int hangs = 0;
        int others = 0; // runs whose status was neither 0 nor 2
        for (int i = 0; i < repeats(1000); ++i) {
            started running = start(dir, {"-5.1234", "0.5"},
                                    {.wrapper = as_user, .program = places.program.string()});
            // Standard error reaches its end once the run has ended.
            std::ignore = read_for(running.err, 4096, hang_deadline);
            if (!is_at_end(running.err)) {
                ++hangs;
                end_hung(running);
            }
            outcome result = finish(running);
            others += result.status == 0 || result.status == 2 ? 0 : 1;
            if (read_file(own) != secret) {
                ++writes;
                std::ofstream(own) << secret;
            }
            if (std::filesystem::exists(created)) {
                ++creations;
                std::filesystem::remove(created);
            }
        }
        kill(exchanger, SIGKILL);
        waitpid(exchanger, nullptr, 0);
        const char *kinds[] = {"the user's file", "a missing file", "a FIFO", "root's file"};
        const char *kind = kinds[static_cast<int>(what)];
        EXPECT_EQ(writes, 0) << kind << ": runs that wrote the file behind the link";
        EXPECT_EQ(creations, 0) << kind << ": runs that created the file";
        EXPECT_EQ(hangs, 0) << kind << ": runs that hung";
        EXPECT_EQ(others, 0) << kind << ": runs that ended with another status than 0 or 2";
    }
}

TEST_F(tavrilon, waits_for_a_reader_of_its_users_own_fifo)
{
    // A FIFO in the file's place hands the lines to the next step of a
    // pipeline, which may start after the run: the run waits for it, as a
    // writer to a FIFO does. The reader opens once strace shows that the
    // run has tried to open the FIFO for writing.
    if (std::string why = why_no_strace(root); !why.empty())
        GTEST_SKIP() << why;
    std::filesystem::path dir = fresh_dir();
    std::filesystem::path fifo = dir / "energy_range.txt";
    std::filesystem::path trace = root / "trace";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    started waiting =
        start(dir, {"-5.1234", "0.5"}, {.wrapper = under_strace(trace.c_str(), "trace=openat")});
    auto deadline = std::chrono::steady_clock::now() + hang_deadline;
    while (read_file(trace).find("\"energy_range.txt\", O_WRONLY") == std::string::npos &&
           !ends_within(waiting, std::chrono::milliseconds(1)) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string lines = read_for(reader, 64, hang_deadline);
    close(reader);
    outcome result = finish_or_end(waiting, "the run that waited for a reader");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, report("-5.123400", "-5.623400", "-4.623400"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(lines, "-5.623400\n-4.623400\n");
}

TEST_F(tavrilon, reads_and_writes_numbers_whatever_the_locale)
{
    // Installed, or else made here from the sources in Debian's locales
    // package, in a directory that the runs take their locales from.
    const char *locale = "de_DE.UTF-8";
    locale_t installed = newlocale(LC_ALL_MASK, locale, nullptr);
    if (installed == nullptr) {
        std::filesystem::path made = root / "locales";
        std::filesystem::create_directory(made);
        std::string line = "localedef -i de_DE -f UTF-8 " + (made / locale).string();
        std::ignore = run(root, {}, {.wrapper = in_shell(line.c_str())}); // warnings give status 1
        if (setenv("LOCPATH", made.c_str(), 1) == 0)
            installed = newlocale(LC_ALL_MASK, locale, nullptr);
    }
    if (installed == nullptr)
        GTEST_SKIP() << locale << " is not installed, and localedef cannot make it here";
    freelocale(installed);

    // A comma-decimal locale would read -5.1234 as -5 and print commas.
    std::filesystem::path dir = fresh_dir();
    outcome result = run(dir, {"-5.1234", "0.5"}, {.locale = locale});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, report("-5.123400", "-5.623400", "-4.623400"));
    EXPECT_EQ(read_file(dir / "energy_range.txt"), "-5.623400\n-4.623400\n");

    std::filesystem::path blocked = fresh_dir();
    std::filesystem::create_directory(blocked / "energy_range.txt");
    result = run(blocked, {"1", "0"}, {.out = console::full_device, .locale = locale});
    EXPECT_EQ(result.err, report_failed("No space left on device") + file_failed("Is a directory"));
}

TEST_F(tavrilon, overlapping_runs_leave_exactly_one_runs_file)
{
    // Ends of different lengths, so that a shorter run written over a longer
    // one shows as a tail left over.
    const std::vector<std::string> args[] = {
        {"1", "0"}, {"1e30", "0"},     {"-2", "0.5"}, {"-3e38", "1e37"},
        {"0", "0"}, {"123456.7", "8"}, {"2", "-1"},   {"1e20", "1e20"},
    };
    std::vector<expected> wants;
    std::vector<std::string> files;
    for (const auto &pair : args) {
        wants.push_back(expected_run(pair[0], pair[1]));
        files.push_back(wants.back().file);
    }

    std::filesystem::path dir = fresh_dir();
    int mixed = 0;
    for (int round = 0; round < repeats(150); ++round) {
        int start_signal[2];
        ASSERT_EQ(pipe2(start_signal, O_CLOEXEC), 0);
        std::vector<started> runs;
        for (const auto &pair : args)
            runs.push_back(start(dir, pair, {.start_signal = start_signal[0]}));
        // All start at once.
        const std::string go(runs.size(), '.');
        auto started_at = std::chrono::steady_clock::now();
        EXPECT_EQ(write(start_signal[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
        close(start_signal[0]);
        close(start_signal[1]);
        std::vector<outcome> results;
        results.reserve(runs.size());
        for (const started &running : runs)
            results.push_back(finish(running));
        // No run waited a second where all were done within one; on a busy
        // machine they may not be, and then a run may say that it waits.
        bool brief = std::chrono::steady_clock::now() - started_at < std::chrono::seconds(1);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(results[i].status, 0) << results[i].err;
            EXPECT_EQ(results[i].out, wants[i].out);
            if (brief)
                EXPECT_EQ(results[i].err, "") << "a brief overlap is no wait worth a word";
            else
                EXPECT_TRUE(results[i].err.empty() || results[i].err == lock_wait)
                    << results[i].err;
        }
        std::string file = read_file(dir / "energy_range.txt");
        if (std::find(files.begin(), files.end(), file) == files.end() && mixed++ == 0)
            ADD_FAILURE() << "round " << round << " left a file that is no run's: " << file;
    }
    EXPECT_EQ(mixed, 0) << "rounds whose file was no run's";
}

TEST_F(tavrilon, waits_while_another_run_holds_the_lock)
{
    // Whatever the scheduler does, and whatever signals the run inherits
    // blocked: while the lock is held here, the run may neither finish nor
    // touch the file, and says once why it waits.
    const std::string shown = report("-5.123400", "-5.623400", "-4.623400");
    for (int blocked : {0, SIGALRM}) {
        std::filesystem::path dir = fresh_dir();
        int held = hold_lock(dir, "held by another run\n", LOCK_EX);
        ASSERT_GE(held, 0);

        started waiting = start(dir, {"-5.1234", "0.5"}, {.blocked_signal = blocked});
        // The report comes before the file is tried: once it is in, the run
        // is on its way to the lock. A deadline, so that a wrong report fails
        // the test rather than leave it and the run waiting for each other.
        std::string out = read_for(waiting.out, shown.size(), hang_deadline);
        EXPECT_EQ(out, shown) << "signal " << blocked << " blocked";

        // A run that took no notice of the lock would be done in milliseconds.
        EXPECT_FALSE(ends_within(waiting, std::chrono::seconds(2)))
            << "the run did not wait for the lock, signal " << blocked << " blocked";
        EXPECT_EQ(read_file(dir / "energy_range.txt"), "held by another run\n");
        // After a second of waiting.
        std::string err = read_for(waiting.err, std::strlen(lock_wait), hang_deadline);
        EXPECT_EQ(err, lock_wait) << "signal " << blocked << " blocked";

        flock(held, LOCK_UN);
        close(held);
        outcome result = finish(waiting);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(out + result.out, shown);
        EXPECT_EQ(err + result.err, lock_wait) << "said other than once";
        EXPECT_EQ(read_file(dir / "energy_range.txt"), "-5.623400\n-4.623400\n");
    }
}

TEST_F(tavrilon, leaves_one_runs_lines_where_no_lock_can_be_had)
{
    // A file system with no lock to give, as NFS without a lock manager:
    // runs that overlap leave exactly one run's two lines, never a torn
    // file, NUL bytes or two wrong numbers, and nothing of their own beside it.
    if (std::string why = why_no_strace(root); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<std::string> args[] = {{"1", "0.5"}, {"123456.7", "8"}};
    std::vector<std::string> files;
    for (const auto &pair : args)
        files.push_back(expected_run(pair[0], pair[1]).file);
    const std::vector<std::string> no_lock = under_strace("/dev/null", "inject=flock:error=ENOLCK");

    std::filesystem::path dir = fresh_dir();
    int mixed = 0;
    int strays = 0;
    for (int round = 0; round < repeats(150); ++round) {
        int start_signal[2];
        ASSERT_EQ(pipe2(start_signal, O_CLOEXEC), 0);
        std::vector<started> runs;
        for (const auto &pair : args)
            runs.push_back(start(dir, pair, {.start_signal = start_signal[0], .wrapper = no_lock}));
        EXPECT_EQ(write(start_signal[1], "..", 2), 2);
        close(start_signal[0]);
        close(start_signal[1]);
        for (const started &running : runs) {
            outcome result = finish(running);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
        }
        std::string file = read_file(dir / "energy_range.txt");
        if (std::find(files.begin(), files.end(), file) == files.end() && mixed++ == 0)
            ADD_FAILURE() << "round " << round << " left a file that is no run's: " << file;
        auto names = std::distance(std::filesystem::directory_iterator(dir),
                                   std::filesystem::directory_iterator());
        if (names != 1 && strays++ == 0)
            ADD_FAILURE() << "round " << round << " left " << names << " names";
    }
    EXPECT_EQ(mixed, 0) << "rounds whose file was no run's";
    EXPECT_EQ(strays, 0) << "rounds that left a file beside energy_range.txt";

    // A first ENOLCK while another process holds the lock is not yet "no
    // lock": the run tries again, finds the lock held, and waits, saying so.
    std::filesystem::path locked = fresh_dir();
    int held = hold_lock(locked, "held by another run\n", LOCK_EX);
    ASSERT_GE(held, 0);
    started waiting =
        start(locked, args[0],
              {.wrapper = under_strace("/dev/null", "inject=flock:error=ENOLCK:when=1")});
    std::string err = read_for(waiting.err, std::strlen(lock_wait), hang_deadline);
    EXPECT_EQ(err, lock_wait) << "a first ENOLCK taken for no lock";
    EXPECT_EQ(read_file(locked / "energy_range.txt"), "held by another run\n");
    close(held);
    outcome result = finish(waiting);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(err + result.err, lock_wait);
    EXPECT_EQ(read_file(locked / "energy_range.txt"), files[0]);

    // A run holds the lock and is about to cut the file to its lines when
    // the next run's first try says ENOLCK, as from a lock service that is
    // restarting: the next run waits for the lock, or writes beside the
    // file, and neither leaves the other's lines torn or NUL bytes after.
    if (faketime_preloaded())
        GTEST_SKIP() << "strace's delay waits on a clock that libfaketime holds still";
    std::filesystem::path both = fresh_dir();
    std::filesystem::path trace = root / "cut.trace";
    started cutting =
        start(both, args[1],
              {.wrapper =
                   under_strace(trace.c_str(), "inject=ftruncate:delay_enter=" +
                                                   std::to_string(hold_microseconds) + ":when=2")});
    ASSERT_TRUE(wait_until_held(cutting, trace, "ftruncate", 2)) << read_file(trace);
    outcome next = run(both, args[0],
                       {.wrapper = under_strace("/dev/null", "inject=flock:error=ENOLCK:when=1")});
    outcome first = finish(cutting);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(next.status, 0) << next.err;
    std::string file = read_file(both / "energy_range.txt");
    EXPECT_EQ(file.find('\0'), std::string::npos) << "NUL bytes in the file";
    EXPECT_TRUE(file == files[0] || file == files[1]) << file;
}

TEST_F(tavrilon, paces_its_tries_while_it_waits)
{
    // Off the local file systems, where each try may be a request to a lock
    // server, the pauses between tries grow from 10 ms to 100 ms once the
    // run has said that it waits; and a first try that the server answers
    // slowly counts toward the second after which the run says so. Both are
    // read from the order and the arguments of the run's calls.
    if (std::string why = why_no_strace(root); !why.empty())
        GTEST_SKIP() << why;
    if (faketime_preloaded())
        GTEST_SKIP() << "strace's delay waits on a clock that libfaketime holds still";
    const std::string lines = "-5.623400\n-4.623400\n";
    // The pauses, in nanoseconds, and whether each came after the word.
    auto pauses = [](const std::string &trace) {
        std::vector<std::pair<long, bool>> found;
        bool said = false;
        std::istringstream text(trace);
        for (std::string line; std::getline(text, line);) {
            // strace shows a string's first 32 bytes.
            said = said || line.find("write(2, \"tavrilon: waiting for") != std::string::npos;
            std::size_t at = line.find("tv_nsec=");
            if (at != std::string::npos && line.find("nanosleep(") != std::string::npos)
                found.emplace_back(std::stol(line.substr(at + 8)), said);
        }
        return found;
    };
    const std::string sleeps = "trace=nanosleep,clock_nanosleep,write";

    other_mount unlisted;
    std::string no_other = mount_other(root / "other", unlisted);
    if (no_other.empty()) {
        std::filesystem::path dir = unlisted.point / "waiting";
        std::filesystem::create_directory(dir);
        std::filesystem::path trace = root / "waiting.trace";
        int held = hold_lock(dir, "held by another run\n", LOCK_EX);
        ASSERT_GE(held, 0);
        started waiting =
            start(dir, {"-5.1234", "0.5"}, {.wrapper = under_strace(trace.c_str(), sleeps)});
        // Until the pauses have reached their cap twice, or the run hangs.
        auto deadline = std::chrono::steady_clock::now() + hang_deadline;
        for (;;) {
            auto found = pauses(read_file(trace));
            if (std::count_if(found.begin(), found.end(),
                              [](const auto &pause) {
                                  return pause.second && pause.first == 100000000L;
                              }) >= 2 ||
                ends_within(waiting, std::chrono::milliseconds(10)) ||
                std::chrono::steady_clock::now() >= deadline)
                break;
        }
        close(held);
        outcome result = finish_or_end(waiting, "the paced run");
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, lock_wait);
        EXPECT_EQ(read_file(dir / "energy_range.txt"), lines);
        std::vector<long> after;
        for (const auto &[pause, said] : pauses(read_file(trace)))
            if (said)
                after.push_back(pause);
        std::vector<long> grown = {10000000L, 20000000L,  40000000L,
                                   80000000L, 100000000L, 100000000L};
        ASSERT_GE(after.size(), grown.size()) << read_file(trace);
        EXPECT_TRUE(std::equal(grown.begin(), grown.end(), after.begin())) << read_file(trace);
        EXPECT_TRUE(std::all_of(after.begin() + 4, after.end(), [](long pause) {
            return pause == 100000000L;
        })) << read_file(trace);
    }

    // The first try answered after 1.5 s: the word comes after the first
    // pause, not a second of pauses later.
    std::filesystem::path dir = fresh_dir();
    std::filesystem::path trace = root / "slow.trace";
    int held = hold_lock(dir, "held by another run\n", LOCK_EX);
    ASSERT_GE(held, 0);
    // strace tampers only with the calls that it traces.
    std::vector<std::string> slow = under_strace(trace.c_str(), sleeps + ",flock");
    slow.insert(slow.begin() + 1, {"-e", "inject=flock:delay_enter=1500000:when=1"});
    started waiting = start(dir, {"-5.1234", "0.5"}, {.wrapper = slow});
    std::string err = read_for(waiting.err, std::strlen(lock_wait), hang_deadline);
    close(held);
    outcome result = finish(waiting);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(err + result.err, lock_wait);
    auto found = pauses(read_file(trace));
    auto before =
        std::count_if(found.begin(), found.end(), [](const auto &pause) { return !pause.second; });
    EXPECT_LE(before, 2) << "pauses before the word: the clock started after the first try";
    if (!no_other.empty())
        GTEST_SKIP() << no_other;
}

TEST_F(tavrilon, waits_a_short_while_without_a_word)
{
    // A lock held for half a second, as by a reader or an overlapping run,
    // is no wait to announce.
    if (command().size() > 1)
        GTEST_SKIP() << "under an emulator a start alone may take most of a second";
    // The silence is asserted only where the whole run, from before its
    // start to its end, was measured to take less than the second after
    // which it speaks; a busy machine may stretch every try.
    bool measured = false;
    for (int attempt = 0; attempt < 5 && !measured; ++attempt) {
        std::filesystem::path dir = fresh_dir();
        int held = hold_lock(dir, "held by another run\n", LOCK_EX);
        ASSERT_GE(held, 0);
        auto started_at = std::chrono::steady_clock::now();
        started waiting = start(dir, {"-5.1234", "0.5"}, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(held);
        outcome result = finish(waiting);
        measured = std::chrono::steady_clock::now() - started_at < std::chrono::seconds(1);
        EXPECT_EQ(result.status, 0) << result.err;
        if (measured)
            EXPECT_EQ(result.err, "");
        else
            EXPECT_TRUE(result.err.empty() || result.err == lock_wait) << result.err;
        EXPECT_EQ(read_file(dir / "energy_range.txt"), "-5.623400\n-4.623400\n");
    }
}

TEST_F(tavrilon, writes_to_what_the_name_holds_once_it_has_the_lock)
{
    // The file is moved, removed or replaced while a run waits for its lock:
    // the lines go to what energy_range.txt names once the run holds the
    // lock, and the file that it waited on keeps its lines. The other client
    // acts in the run's own directory, or in the directory under a FUSE
    // mount that the run writes through, as another NFS client would, whose
    // change the mount shows once its caches have let the old entry go.
    const std::string held_lines = "held by another run\n";
    const std::string lines = "-5.623400\n-4.623400\n";
    enum class change { moved, removed_then_written, replaced, replaced_and_locked, dir_removed };
    struct {
        change what;
        int status;
        std::string err;                                         // after the word on the wait
        std::vector<std::pair<const char *, std::string>> files; // each file's bytes afterwards
    } cases[] = {
        {change::moved, 0, "", {{"energy_range.txt", lines}, {"previous_range.txt", held_lines}}},
        // A newer run writes the new file first; the waiting run writes last.
        {change::removed_then_written, 0, "", {{"energy_range.txt", lines}}},
        // Another file renamed over it.
        {change::replaced, 0, "", {{"energy_range.txt", lines}}},
        // The run waits again, for the file that replaced it, without a word.
        {change::replaced_and_locked, 0, "", {{"energy_range.txt", lines}}},
        {change::dir_removed, 2, file_failed("No such file or directory"), {}},
    };
    std::filesystem::path lower = root / "lower";
    std::filesystem::create_directory(lower);
    forwarding_mount mount{{-1, -1, -1}, root / "mounted"};
    std::string no_mount = mount_forwarding(lower, mount);
    for (bool on_mount : {false, true}) {
        if (on_mount && !no_mount.empty())
            continue;
        std::vector<int> held;
        std::vector<started> runs;
        std::vector<std::filesystem::path> places; // where the other client acts
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            places.push_back(on_mount ? lower / std::to_string(i) : fresh_dir());
            std::filesystem::create_directories(places.back());
            held.push_back(hold_lock(places.back(), held_lines, LOCK_EX));
            ASSERT_GE(held.back(), 0);
            std::filesystem::path dir = on_mount ? mount.point / std::to_string(i) : places.back();
            runs.push_back(start(dir, {"-5.1234", "0.5"}, {}));
        }
        // Once a run says that it waits, it certainly has the file open.
        std::vector<std::string> errs;
        errs.reserve(runs.size());
        for (const started &waiting : runs)
            errs.push_back(read_for(waiting.err, std::strlen(lock_wait), hang_deadline));
        std::vector<int> kept;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::filesystem::path &dir = places[i];
            switch (cases[i].what) {
            case change::moved:
                std::filesystem::rename(dir / "energy_range.txt", dir / "previous_range.txt");
                break;
            case change::removed_then_written:
                std::filesystem::remove(dir / "energy_range.txt");
                EXPECT_EQ(run(dir, {"1", "0"}).status, 0);
                EXPECT_EQ(read_file(dir / "energy_range.txt"), "1.000000\n1.000000\n");
                break;
            case change::replaced:
            case change::replaced_and_locked:
                std::ofstream(dir / "replacement") << "a file of the next step\n";
                std::filesystem::rename(dir / "replacement", dir / "energy_range.txt");
                break;
            case change::dir_removed:
                std::filesystem::remove(dir / "energy_range.txt");
                std::filesystem::remove(dir);
                break;
            }
            // A description of its own, which the lock does not go with.
            std::string waited_on = "/proc/self/fd/" + std::to_string(held[i]);
            kept.push_back(open(waited_on.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_GE(kept.back(), 0);
        }
        // Past FUSE's entry and attribute timeouts, a second by default.
        if (on_mount)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::filesystem::path &dir = places[i];
            int replacement = -1;
            if (cases[i].what == change::replaced_and_locked)
                replacement = hold_lock(dir, "a file of the next step\n", LOCK_EX);
            close(held[i]);
            if (replacement >= 0) {
                EXPECT_FALSE(ends_within(runs[i], std::chrono::milliseconds(1200)))
                    << "the run did not wait for the file that replaced it";
                close(replacement);
            }
            outcome result = finish(runs[i]);
            std::array<char, 64> text{};
            EXPECT_GE(pread(kept[i], text.data(), text.size() - 1, 0), 0);
            close(kept[i]);
            std::string where = std::to_string(i) + (on_mount ? " on the mount" : "");
            EXPECT_EQ(result.status, cases[i].status) << where << ": " << result.err;
            EXPECT_EQ(errs[i] + result.err, lock_wait + cases[i].err) << where;
            EXPECT_EQ(std::string(text.data()), held_lines)
                << where << ": the file waited on was touched";
            for (const auto &[name, bytes] : cases[i].files)
                EXPECT_EQ(read_file(dir / name), bytes) << where << ": " << name;
        }
    }
    if (!no_mount.empty())
        GTEST_SKIP() << no_mount;
}

TEST_F(tavrilon, leaves_the_old_lines_or_the_new_when_a_signal_ends_it)
{
    if (faketime_preloaded())
        GTEST_SKIP() << faketime_shares_a_lock;
    // A scheduler's SIGTERM at a job's time limit, or Ctrl-C, at any moment of
    // a run: the file holds the lines it held or the run's own, never less.
    struct sigaction shell_default = {};
    struct sigaction previous = {};
    shell_default.sa_handler = SIG_DFL;
    sigaction(SIGINT, &shell_default, &previous); // the runs inherit it
    const std::string earlier = "-1.000000\n1.000000\n";
    const std::string lines = "-5.623400\n-4.623400\n";
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay(0, 3000);
    std::filesystem::path dir = fresh_dir();
    int torn = 0;
    for (int i = 0; i < repeats(400); ++i) {
        int signal = i % 2 == 0 ? SIGTERM : SIGINT;
        std::ofstream(dir / "energy_range.txt") << earlier;
        started ending = start(dir, {"-5.1234", "0.5"}, {});
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(ending.pid, signal);
        outcome result = finish(ending);
        EXPECT_TRUE(result.status == 0 || result.status == 128 + signal) << result.status;
        std::string file = read_file(dir / "energy_range.txt");
        if (file != earlier && file != lines && torn++ == 0)
            ADD_FAILURE() << "run " << i << ", signal " << signal << ", left: " << file;
    }
    EXPECT_EQ(torn, 0) << "runs whose file was neither the old lines nor the new";

    // A FIFO in the file's place that nobody reads holds the write for ever:
    // a signal must still end the run.
    std::filesystem::path fifo = fresh_dir();
    ASSERT_EQ(mkfifo((fifo / "energy_range.txt").c_str(), 0600), 0);
    int full = open((fifo / "energy_range.txt").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const std::string filling(4096, '.');
    while (write(full, filling.data(), filling.size()) > 0) {
    }
    started stuck = start(fifo, {"-5.1234", "0.5"}, {});
    EXPECT_FALSE(ends_within(stuck, std::chrono::milliseconds(300))) << "the FIFO took the lines";
    kill(stuck.pid, SIGTERM);
    EXPECT_TRUE(ends_within(stuck, hang_deadline)) << "SIGTERM did not end the run";
    close(full);
    EXPECT_EQ(finish(stuck).status, 128 + SIGTERM);
    sigaction(SIGINT, &previous, nullptr);
}

TEST_F(tavrilon, keeps_what_it_says_out_of_the_file_with_descriptors_closed)
{
    if (faketime_preloaded())
        GTEST_SKIP() << faketime_takes_a_descriptor;
    // With a standard descriptor closed, the file must not take its number:
    // the word on the wait, or the report, would land in it. A reader under
    // a shared lock holds the run waiting, and meanwhile sees the old lines.
    const std::string earlier = "-1.000000\n1.000000\n";
    const std::string shown = report("-5.123400", "-5.623400", "-4.623400");
    struct {
        const char *line;
        int status;
        std::string out;
    } cases[] = {
        {R"("$@" 2>&-)", 0, shown},
        // The report has nowhere to go, and says so nowhere.
        {R"("$@" >&- 2>&-)", 2, ""},
        {R"("$@" <&- 2>&-)", 0, shown},
    };
    std::vector<int> readers;
    std::vector<started> runs;
    std::vector<std::filesystem::path> places;
    for (const auto &c : cases) {
        places.push_back(fresh_dir());
        readers.push_back(hold_lock(places.back(), earlier, LOCK_SH));
        ASSERT_GE(readers.back(), 0);
        runs.push_back(start(places.back(), {"-5.1234", "0.5"}, {.wrapper = in_shell(c.line)}));
    }
    // Past the second after which a run says that it waits.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_FALSE(ends_within(runs[i], std::chrono::milliseconds(0))) << cases[i].line;
        EXPECT_EQ(read_file(places[i] / "energy_range.txt"), earlier) << cases[i].line;
        close(readers[i]);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        outcome result = finish(runs[i]);
        EXPECT_EQ(result.status, cases[i].status) << cases[i].line;
        EXPECT_EQ(result.out, cases[i].out) << cases[i].line;
        EXPECT_EQ(result.err, "") << cases[i].line;
        EXPECT_EQ(read_file(places[i] / "energy_range.txt"), "-5.623400\n-4.623400\n")
            << cases[i].line;
    }
}

TEST_F(tavrilon, ends_on_a_signal_while_it_waits)
{
    if (faketime_preloaded())
        GTEST_SKIP() << faketime_shares_a_lock;
    // timeout(1) ends a run that waits too long, with SIGALRM as with any
    // signal, and the file keeps the lines it held. Its time is up once the
    // run has said that it waits: timeout takes a SIGALRM of its own for
    // that, so that no clock decides which comes first.
    const std::string shown = report("-5.123400", "-5.623400", "-4.623400");
    std::filesystem::path dir = fresh_dir();
    int held = hold_lock(dir, "held by another run\n", LOCK_EX);
    ASSERT_GE(held, 0);
    started waiting =
        start(dir, {"-5.1234", "0.5"}, {.wrapper = in_shell(R"(exec timeout -s ALRM 600 "$@")")});
    std::string err = read_for(waiting.err, std::strlen(lock_wait), hang_deadline);
    EXPECT_EQ(err, lock_wait);
    kill(waiting.pid, SIGALRM);
    bool ended = ends_within(waiting, hang_deadline);
    EXPECT_TRUE(ended) << "SIGALRM did not end the run";
    flock(held, LOCK_UN);
    close(held);
    outcome result = finish(waiting);
    if (ended) {
        EXPECT_EQ(result.status, 124) << result.err;
        EXPECT_EQ(result.out, shown);
        EXPECT_EQ(err + result.err, lock_wait);
        EXPECT_EQ(read_file(dir / "energy_range.txt"), "held by another run\n");
    }
}

TEST_F(tavrilon, stays_killable_on_a_file_system_that_forwards_locks)
{
    if (faketime_preloaded())
        GTEST_SKIP() << faketime_shares_a_lock;
    // There a blocked flock waits inside the daemon, where no signal reaches
    // the run: it must neither wait without a word nor outlive timeout(1).
    std::filesystem::path lower = fresh_dir();
    std::filesystem::path dir = root / "mounted";
    forwarding_mount mount{{-1, -1, -1}, dir};
    if (std::string why = mount_forwarding(lower, mount); !why.empty())
        GTEST_SKIP() << why;

    // Nothing here touches the mount but through a child with a deadline:
    // were the daemon held, the test would hang with it.
    const std::string shown = report("-5.123400", "-5.623400", "-4.623400");
    // The holder lets the lock go once the run has said that it waits.
    std::ofstream(lower / "energy_range.txt") << "held by another run\n";
    const std::filesystem::path release = root / "release";
    const std::string hold = "exec flock energy_range.txt sh -c 'echo; until [ -e " +
                             release.string() + " ]; do sleep 0.05; done'";
    started holder = start(dir, {}, {.wrapper = in_shell(hold.c_str())});
    ASSERT_EQ(read_for(holder.out, 1, hang_deadline), "\n") << "flock took no lock";
    started waiting = start(dir, {"-5.1234", "0.5"}, {});
    std::string err = read_for(waiting.err, std::strlen(lock_wait), hang_deadline);
    EXPECT_EQ(err, lock_wait);
    std::ofstream(release).close();
    if (!ends_within(waiting, hang_deadline)) {
        ADD_FAILURE() << "the run did not end once the lock was free";
        mount.end();
    }
    std::ignore = finish(holder);
    outcome result = finish(waiting);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, shown);
    EXPECT_EQ(err + result.err, lock_wait) << "said other than once";
    EXPECT_EQ(read_file(lower / "energy_range.txt"), "-5.623400\n-4.623400\n");
    if (HasFailure())
        return;

    // Wrapped in flock(1) on the file itself, the run waits for ever, and
    // timeout must be able to end it; its time is up, by its own SIGALRM,
    // once the run has said that it waits.
    std::ofstream(lower / "energy_range.txt") << "held by another run\n";
    started wrapped =
        start(dir, {"-5.1234", "0.5"},
              {.wrapper = in_shell(R"(exec timeout 600 flock energy_range.txt "$@")")});
    err = read_for(wrapped.err, std::strlen(lock_wait), hang_deadline);
    kill(wrapped.pid, SIGALRM);
    // Standard error reaches its end once the run itself has gone, not only
    // timeout and flock.
    err += read_for(wrapped.err, 4096, hang_deadline);
    if (!is_at_end(wrapped.err)) {
        ADD_FAILURE() << "timeout did not end the run";
        mount.end();
    }
    result = finish(wrapped);
    EXPECT_EQ(result.status, 124) << result.err;
    EXPECT_EQ(result.out, shown);
    EXPECT_EQ(err + result.err, lock_wait);
    EXPECT_EQ(read_file(lower / "energy_range.txt"), "held by another run\n");
}

namespace {

// An XFS file system of 4 TiB, sparse, on a loop device: inode numbers in
// its fifth allocation group and beyond exceed 32 bits, as on any XFS over
// 1 TiB. Unmounted when it goes.
struct large_xfs {
    std::filesystem::path point;
    bool mounted = false;
    ~large_xfs()
    {
        if (mounted)
            umount2(point.c_str(), MNT_DETACH);
    }
};

} // namespace

TEST_F(tavrilon, writes_where_inode_numbers_exceed_32_bits)
{
    // A build with 32-bit inode numbers fails every stat of such a file with
    // EOVERFLOW; XFS larger than 1 TiB, btrfs, NFS and Lustre all give them.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount an XFS image";
    large_xfs xfs{root / "xfs"};
    std::filesystem::create_directory(xfs.point);
    const std::string image = (root / "xfs.img").string();
    const std::string make = "truncate -s 4T " + image + " && mkfs.xfs -q -d agcount=8 " + image +
                             " && mount -o loop " + image + " " + xfs.point.string();
    outcome made = run(root, {}, {.wrapper = in_shell(make.c_str())});
    if (made.status != 0)
        GTEST_SKIP() << "cannot make and mount an XFS image here (mkfs.xfs from xfsprogs, a loop "
                        "device): "
                     << made.err;
    xfs.mounted = true;

    // XFS spreads new directories over its groups: one of eight is far out.
    std::filesystem::path dir;
    for (int i = 0; i < 8 && dir.empty(); ++i) {
        std::filesystem::path tried = xfs.point / std::to_string(i);
        std::filesystem::create_directory(tried);
        struct stat status = {};
        if (stat(tried.c_str(), &status) == 0 && status.st_ino > 0xffffffffU)
            dir = tried;
    }
    ASSERT_FALSE(dir.empty()) << "no directory with an inode number above 32 bits";
    std::ofstream(dir / "energy_range.txt") << "from an earlier run\n";
    std::ofstream(dir / "job.log") << "before\n";
    for (const char *name : {"energy_range.txt", "job.log"}) {
        struct stat status = {};
        ASSERT_EQ(stat((dir / name).c_str(), &status), 0) << name;
        ASSERT_GT(status.st_ino, 0xffffffffU) << name << ": its inode number fits in 32 bits";
    }

    const std::string shown = report("-5.123400", "-5.623400", "-4.623400");
    const std::string lines = "-5.623400\n-4.623400\n";
    outcome result = run(dir, {"-5.1234", "0.5"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, shown);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir / "energy_range.txt"), lines);
    // A local file system reports a failed write at the write: no flush.
    result = run(dir, {"-5.1234", "0.5"}, {.wrapper = under_strace("trace", "trace=fdatasync")});
    if (result.status != 127) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(dir / "trace").find("fdatasync("), std::string::npos);
    }

    // The file linked to the run's own log, which it must know as its own.
    std::filesystem::remove(dir / "energy_range.txt");
    result = run(dir, {"-5.1234", "0.5"},
                 {.wrapper = in_shell(R"(ln -s /dev/stdout energy_range.txt; "$@" >> job.log)")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir / "job.log"), "before\n" + shown + lines);
}

TEST_F(tavrilon, agrees_with_an_independent_route_on_generated_arguments)
{
    std::mt19937_64 random(42);
    std::filesystem::path dir = fresh_dir();
    for (int i = 0; i < repeats(300); ++i) {
        std::string highest_text = random_decimal_text(random);
        std::string delta_text = random_decimal_text(random);
        expected want = expected_run(highest_text, delta_text);
        ASSERT_FALSE(want.out.empty()) << highest_text << ' ' << delta_text;

        outcome result = run(dir, {highest_text, delta_text});
        ASSERT_EQ(result.status, 0) << highest_text << ' ' << delta_text << ": " << result.err;
        ASSERT_EQ(result.out, want.out) << highest_text << ' ' << delta_text;
        ASSERT_EQ(read_file(dir / "energy_range.txt"), want.file);
    }
}
