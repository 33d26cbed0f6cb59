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

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/tmux_session.hpp"

#ifndef ZELK_SOURCE_DIR
#error "ZELK_SOURCE_DIR must name the project's source directory"
#endif

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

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

// Rows 22-24: row 23 as given, the rows around it blank.
std::string messageAreaMismatch(const Screen& screen, const std::string& row23) {
  for (int row : {22, 24}) {
    std::string problem = rowMismatch(screen, row, framedRow());
    if (!problem.empty()) return problem;
  }
  return rowMismatch(screen, 23, row23);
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

std::string descriptionFile(const std::string& description) {
  return "\"" + description + std::string(35 - description.size(), ' ') + "\"" + kLineEnd;
}

std::string headingsFile(const std::vector<Field>& fields) {
  std::string bytes;
  for (const Field& field : fields) bytes += field.name + kLineEnd;
  return bytes;
}

// Class 1 (string), the length, detail 0 (not indexed) and the serial, each a printed number;
// the first three padded to the next multiple of 14 characters.
std::string keyFile(const std::vector<Field>& fields) {
  std::string bytes;
  for (const Field& field : fields) {
    std::string line;
    for (int value : {1, field.length, 0}) {
      line += printedNumber(value);
      line += std::string(14 - line.size() % 14, ' ');
    }
    line += printedNumber(field.serial);
    bytes += line + kLineEnd;
  }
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
    options.command = "exec zelk-install";
    options.directory = work_.path();
    options.path = tools_.string() + ":" + binDir().string() + ":/usr/bin:/bin";
    options.outputLog = log_;
    session_ = std::make_unique<TmuxSession>(options);
    waitForChooser("YOU MAY:", {"1=DEFINE A NEW FILE", "2=EDIT AN EXISTING FILE", "3=EXIT"});
  }

  // Waits until `mismatch` finds nothing to report; a timeout carries its last report.
  Screen waitUntil(const std::function<std::string(const Screen&)>& mismatch,
                   const std::string& what, milliseconds timeout = kDefaultTimeout) {
    std::string last;
    try {
      return session_->waitForScreen(
          [&](const Screen& screen) {
            last = mismatch(screen);
            return last.empty();
          },
          what, timeout);
    } catch (const WaitTimeout& timedOut) {
      throw WaitTimeout(std::string(timedOut.what()) + "last difference: " + last);
    }
  }

  // The chooser's line alone in the message area, choice 1 highlighted.
  Screen waitForChooser(const std::string& question, const std::vector<std::string>& choices,
                        milliseconds timeout = kThroughPause) {
    const auto [column, line] = chooserLine(question, choices);
    const int first = column + static_cast<int>(line.find(choices[0]));
    return waitUntil(
        [&, column = column, line = line](const Screen& screen) {
          std::string problem = messageAreaMismatch(screen, framedRow({{column, line}}));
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

  TempDir work_;
  fs::path tools_ = work_ / "tools";
  fs::path startMarker_ = work_ / "start-ran";
  fs::path printed_ = work_ / "printed";
  fs::path log_ = work_ / "terminal-output.bin";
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

  // Prints from the preset list up to the printer's error dialog, which leaves the list shown.
  void printUntilTheDialog() {
    startRun();
    openPresetList();
    session_->typeText("P");
    answer("MAP THE FILE TO THE PRINTER?", kYesNo, "1");
    session_->waitForText(23, 10, kListingPrompt);
    session_->typeText(" ");
    Screen screen = waitForChooser("PRINTER ERROR:", kRetryAbort);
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

// A path at "2=EDIT AN EXISTING FILE" whose headings file cannot be opened.
struct BadPathCase {
  const char* name;
  const char* path;
};

class BadPathTest : public FilesE2eTest, public ::testing::WithParamInterface<BadPathCase> {};

TEST_P(BadPathTest, ShowsTheMessageAndTheMainMenuAgain) {
  fs::create_directories(work_ / "EMPTYDIR");
  startRun();
  session_->typeText("2");
  enter(kPathPrompt, 4, 40, GetParam().path);
  waitUntil(
      [](const Screen& s) {
        return messageAreaMismatch(s, framedRow({{19, kPathError}}));
      },
      "the invalid path message at row 23, column 19");
  EXPECT_EQ(bells(), 1);
  // The main menu's chooser again, and a new definition can still be started.
  answer("YOU MAY:", {"1=DEFINE A NEW FILE", "2=EDIT AN EXISTING FILE", "3=EXIT"}, "1");
  answer("WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?", kYesNo, "1");
  waitForEditor(presetFields());
  EXPECT_EQ(bells(), 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, BadPathTest,
                         ::testing::Values(BadPathCase{"NoSuchDirectory", "NOSUCHDR"},
                                           BadPathCase{"DirectoryWithoutDefinition", "EMPTYDIR"}),
                         [](const ::testing::TestParamInfo<BadPathCase>& caseInfo) {
                           return caseInfo.param.name;
                         });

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

  session_->typeText("W");
  answer("RECORD THE DATAFILE TO DISK?", kYesNo, "1");
  // An existing directory, an existing file and the empty name, one after the other.
  for (const char* name : {"CUSTOMRS", "PLAIN", ""}) {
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
  enter(kDirectoryPrompt, 24, 8, "NEWDIR");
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
