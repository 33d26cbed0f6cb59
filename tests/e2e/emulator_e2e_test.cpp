// The built installer in real terminal emulators on their default settings (xterm, rxvt-unicode,
// st, VTE by way of sakura), each in an X server of its own (Xvfb), read back from screenshots:
// the cursor can be seen in an entry on each, and the user's own cursor (a steady bar, set
// before the run) is what the terminal shows after it. Skipped where Xvfb, xdotool, ImageMagick's
// import or the emulator is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_session.hpp"
#include "support/case_names.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A program of the test's own that runs until this goes, then is killed (by its process id)
// and reaped.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             int keepFd = -1) {
    std::vector<char*> args = execStrings(argv);
    std::vector<char*> env = execStrings(environment);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGPIPE, SIG_DFL);
      setpgid(0, 0);  // its children go with it
      for (int fd = 3; fd < 256; ++fd) {
        if (fd != keepFd) close(fd);
      }
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
  }
  ~Background() {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The program's path on PATH, or empty.
std::string findProgram(const std::string& name) {
  for (const char* directory : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const fs::path path = fs::path(directory) / name;
    if (access(path.c_str(), X_OK) == 0) return path.string();
  }
  return {};
}

// A screenshot, red, green and blue bytes for each pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  const std::uint8_t* at(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

// Reads a binary PPM (P6, maximum 255) as ImageMagick writes it.
std::optional<Picture> readPpm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int maximum = 0;
  Picture picture;
  in >> magic >> picture.width >> picture.height >> maximum;
  if (magic != "P6" || maximum != 255 || picture.width <= 0 || picture.height <= 0) {
    return std::nullopt;
  }
  in.get();
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  in.read(reinterpret_cast<char*>(picture.rgb.data()),
          static_cast<std::streamsize>(picture.rgb.size()));
  if (!in) return std::nullopt;
  return picture;
}

// Where the 80 x 25 cells stand in a screenshot of the program's screen: the bounds of its
// frame, in the terminal's cyan, which runs along the outer rows and columns.
struct Grid {
  double left = 0;
  double top = 0;
  double cellWidth = 0;
  double cellHeight = 0;
};

std::optional<Grid> findGrid(const Picture& picture) {
  int left = picture.width, right = -1, top = picture.height, bottom = -1;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      const bool cyan = p[0] < 100 && p[1] > 100 && p[2] > 100 && std::abs(p[1] - p[2]) < 60;
      if (!cyan) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  Grid grid;
  grid.cellWidth = (right - left + 1) / double(kColumns);
  grid.cellHeight = (bottom - top + 1) / double(kRows);
  grid.left = left;
  grid.top = top;
  return grid;
}

// The pixels of a cell (row and column from 1), `slackX` and `slackY` more of them at each side
// (fewer when negative, so that a neighbour's edge stays out).
struct Box {
  int x0, y0, x1, y1;
};

Box cellBox(const Grid& grid, int row, int column, int slackX, int slackY) {
  return Box{static_cast<int>(grid.left + (column - 1) * grid.cellWidth) - slackX,
             static_cast<int>(grid.top + (row - 1) * grid.cellHeight) - slackY,
             static_cast<int>(grid.left + column * grid.cellWidth) - 1 + slackX,
             static_cast<int>(grid.top + row * grid.cellHeight) - 1 + slackY};
}

// Pixels light in all three colours (a white or grey cursor), in the box.
int lightPixels(const Picture& picture, const Box& box) {
  int count = 0;
  for (int y = std::max(0, box.y0); y <= std::min(picture.height - 1, box.y1); ++y) {
    for (int x = std::max(0, box.x0); x <= std::min(picture.width - 1, box.x1); ++x) {
      const std::uint8_t* p = picture.at(x, y);
      if (std::min({p[0], p[1], p[2]}) >= 120) ++count;
    }
  }
  return count;
}

std::vector<std::uint8_t> pixelsIn(const Picture& picture, const Box& box) {
  std::vector<std::uint8_t> pixels;
  for (int y = std::max(0, box.y0); y <= std::min(picture.height - 1, box.y1); ++y) {
    for (int x = std::max(0, box.x0); x <= std::min(picture.width - 1, box.x1); ++x) {
      const std::uint8_t* p = picture.at(x, y);
      pixels.insert(pixels.end(), p, p + 3);
    }
  }
  return pixels;
}

struct EmulatorCase {
  const char* name;
  const char* program;
  // The emulator's arguments for an 80 x 25 window that runs the script.
  std::vector<std::string> (*arguments)(const std::string& script);
  // The installer can give the user's style back here: the emulator tells its style, or the
  // installer never changes it (rxvt-unicode's description has no cursor styles). st tells none
  // and gets its default style back.
  bool ownStyleBack;
};

void PrintTo(const EmulatorCase& emulatorCase, std::ostream* out) {
  *out << emulatorCase.name;
}

const EmulatorCase kEmulators[] = {
    {"xterm", "xterm",
     [](const std::string& script) {
       return std::vector<std::string>{"-geometry", "80x25", "-e", script};
     },
     true},
    {"rxvt-unicode", "urxvt",
     [](const std::string& script) {
       return std::vector<std::string>{"-geometry", "80x25", "-e", script};
     },
     true},
    {"st", "st",
     [](const std::string& script) {
       return std::vector<std::string>{"-g", "80x25", "-e", script};
     },
     false},
    {"VTE (sakura)", "sakura",
     [](const std::string& script) {
       return std::vector<std::string>{"-c", "80", "-r", "25", "-e", script};
     },
     true},
};

// The script the emulator runs: the user's own cursor, a steady bar, with the terminal's answer
// to the question of its style before the run and after it; the installer in between.
const char* const kScript = R"script(#!/bin/sh
cd "$(dirname "$0")"
ask() {
  stty raw -echo
  printf '\033P$q q\033\\\033[c'
  sleep 0.5
  dd bs=1 count=256 iflag=nonblock 2>/dev/null > "$1"
  stty sane
}
printf '\033[6 q'
ask style-before
printf '\033[H\033[2J'
: > ready
while [ ! -e go ]; do sleep 0.05; done
zelk-install
ask style-after
printf '\033[H\033[2J'
: > ended
sleep 120
)script";

class EmulatorTest : public ::testing::TestWithParam<EmulatorCase> {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
      if (findProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    program_ = findProgram(GetParam().program);
    if (program_.empty()) GTEST_SKIP() << GetParam().program << " is not installed";
  }

  void waitForFile(const fs::path& file, const std::string& what) {
    const auto giveUp = Clock::now() + kDefaultTimeout;
    while (!fs::exists(file)) {
      if (Clock::now() > giveUp) throw WaitTimeout("no " + what);
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  std::vector<std::string> x11Environment() const {
    return {"DISPLAY=" + display_,
            "HOME=" + work_.path().string(),
            "PATH=" + binDir().string() + ":/usr/bin:/bin",
            "LANG=C.UTF-8",
            "LC_ALL=C.UTF-8",
            "XDG_RUNTIME_DIR=" + work_.path().string(),
            "NO_AT_BRIDGE=1"};
  }

  std::string x11(const std::vector<std::string>& argv) {
    const CommandResult result = runProgram(argv, x11Environment());
    if (result.exitCode != 0) {
      throw std::runtime_error(argv[0] + " failed: " + result.errors);
    }
    return result.output;
  }

  Picture screenshot() {
    const std::optional<Picture> picture =
        readPpm(x11({findProgram("import"), "-window", window_, "-depth", "8", "ppm:-"}));
    if (!picture) throw std::runtime_error("import gave no picture");
    return *picture;
  }

  // The process of this name whose current directory is the work directory.
  pid_t installerPid() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      if (readFile(entry.path() / "comm") == "zelk-install\n" &&
          fs::read_symlink(entry.path() / "cwd", error) == work_.path()) {
        return std::stoi(name);
      }
    }
    return -1;
  }

  TempDir work_;
  std::string program_;
  std::string display_;
  std::string window_;
};

TEST_P(EmulatorTest, TheCursorShowsInAnEntryAndTheUsersOwnComesBack) {
  int displayPipe[2];
  ASSERT_EQ(pipe(displayPipe), 0);
  Background server({findProgram("Xvfb"), "-displayfd", std::to_string(displayPipe[1]), "-screen",
                     "0", "1024x768x24", "-nolisten", "tcp"},
                    {"PATH=/usr/bin:/bin"}, displayPipe[1]);
  close(displayPipe[1]);
  std::string number;
  for (char c; read(displayPipe[0], &c, 1) == 1 && c != '\n';) number += c;
  close(displayPipe[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
  display_ = ":" + number;

  const fs::path script = work_ / "run.sh";
  writeScript(script, kScript);
  std::vector<std::string> argv = {program_};
  for (const std::string& argument : GetParam().arguments(script.string())) {
    argv.push_back(argument);
  }
  Background emulator(argv, x11Environment());
  waitForFile(work_ / "ready", "start of the emulator's script");
  const std::string windows = x11({findProgram("xdotool"), "search", "--sync", "--onlyvisible",
                                   "--pid", std::to_string(emulator.pid())});
  window_ = windows.substr(0, windows.find('\n'));
  x11({findProgram("xdotool"), "windowfocus", "--sync", window_});
  std::this_thread::sleep_for(milliseconds(500));
  const Picture before = screenshot();
  std::ofstream(work_ / "go").close();

  // Main menu choice 2: the entry of a pathname, its cursor (an underline in overwrite mode)
  // on row 23, column 36, just inside the field's left side.
  x11({findProgram("xdotool"), "type", "--window", window_, "2"});
  std::optional<Grid> grid;
  int light = 0;
  const auto giveUp = Clock::now() + kDefaultTimeout;
  while (light == 0 && Clock::now() < giveUp) {
    std::this_thread::sleep_for(milliseconds(100));
    const Picture shot = screenshot();
    grid = findGrid(shot);
    if (grid) light = lightPixels(shot, cellBox(*grid, 23, 36, -1, 3));
  }
  ASSERT_TRUE(grid.has_value()) << "the program's frame never showed";
  EXPECT_GT(light, 0) << "no cursor in the entry (a blinking cursor shows at least once a second)";

  const pid_t installer = installerPid();
  ASSERT_GT(installer, 0);
  ASSERT_EQ(kill(installer, SIGTERM), 0);
  waitForFile(work_ / "ended", "end of the emulator's script");
  std::this_thread::sleep_for(milliseconds(500));
  const Picture after = screenshot();

  const std::string styleBefore = readFile(work_ / "style-before");
  const std::string styleAfter = readFile(work_ / "style-after");
  if (styleBefore.find("\x1bP1$r") != std::string::npos) {
    EXPECT_NE(styleBefore.find("\x1bP1$r6 q"), std::string::npos) << styleBefore;
    EXPECT_NE(styleAfter.find("\x1bP1$r6 q"), std::string::npos)
        << "the style told after the run: " << testing::PrintToString(styleAfter);
  }
  if (GetParam().ownStyleBack) {
    // The shell's cursor at the top left, as before the run: its shape and its colour.
    const Box home = cellBox(*grid, 1, 1, 2, 2);
    EXPECT_EQ(pixelsIn(after, home), pixelsIn(before, home)) << "the cursor is not as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(DefaultSettings, EmulatorTest, ::testing::ValuesIn(kEmulators),
                         zelk::test::CaseName{});

}  // namespace
}  // namespace e2e
