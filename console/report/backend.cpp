// The report backend: the console without a terminal, for a run whose only output is the printed
// job. The screen is kept in memory and never shown, no key ever comes, and the printer writes
// each job to standard output.
#include "console/report/backend.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/system/wall_clock.hpp"
#include "util/posix.hpp"

namespace zelk::detail {
namespace {

class ReportBackend final : public Backend {
 public:
  // SIGPIPE is ignored while the job is written, so that a failed write is seen here: a reader
  // that went away ends the program as it ends a filter, other failures are device failures.
  ReportBackend() { signal(SIGPIPE, SIG_IGN); }

  void present(const Frame&) override {}
  std::optional<TerminalInput> takeInput() override { return std::nullopt; }
  void waitForInput() override {}
  void waitForClockSeconds(int seconds) override {
    const long long wait = millisecondsUntilClockSeconds(seconds);
    timespec left{static_cast<time_t>(wait / 1000), static_cast<long>(wait % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  bool terminalLost() const override { return false; }
  bool hasKeyboard() const override { return false; }
  void bell() override {}
  std::string timeOfDay() override { return localTimeOfDay(); }

  void checkPrinter() override {}
  void submitPrintJob(const std::string& bytes) override {
    if (util::writeAll(STDOUT_FILENO, bytes)) return;
    if (errno == EPIPE) endForClosedOutput();
    throw DeviceFailure(std::string("standard output: ") +
                        (errno != 0 ? std::strerror(errno) : "nothing written"));
  }

  void chain(const std::string& program) override {
    throw DeviceFailure("cannot start " + program + " without a terminal");
  }
  [[noreturn]] void exitProgram(int exitCode, const std::string& failureLine) override {
    std::fflush(stdout);
    if (!failureLine.empty()) {
      std::fputs(failureLine.c_str(), stderr);
      std::fputc('\n', stderr);
    }
    std::fflush(nullptr);
    _exit(exitCode);
  }
  [[noreturn]] void endForLostTerminal() override { exitProgram(1, ""); }

 private:
  // Nobody reads standard output any more: the program ends quietly, killed by SIGPIPE as a
  // filter is, so that the pipeline's status tells what happened.
  [[noreturn]] static void endForClosedOutput() {
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
    _exit(0);  // not reached: SIGPIPE ends the process
  }
};

}  // namespace

std::unique_ptr<Backend> makeReportBackend() {
  return std::make_unique<ReportBackend>();
}

}  // namespace zelk::detail
