// A real terminal for end-to-end runs: a private tmux server with one 80 x 25 pane that runs a
// command, types keys into it and reads its screen back as text and colours.
//
// Rows and columns count from 1, as the installer counts them. Every wait is bounded and polls;
// a wait that runs out throws WaitTimeout with the whole screen in its message.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace e2e {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;
inline constexpr std::chrono::milliseconds kDefaultTimeout{15000};

// One cell as tmux holds it. Colours are terminal colour indexes (0-7 normal, 8-15 bright,
// 16-255 the 256-colour cube) or -1 for the terminal's default colour.
struct Cell {
  std::string text = " ";  // the character, UTF-8
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;

  // The colour in PC numbering (0 black, 3 cyan, 7 white, 9 light blue, 11 light cyan,
  // 12 light red), whichever way the terminal was told: a bright index or bold on a normal one,
  // reverse video swapped back. The default colours stand for white on black. -1 for a colour of
  // the 256-colour cube, which no PC colour maps to.
  int pcForeground() const;
  int pcBackground() const;
};

// PC colour number of a terminal colour index 0-15 (the two orders differ in blue and red).
int pcColourOfTerminalIndex(int index);

// The pane's screen at one moment.
class Screen {
 public:
  // Parses the output of `capture-pane -p -e`: text with SGR sequences, one line per row.
  static Screen parse(const std::string& capture);

  const Cell& at(int row, int column) const { return cells_[row - 1][column - 1]; }
  // The 80 characters of a row as UTF-8.
  std::string row(int row) const;
  // Characters from a column, `count` cells long, as UTF-8.
  std::string text(int row, int column, int count) const;
  bool rowIsBlank(int row) const;
  bool contains(const std::string& text) const;
  // The screen with row numbers and a column ruler, for failure messages.
  std::string dump() const;

 private:
  std::vector<std::vector<Cell>> cells_ =
      std::vector<std::vector<Cell>>(kRows, std::vector<Cell>(kColumns));
};

// What tmux knows about the pane besides its cells.
struct PaneState {
  bool dead = false;    // the command has ended (in a held pane: the pane lives on)
  int exitStatus = -1;  // once dead: the exit code, or -1 when a signal ended the command
  int exitSignal = -1;  // once dead: the signal that ended the command, or -1
  bool alternateScreen = false;
  bool cursorVisible = false;  // tmux reports a dead pane's cursor as hidden
  int cursorRow = 0;           // from 1
  int cursorColumn = 0;
  pid_t pid = 0;  // the pane's first process
  int width = 0;
  int height = 0;
};

class WaitTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command's outcome: exit code and its standard output.
struct CommandResult {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

// The strings as execve takes its arguments and environment: pointers into them, then a null.
std::vector<char*> execStrings(const std::vector<std::string>& strings);

// Runs a program (no shell) with exactly this environment and waits for it.
CommandResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& standardInput = "");

using zelk::test::TempDir;

// The directory of the built installer and its library.
std::filesystem::path binDir();

// Runs the built installer with these arguments in the directory, without a terminal, with only
// the system's directories on PATH, and waits for it.
CommandResult runInstallerIn(const std::filesystem::path& directory,
                             const std::vector<std::string>& arguments,
                             const std::string& standardInput = "");

// Writes an executable shell script.
void writeScript(const std::filesystem::path& file, const std::string& body);
std::string readFile(const std::filesystem::path& file);

// The processes whose parent is this one, from /proc.
std::vector<pid_t> childProcesses(pid_t parent);

// The bells (BEL bytes) in a log of what a pane's programs sent to the terminal.
int countBells(const std::filesystem::path& log);

using Environment = std::vector<std::pair<std::string, std::string>>;

// These variables with those of a run whose title screen does not pause: the library of
// e2e/fixtures/skip_title_pause.cpp preloaded behind any that they preload already (its wall
// clock jumps to the end of the first pause; every other wait stays real), and an installer
// built with the address sanitizer told that the sanitizer's runtime need not be loaded first.
Environment withoutTitlePause(Environment environment);

struct SessionOptions {
  std::string command;  // run by the shell in the pane; "exec prog" to make prog the pane's pid
  std::filesystem::path directory;  // the command's current directory
  std::string path;                 // the command's PATH
  Environment environment;          // more variables
  // The installer's title screen pauses for its 3 to 4 seconds, as it does for a user: for a
  // test of the title screen or of keys typed during its pause. Otherwise the pane's programs
  // run withoutTitlePause, and the main menu follows the title screen at once.
  bool titlePause = false;
  // When set, every byte the pane's programs send to the terminal is appended to this file,
  // from the command's start.
  std::filesystem::path outputLog;
  // The pane's TERM; empty for one that tmux supports and that has colours.
  std::string terminal;
  // For a test that reads what the command left once it has ended. tmux can reap a command that
  // ends in a pane of its own before it has read the command's last output from the pane, and
  // then drops that output with the pane's terminal. Held, the pane outlives the command: a shell
  // runs it and then tells the pane's title, after all that the command wrote, that it has ended
  // and with which exit status (128 + n is read as signal n); the screen and the cursor stay as
  // the command left them. The pane's first process is that shell, never the command.
  bool holdAfterExit = false;
};

class TmuxSession {
 public:
  explicit TmuxSession(const SessionOptions& options);
  // Kills the private server and everything in its pane.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // tmux key names (Left, Right, Up, Down, Enter, Escape, Home, End, PPage, NPage, IC, DC,
  // BSpace), each one keystroke.
  void sendKeys(const std::vector<std::string>& keyNames);
  // Literal text, one keystroke per character.
  void typeText(const std::string& text);
  // These bytes as they stand, in one write to the pane's terminal, as a paste, a script or a
  // slow link delivers a burst of keys.
  void sendBytes(const std::string& bytes);
  // Each byte in a write of its own, `gap` apart, as a slow link delivers the bytes of a key.
  // Returns once the last is written.
  void sendBytesApart(const std::string& bytes, std::chrono::milliseconds gap);
  // Each of these in one write, `gap` apart; returns once the last is written.
  void sendWritesApart(const std::vector<std::string>& writes, std::chrono::milliseconds gap);
  // Pastes the text as a terminal does: its line feeds become carriage returns, and the paste
  // markers surround it when the program has turned bracketed paste on.
  void paste(const std::string& text);

  Screen capture();
  PaneState state();

  // Polls every `interval` until the screen satisfies the condition and returns that screen.
  Screen waitForScreen(const std::function<bool(const Screen&)>& condition, const std::string& what,
                       std::chrono::milliseconds timeout = kDefaultTimeout,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(50));
  // Waits until `mismatch` finds nothing to report on the screen; a timeout carries its last
  // report.
  Screen waitUntil(const std::function<std::string(const Screen&)>& mismatch,
                   const std::string& what, std::chrono::milliseconds timeout = kDefaultTimeout);
  // Waits until the screen shows this text on this row from this column.
  Screen waitForText(int row, int column, const std::string& text,
                     std::chrono::milliseconds timeout = kDefaultTimeout);
  // Waits until the pane's command has ended and tmux knows how, and returns the final state. In
  // a held pane, tmux has then read all that the command wrote: the screen after it is the last.
  PaneState waitForExit(std::chrono::milliseconds timeout = kDefaultTimeout);

  void resizeWindow(int columns, int rows);
  // One tmux command on this server; its standard output. Throws when tmux fails.
  std::string tmux(const std::vector<std::string>& arguments);

  const std::string& terminalType() const { return terminal_; }
  pid_t serverPid() const { return serverPid_; }
  // When tmux was asked to start the command.
  std::chrono::steady_clock::time_point commandStarted() const { return commandStarted_; }

 private:
  std::string socket_;
  std::string terminal_;
  std::vector<std::string> clientEnvironment_;
  bool started_ = false;
  bool held_ = false;
  pid_t serverPid_ = 0;
  std::chrono::steady_clock::time_point commandStarted_;
};

}  // namespace e2e
