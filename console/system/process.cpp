#include "console/system/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "util/posix.hpp"

namespace zelk::detail {
namespace {

// Milliseconds as seconds for a reader: "30", "1.5", "0.25".
std::string secondsText(int milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  const int rest = milliseconds % 1000;
  if (rest == 0) return text;
  std::string fraction = std::to_string(1000 + rest).substr(1);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return text + "." + fraction;
}

int remainingMilliseconds(long long deadline) {
  const long long left = deadline - util::monotonicMilliseconds();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Signals whose dispositions the child must not keep from this process.
constexpr int kResetInChild[] = {SIGPIPE,  SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP,
                                 SIGWINCH, SIGSEGV, SIGBUS, SIGFPE,  SIGILL, SIGABRT};

// What the program wrote on its standard error that is kept: enough for its first line on the
// screen. The rest is read and dropped, so that the program never waits on a full pipe.
constexpr std::size_t kKeptErrorBytes = 1024;

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void startChild(const char* path, char* const* argv, int input, int errors) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int sig : kResetInChild) sigaction(sig, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(nothing, STDOUT_FILENO) < 0 ||
      dup2(errors, STDERR_FILENO) < 0) {
    _exit(127);
  }
  execv(path, argv);
  _exit(127);
}

// The running program and the two pipes to it, both ends here non-blocking.
class Exchange {
 public:
  Exchange(pid_t child, int input, int errors, const std::string& bytes)
      : child_(child), input_(input), errors_(errors), bytes_(bytes) {
    fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
    fcntl(errors_, F_SETFL, fcntl(errors_, F_GETFL) | O_NONBLOCK);
    if (bytes_.empty()) closeInput();
  }
  ~Exchange() {
    closeInput();
    closeErrors();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Feeds the input and reads the errors until the program ends or the deadline passes; then the
  // program's process group is killed. The program's wait status.
  int run(long long deadline) {
    for (;;) {
      int status = 0;
      const pid_t got = waitpid(child_, &status, WNOHANG);
      if (got == child_) {
        readErrors();  // what it wrote just before it ended
        return status;
      }
      if (got < 0 && errno != EINTR) return -1;
      const int wait = remainingMilliseconds(deadline);
      if (wait == 0) return killGroup();
      pollfd watched[2];
      nfds_t count = 0;
      if (input_ >= 0) watched[count++] = pollfd{input_, POLLOUT, 0};
      if (errors_ >= 0) watched[count++] = pollfd{errors_, POLLIN, 0};
      // The end of the program is noticed within this long.
      poll(watched, count, wait < 20 ? wait : 20);
      if (input_ >= 0) feedInput();
      if (errors_ >= 0) readErrors();
    }
  }

  bool killed() const { return killed_; }
  // False when the program stopped reading before it had the whole input.
  bool wroteAll() const { return written_ == bytes_.size(); }
  std::string firstErrorLine() const {
    std::string line = kept_.substr(0, kept_.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  // Writes what the pipe takes now; closes it once the program has the whole input, or when it
  // takes no more (EPIPE or another write failure).
  void feedInput() {
    written_ += util::writeSome(input_, bytes_.data() + written_, bytes_.size() - written_);
    if (written_ < bytes_.size() && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    closeInput();
  }

  void readErrors() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(errors_, buffer, sizeof buffer);
      if (n > 0) {
        const std::size_t room = kKeptErrorBytes - std::min(kKeptErrorBytes, kept_.size());
        kept_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // Nothing more for now; at the end of the pipe, nothing more at all.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closeErrors();
        return;
      }
    }
  }

  int killGroup() {
    killed_ = true;
    kill(-child_, SIGKILL);  // the program leads its own process group
    kill(child_, SIGKILL);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    readErrors();
    return status;
  }

  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  void closeErrors() {
    if (errors_ >= 0) close(errors_);
    errors_ = -1;
  }

  pid_t child_;
  int input_;
  int errors_;
  const std::string& bytes_;
  std::size_t written_ = 0;
  std::string kept_;
  bool killed_ = false;
};

}  // namespace

std::vector<std::string> programDirectories(const std::string& first, const char* path) {
  std::vector<std::string> directories;
  if (!first.empty()) directories.push_back(first);
  if (path == nullptr) return directories;
  for (std::string& entry : util::searchPathEntries(path)) {
    if (entry[0] == '/') directories.push_back(std::move(entry));
  }
  return directories;
}

std::string findExecutable(const std::string& name, const std::vector<std::string>& directories) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  for (const std::string& directory : directories) {
    std::string candidate = directory;
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

void runWithInput(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& input, int timeoutMilliseconds) {
  const std::string& name = arguments.front();
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int inputFds[2];
  int errorFds[2];
  if (pipe2(inputFds, O_CLOEXEC) != 0) throw ProgramFailure(name + ": cannot make a pipe", "");
  if (pipe2(errorFds, O_CLOEXEC) != 0) {
    close(inputFds[0]);
    close(inputFds[1]);
    throw ProgramFailure(name + ": cannot make a pipe", "");
  }
  const long long deadline = util::monotonicMilliseconds() + timeoutMilliseconds;

  const pid_t child = fork();
  if (child == 0) startChild(path.c_str(), argv.data(), inputFds[0], errorFds[1]);
  close(inputFds[0]);
  close(errorFds[1]);
  if (child < 0) {
    close(inputFds[1]);
    close(errorFds[0]);
    throw ProgramFailure(name + ": cannot start", "");
  }

  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous);
  Exchange exchange(child, inputFds[1], errorFds[0], input);
  const int status = exchange.run(deadline);
  sigaction(SIGPIPE, &previous, nullptr);

  const std::string line = exchange.firstErrorLine();
  if (exchange.killed()) {
    throw ProgramFailure(
        name + ": did not finish in time",
        line.empty() ? name + " gave no answer in " + secondsText(timeoutMilliseconds) + " s"
                     : line);
  }
  if (!exchange.wroteAll()) throw ProgramFailure(name + ": did not take the whole job", line);
  if (status < 0 || !WIFEXITED(status)) throw ProgramFailure(name + ": ended by a signal", line);
  if (WEXITSTATUS(status) != 0) {
    throw ProgramFailure(name + ": ended with status " + std::to_string(WEXITSTATUS(status)), line);
  }
}

std::vector<std::string> spoolerArguments() {
  return {"-t", "DATAFILE MAINTENANCE REPORT",
          "-o", "document-format=text/plain",
          "-o", "cpi=12",
          "-o", "lpi=7"};
}

}  // namespace zelk::detail
