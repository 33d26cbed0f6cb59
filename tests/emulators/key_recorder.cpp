// Run in an emulator's window: puts the terminal in the modes the installer's keys run in and
// writes every read of the terminal's input to a file, one line of hexadecimal bytes a read,
// after a first line "ready". Ends on SIGTERM or SIGHUP, the terminal's modes given back.
//
//   key_recorder FILE
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/terminal/terminfo.hpp"
#include "util/posix.hpp"

namespace {

volatile sig_atomic_t ending = 0;

void end(int) {
  ending = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: key_recorder FILE\n", stderr);
    return 2;
  }
  const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  termios saved{};
  if (out < 0 || tcgetattr(0, &saved) != 0) return 1;
  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &raw);
  zelk::detail::loadTerminalType(nullptr, 1);
  // As the installer: curses' meta mode (smm), then the keys' modes and bracketed paste.
  zelk::util::writeAll(
      1, zelk::detail::terminfoBytes("smm") + zelk::detail::keyModesOn(nullptr) + "\x1b[?2004h");
  struct sigaction action {};
  action.sa_handler = end;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  zelk::util::writeAll(out, "ready\n");
  while (ending == 0) {
    unsigned char bytes[256];
    const ssize_t got = read(0, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string line;
    for (ssize_t i = 0; i < got; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
      line += hex;
    }
    line.back() = '\n';
    zelk::util::writeAll(out, line);
  }
  zelk::util::writeAll(1, zelk::detail::keyModesOff(nullptr) + "\x1b[?2004l");
  tcsetattr(0, TCSANOW, &saved);
  return 0;
}
