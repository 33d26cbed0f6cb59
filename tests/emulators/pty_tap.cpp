// Runs a command on a pseudo-terminal of its own between it and this terminal, and passes every
// byte on unchanged both ways (this terminal in raw mode, the window size passed on), appending
// what the command writes to a file: a record of all that an emulator was sent, to read back
// from outside. Ends with the command's exit status.
//
//   pty_tap LOG COMMAND [ARGUMENT...]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/posix.hpp"

namespace {

volatile sig_atomic_t resized = 0;

void windowChanged(int) {
  resized = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: pty_tap LOG COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  const int log = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  termios saved{};
  winsize size{};
  if (log < 0 || tcgetattr(0, &saved) != 0 || ioctl(0, TIOCGWINSZ, &size) != 0) return 1;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, &saved, &size);
  if (child < 0) return 1;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  termios raw = saved;
  cfmakeraw(&raw);
  tcsetattr(0, TCSANOW, &raw);
  struct sigaction action {};
  action.sa_handler = windowChanged;
  sigaction(SIGWINCH, &action, nullptr);
  for (;;) {
    if (resized != 0) {
      resized = 0;
      if (ioctl(0, TIOCGWINSZ, &size) == 0) ioctl(master, TIOCSWINSZ, &size);
    }
    pollfd watched[2] = {{0, POLLIN, 0}, {master, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char bytes[4096];
    if ((watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = read(master, bytes, sizeof bytes);
      if (got <= 0) break;  // the command and all on its terminal have ended
      zelk::util::writeAll(1, bytes, static_cast<std::size_t>(got));
      zelk::util::writeAll(log, bytes, static_cast<std::size_t>(got));
    }
    if ((watched[0].revents & POLLIN) != 0) {
      const ssize_t got = read(0, bytes, sizeof bytes);
      if (got <= 0) break;
      zelk::util::writeAll(master, bytes, static_cast<std::size_t>(got));
    }
  }
  tcsetattr(0, TCSANOW, &saved);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
