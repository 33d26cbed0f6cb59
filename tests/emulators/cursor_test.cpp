// The built installer in real terminal emulators on their default settings (xterm, rxvt-unicode,
// st, VTE by way of sakura), read back from the window's pixels: the cursor can be seen in an
// entry on each, and the user's own cursor (a steady bar, set before the run) is what the
// terminal shows after it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/tmux_session.hpp"
#include "emulators/emulator_fixture.hpp"

namespace emulators {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct CursorCase {
  const char* emulator;
  // The installer can give the user's style back here: the emulator tells its style, or the
  // installer never changes it (rxvt-unicode's description has no cursor styles). st tells none
  // and gets its default style back.
  bool ownStyleBack;
};

void PrintTo(const CursorCase& cursorCase, std::ostream* out) {
  *out << cursorCase.emulator;
}

const CursorCase kCases[] = {{"xterm", true}, {"urxvt", true}, {"st", false}, {"vte", true}};

// The script the emulator runs, with the installer's command line for its arguments: the user's
// own cursor, a steady bar, with the terminal's answer to the question of its style before the
// run and after it (read until the answer to the device attributes behind it, which every
// terminal gives, has come); the installer in between, its process id in installer-pid.
const char* const kScript = R"script(#!/bin/sh
cd "$(dirname "$0")"
ask() {
  stty raw -echo
  printf '\033P$q q\033\\\033[c'
  : > "$1"
  tries=0
  until grep -aq "$(printf '\033')\[?[0-9;]*c" "$1" || [ $tries -ge 200 ]; do
    sleep 0.05
    dd bs=1 count=256 iflag=nonblock 2>/dev/null >> "$1"
    tries=$((tries + 1))
  done
  stty sane
}
printf '\033[6 q'
ask style-before
printf '\033[H\033[2J'
: > ready
while [ ! -e go ]; do sleep 0.05; done
sh -c 'echo $$ > installer-pid && exec "$@"' sh "$@"
ask style-after
printf '\033[H\033[2J'
: > ended
sleep 120
)script";

class EmulatorCursorTest : public EmulatorFixture,
                           public ::testing::WithParamInterface<CursorCase> {
 protected:
  void waitForFile(const std::string& name, const std::string& what) {
    waitFor([&] { return fs::exists(work_ / name); }, what);
  }
};

TEST_P(EmulatorCursorTest, TheCursorShowsInAnEntryAndTheUsersOwnComesBack) {
  const fs::path script = work_ / "run.sh";
  e2e::writeScript(script, kScript);
  std::vector<std::string> command = {script.string()};
  for (const std::string& argument : installerCommand()) command.push_back(argument);
  open(GetParam().emulator, {command, work_.path(), {}});
  if (IsSkipped()) return;
  waitForFile("ready", "the start of the emulator's script");
  const Image before = window_->settledScreenshot();
  std::ofstream(work_ / "go").close();

  // Main menu choice 2: the entry of a pathname, its cursor (an underline in overwrite mode)
  // on row 23, column 36, just inside the field's left side.
  window_->type("2");
  std::optional<Grid> grid;
  int light = 0;
  pollUntil(
      [&] {
        const Image shot = window_->screenshot();
        grid = findGrid(shot);
        light = grid ? shot.lightPixels(grid->cell(23, 36, -1, 3)) : 0;
        return light > 0;
      },
      e2e::kDefaultTimeout, milliseconds(50));
  ASSERT_TRUE(grid.has_value()) << "the program's frame never showed";
  EXPECT_GT(light, 0) << "no cursor in the entry (a blinking cursor shows at least once a second)";

  const pid_t installer = std::stoi(e2e::readFile(work_ / "installer-pid"));
  ASSERT_GT(installer, 0);
  ASSERT_EQ(kill(installer, SIGTERM), 0);
  waitForFile("ended", "the end of the emulator's script");

  const std::string styleBefore = e2e::readFile(work_ / "style-before");
  const std::string styleAfter = e2e::readFile(work_ / "style-after");
  if (styleBefore.find("\x1bP1$r") != std::string::npos) {
    EXPECT_NE(styleBefore.find("\x1bP1$r6 q"), std::string::npos) << styleBefore;
    EXPECT_NE(styleAfter.find("\x1bP1$r6 q"), std::string::npos)
        << "the style told after the run: " << testing::PrintToString(styleAfter);
  }
  if (GetParam().ownStyleBack) {
    // The shell's cursor at the top left, as before the run: its shape and its colour.
    const Box home = grid->cell(1, 1, 2, 2);
    std::vector<std::uint32_t> after;
    pollUntil(
        [&] {
          after = window_->screenshot().pixelsIn(home);
          return after == before.pixelsIn(home);
        },
        milliseconds(5000), milliseconds(50));
    EXPECT_EQ(after, before.pixelsIn(home)) << "the cursor is not as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(DefaultSettings, EmulatorCursorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CursorCase>& tested) {
                           return std::string(tested.param.emulator);
                         });

}  // namespace
}  // namespace emulators
