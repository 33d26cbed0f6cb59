// Keys as they travel to the built installer in a tmux pane: key sequences whose bytes come one
// by one over a slow link or stall, what terminals send unasked (colour replies, mouse and focus
// reports, device attributes, 8-bit controls), and the numeric keypad as tmux sends it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/installer_checks.hpp"
#include "e2e/tmux_session.hpp"
#include "support/case_names.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kVertical = "\u2551";  // code page 437 186, the sides of the length field
const std::string kCommandBar = "Add  Delete  Insert  Move  Print  Write  Quit  Help";
constexpr int kCommandBarColumn = 15;

class KeysE2eTest : public ::testing::Test {
 protected:
  void start(const std::string& terminal,
             std::vector<std::pair<std::string, std::string>> environment = {}) {
    SessionOptions options;
    options.command = "exec zelk-install";
    options.directory = work_.path();
    options.path = binDir().string() + ":/usr/bin:/bin";
    options.outputLog = log_;
    options.terminal = terminal;
    options.environment = std::move(environment);
    session_ = std::make_unique<TmuxSession>(options);
  }

  // Waits for a question of the menu chooser on row 23.
  void waitForQuestion(const std::string& question) {
    session_->waitForScreen([&](const Screen& s) { return s.contains(question); },
                            "\"" + question + "\"");
  }

  // The layout editor with its command bar and the flasher (the blinking field number) on this
  // row of the list, counted from 0, with the eleven preset fields from the first on the list.
  Screen waitForEditor(int flasherRow) {
    return session_->waitUntil(
        [&](const Screen& s) -> std::string {
          if (s.text(23, kCommandBarColumn, static_cast<int>(kCommandBar.size())) != kCommandBar) {
            return "no command bar on row 23";
          }
          if (s.text(3, 3, 4) != "# 1 ") return "the list does not begin with field 1";
          for (int row = 0; row < 9; ++row) {
            if (s.at(3 + 2 * row, 5).blink != (row == flasherRow)) {
              return "the flasher is not on list row " + std::to_string(flasherRow);
            }
          }
          return "";
        },
        "the editor with the flasher on list row " + std::to_string(flasherRow));
  }

  int bells() { return countBells(log_); }

  void waitForBells(int count, const std::string& what) {
    session_->waitForScreen([&](const Screen&) { return bells() >= count; },
                            std::to_string(count) + " bells in all, the last after " + what);
  }

  TempDir work_;
  fs::path log_ = work_ / "terminal-output.bin";
  std::unique_ptr<TmuxSession> session_;
};

// ---- A slow link: each byte of a key in a write of its own. On tmux-256color the cursor keys
// ---- send ESC O A to ESC O D, Home ESC [ 1 ~ and F5 ESC [ 1 5 ~, whose "1" would choose at the
// ---- main menu and answer YES to the editor's questions, and whose letters are its commands.

struct SlowLinkCase {
  const char* name;
  int gap;                 // milliseconds between two bytes
  bool escapeWithBracket;  // ESC and the [ or O after it come in one write
  const char* escDelay;    // ESCDELAY; empty for none
};

void PrintTo(const SlowLinkCase& slowCase, std::ostream* out) {
  *out << slowCase.name;
}

class SlowLinkTest : public KeysE2eTest, public ::testing::WithParamInterface<SlowLinkCase> {
 protected:
  void sendSplit(const std::string& key) {
    const SlowLinkCase& param = GetParam();
    if (param.escapeWithBracket) {
      std::vector<std::string> writes = {key.substr(0, 2)};
      for (char byte : key.substr(2)) writes.emplace_back(1, byte);
      session_->sendWritesApart(writes, milliseconds(param.gap));
    } else {
      session_->sendBytesApart(key, milliseconds(param.gap));
    }
  }
};

TEST_P(SlowLinkTest, AKeyIsOneKeyAtTheMenuAndInTheEditor) {
  const SlowLinkCase& param = GetParam();
  std::vector<std::pair<std::string, std::string>> environment;
  if (*param.escDelay != '\0') environment.emplace_back("ESCDELAY", param.escDelay);
  start("tmux-256color", environment);
  waitForMainMenu(*session_, 1);

  const std::string f5 = "\x1b[15~";
  const std::string up = "\x1bOA", down = "\x1bOB", right = "\x1bOC", left = "\x1bOD";
  const std::string home = "\x1b[1~";
  // F5 means nothing at the main menu: one bell, and no choice made.
  sendSplit(f5);
  waitForBells(1, "F5 at the main menu");
  sendSplit(right);
  waitForMainMenu(*session_, 2);
  sendSplit(left);
  waitForMainMenu(*session_, 1);
  EXPECT_EQ(bells(), 1);

  session_->typeText("1");
  waitForQuestion("WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?");
  session_->typeText("1");
  waitForEditor(0);
  sendSplit(down);
  waitForEditor(1);
  // Left means nothing in the editor (its D would ask to delete the field), nor does F5.
  sendSplit(left);
  waitForBells(2, "Left in the editor");
  sendSplit(f5);
  waitForBells(3, "F5 in the editor");
  // Home shows the first fields, the flasher on its row (its 1 would answer a question).
  sendSplit(home);
  sendSplit(up);  // its A would ask to add a field
  waitForEditor(0);
  session_->sendKeys({"Down"});  // the keys after them are keys as well
  waitForEditor(1);
  EXPECT_EQ(bells(), 3);
  EXPECT_FALSE(session_->state().dead);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, SlowLinkTest,
    ::testing::Values(SlowLinkCase{"SixtyMsBetweenAllBytes", 60, false, ""},
                      SlowLinkCase{"ThreeHundredMsAfterTheBracket", 300, true, ""},
                      SlowLinkCase{"ThreeHundredMsBetweenAllBytesWithEscdelay400", 300, false,
                                   "400"}),
    zelk::test::CaseName{});

// ---- A key that stalls for longer than the wait: refused with one bell, and its tail, when it
// ---- comes after all, dropped with it. On tmux-256color Home is ESC [ 1 ~, whose 1 would answer
// ---- YES, and Up ESC O A, whose A would run Add. The tail is sent once the bell has rung, so
// ---- that the stall is past the wait however slowly the machine runs.

class StalledKeysTest : public KeysE2eTest {
 protected:
  // The head of a key, then, once the installer has given it up with its bell, the tail.
  void sendStalled(const std::string& head, const std::string& tail) {
    const int before = bells();
    session_->sendBytes(head);
    waitForBells(before + 1, "the stalled " + head.substr(1) + " given up");
    session_->sendBytes(tail);
  }
};

TEST_F(StalledKeysTest, AStalledKeyIsNotAnsweredOrRunByItsTail) {
  start("tmux-256color");
  waitForMainMenu(*session_, 1);
  session_->typeText("1");
  waitForQuestion("WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?");
  session_->typeText("1");
  waitForEditor(0);
  sendStalled("\x1bO", "A");
  session_->typeText("Q");
  waitForQuestion("QUIT THIS FILE WITHOUT SAVING?");
  sendStalled("\x1b[", "1~");
  // The question is still asked: its NO goes back to the editor, the run goes on.
  session_->typeText("2");
  waitForEditor(0);
  session_->sendKeys({"Down"});
  waitForEditor(1);
  EXPECT_EQ(bells(), 2);
  EXPECT_FALSE(session_->state().dead);
}

TEST_F(StalledKeysTest, AStalledKeyTypesNothingIntoAnEntry) {
  start("tmux-256color");
  waitForMainMenu(*session_, 1);
  session_->typeText("2");
  waitForPathEntry(*session_, "");
  session_->typeText("ABCDE");
  session_->sendKeys({"Left", "Left"});  // the cursor on D
  waitForPathEntry(*session_, "ABCDE");
  sendStalled("\x1b[", "1~");
  sendStalled("\x1b[", "1;2D");
  // Nothing was typed and the cursor did not move: X takes the place of D.
  session_->typeText("X");
  waitForPathEntry(*session_, "ABCXE");
  EXPECT_EQ(bells(), 2);
}

// ---- 8-bit controls, raw and in UTF-8, are their 7-bit forms: an 8-bit OSC colour reply is
// ---- dropped without a bell, an 8-bit CSI 2 ~ is Insert, refused at the main menu.

TEST_F(KeysE2eTest, EightBitControlsAtTheMainMenuAreTheirSevenBitForms) {
  start("xterm-256color");
  waitForMainMenu(*session_, 1);
  session_->sendBytes(
      "\x9d"
      "11;rgb:0000/0000/0000\x9c");
  session_->sendBytes(
      "\xc2\x9d"
      "11;rgb:ffff/ffff/ffff\xc2\x9c");
  session_->sendBytes(
      "\xc2\x9b"
      "2~");
  waitForBells(1, "Insert as an 8-bit CSI");
  session_->sendKeys({"Right"});
  waitForMainMenu(*session_, 2);
  EXPECT_EQ(bells(), 1);
  EXPECT_FALSE(session_->state().dead);
}

// ---- What terminals send unasked. None of it is a key: the main menu keeps its choice, an entry
// ---- keeps its text, and there is no bell.

const std::vector<std::string> kReplies = {
    "\x1b]11;rgb:0000/0000/0000\x1b\\",  // the background colour, ended by ST
    "\x1b]10;rgb:ffff/ffff/ffff\x07",    // the foreground colour, ended by BEL
    "\x1bP>|XTerm(379)\x1b\\",           // the terminal's version, a DCS
    "\x1b[M !!",                         // an X10 mouse report
    "\x1b[<0;12;5M\x1b[<0;12;5m",        // an SGR mouse press and release
    "\x1b[I\x1b[O",                      // focus in, focus out
    "\x1b[?64;1;2;6;9;15;18;21;22c",     // primary device attributes
    "\x1b[>41;379;0c",                   // secondary device attributes
};

// Each reply in one write, then the OSC 11 reply once more, split where a slow link may split it.
void sendReplies(TmuxSession& session) {
  for (const std::string& reply : kReplies) session.sendBytes(reply);
  session.sendWritesApart({"\x1b]11;rgb:00", "00/0000/0000\x1b", "\\"}, milliseconds(300));
}

TEST_F(KeysE2eTest, TerminalRepliesAtTheMainMenuAndInAnEntryAreNoKeys) {
  start("xterm-256color");
  waitForMainMenu(*session_, 1);
  sendReplies(*session_);
  // The keys after the replies are keys: the menu shows only what they did.
  session_->sendKeys({"Right"});
  waitForMainMenu(*session_, 2);
  session_->sendKeys({"Left"});
  waitForMainMenu(*session_, 1);

  session_->typeText("2");
  waitForPathEntry(*session_, "");
  session_->typeText("ABC");
  waitForPathEntry(*session_, "ABC");
  sendReplies(*session_);
  session_->typeText("D");
  waitForPathEntry(*session_, "ABCD");
  EXPECT_EQ(bells(), 0);
  EXPECT_FALSE(session_->state().dead);
}

// ---- The numeric keypad with TERM=xterm-256color, as tmux sends it (KP0 ... KP9, KPEnter): its
// ---- digits choose at the menus and type a field's length, and its Enter ends the entry.

TEST_F(KeysE2eTest, KeypadDigitsAnswerTheMenusAndTypeTheLength) {
  start("xterm-256color");
  waitForMainMenu(*session_, 1);
  session_->sendKeys({"KP1"});
  waitForQuestion("WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?");
  session_->sendKeys({"KP1"});
  waitForEditor(0);
  session_->typeText("A");
  waitForQuestion("ADD A FIELD TO THE FILE? 1=YES  2=NO");
  session_->sendKeys({"KP1"});
  waitForQuestion("ENTER NAME OF FIELD:");
  session_->typeText("NOTES");
  session_->sendKeys({"KPEnter"});
  waitForQuestion("SELECT DATA CLASS: 1=STRING  2=NUMERIC  3=DOLLAR FIELD  4=DATE");
  session_->sendKeys({"KP1"});
  waitForQuestion("YOU MAY INDEX  5 MORE FIELDS  1=INDEX THIS FIELD  2=NO");
  session_->sendKeys({"KP2"});
  waitForQuestion("ENTER LENGTH OF STRING FIELD, MAXIMUM IS 250 CHARATERS:");
  session_->sendKeys({"KP1", "KP7", "KP9"});
  session_->waitForScreen([](const Screen& s) { return s.contains(kVertical + "179"); },
                          "179 typed into the length field");
  // Backspace twice, and the keypad's 0.
  session_->sendKeys({"BSpace", "BSpace", "KP0"});
  session_->waitForScreen([](const Screen& s) { return s.contains(kVertical + "10 "); },
                          "10 in the length field");
  session_->sendKeys({"KPEnter"});
  // 12 fields; 264 + 10 bytes.
  session_->waitForScreen(
      [](const Screen& s) {
        return s.contains("FIELDS USED: 12  FIELDS AVAILABLE: 188") &&
               s.contains("BYTES USED: 274  BYTES AVAILABLE: 9966");
      },
      "the status panel after the added field");
  EXPECT_EQ(bells(), 0);
}

}  // namespace
}  // namespace e2e
