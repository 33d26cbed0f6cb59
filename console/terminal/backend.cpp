// The terminal backend: the console's screen and keyboard on the process's terminal through
// ncursesw and terminfo, the print spooler `lp`, the clock and the start of another program.
//
// curses draws the screen; the terminal's input is read here with read(2) and decoded by the
// KeyDecoder, so that a wait for a key is one poll(2) with no time limit, and a terminal that
// goes away is seen at once (a read of nothing, a read error, a hang-up reported by poll).
//
// The terminal is taken over when the backend is made and given back on every way out: the
// destructor, chain, exitProgram, a lost terminal, and every signal whose default action ends
// the process, whose handler restores the saved terminal modes and writes a reset sequence
// prepared at start before the signal takes its default course. A stop (SIGTSTP) gives the
// terminal back the same way before the program stops; once it continues, the terminal is taken
// again and the whole screen drawn anew. The handlers never wait long for a terminal that has
// stopped reading.
#include "console/terminal/backend.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <new>
#include <stdexcept>
#include <vector>

#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "console/report/wall_clock.hpp"
#include "console/terminal/glyphs.hpp"
#include "console/terminal/keys.hpp"
#include "console/terminal/limits.hpp"
#include "console/terminal/process.hpp"
#include "console/terminal/style.hpp"
#include "console/terminal/terminfo.hpp"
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
  int inputFd = STDIN_FILENO;
  int outputFd = STDOUT_FILENO;
  int wakeFd = -1;  // written to when the window changes size or the program continues
  char reset[512] = {};
  std::size_t resetLength = 0;
  char styleReset[64] = {};
  std::size_t styleResetLength = 0;
};
SignalRestore signalRestore;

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

// From a signal handler: the saved terminal modes, then the reset sequence and, when a cursor
// style was set, the terminal's own style.
void giveBackTerminal() {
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

void noteContinued() {
  signalRestore.continued = 1;
  wake();
}

extern "C" void restoreTerminalAndReraise(int sig) {
  if (signalRestore.armed != 0) {
    signalRestore.armed = 0;
    giveBackTerminal();
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(sig, &standard, nullptr);
  raise(sig);  // delivered when the handler returns, now with the default action
}

// SIGTSTP: the terminal is given back as at the end of the run, and the program stops with the
// signal's default action. Once it continues, the main loop takes the terminal again; so it does
// when the stop never happened (a process group without a job-control shell is not stopped).
extern "C" void restoreTerminalAndStop(int) {
  const int savedErrno = errno;
  if (signalRestore.armed != 0) giveBackTerminal();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &standard, &ours);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // the program stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &stop, nullptr);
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

int pollTimeout(long long milliseconds) {
  if (milliseconds < 0) return 0;
  return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

// Terminal types known to take xterm's bracketed paste mode when their description does not say.
bool takesXtermPaste(const char* type) {
  if (type == nullptr) return false;
  static const char* const families[] = {
      "xterm",   "rxvt",      "urxvt", "screen", "tmux",    "putty",  "vte", "gnome",
      "konsole", "alacritty", "kitty", "foot",   "wezterm", "mintty", "st-", "contour"};
  for (const char* family : families) {
    if (std::strncmp(type, family, std::strlen(family)) == 0) return true;
  }
  return false;
}

std::string terminalTypeName() {
  return shownTerminalType(std::getenv("TERM"));
}

const cchar_t* wideAcs(AcsPiece piece) {
  switch (piece) {
    case AcsPiece::UpperLeft:
      return WACS_ULCORNER;
    case AcsPiece::UpperRight:
      return WACS_URCORNER;
    case AcsPiece::LowerLeft:
      return WACS_LLCORNER;
    case AcsPiece::LowerRight:
      return WACS_LRCORNER;
    case AcsPiece::LeftTee:
      return WACS_LTEE;
    case AcsPiece::RightTee:
      return WACS_RTEE;
    case AcsPiece::BottomTee:
      return WACS_BTEE;
    case AcsPiece::TopTee:
      return WACS_TTEE;
    case AcsPiece::Cross:
      return WACS_PLUS;
    case AcsPiece::Horizontal:
      return WACS_HLINE;
    case AcsPiece::Vertical:
      return WACS_VLINE;
    case AcsPiece::Block:
      return WACS_BLOCK;
    case AcsPiece::Board:
      return WACS_BOARD;
    case AcsPiece::Checker:
      return WACS_CKBOARD;
    case AcsPiece::Degree:
      return WACS_DEGREE;
    case AcsPiece::PlusMinus:
      return WACS_PLMINUS;
    case AcsPiece::Bullet:
      return WACS_BULLET;
    case AcsPiece::Diamond:
      return WACS_DIAMOND;
    case AcsPiece::Pi:
      return WACS_PI;
    case AcsPiece::LessEqual:
      return WACS_LEQUAL;
    case AcsPiece::GreaterEqual:
      return WACS_GEQUAL;
    case AcsPiece::Sterling:
      return WACS_STERLING;
    case AcsPiece::ArrowLeft:
      return WACS_LARROW;
    case AcsPiece::ArrowRight:
      return WACS_RARROW;
    case AcsPiece::ArrowUp:
      return WACS_UARROW;
    case AcsPiece::ArrowDown:
      return WACS_DARROW;
    case AcsPiece::None:
      break;
  }
  return nullptr;
}

// A code page 437 code as curses draws it: one printable wide character, with A_ALTCHARSET
// when it comes from the alternate character set.
struct DrawnGlyph {
  wchar_t character = L' ';
  attr_t attributes = A_NORMAL;
};

// The cursor styles of the DECSCUSR sequence (the terminfo Ss capability): blinking, as a PC
// cursor blinks.
constexpr int kBlinkingBlock = 1;
constexpr int kBlinkingUnderline = 3;

class TerminalBackend final : public Backend {
 public:
  explicit TerminalBackend(const TerminalSettings& settings) : settings_(settings) {
    std::setlocale(LC_ALL, "");
    utf8_ = isUtf8Codeset(nl_langinfo(CODESET));
    inputFd_ = fileno(stdin);
    outputFd_ = fileno(stdout);
    if (tcgetattr(inputFd_, &saved_) != 0) {
      throw std::runtime_error("the console needs a terminal on its standard input");
    }
    if (isatty(outputFd_) != 1) {
      throw std::runtime_error("the console needs a terminal on its standard output");
    }
    if (const std::string limit = missingRoom(kRunDescriptors, kRunMemory); !limit.empty()) {
      throw std::runtime_error("the console cannot start: " + limit);
    }
    current_ = this;
    watchLibraryExit(restoreCurrent);
    StartGuard guard(*this);
    switch (checkTerminalType(nullptr, outputFd_)) {
      case TerminalFitness::Usable:
        break;
      case TerminalFitness::Unknown:
        throw std::runtime_error("the terminal type " + terminalTypeName() + " is not known");
      case TerminalFitness::CannotShow:
        throw std::runtime_error(
            "the terminal type " + terminalTypeName() +
            " cannot show the screen: it cannot place the cursor or clear the screen");
    }
    watchWindowSize();

    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
      throw std::runtime_error("the terminal type " + terminalTypeName() + " is not known");
    }
    set_term(screen_);
    active_ = true;

    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    meta(stdscr, TRUE);
    typeahead(-1);  // input waiting must never hold back an update
    scrollok(stdscr, FALSE);
    idlok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    keysAreKeys();

    startColours();
    prepareGlyphs();
    prepareTerminalModes();
    decoder_ = KeyDecoder(utf8_, terminalKeyTable(), escapeDelayFrom(std::getenv("ESCDELAY")));
    prepareSignals();
    setVisibility(0);
    util::writeAll(outputFd_, keypadOn_ + pasteOn_);

    // Cells never written (a window larger than the screen) are white on black blanks.
    cchar_t background;
    const wchar_t blank[2] = {L' ', 0};
    setcchar(&background, blank, A_NORMAL, static_cast<short>(whiteOnBlack_), nullptr);
    wbkgrndset(stdscr, &background);
    resized();
    guard.started = true;
  }

  ~TerminalBackend() override {
    restoreTerminal();
    if (current_ == this) current_ = nullptr;
  }

  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void present(const Frame& frame) override {
    shown_ = frame.grid;
    cursorRow_ = frame.cursorRow;
    cursorColumn_ = frame.cursorColumn;
    shape_ = frame.shape;
    haveFrame_ = true;
    if (tooSmall_ || lost_) return;
    // A frame shown after a stop, before the wait for input has seen the continue: on the
    // program's screen, whole.
    if (retakeTerminal()) fullRedraw_ = true;
    for (int row = 0; row < kRows; ++row) {
      DirtySpan span = frame.dirty[row];
      if (fullRedraw_) span = DirtySpan{0, kColumns - 1};
      if (!span.empty()) pushCells(row, span.first, span.last);
    }
    fullRedraw_ = false;
    showCursorAndUpdate();
  }

  std::optional<TerminalInput> takeInput() override {
    if (queue_.empty()) readInput(0);
    if (queue_.empty()) return std::nullopt;
    TerminalInput input = std::move(queue_.front());
    queue_.pop_front();
    return input;
  }

  void waitForInput() override {
    if (queue_.empty() && !lost_) readInput(-1);
  }

  void waitForClockSeconds(int seconds) override {
    const long long due = util::monotonicMilliseconds() + millisecondsUntilClockSeconds(seconds);
    while (!lost_) {
      const long long left = due - util::monotonicMilliseconds();
      if (left <= 0) return;
      readInput(left);
    }
  }

  bool terminalLost() const override { return lost_; }
  bool hasKeyboard() const override { return true; }

  void bell() override { beep(); }

  std::string timeOfDay() override { return localTimeOfDay(); }

  void checkPrinter() override { printSpooler(); }

  void submitPrintJob(const std::string& bytes) override {
    std::vector<std::string> arguments = spoolerArguments();
    arguments.insert(arguments.begin(), "lp");
    try {
      runWithInput(printSpooler(), arguments, bytes, settings_.spoolerTimeoutMilliseconds);
    } catch (const ProgramFailure& failure) {
      throw ProgramFailure(failure.what(), screenText(failure.errorLine()));
    }
  }

  void chain(const std::string& program) override {
    const std::string path = findExecutable(
        program, programDirectories(util::executableDirectory(), std::getenv("PATH")));
    if (path.empty()) throw DeviceFailure("cannot find the program " + program);
    restoreTerminal();
    restoreIgnoredSignals();
    std::fflush(nullptr);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execv(path.c_str(), argv);
    // The program is there but cannot be started (an interpreter missing, a damaged file): a
    // failure of the chain, which ends the run as when there is no such program.
    const std::string reason = std::strerror(errno);
    throw DeviceFailure("cannot start the program " + program + ": " + reason);
  }

  // Ends with _exit after flushing stdio: the console that calls this is still in use on the
  // stack, so static destructors (which would destroy it) must not run.
  [[noreturn]] void exitProgram(int exitCode, const std::string& failureLine) override {
    restoreTerminal();
    if (failureLine.empty()) {
      clearNormalScreen();
    } else {
      std::fflush(stdout);
      std::fputs(failureLine.c_str(), stderr);
      std::fputc('\n', stderr);
    }
    std::fflush(nullptr);
    _exit(exitCode);
  }

  [[noreturn]] void endForLostTerminal() override {
    restoreTerminal();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGHUP, &standard, nullptr);
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &hangup, nullptr);
    raise(SIGHUP);
    _exit(128 + SIGHUP);  // the signal was ignored when the program started
  }

 private:
  // Gives the terminal back when the start fails after it has begun to change it.
  struct StartGuard {
    explicit StartGuard(TerminalBackend& starting) : backend(starting) {}
    ~StartGuard() {
      if (started) return;
      backend.restoreTerminal();
      current_ = nullptr;
    }
    StartGuard(const StartGuard&) = delete;
    StartGuard& operator=(const StartGuard&) = delete;
    TerminalBackend& backend;
    bool started = false;
  };

  // The backend whose terminal is given back when curses ends the process with exit().
  static inline TerminalBackend* current_ = nullptr;
  static void restoreCurrent() {
    if (current_ != nullptr) current_->restoreTerminal();
  }

  // raw() already stops Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q from acting on the terminal; this
  // makes sure of it whatever the curses build does, and keeps all eight bits of every byte.
  void keysAreKeys() {
    termios mode{};
    if (tcgetattr(inputFd_, &mode) != 0) return;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ISTRIP | ICRNL | INLCR | IGNCR);
    mode.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN | ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    tcsetattr(inputFd_, TCSANOW, &mode);
    def_prog_mode();
    programMode_ = mode;
  }

  // A change of the window's size wakes the wait for input through a pipe (so does a continue
  // after a stop). Installed before curses starts, so that curses leaves the signal to it.
  void watchWindowSize() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw std::runtime_error("the console cannot watch the window's size");
    }
    wakeRead_ = fds[0];
    signalRestore.wakeFd = fds[1];
    struct sigaction handler {};
    handler.sa_handler = noteWindowChange;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &handler, nullptr);
  }

  void startColours() {
    TerminalCaps caps;
    caps.hasColours = has_colors() && !noColourAsked(std::getenv("NO_COLOR"));
    caps.blink = hasTerminfoString("blink");
    if (caps.hasColours && start_color() == OK) {
      caps.colours = COLORS;
      caps.pairs = COLOR_PAIRS;
    } else {
      caps.hasColours = false;
    }
    palette_ = choosePalette(caps);
    if (palette_.depth == ColourDepth::Mono) return;
    if (palette_.pairZeroIsWhiteOnBlack) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    const int foregrounds = foregroundCount(palette_.depth);
    for (int background = 0; background < 8; ++background) {
      for (int foreground = 0; foreground < foregrounds; ++foreground) {
        const int pair = pairNumber(foreground, background, palette_);
        if (pair != 0)
          init_pair(static_cast<short>(pair), static_cast<short>(foreground),
                    static_cast<short>(background));
      }
    }
    whiteOnBlack_ = pairNumber(COLOR_WHITE, COLOR_BLACK, palette_);
  }

  void prepareGlyphs() {
    for (int code = 0; code < 256; ++code) {
      const auto byte = static_cast<std::uint8_t>(code);
      const int width = utf8_ ? wcwidth(static_cast<wchar_t>(cp437ToUnicode(byte))) : 0;
      const Glyph glyph = chooseGlyph(byte, utf8_, width);
      DrawnGlyph& drawn = glyphs_[code];
      if (glyph.unicode != 0) {
        drawn.character = static_cast<wchar_t>(glyph.unicode);
        continue;
      }
      drawn.character = static_cast<wchar_t>(glyph.fallback.ascii);
      if (const cchar_t* acs = wideAcs(glyph.fallback.piece)) {
        wchar_t text[CCHARW_MAX + 1] = {};
        attr_t attributes = A_NORMAL;
        short pair = 0;
        if (getcchar(acs, text, &attributes, &pair, nullptr) != ERR && text[0] > 32 &&
            (text[0] < 127 || (utf8_ && text[0] > 159))) {
          drawn.character = text[0];
          drawn.attributes = attributes & A_ALTCHARSET;
        }
      }
    }
  }

  // The modes of the terminal beyond what curses sets: the keys sending the strings of the key
  // table, with the keypad numeric (curses would put it in application mode); bracketed paste,
  // where the description has it or the terminal is known to take xterm's sequence; and the
  // cursor styles.
  void prepareTerminalModes() {
    keypadOn_ = keypadTransmitBytes();
    keypadOff_ = terminfoBytes("rmkx");
    pasteOn_ = terminfoBytes("BE");
    pasteOff_ = terminfoBytes("BD");
    if (pasteOn_.empty() && takesXtermPaste(std::getenv("TERM"))) {
      pasteOn_ = "\x1b[?2004h";
      pasteOff_ = "\x1b[?2004l";
    }
    if (pasteOff_.empty()) pasteOn_.clear();
    // Style 0 gives back the terminal's own cursor, the one its user chose; Se would set the
    // style its description names (a steady block in xterm's).
    cursorStyles_ = hasTerminfoString("Ss");
    if (cursorStyles_) styleReset_ = terminfoBytes("Ss", 0);
  }

  // Installs the handlers of the ending signals (leaving alone those ignored when the program
  // started), of the stop and of the continue, and ignores kIgnoredSignals. The reset written by
  // the handlers: attributes and colours off, the cursor shown, the keypad back in its normal
  // mode, bracketed paste off, the normal screen back; then the terminal's own cursor style, when
  // one was set. The handlers that give the terminal back block each other, so that none of them
  // runs in the middle of another.
  void prepareSignals() {
    std::string reset;
    for (const char* capability : {"sgr0", "op", "cnorm", "rmkx"}) {
      reset += terminfoBytes(capability);
    }
    reset += pasteOff_ + terminfoBytes("rmcup");
    signalRestore.resetLength = reset.copy(signalRestore.reset, sizeof signalRestore.reset);
    signalRestore.styleResetLength =
        styleReset_.copy(signalRestore.styleReset, sizeof signalRestore.styleReset);
    signalRestore.saved = saved_;
    signalRestore.inputFd = inputFd_;
    signalRestore.outputFd = outputFd_;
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
    // Replaces curses' own stop handler, which knows nothing of the modes set here. A stop or a
    // continue that interrupts a write lets it go on afterwards.
    struct sigaction stop = handler;
    stop.sa_handler = restoreTerminalAndStop;
    stop.sa_flags = SA_RESTART;
    struct sigaction current {};
    if (sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaction(SIGTSTP, &stop, nullptr);
    }
    struct sigaction resume {};
    resume.sa_handler = noteContinue;
    sigemptyset(&resume.sa_mask);
    resume.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &resume, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
      sigaction(kIgnoredSignals[i], &ignore, &ignoredBefore_[i]);
    }
  }

  // The ignored signals as the program found them, for the program started in its place.
  void restoreIgnoredSignals() {
    for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
      sigaction(kIgnoredSignals[i], &ignoredBefore_[i], nullptr);
    }
  }

  void restoreTerminal() {
    stopWatchingLibraryExit();
    if (!active_) return;
    active_ = false;
    signalRestore.armed = 0;
    endwin();
    util::writeAll(outputFd_, keypadOff_ + pasteOff_ +
                                  (signalRestore.styled != 0 ? styleReset_ : std::string()));
    tcsetattr(inputFd_, lost_ ? TCSANOW : TCSADRAIN, &saved_);
  }

  // After a stop, which gave the terminal back: the program's modes again, the screen, the keypad
  // and bracketed paste as at start; true when so, and the whole screen must be drawn anew. The
  // stop's reset showed the cursor in the terminal's own style; curses learns that it shows, and
  // the cursor's shape is sent again with the next frame. Curses keeps the attributes normal
  // between updates, as the reset left them. In the background this waits (SIGTTOU) until the
  // program is in the foreground again.
  bool retakeTerminal() {
    if (signalRestore.continued == 0 || !active_) return false;
    signalRestore.continued = 0;
    while (tcsetattr(inputFd_, TCSANOW, &programMode_) != 0 && errno == EINTR) {
    }
    util::writeAll(outputFd_, terminfoBytes("smcup") + keypadOn_ + pasteOn_);
    curs_set(1);
    visibility_ = 1;
    cursorStyle_ = -1;
    clearok(curscr, TRUE);
    return true;
  }

  // The normal screen blank, the cursor at the top left; after the terminal was restored.
  void clearNormalScreen() {
    std::fflush(stdout);
    util::writeAll(outputFd_, terminfoBytes("clear"));
  }

  std::string printSpooler() {
    std::string path = findExecutable("lp", programDirectories("", std::getenv("PATH")));
    if (path.empty()) throw ProgramFailure("the print spooler lp is not installed", "lp not found");
    return path;
  }

  void pushCells(int row, int first, int last) {
    std::array<cchar_t, kColumns> cells;
    for (int column = first; column <= last; ++column) {
      const Cell& cell = shown_.cells[row][column];
      // A blank on black shows only the black: drawn as white on black, the terminal's own
      // blank, runs of them can be sent as line clears and scrolls instead of cell by cell.
      // Blanks on other backgrounds and inside blinking text keep their style, so that a
      // highlighted choice or a blinking label is still sent in one run.
      const bool plainBlank = (cell.ch == ' ' || cell.ch == 0) && (cell.attr & 0xF0) == 0;
      const CellStyle style = styleFor(plainBlank ? std::uint8_t{0x07} : cell.attr, palette_);
      attr_t attributes = A_NORMAL;
      if (style.bold) attributes |= A_BOLD;
      if (style.blink) attributes |= A_BLINK;
      if (style.underline) attributes |= A_UNDERLINE;
      if (style.reverse) attributes |= A_REVERSE;
      wchar_t text[2] = {L' ', 0};
      if (!style.blank) {
        text[0] = glyphs_[cell.ch].character;
        attributes |= glyphs_[cell.ch].attributes;
      }
      setcchar(&cells[column - first], text, attributes, static_cast<short>(style.pair), nullptr);
    }
    // Writes without moving the cursor or wrapping, so the last cell of the screen never scrolls.
    mvwadd_wchnstr(stdscr, row, first, cells.data(), last - first + 1);
  }

  void setVisibility(int visibility) {
    if (visibility == visibility_) return;
    if (curs_set(visibility) == ERR && visibility == 2) curs_set(1);
    visibility_ = visibility;
  }

  // The cursor's shape: hidden, or shown as an underline or a block. With cursor styles the
  // terminal's normal cursor takes the style; without, its normal and its very visible cursor
  // stand for the two.
  void showShape() {
    const int visibility = cursorVisibility(shape_);
    if (visibility == 0 || !cursorStyles_) {
      setVisibility(visibility);
      return;
    }
    // Showing the cursor may reset its style (xterm's cnorm stops it blinking): the style
    // follows every time the cursor comes back.
    const bool wasShown = visibility_ == 1;
    setVisibility(1);
    const int style = visibility == 1 ? kBlinkingUnderline : kBlinkingBlock;
    if (!wasShown || style != cursorStyle_) {
      signalRestore.styled = 1;
      util::writeAll(outputFd_, terminfoBytes("Ss", style));
      cursorStyle_ = style;
    }
  }

  void showCursorAndUpdate() {
    if (cursorVisibility(shape_) == 0) setVisibility(0);
    wmove(stdscr, cursorRow_ - 1, cursorColumn_ - 1);
    wnoutrefresh(stdscr);
    doupdate();
    showShape();
  }

  // After a change of the window's size, and at start: the notice while the window is too
  // small, otherwise the whole last frame again.
  void resized() {
    int rows = 0;
    int columns = 0;
    getmaxyx(stdscr, rows, columns);
    tooSmall_ = windowTooSmall(rows, columns);
    werase(stdscr);
    clearok(curscr, TRUE);
    if (tooSmall_) {
      setVisibility(0);
      for (const NoticeLine& line : smallWindowNotice(rows, columns)) {
        mvwaddnstr(stdscr, line.row, line.column, line.text.c_str(),
                   static_cast<int>(line.text.size()));
      }
      wnoutrefresh(stdscr);
      doupdate();
      fullRedraw_ = true;
      return;
    }
    if (!haveFrame_) {
      fullRedraw_ = true;
      wnoutrefresh(stdscr);
      doupdate();
      return;
    }
    for (int row = 0; row < kRows; ++row) pushCells(row, 0, kColumns - 1);
    fullRedraw_ = false;
    showCursorAndUpdate();
  }

  // The wake-up pipe was written: the window changed size, or the program continued after a
  // stop. Either way the whole screen is drawn again, at the window's size.
  void wokenUp() {
    char bytes[64];
    while (read(wakeRead_, bytes, sizeof bytes) > 0) {
    }
    const bool continued = retakeTerminal();
    winsize size{};
    if (ioctl(outputFd_, TIOCGWINSZ, &size) == 0 && size.ws_row != 0 && size.ws_col != 0) {
      resizeterm(size.ws_row, size.ws_col);
    } else if (!continued) {
      return;
    }
    resized();
  }

  // Waits at most `limit` milliseconds (-1: no limit, 0: not at all), but never past the
  // decoder's deadline, for the terminal to send something, the window to change or the
  // terminal to go away; then reads what came and queues the keys it makes. The decoder's wait
  // runs out only when the terminal has sent nothing by its deadline: bytes already waiting to
  // be read came in time, however long the program took to read them.
  void readInput(long long limit) {
    if (lost_) return;
    long long timeout = limit;
    const long long deadline = decoder_.deadline();
    if (deadline >= 0) {
      const long long left = std::max(0LL, deadline - util::monotonicMilliseconds());
      if (timeout < 0 || left < timeout) timeout = left;
    }
    pollfd watched[2] = {{inputFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    const int ready = poll(watched, 2, timeout < 0 ? -1 : pollTimeout(timeout));
    if (ready < 0) {
      if (errno != EINTR && errno != EAGAIN) lost_ = true;
      return;
    }
    if ((watched[1].revents & POLLIN) != 0) wokenUp();
    if ((watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      lost_ = true;
      return;
    }
    const long long now = util::monotonicMilliseconds();
    if ((watched[0].revents & POLLIN) != 0) {
      unsigned char bytes[4096];
      const ssize_t got = read(inputFd_, bytes, sizeof bytes);
      if (got > 0) {
        for (ssize_t i = 0; i < got; ++i) decoder_.feedByte(bytes[i], now);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        lost_ = true;  // the end of the terminal's input, or a terminal that cannot be read
        return;
      }
    } else {
      decoder_.expire(now);
    }
    // A sequence that is no key is dropped whole, with one bell.
    for (int refused = decoder_.takeRefused(); refused > 0; --refused) bell();
    while (std::optional<TerminalInput> input = decoder_.take()) {
      // Keys typed while only the notice shows act on nothing the user can see.
      if (tooSmall_) {
        bell();
      } else {
        queue_.push_back(std::move(*input));
      }
    }
  }

  // Text in the locale's encoding as code page 437 codes, for the screen: a character that has
  // no code page 437 form, a control character or a byte that is no character of the locale
  // becomes "?"; a tab becomes a blank.
  static std::string screenText(const std::string& text) {
    std::string codes;
    std::mbstate_t state{};
    std::size_t at = 0;
    while (at < text.size()) {
      wchar_t character = 0;
      const std::size_t used = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
      if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
        codes += '?';
        state = std::mbstate_t{};
        ++at;
        continue;
      }
      at += used == 0 ? 1 : used;
      if (character == L'\t') {
        codes += ' ';
      } else if (character < 32 || character == 127) {
        codes += '?';
      } else {
        const std::optional<std::uint8_t> code = unicodeToCp437(static_cast<char32_t>(character));
        codes += code ? static_cast<char>(*code) : '?';
      }
    }
    return codes;
  }

  TerminalSettings settings_;
  SCREEN* screen_ = nullptr;
  bool active_ = false;
  bool utf8_ = false;
  int inputFd_ = STDIN_FILENO;
  int outputFd_ = STDOUT_FILENO;
  int wakeRead_ = -1;
  termios saved_{};
  termios programMode_{};  // the modes the program runs the terminal in
  struct sigaction ignoredBefore_[std::size(kIgnoredSignals)]{};

  Palette palette_;
  int whiteOnBlack_ = 0;
  std::array<DrawnGlyph, 256> glyphs_{};
  std::string keypadOn_;
  std::string keypadOff_;
  std::string pasteOn_;
  std::string pasteOff_;
  bool cursorStyles_ = false;
  std::string styleReset_;
  int cursorStyle_ = -1;  // the style last sent, -1 before the first

  Grid shown_{};  // the last frame presented, for redrawing it whole
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  CursorShape shape_{};
  bool haveFrame_ = false;
  bool fullRedraw_ = true;
  bool tooSmall_ = false;
  int visibility_ = -1;

  KeyDecoder decoder_{false};  // set for the locale and the terminal at start
  bool lost_ = false;
  std::deque<TerminalInput> queue_;
};

}  // namespace

// Without a usable terminal the run cannot begin: one line on standard error and exit code 1,
// with the terminal untouched.
std::unique_ptr<Backend> makeTerminalBackend(const TerminalSettings& settings) {
  const auto refuse = [](const char* reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "RUN_ZELK: %s.\n", reason);
    std::fflush(stderr);
    _exit(1);
  };
  try {
    return std::make_unique<TerminalBackend>(settings);
  } catch (const std::runtime_error& failure) {
    refuse(failure.what());
  } catch (const std::bad_alloc&) {
    refuse("the console cannot start: out of memory");
  }
  return nullptr;
}

}  // namespace zelk::detail
