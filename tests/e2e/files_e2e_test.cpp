// The installer's file paths in a real terminal: Write with and without reserved space, opening a
// written definition again, the printed report through a stand-in print spooler, the help pages
// of the shipped help file, and the messages of a bad path, a failing printer and a directory
// that cannot be made.
//
// Every run starts the built zelk-install through PATH in a fresh directory. A directory first
// on PATH holds a stand-in START, which leaves a marker file, and a stand-in lp, which appends
// the job it reads to a file. The expected files and the report are built here from their
// formats, not from the program's code.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/pdf_text.hpp"
#include "e2e/tmux_session.hpp"
#include "support/case_names.hpp"
#include "support/file_system.hpp"
#include "support/processes.hpp"
#include "support/stored_definition.hpp"

#ifndef ZELK_SOURCE_DIR
#error "ZELK_SOURCE_DIR must name the project's source directory"
#endif

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using zelk::test::descriptionFile;
using zelk::test::keyLine;
using zelk::test::olderKeyLine;
using zelk::test::unnamedFilesIn;

// Code page 437 box characters as the terminal shows them.
const std::string kVertical = "\u2551";     // 186
const std::string kHorizontal = "\u2550";   // 205
const std::string kTopLeft = "\u2554";      // 201
const std::string kTopRight = "\u2557";     // 187
const std::string kBottomLeft = "\u255A";   // 200
const std::string kBottomRight = "\u255D";  // 188

constexpr int kBlack = 0, kBrown = 6, kWhite = 7, kLightBlue = 9;

// A message pause lasts up to four seconds; a wait that spans one gets room for two.
constexpr milliseconds kThroughPause{20000};

const std::string kCommandBar = "Add  Delete  Insert  Move  Print  Write  Quit  Help";
const std::string kNotIndexed = "STRING:  NOT INDEXED";
const std::string kDirectoryPrompt = "ENTER DIRECTORY NAME: ";
const std::string kDescriptionPrompt = "ENTER A DESCRIPTION FOR THIS FILE:   ";
const std::string kRecordsPrompt = "ENTER NUMBER OF RECORDS FOR FILE:  ";
const std::string kPathPrompt = "ENTER PATHNAME OF FILE TO EDIT: ";
const std::string kListingPrompt = "MAKE THE PRINTER READY, AND PRESS ANY KEY TO BEGIN LISTING:";
const std::string kDirectoryError = "ILLEGAL DIRECTORY NAME OR DISK ERROR,  TRY AGAIN.";
const std::string kPathError = " INVALID PATHNAME OR DISK ERROR, TRY AGAIN.";
const std::string kMoreHelp = "PRESS ANY KEY FOR MORE HELP:";
const std::string kResume = "PRESS ANY KEY TO RESUME PROGRAM:";

const std::vector<std::string> kYesNo = {"1=YES", "2=NO"};
const std::vector<std::string> kRetryAbort = {"1=RETRY", "2=ABORT PROGRAM"};

struct Field {
  std::string name;
  int length;
  int serial;
};

// The eleven KORAPOST fields: strings, not indexed, serials 1 to 11, 264 bytes.
std::vector<Field> presetFields() {
  return {{"ORG. NAME", 35, 1},    {"CONTACT", 25, 2},     {"TITLE", 20, 3},
          {"ADDRESS", 30, 4},      {"CITY", 20, 5},        {"STATE/PROVINCE", 2, 6},
          {"POSTAL CODE", 10, 7},  {"PHONE", 17, 8},       {"MAIL CODE 1", 35, 9},
          {"MAIL CODE 2", 35, 10}, {"MAIL CODE 3", 35, 11}};
}

std::string repeat(const std::string& piece, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += piece;
  return result;
}

// A row inside the frame: the side borders, these texts from their columns, blanks elsewhere.
// The texts are ASCII, except for box characters placed one per entry.
std::string framedRow(const std::vector<std::pair<int, std::string>>& texts = {}) {
  std::vector<std::string> cells(78, " ");  // columns 2-79
  for (const auto& [column, text] : texts) {
    if (text.size() > 1 && static_cast<unsigned char>(text[0]) >= 0x80) {
      cells[column - 2] = text;  // one box character
      continue;
    }
    for (std::size_t i = 0; i < text.size() && column - 2 + i < cells.size(); ++i) {
      cells[column - 2 + i] = std::string(1, text[i]);
    }
  }
  std::string row = kVertical;
  for (const std::string& cell : cells) row += cell;
  return row + kVertical;
}

// A number as written on the screen, the printer or a file: its sign position, the digits and
// one blank.
std::string printedNumber(int value) {
  return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value) + " ";
}

std::string listRow(int position, const Field& field) {
  return framedRow({{3, "#" + printedNumber(position)},
                    {12, field.name},
                    {40, kNotIndexed},
                    {67, " BYTES:" + printedNumber(field.length)}});
}

std::string rowMismatch(const Screen& screen, int row, const std::string& expected) {
  if (screen.row(row) == expected) return "";
  return "row " + std::to_string(row) + " is\n  [" + screen.row(row) + "]\nexpected\n  [" +
         expected + "]";
}

// The first cell from `first` to `last` whose colours differ, described; empty when all match.
// A blank shows only its background, so its foreground is not compared.
std::string colourMismatch(const Screen& screen, int row, int first, int last, int fg, int bg) {
  for (int column = first; column <= last; ++column) {
    const Cell& cell = screen.at(row, column);
    if (cell.pcBackground() != bg || (cell.text != " " && cell.pcForeground() != fg)) {
      return "row " + std::to_string(row) + ", column " + std::to_string(column) + ": colour " +
             std::to_string(cell.pcForeground()) + " on " + std::to_string(cell.pcBackground()) +
             ", expected " + std::to_string(fg) + " on " + std::to_string(bg);
    }
  }
  return "";
}

// Rows 2-20: exactly these rows, blank framed rows elsewhere.
std::string workAreaMismatch(const Screen& screen,
                             const std::vector<std::pair<int, std::string>>& rows) {
  for (int row = 2; row <= 20; ++row) {
    std::string expected = framedRow();
    for (const auto& [number, text] : rows) {
      if (number == row) expected = text;
    }
    std::string problem = rowMismatch(screen, row, expected);
    if (!problem.empty()) return problem;
  }
  return "";
}

// Rows 22-24: row 23 as given, row 22 blank, row 24 blank or as given.
std::string messageAreaMismatch(const Screen& screen, const std::string& row23,
                                const std::string& row24 = framedRow()) {
  std::string problem = rowMismatch(screen, 22, framedRow());
  if (problem.empty()) problem = rowMismatch(screen, 24, row24);
  if (problem.empty()) problem = rowMismatch(screen, 23, row23);
  return problem;
}

// A list of fields from field 1, the flasher on field 1, the command bar below.
std::string editorMismatch(const Screen& screen, const std::vector<Field>& fields) {
  std::vector<std::pair<int, std::string>> rows;
  for (int position = 1; position <= std::min<int>(9, static_cast<int>(fields.size()));
       ++position) {
    rows.emplace_back(2 * position + 1, listRow(position, fields[position - 1]));
  }
  std::string problem = workAreaMismatch(screen, rows);
  if (problem.empty()) problem = messageAreaMismatch(screen, framedRow({{15, kCommandBar}}));
  if (problem.empty()) problem = colourMismatch(screen, 23, 15, 64, kBrown, kBlack);
  if (problem.empty() && !(screen.at(3, 3).blink && screen.at(3, 3).pcForeground() == kLightBlue &&
                           !screen.at(5, 3).blink)) {
    problem = "the flasher is not on field 1";
  }
  return problem;
}

// A question of the menu chooser: the question, one blank or two to make the length even, the
// choices two blanks apart, centred on the 80 columns. The line and its column.
std::pair<int, std::string> chooserLine(const std::string& question,
                                        const std::vector<std::string>& choices) {
  std::string joined;
  for (const std::string& choice : choices) joined += (joined.empty() ? "" : "  ") + choice;
  std::string line = question + " " + joined;
  if (line.size() % 2 == 1) line = question + "  " + joined;
  return {(80 - static_cast<int>(line.size())) / 2 + 1, line};
}

// The three rows of a text entry behind a prompt on row 23: the field's frame in rows 22-24
// around the field, which starts right after the prompt; the prompt's last blank gives way to
// the left border. `typed` is what the field shows.
std::vector<std::string> entryRows(const std::string& prompt, int column, int width,
                                   const std::string& typed = "") {
  const int field = column + static_cast<int>(prompt.size());
  const std::string shownPrompt = prompt.substr(0, prompt.size() - 1);
  std::vector<std::pair<int, std::string>> top = {{field - 1, kTopLeft},
                                                  {field + width, kTopRight}};
  std::vector<std::pair<int, std::string>> middle = {
      {column, shownPrompt}, {field, typed}, {field + width, kVertical}};
  std::vector<std::pair<int, std::string>> bottom = {{field - 1, kBottomLeft},
                                                     {field + width, kBottomRight}};
  for (int c = field; c < field + width; ++c) {
    top.emplace_back(c, kHorizontal);
    bottom.emplace_back(c, kHorizontal);
  }
  // The left border takes the place of the prompt's last blank.
  middle.emplace_back(field - 1, kVertical);
  return {framedRow(top), framedRow(middle), framedRow(bottom)};
}

std::string entryMismatch(const Screen& screen, const std::string& prompt, int column, int width,
                          const std::string& typed = "") {
  const std::vector<std::string> rows = entryRows(prompt, column, width, typed);
  for (int i = 0; i < 3; ++i) {
    std::string problem = rowMismatch(screen, 22 + i, rows[i]);
    if (!problem.empty()) return problem;
  }
  return "";
}

// ---- Expected files.

const std::string kLineEnd = "\r\n";

std::string headingsFile(const std::vector<Field>& fields) {
  std::string bytes;
  for (const Field& field : fields) bytes += field.name + kLineEnd;
  return bytes;
}

// Class 1 (string), the length, detail 0 (not indexed) and the serial of each field.
std::string keyFile(const std::vector<Field>& fields) {
  std::string bytes;
  for (const Field& field : fields) bytes += keyLine(1, field.length, 0, field.serial);
  return bytes;
}

// The maintenance report of string fields that are not indexed, on one page (at most 16 fields).
std::string maintenanceReport(const std::vector<Field>& fields) {
  const std::string empty = kLineEnd;
  std::string report;
  report += repeat(empty, 4);
  report += std::string(79, '*') + kLineEnd;
  report += repeat(empty, 3);
  report += std::string(28, ' ') + "DATAFILE MAINTENANCE REPORT" + kLineEnd;
  report += repeat(empty, 2);
  report += std::string(32, ' ') + "LISTING OF  FIELDS:" + kLineEnd;
  report += repeat(empty, 3);
  report += std::string(79, '*') + kLineEnd;
  report += repeat(empty, 2);
  int number = 0;
  for (const Field& field : fields) {
    ++number;
    std::string line = std::string(number < 10 ? 2 : 1, ' ') + std::to_string(number) + ". ";
    line += field.name;
    line += std::string(41 - line.size(), ' ');  // the class text from column 42
    line += "STRING: ";
    line += std::string(66 - line.size(), ' ');  // " BYTES:" from column 67
    line += " BYTES:" + printedNumber(field.length);
    report += line + kLineEnd;
    report += std::string(79, '|') + kLineEnd;
  }
  return report + "\f";
}

// The items of a help file as the viewer reads them, each with whether more of the file
// follows it: items end at a comma or a line end, leading blanks are dropped, a quoted item runs
// to its closing quote and loses the quotes; Ctrl-Z ends the file.
std::vector<std::pair<std::string, bool>> helpItems(const std::string& file) {
  const std::size_t size = std::min(file.size(), file.find('\x1A'));
  std::vector<std::pair<std::string, bool>> items;
  std::size_t pos = 0;
  auto consumeSeparator = [&] {
    if (pos < size && file[pos] == ',') {
      ++pos;
    } else if (pos < size && file[pos] == '\r') {
      ++pos;
      if (pos < size && file[pos] == '\n') ++pos;
    }
  };
  while (pos < size) {
    while (pos < size && file[pos] == ' ') ++pos;
    std::string item;
    if (pos < size && file[pos] == '"') {
      const std::size_t close = std::min(size, file.find('"', pos + 1));
      item = file.substr(pos + 1, close - pos - 1);
      pos = std::min(size, close + 1);
      while (pos < size && file[pos] == ' ') ++pos;
    } else {
      const std::size_t end = std::min(size, file.find_first_of(",\r", pos));
      item = file.substr(pos, end - pos);
      pos = end;
    }
    consumeSeparator();
    items.emplace_back(item, pos < size);
  }
  return items;
}

// The help pages, 17 rows each; the last one is the page left under the resume prompt.
std::vector<std::vector<std::string>> helpPages(const std::string& file) {
  std::vector<std::vector<std::string>> pages(1);
  for (const auto& [item, more] : helpItems(file)) {
    if (item.empty() || !more) continue;
    pages.back().push_back(item);
    if (pages.back().size() == 17) pages.emplace_back();
  }
  return pages;
}

std::string helpPageMismatch(const Screen& screen, const std::vector<std::string>& page,
                             const std::string& prompt, int promptColumn) {
  std::vector<std::pair<int, std::string>> rows;
  for (std::size_t i = 0; i < page.size(); ++i) {
    rows.emplace_back(3 + static_cast<int>(i), framedRow({{6, page[i]}}));
  }
  std::string problem = workAreaMismatch(screen, rows);
  if (problem.empty()) problem = messageAreaMismatch(screen, framedRow({{promptColumn, prompt}}));
  return problem;
}

std::set<std::string> directoryEntries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class FilesE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools_);
    writeScript(tools_ / "START", "#!/bin/sh\n: > '" + startMarker_.string() + "'\nexit 0\n");
    writeScript(tools_ / "lp", "#!/bin/sh\ncat >> '" + printed_.string() + "'\n");
    fs::create_directories(work_ / "HELPFILS");
    fs::copy_file(fs::path(ZELK_SOURCE_DIR) / "HELPFILS" / "INSTALL.HLP",
                  work_ / "HELPFILS" / "INSTALL.HLP");
  }

  // A fresh run of the installer in the work directory, up to its main menu.
  void startRun() {
    session_.reset();
    SessionOptions options;
    options.command = command_;
    options.directory = work_.path();
    options.path = tools_.string() + ":" + binDir().string() + systemPath_;
    options.outputLog = log_;
    options.environment = environment_;
    session_ = std::make_unique<TmuxSession>(options);
    waitForChooser("YOU MAY:", {"1=DEFINE A NEW FILE", "2=EDIT AN EXISTING FILE", "3=EXIT"});
  }

  // Waits until `mismatch` finds nothing to report; a timeout carries its last report.
  Screen waitUntil(const std::function<std::string(const Screen&)>& mismatch,
                   const std::string& what, milliseconds timeout = kDefaultTimeout) {
    return session_->waitUntil(mismatch, what, timeout);
  }

  // The chooser's line alone in the message area, choice 1 highlighted.
  Screen waitForChooser(const std::string& question, const std::vector<std::string>& choices,
                        milliseconds timeout = kThroughPause,
                        const std::string& row24 = framedRow()) {
    const auto [column, line] = chooserLine(question, choices);
    const int first = column + static_cast<int>(line.find(choices[0]));
    return waitUntil(
        [&, column = column, line = line](const Screen& screen) {
          std::string problem = messageAreaMismatch(screen, framedRow({{column, line}}), row24);
          if (problem.empty()) {
            problem = colourMismatch(
                screen, 23, first, first + static_cast<int>(choices[0].size()) - 1, kBlack, kWhite);
          }
          return problem;
        },
        "\"" + line + "\" at row 23, column " + std::to_string(column), timeout);
  }

  void answer(const std::string& question, const std::vector<std::string>& choices,
              const std::string& key) {
    waitForChooser(question, choices);
    session_->typeText(key);
  }

  // Waits for an empty entry field behind its prompt, types the text and Return.
  void enter(const std::string& prompt, int column, int width, const std::string& text,
             milliseconds timeout = kThroughPause) {
    waitUntil([&](const Screen& s) { return entryMismatch(s, prompt, column, width); },
              "the empty entry behind \"" + prompt + "\"", timeout);
    if (!text.empty()) {
      session_->typeText(text);
      waitUntil([&](const Screen& s) { return entryMismatch(s, prompt, column, width, text); },
                "\"" + text + "\" in the entry behind \"" + prompt + "\"");
    }
    session_->sendKeys({"Enter"});
  }

  Screen waitForEditor(const std::vector<Field>& fields) {
    return waitUntil([&](const Screen& s) { return editorMismatch(s, fields); },
                     "the list from field 1 with the command bar", kThroughPause);
  }

  void openPresetList() {
    answer("YOU MAY:", {"1=DEFINE A NEW FILE", "2=EDIT AN EXISTING FILE", "3=EXIT"}, "1");
    answer("WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?", kYesNo, "1");
    waitForEditor(presetFields());
  }

  // A fresh run up to the preset list, then Print, yes, and a key at the printer prompt.
  void startPrintingThePresetList() {
    startRun();
    openPresetList();
    session_->typeText("P");
    answer("MAP THE FILE TO THE PRINTER?", kYesNo, "1");
    session_->waitForText(23, 10, kListingPrompt);
    session_->typeText(" ");
  }

  // From the editor: W, yes, the directory name; the instructions are checked on the way.
  void writeInto(const std::string& directory) {
    session_->typeText("W");
    answer("RECORD THE DATAFILE TO DISK?", kYesNo, "1");
    waitForInstructions();
    enter(kDirectoryPrompt, 24, 8, directory);
  }

  Screen waitForInstructions() {
    return waitUntil(
        [](const Screen& s) {
          return workAreaMismatch(
              s, {{7, framedRow({{8,
                                  "IF YOU LOADED FROM A FLOPY REMOVE THE PROGRAM DISK,  AND "
                                  "PLACE THE"}})},
                  {10, framedRow({{8,
                                   "DISK TO HOLD THE NEW DATAFILE IN THE SAME DRIVE.  A "
                                   "DIRECTORY WILL"}})},
                  {13, framedRow({{8,
                                   "BE MADE TO HOLD THE NEW DATAFILE. THE USER SUPPLIES A "
                                   "NAME FOR IT."}})},
                  {16, framedRow({{8,
                                   "EXAMPLES OF VALID DIRECTORY NAMES:  INVNTORY   CUSTOMRS   "
                                   "EMPLFILE"}})}});
        },
        "the Write instructions on rows 7, 10, 13 and 16", kThroughPause);
  }

  // The description, then the reservation question answered.
  void describeAndReserve(const std::string& description, const std::string& records) {
    enter(kDescriptionPrompt, 4, 35, description);
    waitUntil(
        [](const Screen& s) {
          return workAreaMismatch(
              s, {{13, framedRow({{18, "DISK SPACE FOR THE FILE CAN BE RESERVED NOW"}})}});
        },
        "the reservation notice on row 13");
    if (records.empty()) {
      answer("RESERVE DISK SPACE NOW?", kYesNo, "2");
      return;
    }
    answer("RESERVE DISK SPACE NOW?", kYesNo, "1");
    enter(kRecordsPrompt, 19, 5, records);
  }

  // The run has ended through START with status 0.
  void expectEndedThroughStart() {
    PaneState state = session_->waitForExit(kThroughPause);
    EXPECT_EQ(state.exitStatus, 0) << session_->capture().dump();
    EXPECT_TRUE(fs::exists(startMarker_)) << "START did not run";
  }

  // Writes a definition of the preset fields from a fresh run, without reserving space.
  void writePresetDefinition(const std::string& directory, const std::string& description) {
    startRun();
    openPresetList();
    writeInto(directory);
    describeAndReserve(description, "");
    expectEndedThroughStart();
    fs::remove(startMarker_);
  }

  [[nodiscard]] int bells() const { return countBells(log_); }

  // The run with the library of e2e/fixtures/slow_open.cpp preloaded, slowing what `slowing`
  // sets; a slowed call stands as a directory in `marks` while it waits.
  void slowDown(const fs::path& marks, const std::pair<std::string, std::string>& slowing) {
    fs::create_directories(marks);
    environment_ = {{"LD_PRELOAD", SLOW_OPEN_LIBRARY},
                    slowing,
                    {"ZELK_SLOW_OPEN_MARKS", marks.string()},
                    {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  }

  // Waits for the mark of a slowed call; false when it has not come within the pause's time.
  static bool markComes(const fs::path& mark) {
    const auto deadline = std::chrono::steady_clock::now() + kThroughPause;
    while (!fs::exists(mark)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  std::string command_ = "exec zelk-install";
  std::string systemPath_ = ":/usr/bin:/bin";  // the system's directories on PATH, after ours
  TempDir work_;
  fs::path tools_ = work_ / "tools";
  fs::path startMarker_ = work_ / "start-ran";
  fs::path printed_ = work_ / "printed";
  fs::path log_ = work_ / "terminal-output.bin";
  std::vector<std::pair<std::string, std::string>> environment_;  // more variables for the run
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(FilesE2eTest, WriteWithReservedSpaceStoresTheDefinitionAndPadsTheFiles) {
  startRun();
  openPresetList();
  writeInto("CUSTOMRS");
  describeAndReserve("CUSTOMER ADDRESSES", "100");
  expectEndedThroughStart();

  const fs::path directory = work_ / "CUSTOMRS";
  ASSERT_TRUE(fs::is_directory(directory));
  EXPECT_EQ(directoryEntries(directory),
            (std::set<std::string>{"CITYNAME.SAD", "CTRLFILE.RAD", "HEADINGS.SAD", "KEY.SAD",
                                   "YOURDATA.RAD"}));
  const std::string description = readFile(directory / "CITYNAME.SAD");
  EXPECT_EQ(description, "\"CUSTOMER ADDRESSES                 \"\r\n");
  EXPECT_EQ(description.size(), 39u);
  EXPECT_EQ(readFile(directory / "HEADINGS.SAD"), headingsFile(presetFields()));
  const std::string key = readFile(directory / "KEY.SAD");
  EXPECT_EQ(key, keyFile(presetFields()));
  // The first and a two-digit line written out, to pin the columns.
  EXPECT_EQ(key.substr(0, 47), " 1             35            0             1 \r\n");
  EXPECT_NE(key.find(" 1             35            0             10 \r\n"), std::string::npos);
  EXPECT_EQ(readFile(directory / "CTRLFILE.RAD"), std::string(200, '\0'));
  EXPECT_EQ(readFile(directory / "YOURDATA.RAD"), std::string(26400, ' '));
  EXPECT_FALSE(fs::exists(directory / "FILEINDX.RAD"));
}

// On a slow disk or share every message that says what the program is doing stands while it
// does it: each opening of a definition or record file is slowed, and the screen is read while
// the opening is still under way.
TEST_F(FilesE2eTest, ProgressMessagesStandWhileSlowFileOpeningsRun) {
  const fs::path marks = work_ / "opening";
  slowDown(marks, {"ZELK_SLOW_OPEN_MS", "700"});
  auto duringOpening = [&](const std::string& file, int row, int column, const std::string& text) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(markComes(marks / file)) << file << " was never opened";
    const Screen screen = session_->waitForScreen(
        [&](const Screen& s) { return s.text(row, column, static_cast<int>(text.size())) == text; },
        "\"" + text + "\" while " + file + " is being opened", milliseconds(500), milliseconds(10));
    EXPECT_TRUE(fs::exists(marks / file)) << "the message came only after the opening\n"
                                          << screen.dump();
  };

  startRun();
  openPresetList();
  writeInto("SLOWDIR");
  enter(kDescriptionPrompt, 4, 35, "SLOW DISK");
  for (const char* file : {"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"}) {
    duringOpening(file, 23, 17, "WRITING DATAFILE DEFINITION FILES TO DISK....");
  }
  answer("RESERVE DISK SPACE NOW?", kYesNo, "1");
  enter(kRecordsPrompt, 19, 5, "2");
  duringOpening("CTRLFILE.RAD", 13, 27, "PADDING THE NEW CONTROL FILE");
  duringOpening("CTRLFILE.RAD", 23, 33, "PLEASE WAIT....");
  duringOpening("YOURDATA.RAD", 13, 28, "PADDING THE NEW MAIN  FILE");
  expectEndedThroughStart();

  startRun();
  answer("YOU MAY:", {"1=DEFINE A NEW FILE", "2=EDIT AN EXISTING FILE", "3=EXIT"}, "2");
  enter(kPathPrompt, 4, 40, "SLOWDIR");
  for (const char* file : {"HEADINGS.SAD", "KEY.SAD"}) {
    duringOpening(file, 23, 27, "LOADING DATAFILE IN: SLOWDIR");
  }
  waitForEditor(presetFields());
}

TEST_F(FilesE2eTest, WrittenDefinitionOpensAgainAndIsWrittenWithANewFieldIntoASecondDirectory) {
  writePresetDefinition("CUSTOMRS", "FIRST");
  // Without reserved space only the three definition files are made.
  EXPECT_EQ(directoryEntries(work_ / "CUSTOMRS"),
            (std::set<std::string>{"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"}));

  startRun();
  session_->typeText("2");
  enter(kPathPrompt, 4, 40, "CUSTOMRS");
  waitForEditor(presetFields());

  session_->typeText("A");
  answer("ADD A FIELD TO THE FILE?", kYesNo, "1");
  enter("ENTER NAME OF FIELD:   ", 16, 25, "NOTES");
  answer("SELECT DATA CLASS:", {"1=STRING", "2=NUMERIC", "3=DOLLAR FIELD", "4=DATE"}, "1");
  answer("YOU MAY INDEX  5 MORE FIELDS", {"1=INDEX THIS FIELD", "2=NO"}, "2");
  enter("ENTER LENGTH OF STRING FIELD, MAXIMUM IS 250 CHARATERS: ", 12, 3, "40");
  session_->waitForText(23, 28, "PRESS ANY KEY TO CONTINUE");
  session_->typeText("x");
  session_->waitForText(23, 15, kCommandBar);

  writeInto("SECOND");
  describeAndReserve("WITH NOTES", "");
  expectEndedThroughStart();

  std::vector<Field> fields = presetFields();
  fields.push_back({"NOTES", 40, 12});  // the serial after the loaded ones
  const fs::path second = work_ / "SECOND";
  EXPECT_EQ(directoryEntries(second),
            (std::set<std::string>{"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"}));
  EXPECT_EQ(readFile(second / "CITYNAME.SAD"), descriptionFile("WITH NOTES"));
  EXPECT_EQ(readFile(second / "HEADINGS.SAD"), headingsFile(fields));
  EXPECT_EQ(readFile(second / "KEY.SAD"), keyFile(fields));
  // The definition that was opened is left as it was.
  EXPECT_EQ(readFile(work_ / "CUSTOMRS" / "CITYNAME.SAD"), descriptionFile("FIRST"));
  EXPECT_EQ(readFile(work_ / "CUSTOMRS" / "HEADINGS.SAD"), headingsFile(presetFields()));
  EXPECT_EQ(readFile(work_ / "CUSTOMRS" / "KEY.SAD"), keyFile(presetFields()));
}

TEST_F(FilesE2eTest, PrintSendsTheReportAndTheListStays) {
  startRun();
  openPresetList();
  session_->typeText("p");
  answer("MAP THE FILE TO THE PRINTER?", kYesNo, "1");
  waitUntil(
      [](const Screen& s) {
        return messageAreaMismatch(s, framedRow({{10, kListingPrompt}}));
      },
      "the printer prompt");
  // Any key starts the listing, an extended one too, and is not acted on otherwise.
  session_->sendKeys({"Down"});
  waitForEditor(presetFields());
  const std::string report = maintenanceReport(presetFields());
  EXPECT_EQ(readFile(printed_), report);
  // The bytes of the first field's lines, written out once.
  EXPECT_NE(report.find("  1. ORG. NAME                           STRING:                  "
                        " BYTES: 35 \r\n" +
                        std::string(79, '|') + "\r\n"),
            std::string::npos);

  // Declined, nothing more is printed.
  session_->typeText("P");
  answer("MAP THE FILE TO THE PRINTER?", kYesNo, "2");
  waitForEditor(presetFields());
  EXPECT_EQ(readFile(printed_), report);
  EXPECT_EQ(bells(), 0);
}

// A spooler that fails its first job and takes the next.
class PrinterFailureTest : public FilesE2eTest {
 protected:
  void SetUp() override {
    FilesE2eTest::SetUp();
    writeScript(tools_ / "lp", "#!/bin/sh\nif [ ! -e '" + failedOnce_.string() +
                                   "' ]; then\n  : > '" + failedOnce_.string() +
                                   "'\n  exit 1\nfi\ncat >> '" + printed_.string() + "'\n");
  }

  // Prints from the preset list up to the printer's error dialog, which leaves the list shown;
  // row 24 shows what is given.
  void printUntilTheDialog(const std::string& row24 = framedRow()) {
    startPrintingThePresetList();
    Screen screen = waitForChooser("PRINTER ERROR:", kRetryAbort, kDefaultTimeout, row24);
    EXPECT_EQ(chooserLine("PRINTER ERROR:", kRetryAbort).first, 21);
    EXPECT_EQ(screen.text(23, 21, 40), "PRINTER ERROR:  1=RETRY  2=ABORT PROGRAM");
    EXPECT_EQ(screen.row(3), listRow(1, presetFields()[0]));
    EXPECT_EQ(screen.row(19), listRow(9, presetFields()[8]));
    EXPECT_TRUE(fs::exists(failedOnce_));
    EXPECT_FALSE(fs::exists(printed_));
  }

  fs::path failedOnce_ = work_ / "lp-failed-once";
};

TEST_F(PrinterFailureTest, RetrySubmitsTheWholeReportOnce) {
  printUntilTheDialog();
  session_->typeText("1");
  waitForEditor(presetFields());
  EXPECT_EQ(readFile(printed_), maintenanceReport(presetFields()));
  EXPECT_EQ(bells(), 0);
}

TEST_F(PrinterFailureTest, AbortEndsTheRunThroughStart) {
  printUntilTheDialog();
  session_->typeText("2");
  expectEndedThroughStart();
  EXPECT_FALSE(fs::exists(printed_));
}

// A spooler that refuses its first job with two lines on its standard error, in UTF-8, and takes
// the next.
class SpoolerReasonTest : public PrinterFailureTest {
 protected:
  void SetUp() override {
    PrinterFailureTest::SetUp();
    writeScript(
        tools_ / "lp",
        "#!/bin/sh\nif [ ! -e '" + failedOnce_.string() + "' ]; then\n  : > '" +
            failedOnce_.string() +
            "'\n  printf 'lp: Drucker \\342\\200\\236B\\303\\274ro\\342\\200\\234 nimmt "
            "keine Auftr\\303\\244ge an\\nlp: the second line\\n' >&2\n  exit 1\nfi\ncat >> '" +
            printed_.string() + "'\n");
  }
};

TEST_F(SpoolerReasonTest, TheFirstLineLpWroteStandsOnRow24UntilRetry) {
  // The quotation marks have no code page 437 form; the umlauts have.
  const std::string reason = "lp: Drucker ?B\u00FCro? nimmt keine Auftr\u00E4ge an";  // 42 wide
  const std::string row24 =
      kVertical + std::string(18, ' ') + reason + std::string(18, ' ') + kVertical;
  printUntilTheDialog(row24);
  EXPECT_EQ(colourMismatch(session_->capture(), 24, 20, 61, kWhite, kBlack), "");

  session_->typeText("1");
  waitForEditor(presetFields());
  EXPECT_EQ(readFile(printed_), maintenanceReport(presetFields()));
  EXPECT_EQ(bells(), 0);
}

// No lp anywhere on PATH, until the test puts one in place.
class MissingSpoolerTest : public FilesE2eTest {
 protected:
  void SetUp() override {
    FilesE2eTest::SetUp();
    fs::remove(tools_ / "lp");
    systemPath_ = "";
  }
};

TEST_F(MissingSpoolerTest, RowTwentyFourSaysLpIsNotFoundAndRetryPrintsOnceItIsThere) {
  startPrintingThePresetList();
  // 12 characters, centred as the spooler's own lines are.
  Screen screen = waitForChooser("PRINTER ERROR:", kRetryAbort, kDefaultTimeout,
                                 framedRow({{35, "lp not found"}}));
  EXPECT_EQ(colourMismatch(screen, 24, 35, 46, kWhite, kBlack), "");
  EXPECT_EQ(screen.row(3), listRow(1, presetFields()[0]));

  writeScript(tools_ / "lp", "#!/bin/sh\nexec /bin/cat >> '" + printed_.string() + "'\n");
  session_->typeText("1");
  waitForEditor(presetFields());
  EXPECT_EQ(readFile(printed_), maintenanceReport(presetFields()));
  EXPECT_EQ(bells(), 0);
}

// A spooler that says it waits, starts a child and never ends, under an installer whose limit
// for the spooler is one second; no START.
class HungSpoolerTest : public FilesE2eTest {
 protected:
  void SetUp() override {
    FilesE2eTest::SetUp();
    writeScript(tools_ / "lp", "#!/bin/sh\nsleep 300 &\necho $! > '" + child_.string() +
                                   "'\necho $$ > '" + self_.string() +
                                   "'\necho 'lp: waiting for the printer' >&2\nexec sleep 300\n");
    fs::remove(tools_ / "START");
    command_ = "exec '" SHORT_SPOOLER_LIMIT "' 1000";
  }
  fs::path self_ = work_ / "lp.pid";
  fs::path child_ = work_ / "lp-child.pid";
};

TEST_F(HungSpoolerTest, IsEndedWithItsChildAndTheDialogShows) {
  startPrintingThePresetList();
  // 27 characters from column 27.
  waitForChooser("PRINTER ERROR:", kRetryAbort, kDefaultTimeout,
                 framedRow({{27, "lp: waiting for the printer"}}));
  const pid_t lp = zelk::test::pidInFile(self_);
  const pid_t child = zelk::test::pidInFile(child_);
  ASSERT_GT(lp, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(zelk::test::processEndsWithin(lp, 5));
  EXPECT_TRUE(zelk::test::processEndsWithin(child, 5));

  // ABORT with no launcher to take over: exit status 1.
  session_->typeText("2");
  const PaneState state = session_->waitForExit();
  EXPECT_EQ(state.exitStatus, 1) << session_->capture().dump();
  EXPECT_FALSE(fs::exists(printed_));
}

// The same spooler without a word on its standard error.
class SilentHungSpoolerTest : public HungSpoolerTest {
 protected:
  void SetUp() override {
    HungSpoolerTest::SetUp();
    writeScript(tools_ / "lp", "#!/bin/sh\necho $$ > '" + self_.string() + "'\nexec sleep 300\n");
  }
};

TEST_F(SilentHungSpoolerTest, RowTwentyFourSaysItGaveNoAnswerInTime) {
  startPrintingThePresetList();
  // The installer's limit is one second; 24 characters, centred.
  Screen screen = waitForChooser("PRINTER ERROR:", kRetryAbort, kDefaultTimeout,
                                 framedRow({{29, "lp gave no answer in 1 s"}}));
  EXPECT_EQ(colourMismatch(screen, 24, 29, 52, kWhite, kBlack), "");
  const pid_t lp = zelk::test::pidInFile(self_);
  ASSERT_GT(lp, 0);
  EXPECT_TRUE(zelk::test::processEndsWithin(lp, 5));

  session_->typeText("2");
  const PaneState state = session_->waitForExit();
  EXPECT_EQ(state.exitStatus, 1) << session_->capture().dump();
  EXPECT_FALSE(fs::exists(printed_));
}

// ---- The report through CUPS.

// A definition of 40 fields of every class, whose report takes three pages: a name of 36
// characters, a length of three digits (a line to column 78) and the 79-character rules.
void writeThreePageDefinition(const fs::path& directory) {
  fs::create_directories(directory);
  std::string headings;
  std::string key;
  for (int i = 1; i <= 40; ++i) {
    std::string name = "FIELD NUMBER " + std::to_string(i);
    if (i == 1) name = "A NAME OF EXACTLY THIRTY-SIX LETTERS";
    const int dataClass = i % 4;  // 0 date, 1 string, 2 numeric, 3 dollar
    const int length = i == 2 ? 250 : 8 + i;
    const int detail = dataClass == 0 ? 1 : dataClass == 1 ? i % 4 : dataClass == 2 ? i % 10 : 2;
    headings += name + kLineEnd;
    key += keyLine(dataClass, length, detail, i);
  }
  std::ofstream(directory / "HEADINGS.SAD", std::ios::binary) << headings;
  std::ofstream(directory / "KEY.SAD", std::ios::binary) << key;
}

// The lines of each page of a printed report, trailing blanks and empty lines at a page's end
// left off; the empty text after the closing form feed is no page.
std::vector<std::vector<std::string>> reportPages(const std::string& report) {
  std::vector<std::vector<std::string>> pages;
  std::size_t start = 0;
  for (std::size_t feed = report.find('\f'); feed != std::string::npos;
       start = feed + 1, feed = report.find('\f', start)) {
    const std::string page = report.substr(start, feed - start);
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (;;) {
      const std::size_t end = page.find(kLineEnd, from);
      std::string line = page.substr(from, end == std::string::npos ? end : end - from);
      lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
      if (end == std::string::npos) break;
      from = end + kLineEnd.size();
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    pages.push_back(lines);
  }
  return pages;
}

// The value of lp's "-o name=value" option, or the fallback.
double optionValue(const std::vector<std::string>& arguments, const std::string& name,
                   double fallback) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "-o" && arguments[i + 1].rfind(name + "=", 0) == 0) {
      return std::stod(arguments[i + 1].substr(name.size() + 1));
    }
  }
  return fallback;
}

// Print from a definition of three pages, with a spooler that keeps its arguments and the job.
class PrintedReportTest : public FilesE2eTest {
 protected:
  void SetUp() override {
    FilesE2eTest::SetUp();
    writeThreePageDefinition(work_ / "THREEPGS");
    writeScript(tools_ / "lp", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + arguments_.string() +
                                   "'\ncat > '" + printed_.string() + "'\n");
  }

  // The job and the arguments lp got for it.
  void print() {
    startRun();
    session_->typeText("2");
    enter(kPathPrompt, 4, 40, "THREEPGS");
    session_->waitForText(23, 15, kCommandBar, kThroughPause);
    session_->typeText("P");
    answer("MAP THE FILE TO THE PRINTER?", kYesNo, "1");
    session_->waitForText(23, 10, kListingPrompt);
    session_->typeText(" ");
    session_->waitForText(23, 15, kCommandBar);
    job_ = readFile(printed_);
    std::string lines = readFile(arguments_);
    for (std::size_t start = 0, end = lines.find('\n'); end != std::string::npos;
         start = end + 1, end = lines.find('\n', start)) {
      lpArguments_.push_back(lines.substr(start, end - start));
    }
  }

  fs::path arguments_ = work_ / "lp-arguments";
  std::string job_;
  std::vector<std::string> lpArguments_;
};

TEST_F(PrintedReportTest, IsATitledPlainTextJobThatTheReportOptionWritesAlike) {
  print();
  ASSERT_EQ(reportPages(job_).size(), 3u);
  const auto title = std::find(lpArguments_.begin(), lpArguments_.end(), "-t");
  ASSERT_NE(title, lpArguments_.end());
  ASSERT_NE(title + 1, lpArguments_.end());
  EXPECT_EQ(*(title + 1), "DATAFILE MAINTENANCE REPORT");
  EXPECT_NE(std::find(lpArguments_.begin(), lpArguments_.end(), "document-format=text/plain"),
            lpArguments_.end());
  for (const std::string& argument : lpArguments_) {
    EXPECT_EQ(argument.find("raw"), std::string::npos) << argument;
    EXPECT_NE(argument, "-d") << "the destination is the user's";
  }

  const CommandResult report =
      runProgram({(binDir() / "zelk-install").string(), "--report", (work_ / "THREEPGS").string()},
                 {"PATH=" + binDir().string() + ":/usr/bin:/bin"});
  EXPECT_EQ(report.exitCode, 0) << report.errors;
  EXPECT_EQ(report.errors, "");
  EXPECT_EQ(report.output, job_);
}

TEST_F(PrintedReportTest, CupsTextFilterKeepsEveryPageAndLineOnA4AndLetter) {
  const fs::path cupsfilter = "/usr/sbin/cupsfilter";
  const fs::path ppd = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";
  for (const fs::path& needed :
       {cupsfilter, ppd, fs::path("/usr/bin/pdfinfo"), fs::path("/usr/bin/gs")}) {
    ASSERT_TRUE(fs::exists(needed)) << needed << " is missing: make deps installs it";
  }
  print();
  const auto expected = reportPages(job_);
  ASSERT_EQ(expected.size(), 3u);
  const fs::path text = work_ / "report.txt";
  std::ofstream(text, std::ios::binary) << job_;
  // The first printed line of the first page, where the glyphs' lines are counted from.
  const int firstLine =
      static_cast<int>(std::find_if(expected[0].begin(), expected[0].end(),
                                    [](const std::string& l) { return !l.empty(); }) -
                       expected[0].begin());

  struct Paper {
    const char* media;
    const char* size;  // as pdfinfo gives it
  };
  for (const Paper& paper :
       {Paper{"A4", "595 x 842 pts (A4)"}, Paper{"Letter", "612 x 792 pts (letter)"}}) {
    SCOPED_TRACE(paper.media);
    std::vector<std::string> argv = {cupsfilter.string(),
                                     "-p",
                                     ppd.string(),
                                     "-m",
                                     "application/pdf",
                                     "-i",
                                     "text/plain",
                                     "-o",
                                     std::string("media=") + paper.media};
    argv.insert(argv.end(), lpArguments_.begin(), lpArguments_.end());
    argv.push_back(text.string());
    const CommandResult pdf = runProgram(argv, {"PATH=/usr/sbin:/usr/bin:/bin"});
    ASSERT_EQ(pdf.exitCode, 0) << pdf.errors;
    const fs::path file = work_ / (std::string(paper.media) + ".pdf");
    std::ofstream(file, std::ios::binary) << pdf.output;

    const CommandResult info =
        runProgram({"/usr/bin/pdfinfo", file.string()}, {"PATH=/usr/bin:/bin"});
    EXPECT_NE(info.output.find("Pages:           3\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Page size:       " + std::string(paper.size)), std::string::npos)
        << info.output;

    const auto glyphs = placedGlyphs(file, optionValue(lpArguments_, "cpi", 10),
                                     optionValue(lpArguments_, "lpi", 6));
    ASSERT_EQ(glyphs.size(), expected.size());
    ASSERT_FALSE(glyphs[0].empty());
    // The filter's font numbers its glyphs in the order of the characters: one offset, found from
    // the first glyph of the first page, turns them back into the characters.
    const PlacedGlyph& first = *std::min_element(
        glyphs[0].begin(), glyphs[0].end(), [](const PlacedGlyph& a, const PlacedGlyph& b) {
          return std::pair(a.line, a.column) < std::pair(b.line, b.column);
        });
    const std::string& firstText = expected[0][static_cast<std::size_t>(firstLine)];
    const int offset =
        static_cast<unsigned char>(firstText[firstText.find_first_not_of(' ')]) - first.glyph;
    for (std::size_t page = 0; page < glyphs.size(); ++page) {
      std::vector<std::string> lines;
      for (const PlacedGlyph& glyph : glyphs[page]) {
        const auto line = static_cast<std::size_t>(glyph.line + firstLine);
        const auto column = static_cast<std::size_t>(glyph.column);
        if (lines.size() <= line) lines.resize(line + 1);
        if (lines[line].size() <= column) lines[line].resize(column + 1, ' ');
        lines[line][column] = static_cast<char>(glyph.glyph + offset);
      }
      for (std::string& line : lines) line = line.substr(0, line.find_last_not_of(' ') + 1);
      while (!lines.empty() && lines.back().empty()) lines.pop_back();
      EXPECT_EQ(lines, expected[page]) << "page " << page + 1;
    }
  }
}

TEST_F(FilesE2eTest, HelpShowsTheShippedFilePageByPageAndReturnsToTheList) {
  const auto pages = helpPages(readFile(work_ / "HELPFILS" / "INSTALL.HLP"));
  ASSERT_GE(pages.size(), 3u) << "the shipped help has several pages";
  ASSERT_EQ(pages.front().size(), 17u);
  ASSERT_EQ(pages.front()[0], "INSTALL - HELP FOR THE DATAFILE INSTALLATION PROGRAM");

  startRun();
  openPresetList();
  session_->typeText("H");
  // Ordinary and extended keys alike turn the pages; Escape does not end the viewer.
  const std::vector<std::string> pageKeys = {"Escape", "x", "Up", "Enter", "F1", "Space"};
  for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
    SCOPED_TRACE("help page " + std::to_string(i + 1));
    Screen screen =
        waitUntil([&](const Screen& s) { return helpPageMismatch(s, pages[i], kMoreHelp, 26); },
                  "help page " + std::to_string(i + 1) + " with the prompt for more");
    EXPECT_EQ(colourMismatch(screen, 3, 6, 60, kWhite, kBlack), "");
    session_->sendKeys({pageKeys[i % pageKeys.size()]});
  }
  waitUntil([&](const Screen& s) { return helpPageMismatch(s, pages.back(), kResume, 24); },
            "the last help page with the resume prompt");
  session_->typeText("q");  // not taken as Quit
  waitForEditor(presetFields());
  EXPECT_EQ(bells(), 0);
}

// A path at "2=EDIT AN EXISTING FILE" whose headings file cannot be opened, and the message that
// says why.
struct BadPathCase {
  const char* name;
  const char* path;
  std::string message;
  int column;
};

void PrintTo(const BadPathCase& c, std::ostream* out) {
  *out << c.name;
}

class BadPathTest : public FilesE2eTest, public ::testing::WithParamInterface<BadPathCase> {};

TEST_P(BadPathTest, ShowsTheMessageAndTheMainMenuAgain) {
  fs::create_directories(work_ / "EMPTYDIR");
  for (const char* name : {"RACE", "race"}) {
    fs::create_directories(work_ / name);
    std::ofstream(work_ / name / "HEADINGS.SAD") << headingsFile(presetFields());
  }
  fs::create_directories(work_ / "CUT");
  std::ofstream(work_ / "CUT" / ".CITYNAME.SAD.zelk-partial") << "\"CUT OFF";
  startRun();
  session_->typeText("2");
  enter(kPathPrompt, 4, 40, GetParam().path);
  waitUntil(
      [](const Screen& s) {
        return messageAreaMismatch(s, framedRow({{GetParam().column, GetParam().message}}));
      },
      "the message at row 23, column " + std::to_string(GetParam().column));
  // The pane's output reaches the log through tmux's pipe, after the screen may show the message.
  session_->waitForScreen([&](const Screen&) { return bells() >= 1; }, "the message's bell");
  EXPECT_EQ(bells(), 1);
  // The main menu's chooser again, and a new definition can still be started.
  answer("YOU MAY:", {"1=DEFINE A NEW FILE", "2=EDIT AN EXISTING FILE", "3=EXIT"}, "1");
  answer("WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?", kYesNo, "1");
  waitForEditor(presetFields());
  EXPECT_EQ(bells(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BadPathTest,
    ::testing::Values(BadPathCase{"NoSuchDirectory", "NOSUCHDR", kPathError, 19},
                      BadPathCase{"DirectoryWithoutDefinition", "EMPTYDIR", kPathError, 19},
                      BadPathCase{"NameOfTwoDirectories", "Race",
                                  "NAME MATCHES TWO DIRECTORIES - TYPE ITS EXACT CASE.", 15},
                      BadPathCase{"WriteCutOff", "CUT",
                                  "DEFINITION FILES NOT FINISHED - WRITE WAS CUT OFF.", 16}),
    zelk::test::CaseName{});

// ---- Definitions as data: a stored definition exported and created again gives the files that
// ---- Write makes of it once opened, and the preset written by Write exports as its JSON.

// A stored definition: its names, its key file's lines and its description.
struct StoredCase {
  const char* name;
  std::string headings;
  std::string key;
  std::string description;
};

void PrintTo(const StoredCase& c, std::ostream* out) {
  *out << c.name;
}

// 200 string fields of 10240 bytes in all: 39 of 250, 154 of 3 and 7 of 4.
StoredCase widestDefinition() {
  StoredCase stored{"200 fields of 10240 bytes", "", "", "WIDEST"};
  for (int k = 1; k <= 200; ++k) {
    const int length = k <= 39 ? 250 : k <= 193 ? 3 : 4;
    stored.headings += "FIELD " + std::to_string(k) + kLineEnd;
    stored.key += keyLine(1, length, 0, k);
  }
  return stored;
}

const StoredCase kStoredCases[] = {
    {"every class and index type",
     " LEADING, BLANK\r\nUNIQUE\r\nNON-UNIQUE\r\nCROSS\r\nNO DECIMALS\r\nEIGHT DECIMALS\r\n"
     "NO LIMIT\r\nDOLLARS\r\nDUE\r\nPAID\r\n",
     keyLine(1, 25, 0, 3) + keyLine(1, 10, 1, 1) + keyLine(1, 10, 2, 2) + keyLine(1, 10, 3, 9) +
         keyLine(2, 8, 0, 4) + keyLine(2, 8, 8, 5) + keyLine(2, 8, 9, 6) + keyLine(3, 8, 2, 7) +
         keyLine(0, 10, 1, 8) + keyLine(0, 10, 1, 12),
     "EVERY CLASS"},
    {"day month year dates", "BORN\r\nNAME\r\nDIED\r\n",
     keyLine(0, 10, 2, 1) + keyLine(1, 30, 0, 2) + keyLine(0, 10, 2, 3), ""},
    widestDefinition(),
    {"an older three value key file", "NAME\r\nCITY\r\nBALANCE\r\n",
     olderKeyLine(1, 30, 1) + olderKeyLine(1, 20, 0) + olderKeyLine(3, 8, 2), "OLDER FILE"},
};

class RoundTripTest : public FilesE2eTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(RoundTripTest, ExportThenCreateGivesWhatWriteWritesOfTheOpenedDefinition) {
  const StoredCase& stored = GetParam();
  fs::create_directories(work_ / "STORED");
  std::ofstream(work_ / "STORED" / "HEADINGS.SAD", std::ios::binary) << stored.headings;
  std::ofstream(work_ / "STORED" / "KEY.SAD", std::ios::binary) << stored.key;
  std::ofstream(work_ / "STORED" / "CITYNAME.SAD", std::ios::binary)
      << descriptionFile(stored.description);

  // The reference: the definition opened and written with its description by the full screen.
  startRun();
  session_->typeText("2");
  enter(kPathPrompt, 4, 40, "STORED");
  session_->waitForText(23, 15, kCommandBar, kThroughPause);
  writeInto("WRITTEN");
  describeAndReserve(stored.description, "");
  expectEndedThroughStart();

  const CommandResult checked = runInstallerIn(work_.path(), {"--check", "STORED"});
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
  EXPECT_EQ(checked.output, "");
  const CommandResult exported = runInstallerIn(work_.path(), {"--export", "STORED"});
  ASSERT_EQ(exported.exitCode, 0) << exported.errors;
  const CommandResult created =
      runInstallerIn(work_.path(), {"--create", "CREATED", "--from", "-"}, exported.output);
  ASSERT_EQ(created.exitCode, 0) << created.errors << exported.output;
  EXPECT_EQ(created.errors, "");
  const std::set<std::string> files = {"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"};
  ASSERT_EQ(directoryEntries(work_ / "WRITTEN"), files);
  EXPECT_EQ(directoryEntries(work_ / "CREATED"), files);
  for (const std::string& file : files) {
    EXPECT_EQ(readFile(work_ / "CREATED" / file), readFile(work_ / "WRITTEN" / file)) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(StoredDefinitions, RoundTripTest, ::testing::ValuesIn(kStoredCases),
                         zelk::test::CaseName{});

TEST_F(FilesE2eTest, ThePresetWrittenByWriteExportsAsItsJson) {
  writePresetDefinition("MAILING", "MAILING LIST");
  const CommandResult exported = runInstallerIn(work_.path(), {"--export", "MAILING"});
  EXPECT_EQ(exported.exitCode, 0) << exported.errors;
  std::string json = "{\n  \"description\": \"MAILING LIST\",\n  \"fields\": [\n";
  const std::vector<Field> preset = presetFields();
  for (const Field& field : preset) {
    json += "    {\"name\": \"" + field.name +
            "\", \"class\": \"string\", \"length\": " + std::to_string(field.length) +
            ", \"index\": \"none\", \"serial\": " + std::to_string(field.serial) + "}" +
            (field.serial < 11 ? ",\n" : "\n");
  }
  EXPECT_EQ(exported.output, json + "  ]\n}\n");
}

// ---- The files of a Write stay in the directory it made, reach the disk before START runs, and
// ---- a killed run leaves no part of a file.

const std::set<std::string> kDefinitionAndRecordFiles = {"CITYNAME.SAD", "CTRLFILE.RAD",
                                                         "HEADINGS.SAD", "KEY.SAD", "YOURDATA.RAD"};

// At the reservation question another process moves the new directory away and makes another of
// the same name: the record files follow the directory Write made, and START waits behind the
// disk error dialog until the directory is back under its name.
TEST_F(FilesE2eTest, RecordFilesGoIntoTheDirectoryWriteMadeWhenItsNameIsGivenToAnother) {
  startRun();
  openPresetList();
  writeInto("OUT");
  enter(kDescriptionPrompt, 4, 35, "MOVED AWAY");
  waitForChooser("RESERVE DISK SPACE NOW?", kYesNo);
  fs::rename(work_ / "OUT", work_ / "OUT.old");
  fs::create_directory(work_ / "OUT");
  session_->typeText("1");
  enter(kRecordsPrompt, 19, 5, "50");
  waitForChooser("DISK ERROR:", kRetryAbort);

  EXPECT_FALSE(fs::exists(startMarker_)) << "START ran while the directory was away";
  EXPECT_EQ(directoryEntries(work_ / "OUT"), std::set<std::string>{});
  const fs::path moved = work_ / "OUT.old";
  EXPECT_EQ(directoryEntries(moved), kDefinitionAndRecordFiles);
  EXPECT_EQ(readFile(moved / "CITYNAME.SAD"), descriptionFile("MOVED AWAY"));
  EXPECT_EQ(readFile(moved / "HEADINGS.SAD"), headingsFile(presetFields()));
  EXPECT_EQ(readFile(moved / "KEY.SAD"), keyFile(presetFields()));
  EXPECT_EQ(readFile(moved / "CTRLFILE.RAD"), std::string(100, '\0'));
  EXPECT_EQ(readFile(moved / "YOURDATA.RAD"), std::string(50 * 264, ' '));

  fs::remove(work_ / "OUT");
  fs::rename(moved, work_ / "OUT");
  session_->typeText("1");
  expectEndedThroughStart();
  EXPECT_EQ(directoryEntries(work_ / "OUT"), kDefinitionAndRecordFiles);
}

// The directory removed with everything in it while the last record file is written, that file's
// write held until then: the file's write and sync succeed on what is no longer on the disk, and
// the run does not count as done. Write brings the disk error dialog, again on RETRY, and START
// only after ABORT; --create ends with a line that says what is left, nothing when nothing is.
// Moved away in place of removed, it is left where it was moved to, emptied.
struct RemovalRaceCase {
  const char* name;
  bool moved;        // to GONE.old, with a new GONE made in its place; else removed
  std::string line;  // of --create; "@" stands for the work directory
};

const std::vector<RemovalRaceCase> kRemovalRaces = {
    {"Removed", false,
     "zelk-install: cannot create 'GONE': Path/file access error: GONE was removed\n"},
    {"Moved", true,
     "zelk-install: cannot create 'GONE': Path/file access error: GONE was moved away; left on the "
     "disk: Cannot remove directory GONE: it was moved to @/GONE.old\n"}};

// The preset definition has no indexed field: the description, the names, the key, the control
// file and then the main file, one write each.
constexpr int kMainFileWrite = 5;

TEST_F(FilesE2eTest, ADirectoryRemovedWhileTheLastFileIsWrittenIsNeverReportedAsMade) {
  const fs::path marks = work_ / "marks";
  slowDown(marks, {"ZELK_SLOW_WRITE", std::to_string(kMainFileWrite)});
  startRun();
  openPresetList();
  writeInto("GONE");
  describeAndReserve("GONE", "20");
  ASSERT_TRUE(markComes(marks / "write")) << "the slowed write never came";
  ASSERT_TRUE(fs::exists(work_ / "GONE" / "YOURDATA.RAD"));
  fs::remove_all(work_ / "GONE");
  fs::remove(marks / "write");
  waitForChooser("DISK ERROR:", kRetryAbort);
  EXPECT_FALSE(fs::exists(startMarker_)) << "START ran with nothing on the disk";
  session_->typeText("1");
  waitForChooser("DISK ERROR:", kRetryAbort);
  session_->typeText("2");
  expectEndedThroughStart();
  EXPECT_FALSE(fs::exists(work_ / "GONE"));
}

TEST_F(FilesE2eTest, CreateWhoseDirectoryGoesWhileTheLastFileIsWrittenSaysWhatIsLeft) {
  const std::string json = R"({"description": "GONE", "fields": [)"
                           R"({"name": "NAME", "class": "string", "length": 30}]})";
  for (const RemovalRaceCase& c : kRemovalRaces) {
    SCOPED_TRACE(c.name);
    const fs::path marks = work_ / "marks";
    slowDown(marks, {"ZELK_SLOW_WRITE", std::to_string(kMainFileWrite)});
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : environment_) environment.push_back(name + "=" + value);
    auto run = std::async(std::launch::async, [&] {
      return runProgram(
          {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" --create GONE --from - --reserve 20",
           (binDir() / "zelk-install").string(), work_.path().string()},
          environment, json);
    });
    ASSERT_TRUE(markComes(marks / "write")) << "the slowed write never came";
    EXPECT_TRUE(fs::exists(work_ / "GONE" / "YOURDATA.RAD"));
    if (c.moved) {
      fs::rename(work_ / "GONE", work_ / "GONE.old");
      fs::create_directory(work_ / "GONE");
    } else {
      fs::remove_all(work_ / "GONE");
    }
    fs::remove(marks / "write");
    const CommandResult result = run.get();
    EXPECT_EQ(result.exitCode, 1);
    std::string line = c.line;
    if (const std::size_t at = line.find('@'); at != std::string::npos) {
      line.replace(at, 1, fs::canonical(work_.path()).string());
    }
    EXPECT_EQ(result.output + result.errors, line);
    if (c.moved) {
      EXPECT_EQ(directoryEntries(work_ / "GONE"), std::set<std::string>{});
      EXPECT_EQ(directoryEntries(work_ / "GONE.old"), std::set<std::string>{});
      fs::remove(work_ / "GONE.old");
      fs::remove(work_ / "GONE");
    }
    EXPECT_FALSE(fs::exists(work_ / "GONE"));
  }
}

// A run killed while a definition file is being written, its n-th write slowed: the directory
// holds the files finished before and nothing else. Where the file system cannot make unnamed
// files, the hidden file of the one being written stays beside them.
struct KilledWriteCase {
  const char* name;
  int write;  // of the run's writes to files, from 1: the description is the first
  std::set<std::string> finished;
  std::string hidden;
};

void PrintTo(const KilledWriteCase& c, std::ostream* out) {
  *out << c.name;
}

class KilledWriteTest : public FilesE2eTest,
                        public ::testing::WithParamInterface<KilledWriteCase> {};

TEST_P(KilledWriteTest, LeavesNoEntryButTheFinishedFiles) {
  const KilledWriteCase& c = GetParam();
  const fs::path marks = work_ / "marks";
  slowDown(marks, {"ZELK_SLOW_WRITE", std::to_string(c.write)});
  startRun();
  openPresetList();
  writeInto("KILLED");
  enter(kDescriptionPrompt, 4, 35, "KILLED");
  ASSERT_TRUE(markComes(marks / "write")) << "the slowed write never came";
  session_->waitForText(23, 17, "WRITING DATAFILE DEFINITION FILES TO DISK....");
  ASSERT_EQ(::kill(session_->state().pid, SIGKILL), 0);
  EXPECT_EQ(session_->waitForExit().exitSignal, SIGKILL);

  std::set<std::string> expected = c.finished;
  if (!unnamedFilesIn(work_ / "KILLED")) expected.insert(c.hidden);
  EXPECT_EQ(directoryEntries(work_ / "KILLED"), expected);
  const std::map<std::string, std::string> whole = {{"CITYNAME.SAD", descriptionFile("KILLED")},
                                                    {"HEADINGS.SAD", headingsFile(presetFields())}};
  for (const std::string& name : c.finished) {
    EXPECT_EQ(readFile(work_ / "KILLED" / name), whole.at(name)) << name;
  }
}

// Each file is one write.
INSTANTIATE_TEST_SUITE_P(
    Writes, KilledWriteTest,
    ::testing::Values(
        KilledWriteCase{"Description", 1, {}, ".CITYNAME.SAD.zelk-partial"},
        KilledWriteCase{"Headings", 2, {"CITYNAME.SAD"}, ".HEADINGS.SAD.zelk-partial"},
        KilledWriteCase{"Key", 3, {"CITYNAME.SAD", "HEADINGS.SAD"}, ".KEY.SAD.zelk-partial"}),
    zelk::test::CaseName{});

// One system call of a trace written by strace: its name, its arguments as written, its result.
struct TracedCall {
  std::string name;
  std::string arguments;
  long result = -1;
};

std::vector<TracedCall> tracedCalls(const fs::path& trace) {
  std::vector<TracedCall> calls;
  std::istringstream lines(readFile(trace));
  std::string line;
  const std::regex call(R"(^(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
  while (std::getline(lines, line)) {
    std::smatch parts;
    if (std::regex_match(line, parts, call)) {
      calls.push_back(TracedCall{parts[1], parts[2], std::stol(parts[3])});
    }
  }
  return calls;
}

// START runs only once the whole datafile is on the disk: in the traced system calls of a run,
// each file is synced before it is named (text) or closed (records), the new directory once, after
// the last file went into it, and all of it before START is executed. Each text file goes out in
// one write.
TEST_F(FilesE2eTest, StartRunsOnlyOnceEveryFileAndTheDirectoryAreOnTheDisk) {
  const CommandResult probe = runProgram({"/usr/bin/strace", "-qq", "-o", "/dev/null", "/bin/true"},
                                         {"PATH=/usr/bin:/bin"});
  if (probe.exitCode != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.errors;
  const fs::path trace = work_ / "trace";
  command_ = "exec strace -qq -o '" + trace.string() +
             "' -e trace=openat,mkdirat,fsync,close,linkat,renameat2,execve,pwrite64 zelk-install";
  startRun();
  openPresetList();
  writeInto("SYNCED");
  describeAndReserve("ON THE DISK", "20");
  expectEndedThroughStart();

  const std::vector<TracedCall> calls = tracedCalls(trace);
  // The first call from `from` on that satisfies the condition; calls.size() when none does.
  const auto find = [&](std::size_t from, const std::function<bool(const TracedCall&)>& is) {
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (is(calls[i])) return i;
    }
    return calls.size();
  };
  const auto named = [](const char* name, const std::string& prefix) {
    return [name, prefix](const TracedCall& c) {
      return c.name == name && c.arguments.rfind(prefix, 0) == 0 && c.result >= 0;
    };
  };
  const std::size_t start = find(1, [](const TracedCall& c) {
    return c.name == "execve" && c.arguments.find("/START\"") != std::string::npos;
  });
  ASSERT_LT(start, calls.size()) << "START was not executed";
  const std::size_t made = find(0, [](const TracedCall& c) {
    return c.name == "mkdirat" && c.arguments.find("\"SYNCED\"") != std::string::npos;
  });
  ASSERT_LT(made, start);
  const std::string parent = calls[made].arguments.substr(0, calls[made].arguments.find(','));
  const std::size_t opened = find(made, named("openat", parent + ", \"SYNCED\""));
  ASSERT_LT(opened, start);
  const std::string directory = std::to_string(calls[opened].result);
  EXPECT_LT(find(made, named("fsync", parent)), start) << "the new directory's own entry";
  // The new directory is synced once before START, with every name in it.
  std::vector<std::size_t> directorySyncs;
  for (std::size_t i = opened; i < start; ++i) {
    if (calls[i].name == "fsync" && calls[i].arguments == directory) directorySyncs.push_back(i);
  }
  ASSERT_EQ(directorySyncs.size(), 1u);
  const std::size_t directorySynced = directorySyncs[0];
  EXPECT_EQ(calls[directorySynced].result, 0);

  // Every file: synced, then named or closed, and the directory synced after that.
  const auto syncedBefore = [&](std::size_t openedAt, const std::string& fd, std::size_t done) {
    const std::size_t synced = find(openedAt, named("fsync", fd));
    EXPECT_LT(synced, done);
    EXPECT_LT(done, directorySynced);
  };
  // A text file is linked from its descriptor or, where the file system makes no unnamed files,
  // renamed from its hidden name.
  for (const std::string file : {"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"}) {
    SCOPED_TRACE(file);
    const std::size_t naming = find(opened, [&](const TracedCall& c) {
      return (c.name == "linkat" || c.name == "renameat2") && c.result == 0 &&
             c.arguments.find(", " + directory + ", \"" + file + "\"") != std::string::npos;
    });
    ASSERT_LT(naming, start) << "not given its name through the new directory";
    const std::string& arguments = calls[naming].arguments;
    const std::string unnamed = "\"/proc/self/fd/";
    const std::size_t fdAt = arguments.find(unnamed);
    const std::string opening =
        fdAt != std::string::npos ? "" : directory + ", \"." + file + ".zelk-partial\", O_WRONLY";
    std::string fd;
    if (opening.empty()) {
      const std::size_t from = fdAt + unnamed.size();
      fd = arguments.substr(from, arguments.find('"', from) - from);
    }
    std::size_t openedAt = naming;
    while (openedAt > opened &&
           !(calls[openedAt].name == "openat" &&
             (opening.empty() ? std::to_string(calls[openedAt].result) == fd
                              : calls[openedAt].arguments.rfind(opening, 0) == 0))) {
      --openedAt;
    }
    ASSERT_GT(openedAt, opened) << "not opened in the new directory";
    syncedBefore(openedAt, std::to_string(calls[openedAt].result), naming);
    // Made in memory and written whole, in one write from its start.
    std::vector<TracedCall> writes;
    for (std::size_t i = openedAt; i < naming; ++i) {
      if (calls[i].name == "pwrite64" &&
          calls[i].arguments.rfind(std::to_string(calls[openedAt].result) + ", ", 0) == 0) {
        writes.push_back(calls[i]);
      }
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].result, static_cast<long>(fs::file_size(work_ / "SYNCED" / file)));
    EXPECT_TRUE(writes[0].arguments.ends_with(", 0")) << writes[0].arguments;
  }
  for (const char* file : {"CTRLFILE.RAD", "YOURDATA.RAD"}) {
    SCOPED_TRACE(file);
    const std::size_t openedAt =
        find(opened, named("openat", directory + ", \"" + file + "\", O_RDWR|O_CREAT|O_EXCL"));
    ASSERT_LT(openedAt, start) << "not made as a new file in the new directory";
    const std::string fd = std::to_string(calls[openedAt].result);
    const std::size_t closed = find(openedAt, named("close", fd));
    ASSERT_LT(closed, start);
    syncedBefore(openedAt, fd, closed);
  }
}

TEST_F(FilesE2eTest, MissingKeyFileBringsTheDiskDialogAndRetryLoads) {
  const fs::path directory = work_ / "HALFDEF";
  fs::create_directories(directory);
  {
    std::ofstream headings(directory / "HEADINGS.SAD", std::ios::binary);
    headings << "NAME\r\nCOMMENT\r\n";
  }
  startRun();
  session_->typeText("2");
  enter(kPathPrompt, 4, 40, "HALFDEF");
  Screen screen = waitForChooser("DISK ERROR:", kRetryAbort);
  EXPECT_EQ(screen.text(23, 23, 36), "DISK ERROR: 1=RETRY  2=ABORT PROGRAM");

  const std::vector<Field> fields = {{"NAME", 25, 1}, {"COMMENT", 3, 2}};
  {
    std::ofstream key(directory / "KEY.SAD", std::ios::binary);
    key << keyFile(fields);
  }
  session_->typeText("1");
  waitForEditor(fields);
  EXPECT_EQ(bells(), 0);
}

TEST_F(FilesE2eTest, DirectoryThatCannotBeMadeBringsTheMessageAndThePromptAgain) {
  fs::create_directories(work_ / "CUSTOMRS");
  { std::ofstream(work_ / "PLAIN") << "a file\n"; }
  startRun();
  openPresetList();
  // Declined, the command bar comes back over the list.
  session_->typeText("w");
  answer("RECORD THE DATAFILE TO DISK?", kYesNo, "2");
  waitForEditor(presetFields());

  const auto entriesBefore = directoryEntries(work_.path());
  session_->typeText("W");
  answer("RECORD THE DATAFILE TO DISK?", kYesNo, "1");
  // An existing directory and an existing file, one after the other.
  for (const char* name : {"CUSTOMRS", "PLAIN"}) {
    SCOPED_TRACE(std::string("directory name \"") + name + "\"");
    enter(kDirectoryPrompt, 24, 8, name);
    Screen screen = waitUntil(
        [](const Screen& s) {
          return messageAreaMismatch(s, framedRow({{16, kDirectoryError}}));
        },
        "the directory message at row 23, column 16");
    // The instructions stay while the message shows.
    EXPECT_EQ(screen.row(7), framedRow({{8,
                                         "IF YOU LOADED FROM A FLOPY REMOVE THE PROGRAM DISK,  "
                                         "AND PLACE THE"}}));
    waitForInstructions();
  }
  // No name leaves Write, with nothing made: Return on the empty entry, and later Escape on it.
  enter(kDirectoryPrompt, 24, 8, "");
  waitForEditor(presetFields());
  session_->typeText("W");
  answer("RECORD THE DATAFILE TO DISK?", kYesNo, "1");
  waitForInstructions();
  waitUntil([&](const Screen& s) { return entryMismatch(s, kDirectoryPrompt, 24, 8); },
            "the empty directory entry");
  session_->sendKeys({"Escape"});
  waitForEditor(presetFields());
  EXPECT_EQ(directoryEntries(work_.path()), entriesBefore);

  writeInto("NEWDIR");
  describeAndReserve("AFTER THREE TRIES", "");
  expectEndedThroughStart();

  EXPECT_EQ(bells(), 0);
  EXPECT_TRUE(fs::is_empty(work_ / "CUSTOMRS"));
  EXPECT_EQ(readFile(work_ / "PLAIN"), "a file\n");
  EXPECT_EQ(readFile(work_ / "NEWDIR" / "HEADINGS.SAD"), headingsFile(presetFields()));
  EXPECT_EQ(readFile(work_ / "NEWDIR" / "CITYNAME.SAD"), descriptionFile("AFTER THREE TRIES"));
}

}  // namespace
}  // namespace e2e
