// Bytes and write() calls the installer sends to the terminal for a help page turn and for the
// redraw after the window was made smaller and then 80 x 25 again, beside what ncurses' own
// optimiser sends for the same change, at xterm-256color and tmux-256color. Prints figures only.
//
// The installer runs under strace in a tmux pane of that terminal type: the pane's log gives its
// bytes, strace its write() calls. For ncurses' figures this program runs itself in a pane of the
// same type (`--paint`): with plain ncurses it paints the screens the installer showed, read
// back from tmux, each whole new screen in one refresh, and marks where each refresh begins and
// ends with a write on a descriptor of /dev/null that strace sees. A page turn is the refresh from
// the first page to the second; a redraw after a resize is a screen painted on a cleared one, whose
// content ncurses knows nothing of (clearok), with the terminal's own colours known to ncurses
// (use_default_colors), as it paints the first screen of a program.
//
//     screen_update_bench [DIR]
//
// DIR holds the zelk-install to measure (with its library and help file); the build's own by
// default, so that another build (an older commit's) can be measured beside it.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "bench/bench_support.hpp"

namespace {

using e2e::Screen;
namespace fs = std::filesystem;

const std::string kMoreHelp = "PRESS ANY KEY FOR MORE HELP:";
const std::string kCommandBar = "Add  Delete  Insert  Move  Print  Write  Quit  Help";
const char* const kTerminals[] = {"xterm-256color", "tmux-256color"};
// The painter's descriptor of its marks, on /dev/null.
constexpr int kMarks = 9;

// ---- What strace saw.

struct Writes {
  long bytes = 0;
  long calls = 0;
};

// The write() and writev() calls on the terminal (descriptor 1) in an strace log, from its
// `from`-th line on (counted from 0) and before its `to`-th; bytes as each call's result.
Writes terminalWrites(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  Writes writes;
  for (std::size_t i = from; i < to && i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("write(1,", 0) != 0 && line.rfind("writev(1,", 0) != 0) continue;
    const std::size_t result = line.rfind(" = ");
    if (result == std::string::npos) continue;
    ++writes.calls;
    writes.bytes += std::atol(line.c_str() + result + 3);
  }
  return writes;
}

std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// The strace log's lines, once neither it nor the pane's log has grown for a while.
std::size_t settledLines(const fs::path& trace, const fs::path& log) {
  for (;;) {
    const long traceSize = bench::settledSize(trace);
    bench::settledSize(log);
    if (bench::fileSize(trace) == traceSize) return lines(trace).size();
  }
}

// "exec strace ... program", writing the log of the program's writes to `trace`.
std::string traced(const fs::path& trace, const std::string& program) {
  return "exec strace -qq -e trace=write,writev -e signal=none -s 0 -o '" + trace.string() + "' " +
         program;
}

// ---- ncurses' own figures: this program in a pane, painting the screens it is given.

// The colour pairs of the cells painted so far, one per colour combination.
short pairOf(int foreground, int background) {
  static std::map<std::pair<int, int>, short> pairs;
  const auto found = pairs.find({foreground, background});
  if (found != pairs.end()) return found->second;
  const auto pair = static_cast<short>(pairs.size() + 1);
  init_pair(pair, static_cast<short>(foreground), static_cast<short>(background));
  pairs[{foreground, background}] = pair;
  return pair;
}

// The screen into stdscr, every cell, the cursor at (row, column).
void putScreen(const Screen& screen, int row, int column) {
  for (int r = 1; r <= e2e::kRows; ++r) {
    cchar_t cells[e2e::kColumns];
    for (int c = 1; c <= e2e::kColumns; ++c) {
      const e2e::Cell& cell = screen.at(r, c);
      wchar_t text[2] = {L' ', 0};
      std::mbstowcs(text, cell.text.c_str(), 1);
      attr_t attributes = A_NORMAL;
      if (cell.bold) attributes |= A_BOLD;
      if (cell.blink) attributes |= A_BLINK;
      if (cell.reverse) attributes |= A_REVERSE;
      // The installer draws in white on black where tmux tells the terminal's own colours
      // (cells cleared with a line or screen clear).
      setcchar(&cells[c - 1], text, attributes,
               pairOf(cell.fg < 0 ? 7 : cell.fg, cell.bg < 0 ? 0 : cell.bg), nullptr);
    }
    mvwadd_wchnstr(stdscr, r - 1, 0, cells, e2e::kColumns);
  }
  wmove(stdscr, row - 1, column - 1);
}

// --paint (FILE ROW COLUMN) x 3: the first page, the second page in one refresh, and the screen
// after the resize painted on a cleared screen, each with the cursor where the installer left it;
// each refresh comes between two writes on kMarks.
int paint(char** argv) {
  std::setlocale(LC_ALL, "");
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0 || dup2(devNull, kMarks) != kMarks) return 1;
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return 1;
  set_term(screen);
  raw();
  noecho();
  nonl();
  curs_set(0);
  start_color();
  use_default_colors();
  for (int i = 0; i < 3; ++i) {
    char** shown = argv + 2 + 3 * i;
    if (i == 2) clearok(curscr, TRUE);
    putScreen(Screen::parse(e2e::readFile(shown[0])), std::atoi(shown[1]), std::atoi(shown[2]));
    (void)!write(kMarks, "<", 1);
    wrefresh(stdscr);
    (void)!write(kMarks, ">", 1);
  }
  endwin();
  return 0;
}

// ---- The installer's figures, and ncurses' for the screens it showed.

// A screen as tmux shows it, with where the cursor stands.
struct Shown {
  std::string capture;  // capture-pane -p -e
  int row = 0;
  int column = 0;
};

struct Figures {
  Writes pageTurn;
  Writes redraw;
  Shown screens[3];  // the first page, the second, the second after the resize
};

Shown shown(e2e::TmuxSession& session) {
  const e2e::PaneState state = session.state();
  return Shown{session.tmux({"capture-pane", "-p", "-e", "-N", "-t", "zelk"}), state.cursorRow,
               state.cursorColumn};
}

Figures measureInstaller(const std::string& terminal, const fs::path& programs,
                         const e2e::TempDir& work) {
  const fs::path log = work / "terminal-output.bin";
  const fs::path trace = work / "installer.trace";
  e2e::SessionOptions options = bench::installerSession(work, log);
  options.command = traced(trace, "zelk-install");
  options.path = programs.string() + ":/usr/bin:/bin";
  options.terminal = terminal;
  e2e::TmuxSession session(options);
  session.waitForScreen([](const Screen& s) { return bench::menuShown(s, 1); }, "the main menu");
  session.typeText("1");
  session.waitForText(23, 9, "WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?");
  session.typeText("1");
  session.waitForText(23, 15, kCommandBar);
  session.typeText("H");
  session.waitForText(23, 26, kMoreHelp);

  Figures figures;
  // The bytes and calls from the last mark on, once the output has settled.
  long bytesAt = bench::settledSize(log);
  std::size_t linesAt = settledLines(trace, log);
  auto since = [&] {
    const std::size_t linesNow = settledLines(trace, log);
    const long bytesNow = bench::fileSize(log);
    Writes writes = terminalWrites(lines(trace), linesAt, linesNow);
    writes.bytes = bytesNow - bytesAt;
    linesAt = linesNow;
    bytesAt = bytesNow;
    return writes;
  };

  figures.screens[0] = shown(session);
  const std::string firstRow = session.capture().row(3);
  session.typeText("x");
  auto secondPage = [&](const Screen& s) {
    return s.text(23, 26, static_cast<int>(kMoreHelp.size())) == kMoreHelp && s.row(3) != firstRow;
  };
  session.waitForScreen(secondPage, "the second help page");
  figures.pageTurn = since();
  figures.screens[1] = shown(session);

  const std::string secondRow = session.capture().row(3);
  session.resizeWindow(60, 20);
  since();
  session.resizeWindow(80, 25);
  session.waitForScreen(
      [&](const Screen& s) {
        return s.row(3) == secondRow &&
               s.text(23, 26, static_cast<int>(kMoreHelp.size())) == kMoreHelp;
      },
      "the second page after the resize");
  figures.redraw = since();
  figures.screens[2] = shown(session);
  return figures;
}

// ncurses' figures for the same changes: the page turn, and the redraw.
std::pair<Writes, Writes> measureNcurses(const std::string& terminal, const Figures& installer,
                                         const e2e::TempDir& work) {
  const fs::path trace = work / "ncurses.trace";
  std::string command = fs::read_symlink("/proc/self/exe").string() + " --paint";
  for (int i = 0; i < 3; ++i) {
    const fs::path file = work / ("screen" + std::to_string(i) + ".txt");
    std::ofstream(file, std::ios::binary) << installer.screens[i].capture;
    command += " '" + file.string() + "' " + std::to_string(installer.screens[i].row) + " " +
               std::to_string(installer.screens[i].column);
  }
  e2e::SessionOptions options;
  options.command = traced(trace, command);
  options.directory = work.path();
  options.path = "/usr/bin:/bin";
  options.terminal = terminal;
  e2e::TmuxSession session(options);
  session.waitForExit();
  const std::vector<std::string> all = lines(trace);
  const std::string mark = "write(" + std::to_string(kMarks) + ",";
  std::vector<std::size_t> marks;  // the lines of the marks around each refresh
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind(mark, 0) == 0) marks.push_back(i);
  }
  if (marks.size() != 6) throw std::runtime_error("the painter did not paint all three screens");
  return {terminalWrites(all, marks[2], marks[3]), terminalWrites(all, marks[4], marks[5])};
}

void printRow(const char* what, const Writes& installer, const Writes& ncurses) {
  std::printf("  %-24s %6ld bytes in %3ld writes   %6ld bytes in %3ld writes   %5.2fx\n", what,
              installer.bytes, installer.calls, ncurses.bytes, ncurses.calls,
              ncurses.bytes > 0 ? static_cast<double>(installer.bytes) / ncurses.bytes : 0.0);
}

int run(const fs::path& programs) {
  std::printf("screen_update_bench (zelk-install from %s)\n", programs.c_str());
  for (const char* terminal : kTerminals) {
    e2e::TempDir work;
    const Figures installer = measureInstaller(terminal, programs, work);
    const auto [pageTurn, redraw] = measureNcurses(terminal, installer, work);
    std::printf("  TERM=%-18s %-29s %-29s %s\n", terminal, "installer", "ncurses",
                "bytes/ncurses'");
    printRow("help page turn:", installer.pageTurn, pageTurn);
    printRow("redraw after a resize:", installer.redraw, redraw);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 11 && std::string(argv[1]) == "--paint") return paint(argv);
  const fs::path programs = argc > 1 ? fs::path(argv[1]) : e2e::binDir();
  return bench::runReporting("screen_update_bench", [&] { return run(programs); });
}
