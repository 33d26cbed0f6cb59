// The built installer in real terminal emulators under Xvfb, keys pressed as a keyboard presses
// them: each emulator types with Shift, edits with Insert, Delete and Home, and sends Alt with a
// key as its own form. The installer runs behind pty_tap, which keeps all it wrote for the
// checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/tmux_session.hpp"
#include "emulators/emulator_fixture.hpp"
#include "support/stored_definition.hpp"

namespace emulators {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// The bells among the bytes: BEL, less those that end an OSC string.
int bellsIn(const std::string& bytes) {
  int bells = 0;
  bool osc = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char next = i + 1 < bytes.size() ? bytes[i + 1] : '\0';
    if (!osc && bytes[i] == '\x1b' && next == ']') {
      osc = true;
      ++i;
    } else if (osc && (bytes[i] == '\a' || (bytes[i] == '\x1b' && next == '\\'))) {
      osc = false;
    } else if (!osc && bytes[i] == '\a') {
      ++bells;
    }
  }
  return bells;
}

class EmulatorKeysTest : public EmulatorFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  // Starts the installer in the emulator, in a fresh directory whose START records that it ran.
  void startInstaller() {
    writeFile(work_ / "START", "#!/bin/sh\ntouch started\n");
    fs::permissions(work_ / "START", fs::perms::owner_all);
    std::vector<std::string> command = {ZELK_EMULATORS_DIR "/pty_tap", log_.string()};
    for (const std::string& argument : installerCommand()) command.push_back(argument);
    open(GetParam(), {command, work_.path(), {{"PATH", work_.string() + ":/usr/bin:/bin"}}});
  }

  std::string output() { return e2e::readFile(log_); }
  int bells() { return bellsIn(output()); }

  void waitForOutput(const std::string& text) {
    waitFor([&] { return output().find(text) != std::string::npos; }, "\"" + text + "\"");
  }

  fs::path log_ = work_ / "terminal-output.bin";
};

// Alt+3 at the main menu rings and chooses nothing; a directory's name typed with Shift and put
// right with Left, Delete, Home and Insert opens that definition, whose Quit ends the run.
TEST_P(EmulatorKeysTest, TypesWithShiftEditsWithInsertAndDeleteAndRefusesAlt) {
  fs::create_directory(work_ / "MYNAME");
  writeFile(work_ / "MYNAME" / "HEADINGS.SAD", "NAME\r\n");
  writeFile(work_ / "MYNAME" / "KEY.SAD", zelk::test::keyLine(1, 10, 0, 1));
  startInstaller();
  if (IsSkipped()) return;
  waitForOutput("3=EXIT");
  window_->press("alt+3");
  waitFor([&] { return bells() == 1; }, "the bell of Alt+3");
  window_->type("2");
  waitForOutput("ENTER PATHNAME OF FILE TO EDIT:");
  window_->type("NAXME");
  window_->pressAll({"Left", "Left", "Left", "Delete", "Home", "Insert"});  // NAME, then MY
  window_->type("MY");
  window_->press("Return");
  waitForOutput("MYNAME");  // the path as typed stands in the field before Return takes it
  window_->type("q");
  waitForOutput("QUIT THIS FILE WITHOUT SAVING?");
  window_->type("1");
  waitFor([&] { return fs::exists(work_ / "started"); }, "START, run in the installer's place");
  waitFor([&] { return window_->ended(); }, "the end of " + std::string(GetParam()));
  EXPECT_EQ(bells(), 1) << "only Alt+3 is refused";
}

INSTANTIATE_TEST_SUITE_P(Emulators, EmulatorKeysTest, ::testing::Values("xterm", "urxvt", "st"),
                         [](const ::testing::TestParamInfo<const char*>& tested) {
                           return std::string(tested.param);
                         });

}  // namespace
}  // namespace emulators
