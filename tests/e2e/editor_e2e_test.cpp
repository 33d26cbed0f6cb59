// The field layout editor in a real terminal: the installer, found through PATH, starts a new
// definition from the KORAPOST preset in a fresh directory, and the tests read the list, the
// flasher, the command bar, the questions and the status panel back cell by cell from an
// 80 x 25 tmux pane.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/tmux_session.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kVertical = "\u2551";  // code page 437 186, the frame's sides

constexpr int kBlack = 0, kBrown = 6, kWhite = 7, kLightBlue = 9;

const std::string kMainMenu = "YOU MAY:  1=DEFINE A NEW FILE  2=EDIT AN EXISTING FILE  3=EXIT";
const std::string kKorapost = "WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?  1=YES  2=NO";
const std::string kCommandBar = "Add  Delete  Insert  Move  Print  Write  Quit  Help";
const std::string kMovePrompt = "LOCATE THE FLASHER AND PRESS RETURN TO PLACE MOVE FIELD";
const std::string kAnyKey = "PRESS ANY KEY TO CONTINUE";
const std::string kNamePrompt = "ENTER NAME OF FIELD:   ";
const std::string kLengthPrompt = "ENTER LENGTH OF STRING FIELD, MAXIMUM IS 250 CHARATERS: ";
const std::string kNotIndexed = "STRING:  NOT INDEXED";

struct Field {
  std::string name;
  std::string classText;
  int length;
};

// The eleven fields a KORAPOST datafile starts with, 264 bytes.
std::vector<Field> presetFields() {
  return {{"ORG. NAME", kNotIndexed, 35},   {"CONTACT", kNotIndexed, 25},
          {"TITLE", kNotIndexed, 20},       {"ADDRESS", kNotIndexed, 30},
          {"CITY", kNotIndexed, 20},        {"STATE/PROVINCE", kNotIndexed, 2},
          {"POSTAL CODE", kNotIndexed, 10}, {"PHONE", kNotIndexed, 17},
          {"MAIL CODE 1", kNotIndexed, 35}, {"MAIL CODE 2", kNotIndexed, 35},
          {"MAIL CODE 3", kNotIndexed, 35}};
}

// A row inside the frame: the side borders, these ASCII texts from their columns, blanks elsewhere.
std::string framedRow(const std::vector<std::pair<int, std::string>>& texts = {}) {
  std::string inside(78, ' ');  // columns 2-79
  for (const auto& [column, text] : texts) inside.replace(column - 2, text.size(), text);
  return kVertical + inside + kVertical;
}

// "#" and the position as a printed number: a blank, the digits, a blank.
std::string label(int position) {
  return "# " + std::to_string(position) + " ";
}

std::string listRow(int position, const Field& field) {
  return framedRow({{3, label(position)},
                    {12, field.name},
                    {40, field.classText},
                    {67, " BYTES: " + std::to_string(field.length) + " "}});
}

std::string at(int row, int column) {
  return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

// A foreground that colourMismatch does not compare: a terminal without colours shows all text
// in its one colour, and only blinking tells the flasher apart.
constexpr int kAnyForeground = -1;

// The first cell of a run whose colours differ, described; empty when all match. Blank cells
// show only their background, so their foreground and blinking are not compared.
std::string colourMismatch(const Screen& screen, int row, int first, int last, int fg, int bg,
                           bool blink) {
  for (int column = first; column <= last; ++column) {
    const Cell& cell = screen.at(row, column);
    bool blank = cell.text == " ";
    if (cell.pcBackground() != bg ||
        (!blank && ((fg != kAnyForeground && cell.pcForeground() != fg) || cell.blink != blink))) {
      return at(row, column) + ": colour " + std::to_string(cell.pcForeground()) + " on " +
             std::to_string(cell.pcBackground()) + (cell.blink ? " blinking" : "") + ", expected " +
             std::to_string(fg) + " on " + std::to_string(bg) + (blink ? " blinking" : "");
    }
  }
  return "";
}

std::string rowMismatch(const Screen& screen, int row, const std::string& expected) {
  if (screen.row(row) == expected) return "";
  return "row " + std::to_string(row) + " is\n  [" + screen.row(row) + "]\nexpected\n  [" +
         expected + "]";
}

// What the editor's work area should show: the fields in layout order, the position on list
// row 0 and the list row of the flasher.
struct ListView {
  std::vector<Field> fields;
  int topField = 1;
  int flasherRow = 0;
};

// Rows 2-20 against the list: list row r on screen row 2r + 3, blank rows between and below,
// the text in 7 on 0 and the flasher's label in blinking light blue (only blinking when the
// terminal has no colours).
std::string listMismatch(const Screen& screen, const ListView& view, bool coloured) {
  const int count = static_cast<int>(view.fields.size());
  for (int row = 2; row <= 20; ++row) {
    const int listRowNumber = (row - 3) / 2;
    const int position = view.topField + listRowNumber;
    const bool shown = row % 2 == 1 && row >= 3 && row <= 19 && position <= count;
    std::string problem = rowMismatch(
        screen, row, shown ? listRow(position, view.fields[position - 1]) : framedRow());
    if (!problem.empty()) return problem;
    if (!shown) continue;
    const int labelEnd = 3 + static_cast<int>(label(position).size()) - 2;  // the last digit
    const bool flasher = listRowNumber == view.flasherRow;
    const int labelColour = !coloured ? kAnyForeground : flasher ? kLightBlue : kWhite;
    const int textColour = coloured ? kWhite : kAnyForeground;
    problem = colourMismatch(screen, row, 3, labelEnd, labelColour, kBlack, flasher);
    if (problem.empty()) {
      problem = colourMismatch(screen, row, labelEnd + 1, 79, textColour, kBlack, false);
    }
    if (!problem.empty()) return (flasher ? "flasher: " : "list: ") + problem;
  }
  return "";
}

// Rows 22-24: one text on row 23 from this column in this colour on 0, nothing else.
std::string messageMismatch(const Screen& screen, const std::string& text, int column, int colour) {
  for (int row : {22, 24}) {
    std::string problem = rowMismatch(screen, row, framedRow());
    if (!problem.empty()) return problem;
  }
  std::string problem = rowMismatch(screen, 23, framedRow({{column, text}}));
  if (problem.empty()) {
    problem = colourMismatch(screen, 23, column, column + static_cast<int>(text.size()) - 1, colour,
                             kBlack, false);
  }
  return problem;
}

std::string commandBarMismatch(const Screen& screen, bool coloured) {
  return messageMismatch(screen, kCommandBar, 15, coloured ? kBrown : kAnyForeground);
}

std::string movePromptMismatch(const Screen& screen, bool coloured) {
  return messageMismatch(screen, kMovePrompt, 12, coloured ? kBrown : kAnyForeground);
}

// The status panel: two centred lines on rows 10 and 16 of an otherwise blank work area, and
// the key prompt alone in the message area.
std::string statusPanelMismatch(const Screen& screen, const std::string& fieldsLine,
                                int fieldsColumn, const std::string& bytesLine, int bytesColumn) {
  for (int row = 2; row <= 20; ++row) {
    std::string expected = framedRow();
    if (row == 10) expected = framedRow({{fieldsColumn, fieldsLine}});
    if (row == 16) expected = framedRow({{bytesColumn, bytesLine}});
    std::string problem = rowMismatch(screen, row, expected);
    if (problem.empty()) problem = colourMismatch(screen, row, 2, 79, kWhite, kBlack, false);
    if (!problem.empty()) return problem;
  }
  return messageMismatch(screen, kAnyKey, 28, kWhite);
}

class EditorE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionOptions options;
    options.command = "exec zelk-install";
    options.directory = work_.path();
    options.path = binDir().string() + ":/usr/bin:/bin";
    options.outputLog = log_;
    options.terminal = terminal_;
    session_ = std::make_unique<TmuxSession>(options);
  }

  // Waits until `mismatch` finds nothing to report; a timeout carries its last report.
  Screen waitUntil(const std::function<std::string(const Screen&)>& mismatch,
                   const std::string& what) {
    return session_->waitUntil(mismatch, what);
  }

  Screen waitForEditor(const ListView& view, bool moveMode = false) {
    return waitUntil(
        [&](const Screen& screen) {
          std::string problem = listMismatch(screen, view, coloured_);
          if (problem.empty()) {
            problem = moveMode ? movePromptMismatch(screen, coloured_)
                               : commandBarMismatch(screen, coloured_);
          }
          return problem;
        },
        "the list from field " + std::to_string(view.topField) + " with the flasher on list row " +
            std::to_string(view.flasherRow) + (moveMode ? " and the move prompt" : ""));
  }

  // Waits for a question of the menu chooser, centred on row 23, and answers it.
  void answer(const std::string& line, int column, const std::string& key) {
    session_->waitForScreen(
        [&](const Screen& screen) {
          return screen.row(23) == framedRow({{column, line}});
        },
        "\"" + line + "\" on row 23 from column " + std::to_string(column));
    session_->typeText(key);
  }

  // Waits for a prompt on row 23 and types an answer into the entry field behind it. The
  // field's frame covers the column before the field, the prompt's last blank.
  void enter(const std::string& prompt, int column, const std::string& text) {
    const int field = column + static_cast<int>(prompt.size());
    session_->waitForText(23, column, prompt.substr(0, prompt.size() - 1) + kVertical);
    session_->typeText(text);
    session_->waitForText(23, field, text);
    session_->sendKeys({"Enter"});
  }

  // Main menu choice 1, then "1=YES" to KORAPOST: the editor on the eleven preset fields.
  void openPresetList() {
    answer(kMainMenu, 10, "1");
    answer(kKorapost, 9, "1");
    waitForEditor({presetFields(), 1, 0});
  }

  int bells() const { return countBells(log_); }

  void waitForBells(int count, const std::string& what) {
    session_->waitForScreen([&](const Screen&) { return bells() >= count; },
                            std::to_string(count) + " bells in all, the last after " + what);
  }

  TempDir work_;
  fs::path log_ = work_ / "terminal-output.bin";
  std::string terminal_;  // the pane's TERM; empty for the harness's choice
  bool coloured_ = true;  // whether that terminal shows colours
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(EditorE2eTest, PresetListShowsItsFirstNineFieldsWithTheCommandBarAndTheFlasher) {
  openPresetList();
  Screen screen = session_->capture();
  // The rows spelled out once, column for column.
  EXPECT_EQ(
      screen.row(3),
      framedRow(
          {{3, "# 1 "}, {12, "ORG. NAME"}, {40, "STRING:  NOT INDEXED"}, {67, " BYTES: 35 "}}));
  EXPECT_EQ(
      screen.row(13),
      framedRow(
          {{3, "# 6 "}, {12, "STATE/PROVINCE"}, {40, "STRING:  NOT INDEXED"}, {67, " BYTES: 2 "}}));
  EXPECT_EQ(
      screen.row(19),
      framedRow(
          {{3, "# 9 "}, {12, "MAIL CODE 1"}, {40, "STRING:  NOT INDEXED"}, {67, " BYTES: 35 "}}));
  EXPECT_EQ(screen.text(23, 15, static_cast<int>(kCommandBar.size())), kCommandBar);
  for (int column = 3; column <= 5; ++column) {
    SCOPED_TRACE(at(3, column));
    EXPECT_EQ(screen.at(3, column).pcForeground(), kLightBlue);
    EXPECT_TRUE(screen.at(3, column).blink);
  }
  EXPECT_FALSE(screen.at(5, 3).blink);
  EXPECT_EQ(screen.at(23, 15).pcForeground(), kBrown);
  EXPECT_FALSE(session_->state().dead);
}

TEST_F(EditorE2eTest, AddedFieldShowsTheStatusPanelAndThenTheListEndingWithIt) {
  openPresetList();
  session_->typeText("A");
  answer("ADD A FIELD TO THE FILE? 1=YES  2=NO", 23, "1");
  enter(kNamePrompt, 16, "NOTES");
  answer("SELECT DATA CLASS: 1=STRING  2=NUMERIC  3=DOLLAR FIELD  4=DATE", 10, "1");
  answer("YOU MAY INDEX  5 MORE FIELDS  1=INDEX THIS FIELD  2=NO", 14, "2");
  enter(kLengthPrompt, 12, "40");

  // 12 fields of 200 and 264 + 40 bytes of 10240; both lines are 38 characters long with the
  // two blanks that make their length even.
  waitUntil(
      [](const Screen& screen) {
        return statusPanelMismatch(screen, "FIELDS USED: 12  FIELDS AVAILABLE: 188", 22,
                                   "BYTES USED: 304  BYTES AVAILABLE: 9936", 22);
      },
      "the status panel after the added field");
  session_->typeText("x");  // any key; it is not taken as a command

  std::vector<Field> fields = presetFields();
  fields.push_back({"NOTES", kNotIndexed, 40});
  // The window ends with the new field; the flasher keeps list row 0.
  waitForEditor({fields, 4, 0});
  EXPECT_EQ(bells(), 0);
}

TEST_F(EditorE2eTest, MovedFieldIsPlacedWhereTheFlasherStands) {
  openPresetList();
  session_->sendKeys({"Down"});
  waitForEditor({presetFields(), 1, 1});
  session_->typeText("M");
  answer("MOVE FIELD IN POSITION 2?  1=YES  2=NO", 22, "1");
  // Move mode: the old order stays on screen under the move prompt.
  waitForEditor({presetFields(), 1, 1}, true);

  // A command letter is refused and the move prompt drawn again.
  session_->typeText("a");
  waitForBells(1, "a letter in move mode");
  waitForEditor({presetFields(), 1, 1}, true);

  session_->sendKeys({"Down", "Down"});
  waitForEditor({presetFields(), 1, 3}, true);
  session_->sendKeys({"Enter"});

  std::vector<Field> moved = presetFields();
  std::rotate(moved.begin() + 1, moved.begin() + 2, moved.begin() + 4);  // CONTACT to 4
  ASSERT_EQ(moved[3].name, "CONTACT");
  ASSERT_EQ(moved[1].name, "TITLE");
  waitForEditor({moved, 1, 3});
  EXPECT_EQ(bells(), 1);
}

TEST_F(EditorE2eTest, DeletedFieldLeavesTheListAfterTheStatusPanel) {
  openPresetList();
  session_->typeText("D");
  answer("DELETE FIELD 1?  1=YES  2=NO", 27, "1");
  // 264 - 35 bytes; the bytes line is even with one blank.
  waitUntil(
      [](const Screen& screen) {
        return statusPanelMismatch(screen, "FIELDS USED: 10  FIELDS AVAILABLE: 190", 22,
                                   "BYTES USED: 229 BYTES AVAILABLE: 10011", 22);
      },
      "the status panel after the deleted field");
  session_->typeText("x");

  std::vector<Field> fields = presetFields();
  fields.erase(fields.begin());
  waitForEditor({fields, 1, 0});
  EXPECT_EQ(bells(), 0);
}

// Cursor keys on the eleven preset fields, in sequence: each step starts where the last one
// ended and changes what the screen shows, or rings the bell and changes nothing.
struct CursorStep {
  std::vector<std::string> keys;
  int topField;
  int flasherRow;
  int bells;  // rung by this step
};

TEST_F(EditorE2eTest, CursorKeysPageAndScrollTheList) {
  const CursorStep steps[] = {
      {{"End"}, 3, 0, 0},    // 11 - 8
      {{"Home"}, 1, 0, 0},   //
      {{"NPage"}, 3, 0, 0},  // 1 + 9, held at 11 - 8
      {{"PPage"}, 1, 0, 0},  // 3 - 9, held at 1
      {{"Up"}, 1, 0, 1},     // on field 1
      {std::vector<std::string>(8, "Down"), 1, 8, 0},
      {{"Down"}, 2, 8, 0},  // from the bottom row: scrolls by one field
      {{"Down"}, 3, 8, 0},
      {{"Down"}, 3, 8, 1},  // on the last field
      {std::vector<std::string>(8, "Up"), 3, 0, 0},
      {{"Up"}, 2, 0, 0},  // from the top row: scrolls back by one field
      {{"NPage"}, 3, 0, 0},
      {{"Home"}, 1, 0, 0},  // the flasher keeps its row and stands on field 1
  };
  openPresetList();
  int bellsSoFar = 0;
  for (const CursorStep& step : steps) {
    std::string keys;
    for (const std::string& key : step.keys) keys += key + " ";
    SCOPED_TRACE(keys + "to the list from " + std::to_string(step.topField) +
                 " with the flasher on row " + std::to_string(step.flasherRow));
    session_->sendKeys(step.keys);
    bellsSoFar += step.bells;
    if (step.bells > 0) waitForBells(bellsSoFar, keys);
    waitForEditor({presetFields(), step.topField, step.flasherRow});
    EXPECT_EQ(bells(), bellsSoFar);
  }
}

// Text pasted where no text is typed is refused whole: "D" and "1" would delete the first field.
TEST_F(EditorE2eTest, PasteAtTheCommandBarIsRefusedWithOneBell) {
  openPresetList();
  session_->paste("D\n1\n");
  waitForBells(1, "the paste");
  waitForEditor({presetFields(), 1, 0});
  // The editor still takes keys, and nothing of the paste is left for them.
  session_->sendKeys({"Down"});
  waitForEditor({presetFields(), 1, 1});
  EXPECT_EQ(bells(), 1);
}

// The Home and End keys of a VT keyboard send ESC [ 1 ~ and ESC [ 4 ~, which the vt220
// description names Find and Select.
class EditorOnVt220Test : public EditorE2eTest {
 protected:
  EditorOnVt220Test() {
    terminal_ = "vt220";
    coloured_ = false;
  }
};

TEST_F(EditorOnVt220Test, HomeAndEndMoveTheListAsOnAPcKeyboard) {
  openPresetList();
  session_->sendKeys({"Down", "Down"});
  waitForEditor({presetFields(), 1, 2});
  session_->sendBytes("\x1b[4~");
  waitForEditor({presetFields(), 3, 2});
  session_->sendBytes("\x1b[1~");
  waitForEditor({presetFields(), 1, 2});
  EXPECT_EQ(bells(), 0);
}

}  // namespace
}  // namespace e2e
