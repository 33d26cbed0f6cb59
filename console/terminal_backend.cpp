// The terminal backend: the console's screen and keyboard on the process's terminal through
// ncursesw and terminfo, the print spooler `lp`, the clock and the start of another program.
//
// The terminal is taken over when the backend is made and given back on every way out: the
// destructor, chain, exitProgram, and the signals in kFatalSignals, whose handlers restore the
// saved terminal modes and write a reset sequence prepared at start before the signal takes its
// default course.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <stdexcept>

#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "console/console_impl.hpp"
#include "console/terminal_glyphs.hpp"
#include "console/terminal_keys.hpp"
#include "console/terminal_process.hpp"
#include "console/terminal_style.hpp"
#include "console/terminal_terminfo.hpp"

namespace zelk::detail {
namespace {

constexpr int kEscapeDelayMilliseconds = 50;
constexpr int kIdleMilliseconds = 30;
constexpr int kPrintTimeoutMilliseconds = 60000;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                 SIGBUS,  SIGFPE, SIGILL, SIGABRT};

// What the signal handlers need, set up before they are installed. `armed` is cleared once the
// terminal has been given back, so that a late signal does not reset it twice.
struct SignalRestore {
  volatile sig_atomic_t armed = 0;
  termios saved{};
  int inputFd = STDIN_FILENO;
  int outputFd = STDOUT_FILENO;
  char reset[512] = {};
  std::size_t resetLength = 0;
};
SignalRestore signalRestore;

// Writes the bytes with write(2) alone, so that a signal handler may use it; gives up on an error.
void writeAll(int fd, const char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

extern "C" void restoreTerminalAndReraise(int sig) {
  if (signalRestore.armed != 0) {
    signalRestore.armed = 0;
    tcsetattr(signalRestore.inputFd, TCSANOW, &signalRestore.saved);
    writeAll(signalRestore.outputFd, signalRestore.reset, signalRestore.resetLength);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(sig, &standard, nullptr);
  raise(sig);  // delivered when the handler returns, now with the default action
}

long long monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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

class TerminalBackend final : public Backend {
 public:
  TerminalBackend() {
    std::setlocale(LC_ALL, "");
    utf8_ = isUtf8Codeset(nl_langinfo(CODESET));
    decoder_ = KeyDecoder(utf8_);
    inputFd_ = fileno(stdin);
    outputFd_ = fileno(stdout);
    if (tcgetattr(inputFd_, &saved_) != 0) {
      throw std::runtime_error("the console needs a terminal on its standard input");
    }
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) throw std::runtime_error("the terminal type is not known");
    set_term(screen_);
    active_ = true;

    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(kEscapeDelayMilliseconds);
    nodelay(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    idlok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    keysAreKeys();

    startColours();
    prepareGlyphs();
    prepareSignals();
    setVisibility(0);

    // Cells never written (a window larger than the screen) are white on black blanks.
    cchar_t background;
    const wchar_t blank[2] = {L' ', 0};
    setcchar(&background, blank, A_NORMAL, static_cast<short>(whiteOnBlack_), nullptr);
    wbkgrndset(stdscr, &background);
    resized();
  }

  ~TerminalBackend() override { restoreTerminal(); }

  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void present(const Frame& frame) override {
    shown_ = frame.grid;
    cursorRow_ = frame.cursorRow;
    cursorColumn_ = frame.cursorColumn;
    shape_ = frame.shape;
    haveFrame_ = true;
    if (tooSmall_) return;
    for (int row = 0; row < kRows; ++row) {
      DirtySpan span = frame.dirty[row];
      if (fullRedraw_) span = DirtySpan{0, kColumns - 1};
      if (!span.empty()) pushCells(row, span.first, span.last);
    }
    fullRedraw_ = false;
    showCursorAndUpdate();
  }

  std::optional<std::string> takeKey() override {
    if (queue_.empty()) drain();
    if (queue_.empty()) return std::nullopt;
    std::string key = std::move(queue_.front());
    queue_.pop_front();
    return key;
  }

  void idle() override {
    if (!queue_.empty()) return;
    drain();
    if (!queue_.empty()) return;
    int wait = kIdleMilliseconds;
    if (decoder_.midSequence()) {
      const long long left = lastInput_ + kEscapeDelayMilliseconds - monotonicMilliseconds();
      wait = left < 1 ? 1 : (left < wait ? static_cast<int>(left) : wait);
    }
    pollfd input{inputFd_, POLLIN, 0};
    poll(&input, 1, wait);
  }

  void bell() override { beep(); }

  std::string timeOfDay() override {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
  }

  void checkPrinter() override { printSpooler(); }

  void submitPrintJob(const std::string& bytes) override {
    runWithInput(printSpooler(), "lp", bytes, kPrintTimeoutMilliseconds);
  }

  void injectedFailure(Device) override {}

  void chain(const std::string& program) override {
    const std::string path =
        findExecutable(program, programDirectories(executableDirectory(), std::getenv("PATH")));
    if (path.empty()) throw DeviceFailure("cannot find the program " + program);
    restoreTerminal();
    std::fflush(nullptr);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execv(path.c_str(), argv);
    // The program was there but could not be started: the run ends as when nothing follows.
    clearNormalScreen();
    std::fflush(nullptr);
    _exit(0);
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

 private:
  // raw() already stops Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q from acting on the terminal; this
  // makes sure of it whatever the curses build does, and keeps all eight bits of every byte.
  void keysAreKeys() {
    termios mode{};
    if (tcgetattr(inputFd_, &mode) != 0) return;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ISTRIP | ICRNL | INLCR | IGNCR);
    mode.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN | ICANON | ECHO);
    tcsetattr(inputFd_, TCSANOW, &mode);
    def_prog_mode();
  }

  void startColours() {
    TerminalCaps caps;
    caps.hasColours = has_colors();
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

  // The reset written by the signal handlers: attributes and colours off, the cursor shown,
  // the keypad back in its normal mode, the normal screen back.
  void prepareSignals() {
    std::string reset;
    for (const char* capability : {"sgr0", "op", "cnorm", "rmkx", "rmcup"}) {
      reset += terminfoBytes(capability);
    }
    if (reset.size() > sizeof signalRestore.reset) reset.resize(sizeof signalRestore.reset);
    reset.copy(signalRestore.reset, reset.size());
    signalRestore.resetLength = reset.size();
    signalRestore.saved = saved_;
    signalRestore.inputFd = inputFd_;
    signalRestore.outputFd = outputFd_;
    signalRestore.armed = 1;

    struct sigaction handler {};
    handler.sa_handler = restoreTerminalAndReraise;
    sigemptyset(&handler.sa_mask);
    for (int sig : kFatalSignals) sigaddset(&handler.sa_mask, sig);
    for (int sig : kFatalSignals) sigaction(sig, &handler, nullptr);
  }

  void restoreTerminal() {
    if (!active_) return;
    active_ = false;
    signalRestore.armed = 0;
    endwin();
    tcsetattr(inputFd_, TCSADRAIN, &saved_);
  }

  // The normal screen blank, the cursor at the top left; after the terminal was restored.
  void clearNormalScreen() {
    std::fflush(stdout);
    const std::string clear = terminfoBytes("clear");
    writeAll(outputFd_, clear.data(), clear.size());
  }

  std::string printSpooler() {
    const std::string path = findExecutable("lp", programDirectories("", std::getenv("PATH")));
    if (path.empty()) throw DeviceFailure("the print spooler lp is not installed");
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

  void showCursorAndUpdate() {
    const int visibility = cursorVisibility(shape_);
    if (visibility == 0) setVisibility(0);
    wmove(stdscr, cursorRow_ - 1, cursorColumn_ - 1);
    wnoutrefresh(stdscr);
    doupdate();
    if (visibility != 0) setVisibility(visibility);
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

  // Everything the terminal has sent so far, into the key queue. curses keeps bytes of its own
  // (the rest of a sequence it did not recognise), which poll cannot see: they are read here.
  void drain() {
    for (;;) {
      const int code = wgetch(stdscr);
      if (code == ERR) break;
      lastInput_ = monotonicMilliseconds();
      if (code == KEY_RESIZE) {
        resized();
      } else if (code >= 0 && code < 256) {
        decoder_.feedByte(static_cast<std::uint8_t>(code));
      } else {
        decoder_.feedKey(pcKeyForCursesKey(code));
      }
    }
    decoder_.endOfBurst();
    if (decoder_.midSequence() &&
        monotonicMilliseconds() - lastInput_ >= kEscapeDelayMilliseconds) {
      decoder_.abandon();
    }
    while (std::optional<std::string> key = decoder_.take()) queue_.push_back(std::move(*key));
  }

  SCREEN* screen_ = nullptr;
  bool active_ = false;
  bool utf8_ = false;
  int inputFd_ = STDIN_FILENO;
  int outputFd_ = STDOUT_FILENO;
  termios saved_{};

  Palette palette_;
  int whiteOnBlack_ = 0;
  std::array<DrawnGlyph, 256> glyphs_{};

  Grid shown_{};  // the last frame presented, for redrawing it whole
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  CursorShape shape_{};
  bool haveFrame_ = false;
  bool fullRedraw_ = true;
  bool tooSmall_ = false;
  int visibility_ = -1;

  KeyDecoder decoder_{false};  // set for the locale at start
  long long lastInput_ = 0;
  std::deque<std::string> queue_;
};

}  // namespace

// Without a usable terminal the run cannot begin: one line on standard error and exit code 1,
// with the terminal untouched.
std::unique_ptr<Backend> makeTerminalBackend() {
  try {
    return std::make_unique<TerminalBackend>();
  } catch (const std::runtime_error& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "RUN_ZELK: %s.\n", failure.what());
    std::fflush(stderr);
    _exit(1);
  }
}

}  // namespace zelk::detail
