// Inside the library: the terminal backend's signals. Every signal whose default action ends the
// process gives the terminal back before it takes its course; a stop (SIGTSTP) gives it back
// before the program stops, and a continue sets the program's terminal modes again at once and
// wakes the wait for input so that the terminal is taken again; a change of the window's size
// wakes the wait as well. SIGPIPE and SIGXFSZ are ignored, so that a write to a spooler that went
// away or past the file-size limit fails as the device failure it is. What the handlers write is
// prepared before they are installed, and they never wait long for a terminal that has stopped
// reading. A process that the terminal no longer has in its foreground (continued after a stop,
// which gave the terminal back, but not brought back with fg) leaves the terminal alone.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string>

namespace zelk::detail {

// How the handlers give the terminal back: `saved` restored on inputFd, then `reset` written to
// outputFd and, once a cursor style has been sent, `styleReset` (the terminal's own style).
// `program` is what a continue sets on inputFd again.
struct TerminalRestore {
  termios saved{};
  termios program{};
  int inputFd = -1;
  int outputFd = -1;
  std::string reset;
  std::string styleReset;
};

// A change of the window's size (and a continue after a stop) writes to a pipe, whose read end
// this returns; the wait for input watches it. The handlers of the window's size and of the stop
// are installed before curses starts, so that curses leaves both signals alone: with a stop
// handler of its own it would ignore the stop while it updates the screen, and a stop that came
// then would be lost. Until installSignalHandlers, a stop gives nothing back. Throws
// std::runtime_error when there is no pipe to be had.
int watchWindowSizeAndStops();

// Installs the handlers of the ending signals (leaving alone those ignored when the program
// started), of the stop and of the continue, and ignores SIGPIPE and SIGXFSZ. From now on until
// disarmSignalHandlers, a signal that ends the program or stops it gives the terminal back
// through `restore`.
void installSignalHandlers(const TerminalRestore& restore);

// A cursor style has been sent: the terminal's own style is sent back after the reset.
void noteCursorStyled();

// The terminal's own cursor style is known: these bytes give it back, after the reset, on every
// way out from now on, whether the program sent a style or not.
void giveBackCursorStyle(const std::string& style);

// While one stands, a stop waits: one that comes meanwhile takes effect when it goes. The screen
// updates stand under one, so that a stop never gives the terminal back in the middle of the
// bytes of one and the rest of them never go to the shell's screen.
class HeldStop {
 public:
  HeldStop();
  ~HeldStop();
  HeldStop(const HeldStop&) = delete;
  HeldStop& operator=(const HeldStop&) = delete;

 private:
  sigset_t before_{};
};

// The terminal has been given back for good: a late signal leaves it as it is.
void disarmSignalHandlers();

// True once after the program has continued from a stop, or after any SIGCONT.
bool takeContinued();

// SIGPIPE and SIGXFSZ as the program found them, for the program started in its place.
void restoreIgnoredSignals();

// Ends the program as a hang-up signal ends it, or with status 128 + SIGHUP when that signal was
// ignored when the program started.
[[noreturn]] void endAsHangUp();

}  // namespace zelk::detail
