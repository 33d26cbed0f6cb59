/*
 * Runs real shell scripts in place of the print command to check how runWithInput feeds a job to a
 * program, limits its time and reports trouble as a ProgramFailure; it also checks the search for
 * an executable in a list of directories. A test writes its script through the fixture, with the
 * paths of its result files spliced into the script's text, runs it, and then reads what the
 * script left in those files. The run must therefore have waited for the script before the files
 * are read.
 */
#include "console/system/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "console/console.hpp"
#include "console/terminal/backend.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "util/posix.hpp"

namespace zelk::detail {
namespace {

namespace fs = std::filesystem;
using test::pidInFile;
using test::processEnded;
using test::processEndsWithin;

class ProgramFiles : public ::testing::Test {
 protected:
  fs::path dir(const std::string& name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }

  fs::path file(const fs::path& path, const std::string& content, mode_t mode) {
    // The stream is a temporary, closed at the end of this statement. That matters for scripts:
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
    return path;
  }

  // A shell script standing in for the print spooler.
  std::string script(const std::string& body) {
    return file(dir("bin") / "lp", "#!/bin/sh\n" + body + "\n", 0755).string();
  }

  // A file that cannot be opened reads as an empty string, so a script that never wrote its result
  // shows up as a failed comparison.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay declared before root_, which is initialised from it.
  test::TempDir temp_{"zelk-terminal"};
  fs::path root_ = temp_.path();
};

TEST(ProgramDirectories, FirstThenTheAbsolutePathEntriesInOrder) {
  // Of the six entries after the first directory, only "/usr/bin" and "/bin" begin with a slash
  // and stay. The two empty ones, which a shell would take as the current directory, go the same
  // way as the relative ones.
  EXPECT_EQ(programDirectories("/opt/zelk", "/usr/bin::relative:./here:/bin:"),
            (std::vector<std::string>{"/opt/zelk", "/usr/bin", "/bin"}));
  EXPECT_EQ(programDirectories("", "/a:/b"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(programDirectories("/x", nullptr), (std::vector<std::string>{"/x"}));
  EXPECT_TRUE(programDirectories("", "").empty());
}

TEST_F(ProgramFiles, FindsTheFirstExecutableRegularFile) {
  const fs::path plain = dir("plain");
  file(plain / "START", "data", 0644);
  const fs::path folder = dir("folder");
  fs::create_directory(folder / "START");
  const fs::path good = dir("good");
  file(good / "START", "#!/bin/sh\n", 0755);
  const fs::path later = dir("later");
  file(later / "START", "#!/bin/sh\n", 0755);
  // Each directory before "good" fails in its own way: it does not exist, its START has no execute
  // permission, or its START is itself a directory. "later" holds a second valid match, to show
  // that the first one wins.
  const std::vector<std::string> order = {(root_ / "missing").string(), plain.string(),
                                          folder.string(), good.string(), later.string()};
  EXPECT_EQ(findExecutable("START", order), (good / "START").string());
  EXPECT_EQ(findExecutable("START", {plain.string(), folder.string()}), "");
  EXPECT_EQ(findExecutable("start", order), "");  // names are taken exactly
  // This file exists under root_ and is executable; the name is turned down for its slash.
  EXPECT_EQ(findExecutable("good/START", {root_.string()}), "");
  EXPECT_EQ(findExecutable("", order), "");
}

TEST(ExecutableDirectory, IsTheDirectoryOfTheRunningProgram) {
  EXPECT_EQ(fs::canonical(util::executableDirectory()), fs::canonical(ZELK_TEST_BIN_DIR));
}

TEST_F(ProgramFiles, TheProgramGetsTheWholeInputByteForByte) {
  const fs::path out = root_ / "job";
  const std::string lp = script("cat > '" + out.string() + "'");
  std::string job = "LINE 1\r\nLINE 2\r\n\f";
  // The explicit length keeps the leading NUL, which would otherwise end the literal at once.
  job += std::string("\0\x1b\xff", 3);
  for (int i = 0; i < 20000; ++i) job += "0123456789abcdefghijklmnopqrstuvwxyz\r\n";  // > a pipe
  runWithInput(lp, {"lp"}, job, 60000);
  EXPECT_EQ(read(out), job);
}

TEST_F(ProgramFiles, ItGetsTheArgumentsAndItsOutputGoesNowhere) {
  const fs::path out = root_ / "where";
  // $q becomes "quiet" if standard output is /dev/null, and $h "heard" if standard error is not.
  // Both are tested before the loop, whose own output is redirected, and stand unquoted so that an
  // empty one adds no line.
  const std::string lp = script(
      "cat > /dev/null; q=; h=; [ /dev/stdout -ef /dev/null ] && q=quiet; "
      "[ /dev/stderr -ef /dev/null ] || h=heard; "
      "for a in \"$0\" \"$@\" $q $h; do echo \"[$a]\"; done > '" +
      out.string() + "'; echo noise; echo more >&2");
  runWithInput(lp, {"lp", "-t", "A TITLE", "-o", "cpi=12"}, "x", 60000);
  // The first line is the script's full path, not the "lp" passed as argument zero: for a "#!"
  // script the kernel hands the interpreter the path instead.
  EXPECT_EQ(read(out), "[" + lp + "]\n[-t]\n[A TITLE]\n[-o]\n[cpi=12]\n[quiet]\n[heard]\n");
}

TEST_F(ProgramFiles, FailuresOfTheProgramComeWithItsFirstErrorLine) {
  struct Case {
    const char* name;
    std::string body;
    // What the program is given. A program that ends at once without reading it would race its
    // write, and might be told as one that "did not take" the job: each such body reads it first,
    // and the program that cannot be run is given none.
    std::string input;
    int timeoutMilliseconds;
    std::string reason;     // the start of the failure's text
    std::string errorLine;  // the first line of its standard error
  };
  // 1 MiB is more than a pipe holds by default, so the write cannot be complete when the program
  // that never reads it ends.
  const std::string big(1 << 20, 'x');
  const Case cases[] = {
      {"non-zero exit", "cat > /dev/null; echo 'lp: No default destination' >&2; exit 3", "job",
       60000, "lp: ended with status 3", "lp: No default destination"},
      {"a line ended by CR LF, then more",
       "cat > /dev/null; printf 'lp: first\\r\\nsecond\\n' >&2; exit 1", "job", 60000,
       "lp: ended with status", "lp: first"},
      {"an unfinished line", "cat > /dev/null; printf 'lp: no line end' >&2; exit 1", "job", 60000,
       "lp: ended with status", "lp: no line end"},
      {"an empty first line", "cat > /dev/null; printf '\\nsecond\\n' >&2; exit 1", "job", 60000,
       "lp: ended with status", ""},
      {"killed by a signal", "cat > /dev/null; echo dying >&2; kill -9 $$", "job", 60000,
       "lp: ended by a signal", "dying"},
      {"stops reading", "echo 'lp: not accepting jobs' >&2; exec true", big, 60000,
       "lp: did not take", "lp: not accepting jobs"},
      {"takes too long", "echo 'lp: waiting' >&2; exec sleep 30", "job", 300,
       "lp: did not finish in time", "lp: waiting"},
      {"takes too long without a word", "exec sleep 30", "job", 250, "lp: did not finish in time",
       "lp gave no answer in 0.25 s"},
      {"takes a whole second too long without a word", "exec sleep 30", "job", 1000,
       "lp: did not finish in time", "lp gave no answer in 1 s"},
      {"cannot be run", "", "", 60000, "lp: ended with status 127", ""},
  };
  for (const Case& c : cases) {
    // An empty body selects a path where no file was made, so starting the program is what fails.
    const std::string lp = c.body.empty() ? (root_ / "nothing").string() : script(c.body);
    try {
      runWithInput(lp, {"lp"}, c.input, c.timeoutMilliseconds);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const ProgramFailure& failure) {
      EXPECT_EQ(std::string(failure.what()).substr(0, c.reason.size()), c.reason) << c.name;
      EXPECT_EQ(failure.errorLine(), c.errorLine) << c.name;
    }
  }
}

TEST(SpoolerLimit, TheShippedLimitIsThirtySeconds) {
  EXPECT_EQ(TerminalSettings{}.spoolerTimeoutMilliseconds, 30000);
}

TEST_F(ProgramFiles, ALongErrorOutputNeitherBlocksTheProgramNorIsKeptWhole) {
  // The script writes 200000 bytes of errors before it reads any input, and its input is as long.
  // Both exceed a default pipe, so a run that sent all the input before reading the errors would
  // leave each side waiting for the other.
  const std::string lp =
      script("head -c 200000 /dev/zero | tr '\\0' e >&2; cat > /dev/null; exit 1");
  try {
    runWithInput(lp, {"lp"}, std::string(200000, 'x'), 60000);
    ADD_FAILURE() << "no failure";
  } catch (const ProgramFailure& failure) {
    EXPECT_EQ(std::string(failure.what()), "lp: ended with status 1");
    EXPECT_LE(failure.errorLine().size(), 1024u);
    EXPECT_EQ(failure.errorLine().find_first_not_of('e'), std::string::npos);
  }
}

TEST_F(ProgramFiles, AProgramThatTakesTooLongIsEndedWithItsChildren) {
  const fs::path self = root_ / "self";
  const fs::path child = root_ / "child";
  // exec keeps the process id, so the id written from $$ is that of the final sleep. The
  // background sleep is a separate process, which ending the first one alone would leave running.
  const std::string lp = script("sleep 300 & echo $! > '" + child.string() + "'; echo $$ > '" +
                                self.string() + "'; echo 'lp: waiting' >&2; exec sleep 300");
  try {
    runWithInput(lp, {"lp"}, "job", 500);
    ADD_FAILURE() << "no failure";
  } catch (const ProgramFailure& failure) {
    EXPECT_EQ(std::string(failure.what()), "lp: did not finish in time");
    EXPECT_EQ(failure.errorLine(), "lp: waiting");
  }
  ASSERT_GT(pidInFile(self), 0);
  ASSERT_GT(pidInFile(child), 0);
  EXPECT_TRUE(processEndsWithin(pidInFile(self), 5));
  EXPECT_TRUE(processEndsWithin(pidInFile(child), 5));
}

TEST_F(ProgramFiles, AChildLeftHoldingTheErrorPipeIsNotWaitedFor) {
  const fs::path child = root_ / "child";
  // The background sleep inherits standard error, so that pipe would not reach its end for 300
  // seconds. The run has to return on the script's own exit.
  const std::string lp =
      script("cat > /dev/null; sleep 300 & echo $! > '" + child.string() + "'; exit 0");
  runWithInput(lp, {"lp"}, "job", 60000);
  const pid_t pid = pidInFile(child);
  // Stops here without a real id, because kill with 0 would signal the test's own process group.
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(processEnded(pid));  // the run did not wait for it
  kill(pid, SIGKILL);
}

TEST_F(ProgramFiles, BrokenPipeLeavesSigpipeAsItWas) {
  struct sigaction before {};
  sigaction(SIGPIPE, nullptr, &before);
  const std::string lp = script("exec true");
  EXPECT_THROW(runWithInput(lp, {"lp"}, std::string(1 << 20, 'x'), 60000), ProgramFailure);
  struct sigaction after {};
  sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// The terminal backend ignores SIGPIPE and SIGXFSZ for its own writes; the spooler must not
// inherit that.
TEST_F(ProgramFiles, TheProgramStartsWithTheSignalsThisOneIgnoresAtTheirDefault) {
  const int ignored[] = {SIGPIPE, SIGXFSZ};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before[2]{};
  // An ignored signal stays ignored across exec, unlike one with a handler, so the script would
  // inherit these unless the run resets them.
  for (int i = 0; i < 2; ++i) sigaction(ignored[i], &ignore, &before[i]);
  const fs::path out = root_ / "status";
  const std::string lp =
      script("cat > /dev/null; grep SigIgn /proc/$$/status > '" + out.string() + "'");
  runWithInput(lp, {"lp"}, "job", 60000);
  // Restored before the assertions, since a failing ASSERT leaves the test at once.
  for (int i = 0; i < 2; ++i) sigaction(ignored[i], &before[i], nullptr);

  std::istringstream line(read(out));
  std::string key;
  unsigned long long mask = 0;
  line >> key >> std::hex >> mask;
  ASSERT_EQ(key, "SigIgn:");
  // Signal n is bit n - 1 of the mask: SIGPIPE, 13 on Linux, is bit 12, or 0x1000.
  for (int sig : ignored) EXPECT_EQ((mask >> (sig - 1)) & 1, 0u) << strsignal(sig);
}

}  // namespace
}  // namespace zelk::detail
