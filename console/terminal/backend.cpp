// The terminal backend: the console's screen and keyboard on the process's terminal through
// ncursesw and terminfo, the print spooler `lp`, the clock and the start of another program.
//
// The terminal is taken over when the backend is made and given back on every way out: the
// destructor, chain, exitProgram, a lost terminal, and every signal whose default action ends
// the process (signals.hpp). A stop gives the terminal back the same way before the program
// stops; once it continues, the terminal is taken again and the whole screen drawn anew. Drawing
// the screen is drawing.hpp's, waiting for input and reading it input_reader.hpp's.
#include "console/terminal/backend.hpp"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "console/system/process.hpp"
#include "console/system/wall_clock.hpp"
#include "console/terminal/drawing.hpp"
#include "console/terminal/glyphs.hpp"
#include "console/terminal/input_reader.hpp"
#include "console/terminal/keys.hpp"
#include "console/terminal/limits.hpp"
#include "console/terminal/signals.hpp"
#include "console/terminal/style.hpp"
#include "console/terminal/terminfo.hpp"
#include "util/posix.hpp"

namespace zelk::detail {
namespace {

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

// Sets the locale from the environment, as the whole run uses it; true when its encoding is UTF-8.
bool takeLocale() {
  std::setlocale(LC_ALL, "");
  return isUtf8Codeset(nl_langinfo(CODESET));
}

class TerminalBackend final : public Backend {
 public:
  explicit TerminalBackend(const TerminalSettings& settings)
      : settings_(settings),
        utf8_(takeLocale()),
        inputFd_(fileno(stdin)),
        outputFd_(fileno(stdout)),
        drawing_(utf8_, outputFd_) {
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
    const int wakeRead = watchWindowSizeAndStops();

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

    drawing_.prepare();
    prepareTerminalModes();
    const int escapeDelay = escapeDelayFrom(std::getenv("ESCDELAY"));
    input_ = InputReader(inputFd_, wakeRead, KeyDecoder(utf8_, terminalKeyTable(), escapeDelay));
    prepareSignals();
    drawing_.hideCursor();
    std::string start = modesOn_;
    if (drawing_.hasCursorStyles()) start += kCursorStyleQuestion;
    util::writeAll(outputFd_, start);
    if (drawing_.hasCursorStyles()) awaitCursorStyle(escapeDelay);
    drawing_.begin(sizeKnown());
    guard.started = true;
  }

  ~TerminalBackend() override {
    restoreTerminal();
    if (current_ == this) current_ = nullptr;
  }

  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void present(const Frame& frame) override {
    drawing_.keep(frame);
    if (drawing_.tooSmall() || input_.lost()) return;
    const HeldStop update;
    // A frame shown after a stop, before the wait for input has seen the continue: on the
    // program's screen, whole.
    retakeTerminal();
    drawing_.draw(frame);
  }

  std::optional<TerminalInput> takeInput() override {
    if (input_.empty()) readInput(0);
    return input_.take();
  }

  void waitForInput() override {
    if (input_.empty() && !input_.lost()) readInput(-1);
  }

  void waitForClockSeconds(int seconds) override {
    const long long due = util::monotonicMilliseconds() + millisecondsUntilClockSeconds(seconds);
    while (!input_.lost()) {
      const long long left = due - util::monotonicMilliseconds();
      if (left <= 0) return;
      readInput(left);
    }
  }

  bool terminalLost() const override { return input_.lost(); }
  bool hasKeyboard() const override { return true; }

  void bell() override {
    const HeldStop update;
    beep();
  }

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
    endAsHangUp();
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
    // A read takes what has come and never waits: the program reads only what a wait found.
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    tcsetattr(inputFd_, TCSANOW, &mode);
    def_prog_mode();
    programMode_ = mode;
  }

  // The modes of the terminal beyond what curses sets: the keys sending the strings of the key
  // table, with the keypad numeric (curses would put it in application mode) and xterm's Alt as
  // ESC and the key; bracketed paste, where the description has it or the terminal is known to
  // take xterm's sequence; and the cursor's colour where the terminal's own would not show on
  // black.
  void prepareTerminalModes() {
    std::string pasteOn = terminfoBytes("BE");
    std::string pasteOff = terminfoBytes("BD");
    if (pasteOn.empty() && takesXtermPaste(std::getenv("TERM"))) {
      pasteOn = "\x1b[?2004h";
      pasteOff = "\x1b[?2004l";
    }
    if (pasteOff.empty()) pasteOn.clear();
    const CursorColour colour = cursorColourFor(std::getenv("TERM"), std::getenv("COLORFGBG"));
    modesOn_ = keyModesOn(nullptr) + pasteOn + colour.set;
    keypadOff_ = keyModesOff(nullptr);
    pasteOff_ = pasteOff;
    colourOff_ = colour.reset;
  }

  // The answer to the question of the cursor's style sent at start, awaited for as long as the
  // escape delay at most: most terminals answer at once, and the device attributes that close the
  // question tell when no answer is coming. What comes meanwhile is input as any other, and an
  // answer that comes later is dropped as every reply.
  void awaitCursorStyle(int escapeDelay) {
    const long long due = util::monotonicMilliseconds() + escapeDelay;
    std::string heard;
    CursorStyleAnswer answer;
    int bells = 0;
    while (!answer.complete && !input_.lost()) {
      const long long left = due - util::monotonicMilliseconds();
      if (left <= 0) break;
      input_.wait(left);
      bells += input_.collect(false, &heard);
      answer = readCursorStyleAnswer(heard);
    }
    for (; bells > 0; --bells) bell();
    if (answer.style < 0) return;
    drawing_.takeOwnCursorStyle(answer.style);
    giveBackCursorStyle(drawing_.styleReset());
  }

  // What the signal handlers write to give the terminal back: attributes and colours off, the
  // cursor shown, the keys' modes back as they were, bracketed paste off, the normal screen
  // back; then the terminal's own cursor style, when one was set.
  void prepareSignals() {
    TerminalRestore restore;
    for (const char* capability : {"sgr0", "op", "cnorm"}) {
      restore.reset += terminfoBytes(capability);
    }
    restore.reset += keypadOff_ + pasteOff_ + colourOff_ + terminfoBytes("rmcup");
    restore.styleReset = drawing_.styleReset();
    restore.saved = saved_;
    restore.program = programMode_;
    restore.inputFd = inputFd_;
    restore.outputFd = outputFd_;
    installSignalHandlers(restore);
  }

  void restoreTerminal() {
    stopWatchingLibraryExit();
    if (!active_) return;
    active_ = false;
    disarmSignalHandlers();
    endwin();
    util::writeAll(outputFd_, keypadOff_ + pasteOff_ + colourOff_ +
                                  (drawing_.styled() ? drawing_.styleReset() : std::string()));
    tcsetattr(inputFd_, input_.lost() ? TCSANOW : TCSADRAIN, &saved_);
  }

  // After a stop, which gave the terminal back: the program's modes again, the screen, the keypad,
  // bracketed paste and the cursor's colour as at start, and the next frame drawn whole; true
  // when so. In the background this waits (SIGTTOU) until the program is in the foreground again.
  bool retakeTerminal() {
    if (!active_ || !takeContinued()) return false;
    while (tcsetattr(inputFd_, TCSANOW, &programMode_) != 0 && errno == EINTR) {
    }
    util::writeAll(outputFd_, terminfoBytes("smcup") + modesOn_);
    drawing_.retaken();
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

  // The window's size as the terminal tells it; nothing while it does not know it (0 x 0).
  std::optional<winsize> windowSize() const {
    winsize size{};
    if (ioctl(outputFd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
      return std::nullopt;
    }
    return size;
  }

  // Whether curses started with the window's real size: the terminal's, or LINES and COLUMNS
  // from the environment, which curses takes before it. Without either it takes the size the
  // description gives, which says nothing of the window.
  bool sizeKnown() const {
    const auto given = [](const char* name) {
      const char* value = std::getenv(name);
      return value != nullptr && std::atoi(value) > 0;
    };
    return windowSize().has_value() || (given("LINES") && given("COLUMNS"));
  }

  // The wake-up pipe was written: the window changed size, or the program continued after a
  // stop. Either way the whole screen is drawn again, at the window's size. A size of 0 keeps a
  // running screen at the size it had; while the notice stands, it says that the size is not
  // known, not the size that went.
  void wokenUp() {
    const HeldStop update;
    const bool continued = retakeTerminal();
    if (const std::optional<winsize> size = windowSize()) {
      resizeterm(size->ws_row, size->ws_col);
      drawing_.sizeFound();
    } else if (drawing_.tooSmall()) {
      drawing_.sizeLost();
    } else if (!continued) {
      return;
    }
    drawing_.resized();
  }

  // Waits for input as InputReader::wait does and queues what comes. A sequence that is no key
  // is dropped whole, with one bell; so are keys typed while only the notice shows, which act on
  // nothing the user can see.
  void readInput(long long limit) {
    if (input_.lost()) return;
    if (input_.wait(limit)) wokenUp();
    for (int bells = input_.collect(drawing_.tooSmall()); bells > 0; --bells) bell();
  }

  TerminalSettings settings_;
  SCREEN* screen_ = nullptr;
  bool active_ = false;
  bool utf8_;
  int inputFd_;
  int outputFd_;
  termios saved_{};
  termios programMode_{};  // the modes the program runs the terminal in
  // The keypad, bracketed paste and the cursor's colour as the program has them.
  std::string modesOn_;
  std::string keypadOff_;
  std::string pasteOff_;
  std::string colourOff_;

  Drawing drawing_;
  InputReader input_{-1, -1, KeyDecoder(false)};  // set for the locale and the terminal at start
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
