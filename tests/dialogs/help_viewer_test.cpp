#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dialogs/dialogs.hpp"
#include "dialogs/help_viewer_internal.hpp"
#include "dialogs_fixture.hpp"
#include "support/case_names.hpp"
#include "support/temp_dir.hpp"
#include "support/unhandled_failure.hpp"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

const std::string kMoreHelp = "PRESS ANY KEY FOR MORE HELP:";
const std::string kResume = "PRESS ANY KEY TO RESUME PROGRAM:";
const std::string kNotFound = "HELP FILE NOT  FOUND - HELP ABORTED";
const std::string kDiskError = "DISK ERROR DURING  HELP LOADING,  HELP IS ABORTED.";

// Lines joined with CR LF, each line ended.
std::string crlfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// "L01" to "Lnn", one item per line.
std::vector<std::string> numberedLines(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back((i < 10 ? "L0" : "L") + std::to_string(i));
  return lines;
}

std::vector<std::string> firstOf(const std::vector<std::string>& lines, int from, int to) {
  return {lines.begin() + (from - 1), lines.begin() + to};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the screen showed while the viewer waited for one key.
struct Wait {
  std::vector<std::string> rows;  // screen rows 1-25
};

// Each test runs in a fresh directory of its own; the help file goes below it.
class HelpTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    previous_ = fs::current_path();
    fs::create_directories(work());
    fs::create_directories(program());
    fs::current_path(work());
    h().onKey([this](const std::string&) {
      Wait wait;
      for (int row = 1; row <= kRows; ++row) wait.rows.push_back(rowText(row));
      waits_.push_back(wait);
    });
    // The field list of the editor, in the editor's colours.
    fillPattern();
    con().setColour(ui().textColour, 0);
  }
  void TearDown() override {
    fs::current_path(previous_);
    DialogsTest::TearDown();
  }

  fs::path work() const { return root_ / "work"; }
  fs::path program() const { return root_ / "program" / "bin"; }
  void writeHelp(const std::string& bytes) {
    writeFile(work() / "HELPFILS" / "INSTALL.HLP", bytes);
  }

  // Runs the viewer with no installed copy to fall back on.
  void showHelp() {
    const int opensBefore = h().uses(Device::OpenRead);
    ShowHelpFrom(ui(), program().string());
    opens_ = h().uses(Device::OpenRead) - opensBefore;
    expectChannelFree();
    EXPECT_TRUE(aFailureEndsTheRun(con()));
  }

  // Channel 1 is closed: it can be opened again.
  void expectChannelFree() {
    writeFile(root_ / "probe.txt", "X\r\n");
    EXPECT_NO_THROW({
      con().openFile((root_ / "probe.txt").string(), FileMode::TextInput, 1);
      con().closeFile(1);
    }) << "channel 1 was left open";
  }

  // A row of the work area as the viewer leaves it: blank inside the frame, the item at column 6.
  static std::string itemRow(int row, const std::string& item) {
    std::string text = patternRow(row);
    text.replace(1, 78, std::string(78, ' '));
    text.replace(5, item.size(), item);
    return text;
  }
  // A message-area row: blank inside the frame, the text at the column.
  static std::string messageRow(int row, int column, const std::string& message) {
    std::string text = patternRow(row);
    text.replace(1, 78, std::string(78, ' '));
    if (!message.empty())
      text.replace(static_cast<std::size_t>(column - 1), message.size(), message);
    return text;
  }

  // The work area shows exactly these items from row 3 on, and row 23 the message.
  void expectScreen(const std::vector<std::string>& rows, const std::vector<std::string>& items,
                    int column, const std::string& message, const std::string& where) {
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    for (int row : {1, 21, 25})
      EXPECT_EQ(rows[row - 1], patternRow(row)) << where << " row " << row;
    for (int row = 2; row <= 20; ++row) {
      const std::size_t index = static_cast<std::size_t>(row - 3);
      const std::string item = row >= 3 && index < items.size() ? items[index] : "";
      EXPECT_EQ(rows[row - 1], itemRow(row, item)) << where << " row " << row;
    }
    EXPECT_EQ(rows[21], messageRow(22, 1, "")) << where;
    EXPECT_EQ(rows[22], messageRow(23, column, message)) << where;
    EXPECT_EQ(rows[23], messageRow(24, 1, "")) << where;
  }

  std::vector<std::string> screenRows() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= kRows; ++row) rows.push_back(rowText(row));
    return rows;
  }

  fs::path previous_;
  TempDir root_{"help-viewer"};
  std::vector<Wait> waits_;
  int opens_ = 0;  // places the last showHelp tried
};

// ---- Pages

struct PageCase {
  const char* name;
  std::string file;
  std::vector<std::vector<std::string>> pages;  // the items of each page; all but the last are full
};

class HelpPagesTest : public HelpTest, public ::testing::WithParamInterface<PageCase> {};

const std::vector<std::string> kLines36 = numberedLines(36);

// One key per page and one to resume, of every kind: none of them ends the viewer early.
const std::vector<std::string> kPageKeys = {extendedKey(scan::kPageDown), "\x1b", "x",
                                            extendedKey(scan::kUp), "\r"};

TEST_P(HelpPagesTest, ShowsEveryItemButTheLast) {
  const PageCase& test = GetParam();
  writeHelp(test.file);
  for (std::size_t i = 0; i < test.pages.size(); ++i) h().typeKeys(kPageKeys[i % kPageKeys.size()]);

  showHelp();

  ASSERT_EQ(waits_.size(), test.pages.size()) << "one key per page";
  EXPECT_EQ(h().queuedKeys(), 0);
  for (std::size_t page = 0; page < test.pages.size(); ++page) {
    const bool last = page + 1 == test.pages.size();
    expectScreen(waits_[page].rows, test.pages[page], last ? 24 : 26, last ? kResume : kMoreHelp,
                 "page " + std::to_string(page + 1));
  }
  // The last page stays until the editor redraws; the items are in the text colour.
  expectScreen(screenRows(), test.pages.back(), 24, kResume, "on return");
  for (std::size_t i = 0; i < test.pages.back().size(); ++i) {
    const int row = 3 + static_cast<int>(i);
    EXPECT_TRUE(attrsAre(row, 6, 5 + static_cast<int>(test.pages.back()[i].size()), attr(7)));
  }
  EXPECT_EQ(h().beeps(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HelpPagesTest,
    ::testing::Values(
        PageCase{
            "EighteenLines", crlfLines(numberedLines(18)), {firstOf(numberedLines(18), 1, 17), {}}},
        PageCase{
            "SeventeenLines", crlfLines(numberedLines(17)), {firstOf(numberedLines(17), 1, 16)}},
        PageCase{"ThreePages",
                 crlfLines(kLines36),
                 {firstOf(kLines36, 1, 17), firstOf(kLines36, 18, 34), {"L35"}}},
        PageCase{"CommaSplitsTheLine", crlfLines({"ALPHA,BETA", "END"}), {{"ALPHA", "BETA"}}},
        PageCase{"QuotedLineKeepsItsCommas",
                 crlfLines({"\"ONE, TWO,  THREE\"", "\"   INDENTED\"", "END"}),
                 {{"ONE, TWO,  THREE", "   INDENTED"}}},
        PageCase{"BlankLinesTakeNoRows",
                 crlfLines({"A", "", "   ", "   B", "", "C", "END"}),
                 {{"A", "B", "C"}}},
        PageCase{"SingleLineShowsNothing", crlfLines({"ONLY"}), {{}}},
        PageCase{"BlankLineAfterTheLastShowsIt", crlfLines({"ONLY", ""}), {{"ONLY"}}},
        PageCase{"ControlZEndsTheFile", crlfLines({"A", "B", "\x1a", "NEVER", "SHOWN"}), {{"A"}}},
        // Columns 6-79 take 74 characters; a longer item is cut there and the frame stays.
        PageCase{"LongItemsAreCutAtTheFrame",
                 crlfLines({std::string(75, 'W'), "\"" + std::string(200, 'Q') + "\"",
                            std::string(74, 'X'), "END"}),
                 {{std::string(74, 'W'), std::string(74, 'Q'), std::string(74, 'X')}}}),
    CaseName{});

// Each page reaches the display in one update, never as a blank work area and then row by row,
// with the hidden cursor on the first character of the prompt below it.
TEST_F(HelpTest, EachPageGoesToTheDisplayInOneUpdateWithTheCursorOnItsPrompt) {
  writeHelp(crlfLines(kLines36));
  con().idle();  // the editor's screen is on the display
  h().paceKeys(true);
  struct Shown {
    int updates, row, column;
  };
  std::vector<Shown> shown;
  const int before = h().updates();
  h().onKey([&](const std::string&) {
    shown.push_back({h().updates() - before, con().cursorRow(), con().cursorColumn()});
  });
  h().typeKeys("xyz");

  showHelp();

  ASSERT_EQ(shown.size(), 3u);
  for (std::size_t page = 0; page < shown.size(); ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    EXPECT_EQ(shown[page].updates, static_cast<int>(page) + 1);
    EXPECT_EQ(shown[page].row, 23);
    EXPECT_EQ(shown[page].column, page + 1 < shown.size() ? 26 : 24);
  }
}

// ---- Where the file is found

struct PlaceCase {
  const char* name;
  bool inWork, besideProgram, inShare;
  std::string shown;
};

class HelpPlaceTest : public HelpTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(HelpPlaceTest, TriesTheInstalledCopiesInOrder) {
  const PlaceCase& test = GetParam();
  if (test.inWork) writeHelp(crlfLines({"WORK", ""}));
  if (test.besideProgram)
    writeFile(program() / "HELPFILS" / "INSTALL.HLP", crlfLines({"BESIDE", ""}));
  if (test.inShare) {
    writeFile(program() / ZELK_INSTALLED_HELP_FILE, crlfLines({"SHARE", ""}));
  }
  h().typeKeys("x");

  showHelp();

  ASSERT_EQ(waits_.size(), 1u);
  expectScreen(waits_[0].rows, {test.shown}, 24, kResume, test.name);
  EXPECT_EQ(h().beeps(), 0);
}

INSTANTIATE_TEST_SUITE_P(Places, HelpPlaceTest,
                         ::testing::Values(PlaceCase{"WorkFirst", true, true, true, "WORK"},
                                           PlaceCase{"BesideProgram", false, true, true, "BESIDE"},
                                           PlaceCase{"Share", false, false, true, "SHARE"}),
                         CaseName{});

// ---- Failures

TEST_F(HelpTest, MissingHelpDirectoryShowsTheNotFoundMessage) {
  const std::vector<std::string> before = screenRows();
  h().typeKeys("k");  // the pause leaves typed keys alone
  const long long start = h().elapsedMilliseconds();

  showHelp();

  EXPECT_EQ(h().beeps(), 1);
  EXPECT_EQ(opens_, 3) << "the current directory, then both installed copies";
  EXPECT_GE(h().elapsedMilliseconds() - start, 3000) << "the message pause";
  EXPECT_EQ(h().queuedKeys(), 1);
  EXPECT_TRUE(waits_.empty());
  // The field list stays; only the message area changed.
  const std::vector<std::string> after = screenRows();
  for (int row = 1; row <= 21; ++row) EXPECT_EQ(after[row - 1], before[row - 1]) << "row " << row;
  EXPECT_EQ(after[22], messageRow(23, 23, kNotFound));
  EXPECT_EQ(after[21], messageRow(22, 1, ""));
  EXPECT_EQ(after[23], messageRow(24, 1, ""));
  EXPECT_TRUE(attrsAre(23, 23, 22 + static_cast<int>(kNotFound.size()), attr(7)));
}

TEST_F(HelpTest, OpenFailureOfThePublicViewerShowsTheNotFoundMessage) {
  writeHelp(crlfLines({"A", ""}));
  h().failAt(Device::OpenRead, 1, 3);

  ShowHelp(ui());

  EXPECT_EQ(h().beeps(), 1);
  EXPECT_EQ(rowText(23), messageRow(23, 23, kNotFound));
  EXPECT_TRUE(aFailureEndsTheRun(con()));
}

struct ReadErrorCase {
  const char* name;
  Device device;
  int nth, times;
  int shownItems;  // items of the first page still on screen
};

class HelpReadErrorTest : public HelpTest, public ::testing::WithParamInterface<ReadErrorCase> {};

TEST_P(HelpReadErrorTest, AbandonsTheHelpAndClosesTheFile) {
  const ReadErrorCase& test = GetParam();
  const std::vector<std::string> lines = numberedLines(17);
  writeHelp(crlfLines(lines));
  h().failAt(test.device, test.nth, test.times);

  showHelp();

  EXPECT_TRUE(waits_.empty()) << "no page prompt after the failure";
  EXPECT_EQ(h().beeps(), 1);
  expectScreen(screenRows(), firstOf(lines, 1, test.shownItems), 15, kDiskError, test.name);

  // The next Help opens the file afresh.
  h().typeKeys("x");
  showHelp();
  ASSERT_EQ(waits_.size(), 1u);
  expectScreen(waits_[0].rows, firstOf(lines, 1, 16), 24, kResume, "second help");
  EXPECT_EQ(h().beeps(), 1);
}

INSTANTIATE_TEST_SUITE_P(Failures, HelpReadErrorTest,
                         ::testing::Values(ReadErrorCase{"FirstRead", Device::Read, 1, 1, 0},
                                           ReadErrorCase{"FifthRead", Device::Read, 5, 1, 4},
                                           ReadErrorCase{"LastRead", Device::Read, 17, 1, 16},
                                           ReadErrorCase{"Close", Device::Close, 1, 1, 16}),
                         CaseName{});

// A help file that opens but cannot be read (every read fails with EIO, as the process's own
// memory does at address 0) was found: its failure is a disk error, not a missing file.
TEST_F(HelpTest, AHelpFileThatCannotBeReadGivesTheDiskErrorMessage) {
  fs::create_directories(work() / "HELPFILS");
  fs::create_symlink("/proc/self/mem", work() / "HELPFILS" / "INSTALL.HLP");

  showHelp();

  EXPECT_EQ(opens_, 1) << "no other place is tried";
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(h().beeps(), 1);
  expectScreen(screenRows(), {}, 15, kDiskError, "on return");
}

TEST_F(HelpTest, FailedCloseInTheReadErrorHandlerIsIgnored) {
  writeHelp(crlfLines(numberedLines(5)));
  // The close after the last item fails, and so does the handler's own close.
  h().failAt(Device::Close, 1, 2);

  ShowHelpFrom(ui(), program().string());

  EXPECT_EQ(h().uses(Device::Close), 2);
  EXPECT_EQ(h().beeps(), 1);
  expectScreen(screenRows(), firstOf(numberedLines(5), 1, 4), 15, kDiskError, "on return");
  EXPECT_TRUE(aFailureEndsTheRun(con()));
}

// ---- The help file shipped with the program

class ShippedHelpTest : public HelpTest {
 protected:
  void SetUp() override {
    HelpTest::SetUp();
    fs::current_path(ZELK_SOURCE_DIR);
    file_ = readFile(fs::path(ZELK_SOURCE_DIR) / "HELPFILS" / "INSTALL.HLP");
  }
  std::string file_;
};

TEST_F(ShippedHelpTest, IsUpperCaseTextOfCrLfLinesEndingInABlankLine) {
  ASSERT_FALSE(file_.empty());
  ASSERT_GE(file_.size(), 4u);
  EXPECT_EQ(file_.substr(file_.size() - 4), "\r\n\r\n")
      << "the last line needs a blank line after it";
  std::istringstream in(file_);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    ASSERT_FALSE(line.empty()) << "line " << number << " ends in a bare line feed";
    ASSERT_EQ(line.back(), '\r') << "line " << number;
    line.pop_back();
    for (char ch : line) {
      EXPECT_TRUE(ch >= ' ' && ch <= '~') << "line " << number;
      EXPECT_FALSE(ch >= 'a' && ch <= 'z') << "line " << number << ": " << line;
    }
    const bool quoted = !line.empty() && line.front() == '"';
    if (quoted) {
      EXPECT_EQ(line.back(), '"') << "line " << number;
      EXPECT_EQ(line.find('"', 1), line.size() - 1) << "line " << number;
    } else {
      EXPECT_EQ(line.find_first_of(",\""), std::string::npos)
          << "line " << number << " would split: " << line;
    }
    const std::size_t itemLength = quoted ? line.size() - 2 : line.size();
    EXPECT_LE(itemLength, 74u) << "line " << number << " reaches past column 79";
  }
}

TEST_F(ShippedHelpTest, ShowsEveryLineAtColumnSix) {
  h().typeKeys(std::string(40, ' '));

  showHelp();

  ASSERT_GE(waits_.size(), 2u);
  EXPECT_GT(h().queuedKeys(), 0) << "more pages than keys";
  std::vector<std::string> shown;
  for (std::size_t page = 0; page < waits_.size(); ++page) {
    const std::vector<std::string>& rows = waits_[page].rows;
    const bool last = page + 1 == waits_.size();
    EXPECT_EQ(rows[22], last ? messageRow(23, 24, kResume) : messageRow(23, 26, kMoreHelp))
        << "page " << page + 1;
    EXPECT_EQ(rows[1], itemRow(2, "")) << "page " << page + 1;
    EXPECT_EQ(rows[19], itemRow(20, "")) << "page " << page + 1;
    for (int row = 3; row <= 19; ++row) {
      const std::string& text = rows[row - 1];
      EXPECT_EQ(text.substr(1, 4), "    ") << "page " << page + 1 << " row " << row;
      std::string item = text.substr(5, 74);
      item.erase(item.find_last_not_of(' ') + 1);
      shown.push_back(item);
    }
  }

  // Every line of the file, quotes taken off, is shown in order; blank lines take no row.
  std::istringstream in(file_);
  std::string line;
  std::size_t next = 0;
  while (std::getline(in, line)) {
    line.pop_back();
    if (!line.empty() && line.front() == '"') line = line.substr(1, line.size() - 2);
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty()) continue;
    while (next < shown.size() && shown[next] != line) {
      EXPECT_EQ(shown[next], "") << "an unexpected row before: " << line;
      ++next;
    }
    ASSERT_LT(next, shown.size()) << "not shown: " << line;
    ++next;
  }
}

}  // namespace
}  // namespace zelk::test
