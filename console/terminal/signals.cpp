// The terminal backend's signal handlers and what they share with the backend. The handlers call
// only async-signal-safe functions, on state prepared before they are installed.
#include "console/terminal/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "util/posix.hpp"

namespace zelk::detail {
namespace {

// Signals the program ignores, so that a write to a closed spooler pipe or past the file-size
// limit fails with EPIPE or EFBIG and is reported as the device failure it is.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

// Every signal whose default action ends the process, but those ignored above: each restores the
// terminal before it takes its course. The real-time signals are added at run time.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// How long a signal handler waits for a terminal that takes no output before it discards the
// output queued for it, so that the reset goes out in its place.
constexpr int kStalledOutputMilliseconds = 100;

// What the signal handlers need, set up before they are installed. `armed` is cleared once the
// terminal has been given back for good, so that a late signal does not reset it twice. `styled`
// is set once a cursor style has been sent: a terminal whose style was never changed keeps its
// own, and one whose style was changed gets the terminal's own style back last of all.
// `continued` is set when the program goes on after a stop, until the terminal is taken again.
struct SignalRestore {
  volatile sig_atomic_t armed = 0;
  volatile sig_atomic_t styled = 0;
  volatile sig_atomic_t continued = 0;
  termios saved{};
  termios program{};
  int inputFd = STDIN_FILENO;
  int outputFd = STDOUT_FILENO;
  int wakeFd = -1;  // written to when the window changes size or the program continues
  char reset[512] = {};
  std::size_t resetLength = 0;
  char styleReset[64] = {};
  std::size_t styleResetLength = 0;
};
SignalRestore signalRestore;

// The ignored signals as the program found them.
struct sigaction ignoredBefore[std::size(kIgnoredSignals)]{};

// Gives the signal this handler (or SIG_DFL, SIG_IGN), blocking nothing more while it runs; what
// it had goes to `previous` when given. Safe in a signal handler.
void setDisposition(int sig, void (*handler)(int), int flags = 0,
                    struct sigaction* previous = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, previous);
}

// Blocks or unblocks the one signal (SIG_BLOCK, SIG_UNBLOCK). Safe in a signal handler.
void maskSignal(int how, int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  sigprocmask(how, &one, nullptr);
}

// Writes the bytes to the terminal from a signal handler without blocking. A terminal that takes
// nothing for kStalledOutputMilliseconds (a frozen window, a stalled link) has the output still
// queued for it discarded, stale screen updates that it may never read, and the bytes are
// written once more as far as they fit; what does not fit is given up. The descriptor's flags
// are left as they were: the shell shares them.
void sendWithoutBlocking(int fd, const char* bytes, std::size_t size) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
  const long long deadline = util::monotonicMilliseconds() + kStalledOutputMilliseconds;
  std::size_t done = util::writeSome(fd, bytes, size);
  while (done < size && errno == EAGAIN) {
    const long long left = deadline - util::monotonicMilliseconds();
    if (left <= 0) break;
    pollfd writable{fd, POLLOUT, 0};
    poll(&writable, 1, static_cast<int>(left));
    done += util::writeSome(fd, bytes + done, size - done);
  }
  if (done < size && errno == EAGAIN && tcflush(fd, TCOFLUSH) == 0) {
    util::writeSome(fd, bytes, size);
  }
  fcntl(fd, F_SETFL, flags);
}

// Whether the terminal has this process's group in its foreground, or has no foreground at all
// for it (it is not the controlling terminal, or it has gone away): only then may the process
// change it. A process that the terminal put in the background after a stop would be stopped
// again by its first change (SIGTTOU), and the stop already gave the terminal back. Safe in a
// signal handler.
bool ownsTerminal() {
  const pid_t foreground = tcgetpgrp(signalRestore.inputFd);
  return foreground < 0 || foreground == getpgrp();
}

// From a signal handler: the saved terminal modes, then the reset sequence and, when a cursor
// style was set, the terminal's own style; nothing where the terminal is not the process's.
void giveBackTerminal() {
  if (!ownsTerminal()) return;
  tcsetattr(signalRestore.inputFd, TCSANOW, &signalRestore.saved);
  char bytes[sizeof signalRestore.reset + sizeof signalRestore.styleReset];
  std::size_t size = signalRestore.resetLength;
  std::memcpy(bytes, signalRestore.reset, size);
  if (signalRestore.styled != 0) {
    std::memcpy(bytes + size, signalRestore.styleReset, signalRestore.styleResetLength);
    size += signalRestore.styleResetLength;
  }
  sendWithoutBlocking(signalRestore.outputFd, bytes, size);
}

void wake() {
  if (signalRestore.wakeFd >= 0) {
    const char byte = 'w';
    [[maybe_unused]] const ssize_t n = write(signalRestore.wakeFd, &byte, 1);
  }
}

// The program goes on: its terminal modes at once, before it reads again (a read in the modes
// that the stop gave back would wait for a whole line), where the terminal has it in its
// foreground; in the background the wait for input takes the terminal again once fg brings it
// back, or its first read stops it until then.
void noteContinued() {
  if (signalRestore.armed != 0 && ownsTerminal()) {
    tcsetattr(signalRestore.inputFd, TCSANOW, &signalRestore.program);
  }
  signalRestore.continued = 1;
  wake();
}

extern "C" void restoreTerminalAndReraise(int sig) {
  if (signalRestore.armed != 0) {
    signalRestore.armed = 0;
    giveBackTerminal();
  }
  setDisposition(sig, SIG_DFL);
  raise(sig);  // delivered when the handler returns, now with the default action
}

// SIGTSTP: the terminal is given back as at the end of the run, and the program stops with the
// signal's default action. Once it continues, the main loop takes the terminal again; so it does
// when the stop never happened (a process group without a job-control shell is not stopped).
extern "C" void restoreTerminalAndStop(int) {
  const int savedErrno = errno;
  if (signalRestore.armed != 0) giveBackTerminal();
  struct sigaction ours {};
  setDisposition(SIGTSTP, SIG_DFL, 0, &ours);
  maskSignal(SIG_UNBLOCK, SIGTSTP);
  raise(SIGTSTP);  // the program stops here until SIGCONT
  maskSignal(SIG_BLOCK, SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
  noteContinued();
  errno = savedErrno;
}

// SIGCONT, also after a stop that gave nothing back (SIGSTOP): the terminal is taken again.
extern "C" void noteContinue(int) {
  const int saved = errno;
  noteContinued();
  errno = saved;
}

extern "C" void noteWindowChange(int) {
  const int saved = errno;
  wake();
  errno = saved;
}

}  // namespace

int watchWindowSizeAndStops() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("the console cannot watch the window's size");
  }
  signalRestore.wakeFd = fds[1];
  setDisposition(SIGWINCH, noteWindowChange, SA_RESTART);
  struct sigaction current {};
  if (sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
    setDisposition(SIGTSTP, restoreTerminalAndStop, SA_RESTART);
  }
  return fds[0];
}

// The handlers that give the terminal back block each other, so that none of them runs in the
// middle of another.
void installSignalHandlers(const TerminalRestore& restore) {
  signalRestore.resetLength = restore.reset.copy(signalRestore.reset, sizeof signalRestore.reset);
  signalRestore.styleResetLength =
      restore.styleReset.copy(signalRestore.styleReset, sizeof signalRestore.styleReset);
  signalRestore.saved = restore.saved;
  signalRestore.program = restore.program;
  signalRestore.inputFd = restore.inputFd;
  signalRestore.outputFd = restore.outputFd;
  signalRestore.armed = 1;

  std::vector<int> ending(std::begin(kEndingSignals), std::end(kEndingSignals));
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ending.push_back(sig);
  struct sigaction handler {};
  handler.sa_handler = restoreTerminalAndReraise;
  sigemptyset(&handler.sa_mask);
  for (int sig : ending) sigaddset(&handler.sa_mask, sig);
  sigaddset(&handler.sa_mask, SIGTSTP);
  for (int sig : ending) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(sig, &handler, nullptr);
  }
  // Replaces curses' own stop handler, which knows nothing of the modes the backend sets. A stop
  // or a continue that interrupts a write lets it go on afterwards.
  struct sigaction stop = handler;
  stop.sa_handler = restoreTerminalAndStop;
  stop.sa_flags = SA_RESTART;
  struct sigaction current {};
  if (sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
    sigaction(SIGTSTP, &stop, nullptr);
  }
  setDisposition(SIGCONT, noteContinue, SA_RESTART);
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    setDisposition(kIgnoredSignals[i], SIG_IGN, 0, &ignoredBefore[i]);
  }
}

void noteCursorStyled() {
  signalRestore.styled = 1;
}

void giveBackCursorStyle(const std::string& style) {
  // No handler may read the style while it changes.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  signalRestore.styleResetLength =
      style.copy(signalRestore.styleReset, sizeof signalRestore.styleReset);
  signalRestore.styled = 1;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

HeldStop::HeldStop() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_BLOCK, &stop, &before_);
}

HeldStop::~HeldStop() {
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void disarmSignalHandlers() {
  signalRestore.armed = 0;
}

bool takeContinued() {
  if (signalRestore.continued == 0) return false;
  signalRestore.continued = 0;
  return true;
}

void restoreIgnoredSignals() {
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    sigaction(kIgnoredSignals[i], &ignoredBefore[i], nullptr);
  }
}

void endAsHangUp() {
  setDisposition(SIGHUP, SIG_DFL);
  maskSignal(SIG_UNBLOCK, SIGHUP);
  raise(SIGHUP);
  _exit(128 + SIGHUP);  // the signal was ignored when the program started
}

}  // namespace zelk::detail
