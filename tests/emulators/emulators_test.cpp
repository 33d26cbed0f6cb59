// The built installer in real terminal emulators under Xvfb, keys pressed as a keyboard presses
// them: each emulator types with Shift, edits with Insert, Delete and Home, and sends Alt with a
// key as its own form. The installer runs behind pty_tap, which keeps all it wrote for the
// checks; a check of the window's pixels (EmulatorWindow::screenshot) or of what the installer
// sent is one more case of the fixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "emulators/x_display.hpp"
#include "support/stored_definition.hpp"
#include "support/temp_dir.hpp"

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

class EmulatorTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Starts the installer in the emulator, in a fresh directory whose START records that it ran.
  void startInstaller() {
    try {
      server_ = std::make_unique<XServer>();
      const fs::path bin = ZELK_BIN_DIR;
      writeFile(work_ / "START", "#!/bin/sh\ntouch started\n");
      fs::permissions(work_ / "START", fs::perms::owner_all);
      window_ = std::make_unique<EmulatorWindow>(
          *server_, emulatorNamed(GetParam()),
          Launch{{ZELK_EMULATORS_DIR "/pty_tap", log_.string(), "zelk-install"},
                 work_.path(),
                 {{"PATH", work_.string() + ":" + bin.string() + ":/usr/bin:/bin"},
                  {"LANG", "C.UTF-8"}}});
    } catch (const Unavailable& missing) {
      GTEST_SKIP() << missing.what();
    }
  }

  std::string output() { return readFile(log_); }
  int bells() { return bellsIn(output()); }

  void waitForOutput(const std::string& text) {
    waitFor([&] { return output().find(text) != std::string::npos; }, "\"" + text + "\"");
  }

  zelk::test::TempDir work_;
  fs::path log_ = work_ / "terminal-output.bin";
  std::unique_ptr<XServer> server_;
  std::unique_ptr<EmulatorWindow> window_;
};

// Alt+3 at the main menu rings and chooses nothing; a directory's name typed with Shift and put
// right with Left, Delete, Home and Insert opens that definition, whose Quit ends the run.
TEST_P(EmulatorTest, TypesWithShiftEditsWithInsertAndDeleteAndRefusesAlt) {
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

INSTANTIATE_TEST_SUITE_P(Emulators, EmulatorTest, ::testing::Values("xterm", "urxvt", "st"),
                         [](const ::testing::TestParamInfo<const char*>& tested) {
                           return std::string(tested.param);
                         });

}  // namespace
}  // namespace emulators
