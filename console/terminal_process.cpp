#include "console/terminal_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "console/console.hpp"

namespace zelk::detail {
namespace {

long long nowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int remainingMilliseconds(long long deadline) {
  const long long left = deadline - nowMilliseconds();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Signals whose dispositions the child must not keep from this process.
constexpr int kResetInChild[] = {SIGPIPE,  SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP,
                                 SIGWINCH, SIGSEGV, SIGBUS, SIGFPE,  SIGILL, SIGABRT};

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void startChild(const char* path, const char* name, int input) {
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
      dup2(nothing, STDERR_FILENO) < 0) {
    _exit(127);
  }
  char* const argv[] = {const_cast<char*>(name), nullptr};
  execv(path, argv);
  _exit(127);
}

// Writes everything before the deadline; false when the reader went away or time ran out.
bool writeAll(int fd, const std::string& bytes, long long deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int wait = remainingMilliseconds(deadline);
      if (wait == 0) return false;
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, wait) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;  // EPIPE or another write failure
  }
  return true;
}

// The child's wait status once it ended, or after it was killed at the deadline.
int reap(pid_t child, long long deadline, bool& killed) {
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(child, &status, WNOHANG);
    if (got == child) return status;
    if (got < 0 && errno != EINTR) return -1;
    const int wait = remainingMilliseconds(deadline);
    if (wait == 0) break;
    poll(nullptr, 0, wait < 20 ? wait : 20);
  }
  killed = true;
  kill(child, SIGKILL);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::vector<std::string> programDirectories(const std::string& first, const char* path) {
  std::vector<std::string> directories;
  if (!first.empty()) directories.push_back(first);
  if (path == nullptr) return directories;
  std::string entries(path);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = entries.find(':', start);
    std::string entry = entries.substr(start, end == std::string::npos ? end : end - start);
    if (!entry.empty() && entry[0] == '/') directories.push_back(entry);
    if (end == std::string::npos) break;
    start = end + 1;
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

std::string executableDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

void runWithInput(const std::string& path, const std::string& name, const std::string& input,
                  int timeoutMilliseconds) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw DeviceFailure(name + ": cannot make a pipe");
  const long long deadline = nowMilliseconds() + timeoutMilliseconds;

  const pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    throw DeviceFailure(name + ": cannot start");
  }
  if (child == 0) startChild(path.c_str(), name.c_str(), pipeFds[0]);
  close(pipeFds[0]);

  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous);
  fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK);
  const bool written = writeAll(pipeFds[1], input, deadline);
  close(pipeFds[1]);
  sigaction(SIGPIPE, &previous, nullptr);

  bool killed = false;
  const int status = reap(child, deadline, killed);
  if (killed) throw DeviceFailure(name + ": did not finish in time");
  if (!written) throw DeviceFailure(name + ": did not take the whole job");
  if (status < 0 || !WIFEXITED(status)) throw DeviceFailure(name + ": ended by a signal");
  if (WEXITSTATUS(status) != 0) {
    throw DeviceFailure(name + ": ended with status " + std::to_string(WEXITSTATUS(status)));
  }
}

}  // namespace zelk::detail
