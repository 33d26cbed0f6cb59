// The terminal console's side of the process's limits: the room it asks for at start, the line
// for a run that curses ends with exit(), and the terminal type as its messages name it. The
// limits and the exits are tried in child processes.
#include "console/terminal/limits.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "console/terminal/terminfo.hpp"

namespace zelk::detail {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

struct ChildOutcome {
  int exitCode = -1;  // 128 + the signal when one ended it
  std::string errors;
};

// Runs `body` in a child whose standard error is a pipe read here; the child ends with the code
// `body` answers (through _exit) unless the body ends it otherwise.
ChildOutcome inChild(const std::function<int()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    _exit(body());
  }
  close(fds[1]);
  ChildOutcome outcome;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    outcome.errors.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return outcome;
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

void limit(int resource, rlim_t value) {
  const rlimit both{value, value};
  if (setrlimit(resource, &both) != 0) _exit(126);
}

// 0 when missingRoom finds room, 1 for the descriptors, 2 for the memory, 3 for anything else.
int roomCode(int descriptors, std::size_t memory) {
  const std::string missing = missingRoom(descriptors, memory);
  if (missing.empty()) return 0;
  if (missing == "too many open files") return 1;
  return missing == "out of memory" ? 2 : 3;
}

TEST(LimitReason, NamesTheLimitsOnly) {
  EXPECT_EQ(limitReason(EMFILE), "too many open files");
  EXPECT_EQ(limitReason(ENFILE), "too many open files");
  EXPECT_EQ(limitReason(ENOMEM), "out of memory");
  EXPECT_EQ(limitReason(EIO), "");
  EXPECT_EQ(limitReason(0), "");
}

TEST(MissingRoom, NamesTheDescriptorLimitThatLeavesTooFewFree) {
  // A limit that leaves one descriptor too few above the lowest free one (or fewer still, when
  // some above it are open), and a limit that leaves many.
  EXPECT_EQ(inChild([] {
              const int lowestFree = dup(STDIN_FILENO);
              close(lowestFree);
              limit(RLIMIT_NOFILE, static_cast<rlim_t>(lowestFree + kRunDescriptors - 1));
              return roomCode(kRunDescriptors, 0);
            }).exitCode,
            1);
  EXPECT_EQ(inChild([] {
              limit(RLIMIT_NOFILE, 1024);
              return roomCode(kRunDescriptors, 0);
            }).exitCode,
            0);
  // None are left open: asking again finds the same room.
  EXPECT_EQ(inChild([] {
              limit(RLIMIT_NOFILE, 1024);
              const int before = dup(STDIN_FILENO);
              close(before);
              roomCode(kRunDescriptors, 0);
              const int after = dup(STDIN_FILENO);
              return after == before ? 0 : 1;
            }).exitCode,
            0);
}

TEST(MissingRoom, NamesAnAddressSpaceLimitThatLeavesTooLittle) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs more address space";
  EXPECT_EQ(inChild([] { return roomCode(0, kRunMemory); }).exitCode, 0);
  // The child's own size from /proc, then a limit that leaves 1 MB above it.
  EXPECT_EQ(inChild([] {
              FILE* statm = std::fopen("/proc/self/statm", "r");
              unsigned long pages = 0;
              if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) return 3;
              std::fclose(statm);
              const rlim_t size = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE);
              limit(RLIMIT_AS, size + (rlim_t{1} << 20));
              return roomCode(0, kRunMemory);
            }).exitCode,
            2);
}

TEST(LibraryExit, CursesMessageBecomesTheConsolesLineAfterTheTerminalIsRestored) {
  static const char* const kRestored = "[terminal restored]";
  const ChildOutcome outcome = inChild([] {
    watchLibraryExit([] { std::fputs(kRestored, stderr); });
    // As curses' _nc_err_abort does: its message through stdio, then exit with failure.
    std::fprintf(stderr, "\"%s\", line %d, col %d: ", "?", 0, 0);
    std::fprintf(stderr, "Out of memory\n");
    std::exit(EXIT_FAILURE);
    return 0;
  });
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.errors, std::string(kRestored) + "RUN_ZELK: Out of memory - program ended\n");
}

TEST(LibraryExit, AnExitAfterTheWatchEndsIsLeftAlone) {
  const ChildOutcome outcome = inChild([] {
    watchLibraryExit([] { std::fputs("[restored]", stderr); });
    stopWatchingLibraryExit();
    std::fputs("shown\n", stderr);
    std::exit(3);
    return 0;
  });
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_EQ(outcome.errors, "shown\n");
}

TEST(LibraryExit, AnExitWithNothingSaidRestoresTheTerminalOnly) {
  const ChildOutcome outcome = inChild([] {
    watchLibraryExit([] { std::fputs("[restored]", stderr); });
    std::exit(0);
    return 1;
  });
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.errors, "[restored]");
}

TEST(LibraryExitReason, OutOfMemoryOrTheFirstLineInPrintableAscii) {
  const struct {
    std::string said;
    std::string reason;
  } cases[] = {
      {"\"?\", line 0, col 0: Out of memory\n", "Out of memory"},
      {"cannot go on\r\nsecond line\n", "cannot go on"},
      {"bell\a and \x1b[31mred\xc3\xa9", "bell? and ?[31mred??"},
      {"\n", "the terminal library gave up"},
  };
  for (const auto& c : cases) {
    std::string text = c.said;
    EXPECT_EQ(libraryExitReason(text.data(), text.size()), c.reason) << c.said;
  }
}

TEST(ShownTerminalType, CutTo64CharactersInPrintableAscii) {
  const std::string sixtyFour(64, 'x');
  const struct {
    const char* type;
    std::string shown;
  } cases[] = {
      {nullptr, "(none: TERM is not set)"},
      {"", "(none: TERM is not set)"},
      {"xterm-256color", "xterm-256color"},
      {"esc\x1b[2Jnew\nline\xc3\xa9", "esc?[2Jnew?line??"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shownTerminalType(c.type), c.shown) << (c.type == nullptr ? "(null)" : c.type);
  }
  EXPECT_EQ(shownTerminalType(sixtyFour.c_str()), sixtyFour);
  EXPECT_EQ(shownTerminalType((sixtyFour + "y").c_str()), sixtyFour + "...");
  EXPECT_EQ(shownTerminalType(std::string(10000, 'z').c_str()), std::string(64, 'z') + "...");
}

}  // namespace
}  // namespace zelk::detail
