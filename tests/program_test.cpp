// tavrilon run as a process, as a user or a script runs it: the bytes on
// standard output and standard error, the exit status and the bytes of
// energy_range.txt.

#include "files.hpp"
#include "reference.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

const char usage[] = "tavrilon requires two arguments: highest occupied energy, delta value.\n";

// Where the program's standard output goes.
enum class console { pipe, full_device, closed, reader_gone };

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
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    close(fd);
    return text;
}

// Opens path as descriptor fd, whichever descriptors are free already.
void open_as(int fd, const char *path, int flags)
{
    int opened = open(path, flags);
    if (opened != fd) {
        dup2(opened, fd);
        close(opened);
    }
}

// Runs tavrilon in dir with standard input on /dev/null; with remove_dir,
// dir is removed once the program stands in it.
outcome run(const std::filesystem::path &dir, const std::vector<std::string> &args,
            console out = console::pipe, bool remove_dir = false)
{
    std::vector<char *> argv{const_cast<char *>(TAVRILON_PATH)};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return {-1, "", "pipe failed"};
    if (out == console::reader_gone)
        close(out_pipe[0]);

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || (remove_dir && rmdir(dir.c_str()) != 0))
            _exit(126);
        open_as(0, "/dev/null", O_RDONLY);
        dup2(err_pipe[1], 2);
        switch (out) {
        case console::pipe:
        case console::reader_gone:
            dup2(out_pipe[1], 1);
            break;
        case console::full_device:
            open_as(1, "/dev/full", O_WRONLY);
            break;
        case console::closed:
            close(1);
            break;
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    outcome result{-1, "", ""};
    if (out != console::reader_gone)
        result.out = drain(out_pipe[0]);
    result.err = drain(err_pipe[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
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
        {{"", "1"}, "0.000000", "-1.000000", "1.000000"},
        {{"100000.05", "0.02"}, "100000.046875", "100000.023438", "100000.070312"},
        {{"-4", "-1"}, "-4.000000", "-3.000000", "-5.000000"},
        {{"1e39", "1"}, "inf", "inf", "inf"},
        {{"-0", "0"}, "-0.000000", "-0.000000", "0.000000"},
        {{" +2", "0x1p-2"}, "2.000000", "1.750000", "2.250000"},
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
    const std::vector<std::string> counts[] = {{}, {"1"}, {"1", "2", "3"}};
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

TEST_F(tavrilon, says_why_the_file_could_not_be_written)
{
    enum class obstacle { directory, full_device, removed_dir };
    struct {
        obstacle what;
        const char *reason;
    } cases[] = {
        {obstacle::directory, "Is a directory"},
        {obstacle::full_device, "No space left on device"},
        {obstacle::removed_dir, "No such file or directory"},
    };
    for (const auto &c : cases) {
        std::filesystem::path dir = fresh_dir();
        if (c.what == obstacle::directory)
            std::filesystem::create_directory(dir / "energy_range.txt");
        if (c.what == obstacle::full_device)
            std::filesystem::create_symlink("/dev/full", dir / "energy_range.txt");
        outcome result =
            run(dir, {"-5.1234", "0.5"}, console::pipe, c.what == obstacle::removed_dir);
        EXPECT_EQ(result.status, 2) << c.reason << ": " << result.err;
        // The report was flushed before the file was tried, so it stands whole.
        EXPECT_EQ(result.out, report("-5.123400", "-5.623400", "-4.623400"));
        EXPECT_EQ(result.err,
                  std::string("tavrilon: cannot write energy_range.txt: ") + c.reason + "\n");
    }
}

TEST_F(tavrilon, writes_the_file_even_when_standard_output_fails)
{
    struct {
        console out;
        const char *reason;
    } cases[] = {
        {console::full_device, "No space left on device"},
        {console::closed, "Bad file descriptor"},
        {console::reader_gone, "Broken pipe"},
    };
    for (const auto &c : cases) {
        std::filesystem::path dir = fresh_dir();
        outcome result = run(dir, {"-5.1234", "0.5"}, c.out);
        EXPECT_EQ(result.status, 2) << c.reason << ": " << result.err;
        EXPECT_EQ(result.err,
                  std::string("tavrilon: write error on standard output: ") + c.reason + "\n");
        // With descriptor 1 closed the file may take it over: the report must
        // not land there.
        EXPECT_EQ(read_file(dir / "energy_range.txt"), "-5.623400\n-4.623400\n");
    }
}

TEST_F(tavrilon, reports_both_failures)
{
    std::filesystem::path dir = fresh_dir();
    std::filesystem::create_directory(dir / "energy_range.txt");
    outcome result = run(dir, {"1", "2"}, console::full_device);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "tavrilon: write error on standard output: No space left on device\n"
                          "tavrilon: cannot write energy_range.txt: Is a directory\n");
}

TEST_F(tavrilon, agrees_with_an_independent_route_on_generated_arguments)
{
    std::mt19937_64 random(42);
    std::filesystem::path dir = fresh_dir();
    for (int i = 0; i < 300; ++i) {
        std::string highest_text = random_decimal_text(random);
        std::string delta_text = random_decimal_text(random);
        float highest = 0;
        float delta = 0;
        ASSERT_TRUE(reference_parse(highest_text, highest) && reference_parse(delta_text, delta));
        std::string lower = reference_text(
            static_cast<float>(static_cast<double>(highest) - static_cast<double>(delta)));
        std::string upper = reference_text(
            static_cast<float>(static_cast<double>(highest) + static_cast<double>(delta)));

        outcome result = run(dir, {highest_text, delta_text});
        ASSERT_EQ(result.status, 0) << highest_text << ' ' << delta_text << ": " << result.err;
        ASSERT_EQ(result.out, report(reference_text(highest), lower, upper))
            << highest_text << ' ' << delta_text;
        ASSERT_EQ(read_file(dir / "energy_range.txt"), lower + "\n" + upper + "\n");
    }
}
