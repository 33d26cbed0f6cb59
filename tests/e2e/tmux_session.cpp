#include "e2e/tmux_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#ifndef ZELK_BIN_DIR
#error "ZELK_BIN_DIR must name the directory of the built installer"
#endif
#ifndef SKIP_TITLE_PAUSE_LIBRARY
#error "SKIP_TITLE_PAUSE_LIBRARY must name the library that skips the title screen's pause"
#endif

namespace e2e {
namespace fs = std::filesystem;

namespace {

// The title a held pane's shell gives it once the command has ended, with the exit status.
constexpr const char* kEndedTitle = "zelk-e2e-ended ";

// Counts characters by skipping continuation bytes (10xxxxxx): the two bytes C3 A9 give 1.
// waitForText needs this count because Screen::text works in cells, not bytes.
int utf8Length(const std::string& text) {
  int count = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Bytes of one UTF-8 character that starts with this byte.
int utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A stray continuation byte or an invalid lead counts as one byte, so Screen::parse still moves
  // forward.
  return 1;
}

// Wraps the text in single quotes for sh. A quote inside closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A terminfo directory files its entries under the first character or under that character's hex
// code, depending on the system, so both are tried: s/screen and 73/screen.
bool terminfoExists(const std::string& name) {
  static const char* const kDirectories[] = {"/etc/terminfo", "/lib/terminfo",
                                             "/usr/share/terminfo", "/usr/lib/terminfo"};
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const char* directory : kDirectories) {
    if (fs::exists(fs::path(directory) / std::string(1, name[0]) / name)) return true;
    if (fs::exists(fs::path(directory) / hex / name)) return true;
  }
  return false;
}

// The terminal type inside the pane: one that tmux supports and that has colours.
std::string chooseTerminal() {
  // The order is the preference. The last name is also the fallback when no entry is found at all.
  for (const char* name : {"tmux-256color", "screen-256color", "screen"}) {
    if (terminfoExists(name)) return name;
  }
  return "screen";
}

// Looks in fixed places rather than in PATH, and returns a full path because runProgram's execve
// does no search.
std::string findTmux() {
  for (const char* candidate : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  throw std::runtime_error("tmux is not installed (the Debian package tmux)");
}

// Applies the parameters of one "ESC [ ... m" sequence to the pen. Codes that are not handled
// leave the pen as it is, and what is set stays set until a later code changes it.
void applySgr(const std::string& parameters, Cell& pen) {
  std::vector<int> codes;
  std::string number;
  // The added separator flushes the last number. An empty parameter string thus yields the single
  // code 0, which is a full reset, as the terminal standard has it.
  for (char c : parameters + ";") {
    if (c == ';' || c == ':') {
      codes.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
      number.clear();
    } else {
      number += c;
    }
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    int code = codes[i];
    if (code == 0) {
      pen = Cell{};
    } else if (code == 1) {
      pen.bold = true;
    } else if (code == 22) {
      pen.bold = false;
    } else if (code == 5 || code == 6) {
      pen.blink = true;
    } else if (code == 25) {
      pen.blink = false;
    } else if (code == 7) {
      pen.reverse = true;
    } else if (code == 27) {
      pen.reverse = false;
    } else if (code >= 30 && code <= 37) {
      pen.fg = code - 30;
    } else if (code >= 90 && code <= 97) {
      pen.fg = code - 90 + 8;
    } else if (code == 39) {
      pen.fg = -1;
    } else if (code >= 40 && code <= 47) {
      pen.bg = code - 40;
    } else if (code >= 100 && code <= 107) {
      pen.bg = code - 100 + 8;
    } else if (code == 49) {
      pen.bg = -1;
    } else if ((code == 38 || code == 48) && i + 1 < codes.size()) {
      // Extended colours take more than one code: 38;5;n carries an index, 38;2;r;g;b a direct
      // colour. The index i must step over these operands, or the 5 in 38;5;1 would be read again
      // as blink and the 1 as bold.
      int& target = code == 38 ? pen.fg : pen.bg;
      if (codes[i + 1] == 5 && i + 2 < codes.size()) {
        target = codes[i + 2];
        i += 2;
      } else if (codes[i + 1] == 2 && i + 4 < codes.size()) {
        target = 1000;  // a direct colour: no PC colour
        i += 4;
      }
    }
  }
}

// Keeps the socket names of one process apart, even when sessions are made on several threads at
// once.
std::atomic<int> sessionCounter{0};

}  // namespace

// Terminals number colours with red as bit 0 and blue as bit 2, while the PC palette has them the
// other way round. Swapping the two bits and keeping bit 3 for brightness turns 1 (red) into 4 and
// 11 (bright yellow) into 14. Anything outside 0 to 15 gives -1.
int pcColourOfTerminalIndex(int index) {
  if (index < 0 || index > 15) return -1;
  int bright = index & 8;
  int base = index & 7;
  int swapped = (base & 2) | ((base & 1) << 2) | ((base & 4) >> 2);
  return bright | swapped;
}

// Resolves reverse video and the defaults (7 on 0) into the PC colour that is shown. Bold
// brightens one of the eight dark colours unless the cell is reversed: bold with terminal colour 3
// gives 6, then 14. A colour without a PC equivalent stays -1.
int Cell::pcForeground() const {
  int index = reverse ? bg : fg;
  if (index < 0) return reverse ? 0 : 7;
  int pc = pcColourOfTerminalIndex(index);
  if (pc >= 0 && pc < 8 && bold && !reverse) pc += 8;
  return pc;
}

// The counterpart of pcForeground: reverse video swaps the sources, so a reversed cell with
// default colours has background 7. Bold plays no part here.
int Cell::pcBackground() const {
  int index = reverse ? fg : bg;
  if (index < 0) return reverse ? 7 : 0;
  return pcColourOfTerminalIndex(index);
}

// Walks the capture once, with a pen that holds the attributes in force. The pen is not reset at a
// line end, so a colour carries on until a sequence changes it. Rows and columns count from 0
// here, but from 1 in the other Screen methods.
Screen Screen::parse(const std::string& capture) {
  Screen screen;
  Cell pen;
  int row = 0;
  int column = 0;
  std::size_t i = 0;
  while (i < capture.size() && row < kRows) {
    unsigned char byte = static_cast<unsigned char>(capture[i]);
    if (byte == '\n') {
      ++row;
      column = 0;
      ++i;
    } else if (byte == 0x1B) {
      if (i + 1 < capture.size() && capture[i + 1] == '[') {
        std::size_t end = i + 2;
        // A control sequence ends at its first byte from 0x40 to 0x7E. Only those ending in m
        // affect the pen; the others are skipped whole, so that their parameters do not land in
        // cells. If the end is missing, i passes the end of the capture and the loop stops.
        while (end < capture.size() && !(capture[end] >= 0x40 && capture[end] <= 0x7E)) {
          ++end;
        }
        if (end < capture.size() && capture[end] == 'm') {
          applySgr(capture.substr(i + 2, end - i - 2), pen);
        }
        i = end + 1;
      } else {
        i += 2;
      }
    } else if (byte < 0x20) {
      // Other control bytes take no column, so they must not advance it.
      ++i;
    } else {
      int length = utf8SequenceLength(byte);
      // Characters past the right edge are dropped, but still consumed in full, so the next row
      // starts at the right byte.
      if (column < kColumns) {
        Cell cell = pen;
        cell.text = capture.substr(i, length);
        screen.cells_[row][column] = cell;
      }
      ++column;
      i += length;
    }
  }
  return screen;
}

std::string Screen::row(int row) const {
  return text(row, 1, kColumns);
}

// Row and column count from 1, and count is in cells. The range is cut at the right edge: with 80
// columns, column 78 and count 5 give three cells.
std::string Screen::text(int row, int column, int count) const {
  std::string result;
  for (int c = column; c < column + count && c <= kColumns; ++c) result += at(row, c).text;
  return result;
}

// Looks at the text alone, so a row of coloured blanks counts as blank too.
bool Screen::rowIsBlank(int row) const {
  for (int c = 1; c <= kColumns; ++c) {
    if (at(row, c).text != " ") return false;
  }
  return true;
}

// Searches row by row, so text that wraps from one row to the next is not found.
bool Screen::contains(const std::string& wanted) const {
  for (int r = 1; r <= kRows; ++r) {
    if (row(r).find(wanted) != std::string::npos) return true;
  }
  return false;
}

// Prints the screen for a failure message: a two-line column ruler with the tens above the units,
// the numbered rows, then the colour runs.
std::string Screen::dump() const {
  std::ostringstream out;
  out << "     ";
  for (int c = 1; c <= kColumns; ++c)
    out << (c % 10 == 0 ? static_cast<char>('0' + c / 10 % 10) : ' ');
  out << "\n     ";
  for (int c = 1; c <= kColumns; ++c) out << static_cast<char>('0' + c % 10);
  out << "\n";
  for (int r = 1; r <= kRows; ++r) {
    char label[8];
    std::snprintf(label, sizeof label, "%3d |", r);
    out << label << row(r) << "|\n";
  }
  // Colours as runs of equal PC colours, so that a wrong highlight shows where it is. Runs of
  // the normal white on black are left out.
  out << "colours (row: first-last fg/bg, * blinking):\n";
  for (int r = 1; r <= kRows; ++r) {
    std::ostringstream runs;
    int start = 1;
    // The loop goes one column past the edge to close the last run. There the first test of "same"
    // is false, so at() is not called for a column that does not exist. A run in columns 5 to 9 of
    // white on blue prints as "5-9 15/1".
    for (int c = 2; c <= kColumns + 1; ++c) {
      const Cell& first = at(r, start);
      bool same = c <= kColumns && at(r, c).pcForeground() == first.pcForeground() &&
                  at(r, c).pcBackground() == first.pcBackground() && at(r, c).blink == first.blink;
      if (same) continue;
      if (first.pcForeground() != 7 || first.pcBackground() != 0 || first.blink) {
        runs << " " << start << "-" << c - 1 << " " << first.pcForeground() << "/"
             << first.pcBackground() << (first.blink ? "*" : "");
      }
      start = c;
    }
    if (!runs.str().empty()) out << "  " << r << ":" << runs.str() << "\n";
  }
  return out.str();
}

std::vector<char*> execStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& string : strings) pointers.push_back(const_cast<char*>(string.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

CommandResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& standardInput) {
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  }
  std::vector<char*> args = execStrings(argv);
  std::vector<char*> env = execStrings(environment);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    // tmux must see its children end: a SIGCHLD blocked by whoever started the tests would be
    // inherited by the server, which then never learns a pane's exit status. Likewise no
    // ignored SIGPIPE reaches the programs under test.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (!standardInput.empty()) {
    ssize_t ignored = ::write(inPipe[1], standardInput.data(), standardInput.size());
    (void)ignored;
  }
  close(inPipe[1]);

  CommandResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k == 0 ? result.output : result.errors).append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

fs::path binDir() {
  return fs::path(ZELK_BIN_DIR);
}

namespace {

// Adds the value to a list variable of the environment (after what it holds, with this separator
// between) unless the variable holds it already, or sets the variable to it.
void appendTo(Environment& environment, const std::string& name, const std::string& value,
              const std::string& separator) {
  const auto variable = std::find_if(environment.begin(), environment.end(),
                                     [&](const auto& entry) { return entry.first == name; });
  if (variable == environment.end()) {
    environment.emplace_back(name, value);
  } else if (variable->second.empty()) {
    variable->second = value;
  } else if (variable->second.find(value) == std::string::npos) {
    variable->second += separator + value;
  }
}

}  // namespace

Environment withoutTitlePause(Environment environment) {
  appendTo(environment, "LD_PRELOAD", SKIP_TITLE_PAUSE_LIBRARY, " ");
  appendTo(environment, "ASAN_OPTIONS", "verify_asan_link_order=0", ":");
  return environment;
}

CommandResult runInstallerIn(const fs::path& directory, const std::vector<std::string>& arguments,
                             const std::string& standardInput) {
  // The shell receives the installer as $0, the directory as $1 and the arguments after it; shift
  // leaves only those in "$@". As exec runs after cd, binDir() must be an absolute path. If cd
  // fails, the installer does not start and the result holds the shell's error.
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"",
                                   (binDir() / "zelk-install").string(), directory.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, {"PATH=/usr/bin:/bin"}, standardInput);
}

// The inner block closes the stream, and so flushes the body, before the file becomes executable
// (mode 0755).
void writeScript(const fs::path& file, const std::string& body) {
  {
    std::ofstream out(file, std::ios::binary);
    out << body;
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// A file that cannot be opened gives an empty string, not an error. childProcesses and countBells
// rely on this.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Lists direct children only, by reading the parent id of each numeric entry in /proc. A process
// that ends during the scan leaves an empty stat text without a ")" and is skipped.
std::vector<pid_t> childProcesses(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile(entry.path() / "stat");
    // pid (comm) state ppid ...: comm may hold blanks and parentheses, so read after the last ")".
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

int countBells(const fs::path& log) {
  const std::string bytes = readFile(log);
  return static_cast<int>(std::count(bytes.begin(), bytes.end(), '\a'));
}

TmuxSession::TmuxSession(const SessionOptions& options)
    : terminal_(options.terminal.empty() ? chooseTerminal() : options.terminal),
      held_(options.holdAfterExit) {
  const char* base = std::getenv("TMPDIR");
  std::random_device random;
  const std::string socketName = "/zelk-e2e-" + std::to_string(getpid()) + "-" +
                                 std::to_string(sessionCounter++) + "-" +
                                 std::to_string(random() % 100000) + ".sock";
  socket_ = std::string(base && *base ? base : "/tmp") + socketName;
  // A socket's name has room for sizeof sun_path bytes with its end: below a deeper TMPDIR (a
  // build's own, deep in a packager's tree) the server cannot listen, and /tmp takes it.
  if (socket_.size() >= sizeof(sockaddr_un{}.sun_path)) socket_ = "/tmp" + socketName;
  // The server inherits exactly this environment, not the test runner's; its TERM is the tmux
  // client's, whatever the pane's is.
  clientEnvironment_ = {"PATH=/usr/local/bin:/usr/bin:/bin",
                        "HOME=" + options.directory.string(),
                        "LANG=C.UTF-8",
                        "LC_ALL=C.UTF-8",
                        "TERM=" + chooseTerminal(),
                        "SHELL=/bin/sh"};

  // The options are set between the server's start and the command's start: setting
  // window-size in a configuration file makes tmux 3.3 fail to create the first window, and
  // remain-on-exit must be in force before the command can end.
  tmux({"-f", "/dev/null", "new-session", "-d", "-s", "zelk", "-x", std::to_string(kColumns), "-y",
        std::to_string(kRows), "exec sleep 100000"});
  started_ = true;
  serverPid_ = std::atoi(tmux({"display-message", "-p", "#{pid}"}).c_str());
  tmux({"set-option",
        "-g",
        "default-terminal",
        terminal_,
        ";",
        "set-option",
        "-g",
        "remain-on-exit",
        "on",
        ";",
        "set-option",
        "-g",
        "remain-on-exit-format",
        "",
        ";",
        "set-option",
        "-g",
        "status",
        "off",
        ";",
        "set-option",
        "-g",
        "default-size",
        "80x25",
        ";",
        "set-option",
        "-w",
        "-t",
        "zelk",
        "window-size",
        "manual"});
  if (!options.outputLog.empty()) {
    tmux({"pipe-pane", "-t", "zelk", "exec cat >> " + shellQuote(options.outputLog.string())});
  }
  // tmux gives the pane the server's PATH whatever -e says, so the command sets its own.
  std::vector<std::string> respawn = {
      "respawn-pane", "-k",           "-t", "zelk",          "-c", options.directory.string(),
      "-e",           "LANG=C.UTF-8", "-e", "LC_ALL=C.UTF-8"};
  const Environment environment =
      options.titlePause ? options.environment : withoutTitlePause(options.environment);
  for (const auto& [name, value] : environment) {
    respawn.push_back("-e");
    respawn.push_back(name + "=" + value);
  }
  std::string command = options.command;
  if (held_) {
    // The title goes through the pane after everything the command wrote, and shows nowhere.
    // The command has the pane's standard error; the shell's own, where it would report a
    // command that a signal ended, goes nowhere.
    command = "exec 3>&2 2>/dev/null; (exec 2>&3 3>&-; " + command + "); printf '\\033]2;" +
              kEndedTitle + "%d\\033\\\\' \"$?\"; exec sleep 100000";
  }
  respawn.push_back("PATH=" + shellQuote(options.path) + "; export PATH; " + command);
  commandStarted_ = std::chrono::steady_clock::now();
  tmux(respawn);
}

// Calls runProgram directly, since a server that has already gone is no error here. Exceptions are
// swallowed because one that left a destructor would end the test process.
TmuxSession::~TmuxSession() {
  if (started_) {
    try {
      runProgram({findTmux(), "-S", socket_, "kill-server"}, clientEnvironment_);
    } catch (...) {
    }
  }
  std::error_code ignored;
  fs::remove(socket_, ignored);
}

// Runs one tmux client against this session's socket and returns its output, with the line end
// still on it. A nonzero exit throws with the arguments and tmux's own message, so callers need
// not check.
std::string TmuxSession::tmux(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {findTmux(), "-u", "-S", socket_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  CommandResult result = runProgram(argv, clientEnvironment_);
  if (result.exitCode != 0) {
    std::string command;
    for (const std::string& a : arguments) command += " " + a;
    throw std::runtime_error("tmux" + command + " failed (" + std::to_string(result.exitCode) +
                             "): " + result.errors);
  }
  return result.output;
}

// tmux interprets each string as a key name, such as Enter or Up, and every key has its own
// client.
void TmuxSession::sendKeys(const std::vector<std::string>& keyNames) {
  for (const std::string& key : keyNames) tmux({"send-keys", "-t", "zelk", key});
}

// With -l the text is taken literally: "Enter" arrives as five letters, not as the key.
void TmuxSession::typeText(const std::string& text) {
  tmux({"send-keys", "-t", "zelk", "-l", text});
}

namespace {

// The bytes as the arguments of send-keys -H.
std::vector<std::string> hexBytes(const std::string& bytes) {
  std::vector<std::string> hexes;
  // The byte must be unsigned: a signed 0xE9 would print as ffffffe9, which the three-byte buffer
  // cuts to "ff".
  for (unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    hexes.emplace_back(hex);
  }
  return hexes;
}

}  // namespace

// tmux queues the keys of one command and writes them to the pane together.
void TmuxSession::sendBytes(const std::string& bytes) {
  std::vector<std::string> arguments = {"send-keys", "-t", "zelk", "-H"};
  for (const std::string& hex : hexBytes(bytes)) arguments.push_back(hex);
  tmux(arguments);
}

// Makes each byte a write of its own, which also splits escape sequences and multi-byte
// characters.
void TmuxSession::sendBytesApart(const std::string& bytes, std::chrono::milliseconds gap) {
  std::vector<std::string> writes;
  for (char byte : bytes) writes.emplace_back(1, byte);
  sendWritesApart(writes, gap);
}

// The tmux server times the writes, all asked for in one command: a tmux client started for each
// write can take longer than the gap to start on a loaded machine. The last one wakes the client
// that asked, which waits for it.
void TmuxSession::sendWritesApart(const std::vector<std::string>& writes,
                                  std::chrono::milliseconds gap) {
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    std::string send = "send-keys -t zelk -H";
    for (const std::string& hex : hexBytes(writes[i])) send += " " + hex;
    if (i + 1 == writes.size()) send += " ; wait-for -S zelk-sent";
    // Delays count from the common start, not from the previous write. With a gap of 250 ms, the
    // writes are due at 0.000, 0.250 and 0.500 seconds.
    const long long delay = gap.count() * static_cast<long long>(i);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", delay / 1000, delay % 1000);
    arguments.insert(arguments.end(), {"run-shell", "-b", "-d", seconds, "-C", send, ";"});
  }
  // Without a write nothing would signal zelk-sent, and the client would wait forever.
  if (arguments.empty()) return;
  arguments.insert(arguments.end(), {"wait-for", "zelk-sent"});
  tmux(arguments);
}

void TmuxSession::paste(const std::string& text) {
  // The "--" lets the text begin with a dash. -p adds the bracketed paste codes if the program has
  // asked for them, and -d deletes the buffer afterwards.
  tmux({"set-buffer", "-b", "zelk-paste", "--", text, ";", "paste-buffer", "-p", "-d", "-b",
        "zelk-paste", "-t", "zelk"});
}

Screen TmuxSession::capture() {
  // -e keeps the colour sequences that Screen::parse reads, and -N the blanks at the end of a row,
  // so a highlight that reaches the edge is not lost.
  return Screen::parse(tmux({"capture-pane", "-p", "-e", "-N", "-t", "zelk"}));
}

PaneState TmuxSession::state() {
  // The dead status is empty while the command runs, so the fields are split at a separator.
  // The title comes last: it may hold the separator.
  static constexpr const char* kFields =
      "#{pane_dead}|#{pane_dead_status}|#{alternate_on}|#{cursor_flag}|#{cursor_x}|#{cursor_y}|"
      "#{pane_pid}|#{pane_width}|#{pane_height}|#{pane_dead_signal}|#{pane_title}";
  std::string line = tmux({"display-message", "-p", "-t", "zelk", kFields});
  if (!line.empty() && line.back() == '\n') line.pop_back();
  // Must equal the number of fields before the title in kFields.
  constexpr int kNumbers = 10;
  std::vector<int> fields;
  std::size_t at = 0;
  for (int i = 0; i < kNumbers; ++i) {
    // The limits turn a missing separator into the end of the line, so a short answer yields empty
    // fields, read as -1, rather than a position out of range.
    const std::size_t bar = std::min(line.find('|', at), line.size());
    const std::string field = line.substr(at, bar - at);
    fields.push_back(field.empty() ? -1 : std::atoi(field.c_str()));
    at = std::min(bar + 1, line.size());
  }
  const std::string title = line.substr(at);
  PaneState s;
  s.dead = fields[0] == 1;
  s.exitStatus = s.dead ? fields[1] : -1;
  s.alternateScreen = fields[2] == 1;
  s.cursorVisible = fields[3] == 1;
  // tmux counts the cursor from 0, Screen from 1.
  s.cursorColumn = fields[4] + 1;
  s.cursorRow = fields[5] + 1;
  s.pid = fields[6];
  s.width = fields[7];
  s.height = fields[8];
  s.exitSignal = s.dead ? fields[9] : -1;
  // In a held session tmux still sees a live shell, so the title replaces its answer. The shell
  // reports a signal as 128 plus its number: 139 becomes signal 11 with no exit status.
  if (held_ && title.rfind(kEndedTitle, 0) == 0) {
    const int status = std::atoi(title.c_str() + std::strlen(kEndedTitle));
    s.dead = true;
    s.exitStatus = status > 128 ? -1 : status;
    s.exitSignal = status > 128 ? status - 128 : -1;
  }
  return s;
}

// Polls until the condition accepts a screen, and returns that same screen. The deadline is
// checked only after a capture has been tried, so even a timeout of 0 gets one attempt.
Screen TmuxSession::waitForScreen(const std::function<bool(const Screen&)>& condition,
                                  const std::string& what, std::chrono::milliseconds timeout,
                                  std::chrono::milliseconds interval) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Screen screen = capture();
    if (condition(screen)) return screen;
    if (std::chrono::steady_clock::now() >= deadline) {
      PaneState s = state();
      std::ostringstream message;
      message << "timed out after " << timeout.count() << " ms waiting for " << what << "\npane "
              << (s.dead ? "dead, exit status " + std::to_string(s.exitStatus)
                         : std::string("running"))
              << ", cursor at row " << s.cursorRow << " column " << s.cursorColumn
              << (s.cursorVisible ? " (visible)" : " (hidden)")
              << (s.alternateScreen ? ", alternate screen" : ", normal screen") << "\n"
              << screen.dump();
      throw WaitTimeout(message.str());
    }
    std::this_thread::sleep_for(interval);
  }
}

// Here the callback describes what is wrong, and an empty string means a match. The last
// description is kept outside the lambda so that it can be added to the timeout message.
Screen TmuxSession::waitUntil(const std::function<std::string(const Screen&)>& mismatch,
                              const std::string& what, std::chrono::milliseconds timeout) {
  std::string last;
  try {
    return waitForScreen(
        [&](const Screen& screen) {
          last = mismatch(screen);
          return last.empty();
        },
        what, timeout);
  } catch (const WaitTimeout& timedOut) {
    throw WaitTimeout(std::string(timedOut.what()) + "last difference: " + last);
  }
}

// Compares exactly as many cells as the text has characters. Text that would run past the right
// edge never matches, because Screen::text cuts the range there.
Screen TmuxSession::waitForText(int row, int column, const std::string& text,
                                std::chrono::milliseconds timeout) {
  int length = utf8Length(text);
  return waitForScreen(
      [&](const Screen& s) { return s.text(row, column, length) == text; },
      "\"" + text + "\" at row " + std::to_string(row) + ", column " + std::to_string(column),
      timeout);
}

PaneState TmuxSession::waitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    PaneState s = state();
    // The pane is dead once its terminal closes; the status follows when tmux reaps the process.
    if (s.dead && (s.exitStatus >= 0 || s.exitSignal > 0)) return s;
    // tmux 3.3 runs a helper (utempter) when a pane's terminal closes and can lose the SIGCHLD
    // of a command that ends meanwhile; another SIGCHLD makes it reap what has ended.
    if (s.dead && serverPid_ > 0) kill(serverPid_, SIGCHLD);
    if (std::chrono::steady_clock::now() >= deadline) {
      throw WaitTimeout("timed out after " + std::to_string(timeout.count()) +
                        " ms waiting for the pane's command to end (pane " +
                        (s.dead ? "dead" : "running") + ", status " + std::to_string(s.exitStatus) +
                        ", signal " + std::to_string(s.exitSignal) + ")\n" + capture().dump());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Changes the pane only: Screen::parse still keeps at most kRows by kColumns cells of whatever is
// captured afterwards.
void TmuxSession::resizeWindow(int columns, int rows) {
  tmux({"resize-window", "-t", "zelk", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

}  // namespace e2e
