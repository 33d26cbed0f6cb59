/*
 * Runs the POSIX helpers against the real system: kernel pipes, the test binary's own directory
 * and literal search paths. The path cases pass as table rows through one parameterized test,
 * while the pipe tests open and close their own descriptors. Checks of errno come right after the
 * call, before another can overwrite it.
 */
#include "util/posix.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/case_names.hpp"

namespace zelk::util {
namespace {

TEST(ExecutableDirectory, IsWhereTheTestProgramIs) {
  // Compares file identity, not spelling, so a symbolic link in the configured path does no harm.
  EXPECT_TRUE(std::filesystem::equivalent(executableDirectory(), ZELK_TEST_BIN_DIR))
      << executableDirectory();
}

struct SplitCase {
  const char* name;
  const char* path;
  std::vector<std::string> entries;
};

class SearchPathEntries : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SearchPathEntries, KeepsTheNonEmptyEntriesInOrder) {
  EXPECT_EQ(searchPathEntries(GetParam().path), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SearchPathEntries,
    ::testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"OneEntry", "/bin", {"/bin"}},
                      SplitCase{"Relative", "/usr/bin:bin:.", {"/usr/bin", "bin", "."}},
                      SplitCase{"EmptyEntries", ":/a::/b:", {"/a", "/b"}},
                      SplitCase{"OnlyColons", ":::", {}}),
    test::CaseName{});

// A pipe whose write end does not block: it takes what fits, then writeSome stops.
TEST(WriteSome, StopsWhereTheDescriptorWouldBlock) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // The 100 bytes beyond the capacity force a second write, which meets a full pipe and sets
  // EAGAIN.
  const std::string bytes(static_cast<std::size_t>(capacity) + 100, 'x');
  EXPECT_EQ(writeSome(fds[1], bytes.data(), bytes.size()), static_cast<std::size_t>(capacity));
  EXPECT_EQ(errno, EAGAIN);
  // Nothing has been read, so even one byte finds no room.
  EXPECT_FALSE(writeAll(fds[1], "y"));
  close(fds[0]);
  close(fds[1]);
}

TEST(WriteAll, WritesEveryByte) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(writeAll(fds[1], std::string_view("every byte")));
  close(fds[1]);
  char buffer[32] = {};
  // The zeroed buffer ends the ten bytes for the string comparison.
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 10);
  EXPECT_STREQ(buffer, "every byte");
  close(fds[0]);
}

TEST(WriteAll, FailsWithTheReasonOnAClosedPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  // By default SIGPIPE would kill the test program before write could return EPIPE.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(writeAll(fds[1], std::string_view("lost")));
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}

}  // namespace
}  // namespace zelk::util
