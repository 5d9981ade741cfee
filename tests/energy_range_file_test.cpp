// SPDX-License-Identifier: MIT
// The writer of energy_range.txt, called in a temporary working directory:
// the bytes it leaves, where it writes them, and the errors it returns.

#include "energy_range_file.hpp"
#include "files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Neither standard output nor standard error was open: energy_range.txt is
// never the run's own output.
const own_outputs no_outputs = {};

class energy_range_file : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir, previous;
};

} // namespace

TEST_F(energy_range_file, holds_exactly_the_two_ends)
{
    const std::string longest = "-340282346638528859811704183484516925440.000000\n";
    struct {
        energy_range range;
        std::string file;
    } cases[] = {
        {{-5.6234f, -4.6234f}, "-5.623400\n-4.623400\n"},
        {{-3.0f, -5.0f}, "-3.000000\n-5.000000\n"},
        // The longest text at both ends: the whole buffer.
        {{-FLT_MAX, -FLT_MAX}, longest + longest},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(write_energy_range_file(c.range, no_outputs), 0) << c.file;
        EXPECT_EQ(read_file("energy_range.txt"), c.file);
    }
}

TEST_F(energy_range_file, replaces_a_longer_file_whole)
{
    std::ofstream("energy_range.txt") << "1000000015047466219876688855040.000000\n"
                                         "-inf\nleft over from an earlier step\n";
    ASSERT_EQ(write_energy_range_file({0.0f, 1.0f}, no_outputs), 0);
    EXPECT_EQ(read_file("energy_range.txt"), "0.000000\n1.000000\n");
}

TEST_F(energy_range_file, reports_why_it_could_not_be_written)
{
    std::filesystem::create_directory("energy_range.txt");
    EXPECT_EQ(write_energy_range_file({0.0f, 1.0f}, no_outputs), EISDIR);
    std::filesystem::remove("energy_range.txt");

    // A full device takes the open and refuses the write.
    std::filesystem::create_symlink("/dev/full", "energy_range.txt");
    EXPECT_EQ(write_energy_range_file({0.0f, 1.0f}, no_outputs), ENOSPC);
}

TEST_F(energy_range_file, is_written_in_place)
{
    // Through a symbolic link and a hard link, keeping the file's mode: the
    // file is written where it stands, never replaced by a new one.
    std::ofstream("target.txt") << "an earlier, longer energy_range.txt\n";
    std::filesystem::permissions("target.txt", std::filesystem::perms(0640));
    std::filesystem::create_hard_link("target.txt", "hard_link.txt");
    std::filesystem::create_symlink("target.txt", "energy_range.txt");
    ASSERT_EQ(write_energy_range_file({1.0f, 2.0f}, no_outputs), 0);
    EXPECT_TRUE(std::filesystem::is_symlink("energy_range.txt"));
    EXPECT_EQ(read_file("hard_link.txt"), "1.000000\n2.000000\n");
    EXPECT_EQ(std::filesystem::status("target.txt").permissions(), std::filesystem::perms(0640));

    // A FIFO in its place is written, not truncated or replaced.
    std::filesystem::remove("energy_range.txt");
    ASSERT_EQ(mkfifo("energy_range.txt", 0600), 0);
    int reader = open("energy_range.txt", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(write_energy_range_file({-3.0f, -5.0f}, no_outputs), 0);
    char text[64] = {};
    EXPECT_EQ(read(reader, text, sizeof text), 20);
    EXPECT_STREQ(text, "-3.000000\n-5.000000\n");
    close(reader);
}

TEST_F(energy_range_file, goes_to_the_end_of_the_runs_own_log_and_nowhere_else)
{
    // energy_range.txt links to log, on which the run's standard output was
    // opened as a shell opens a job log, with the identity that the run noted.
    const std::string lines = "1.000000\n2.000000\n";
    enum class noted { as_it_is, on_another_device, as_another_inode };
    struct {
        const char *name;
        int flags;
        noted identity;
        std::string log; // what log holds afterwards; "earlier\n" before
        off_t offset;    // the console descriptor's offset afterwards
    } cases[] = {
        // Through the descriptor, after what the log holds.
        {"a log open for appending", O_WRONLY | O_APPEND, noted::as_it_is, "earlier\n" + lines, 26},
        // Never through a descriptor that cannot write, yet to the log's end.
        {"a log open only for reading", O_RDONLY, noted::as_it_is, "earlier\n" + lines, 0},
        // The same inode number on another file system is another file.
        {"another device's file", O_WRONLY | O_APPEND, noted::on_another_device, lines, 0},
        {"another file", O_WRONLY | O_APPEND, noted::as_another_inode, lines, 0},
    };
    for (const auto &c : cases) {
        std::filesystem::remove("energy_range.txt");
        std::ofstream("log") << "earlier\n";
        std::filesystem::create_symlink("log", "energy_range.txt");
        int fd = open("log", c.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0) << c.name;
        own_output output = note_own_output(fd);
        ASSERT_TRUE(output.open) << c.name;
        if (c.identity == noted::on_another_device)
            output.device += 1;
        if (c.identity == noted::as_another_inode)
            output.inode += 1;

        EXPECT_EQ(write_energy_range_file({1.0f, 2.0f}, {output, own_output{}}), 0) << c.name;
        EXPECT_EQ(read_file("log"), c.log) << c.name;
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.offset) << c.name;
        close(fd);
    }
}
