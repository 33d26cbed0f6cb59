// The Print command and the maintenance report on the headless console: the prompts on the
// screen, and the submitted print jobs byte for byte.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/commands_internal.hpp"
#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "dialogs/dialogs_fixture.hpp"
#include "model/model.hpp"
#include "support/case_names.hpp"
#include "support/fields.hpp"
#include "support/unhandled_failure.hpp"

namespace zelk::test {
namespace {

// Drives printCommand on a headless console and compares the submitted print data with text
// assembled here from the constants and line helpers. The PrintTest fixture paints a known pattern
// on the screen, types the answers, and checks after each print that the table is unchanged.
// Layout tests build the expected bytes by hand, while the screen and failure tests compare with
// cleanReport, an undisturbed run on a second console. The constants depend on each other from top
// to bottom: kHeader calls emptyLines, which reads kCrLf, so kCrLf must stay defined before it.
const std::string kCrLf = "\r\n";
const std::string kStars(79, '*');
const std::string kBars(79, '|');
const std::string kPrompt = "MAKE THE PRINTER READY, AND PRESS ANY KEY TO BEGIN LISTING:";

// The count must not be negative: the cast would turn -1 into a huge size and the string
// constructor would throw. The padding in fieldLines and numberColumn relies on this limit.
std::string sp(int count) {
  return std::string(static_cast<std::size_t>(count), ' ');
}
std::string emptyLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kCrLf;
  return text;
}

// The 18 lines of the title block.
const std::string kHeader = emptyLines(4) + kStars + kCrLf + emptyLines(3) + sp(28) +
                            "DATAFILE MAINTENANCE REPORT" + kCrLf + emptyLines(2) + sp(32) +
                            "LISTING OF  FIELDS:" + kCrLf + emptyLines(3) + kStars + kCrLf +
                            emptyLines(2);
// The eight empty lines belong to the new page, so a continuation page has room for 21 fields of
// two lines each: 8 + 42 = 50.
const std::string kPageBreak = "\f" + emptyLines(8);

// The two lines of a field whose name fits in columns 6-41: the number in columns 1-5, the class
// text from column 42, " BYTES:" from column 67.
std::string fieldLines(const std::string& number, const std::string& name,
                       const std::string& classText, int length) {
  // Pads the name to 36 characters and the class text to 25, so a name over 36 or a class text
  // over 25 would ask sp for a negative count. "NAME" gets 32 blanks, and the class text then
  // starts in column 5 + 36 + 1 = 42.
  std::string first = number + name + sp(36 - static_cast<int>(name.size())) + classText +
                      sp(25 - static_cast<int>(classText.size())) +
                      " BYTES: " + std::to_string(length) + " ";
  return first + kCrLf + kBars + kCrLf;
}

// Right-aligns the number in three places and adds a point and a blank: 9 gives "  9. " and 100
// gives "100. ". Four digits would make the count passed to sp negative.
std::string numberColumn(int number) {
  std::string digits = std::to_string(number);
  return sp(3 - static_cast<int>(digits.size())) + digits + ". ";
}

// A table of string fields F1, F2, ... of 10 bytes each.
FieldTable stringFields(int count) {
  FieldTable table;
  for (int i = 1; i <= count; ++i)
    table.appendLoaded(field("F" + std::to_string(i), String, 10, 0));
  return table;
}
std::string stringFieldLines(int number) {
  return fieldLines(numberColumn(number), "F" + std::to_string(number), "STRING: ", 10);
}

// Shared fixture of the tests below. Those that expect a normal return go through print, which
// adds its own checks to theirs; tests that answer NO or ABORT call printCommand directly.
class PrintTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    // The field list of the editor, in the editor's colours.
    fillPattern();
    // Set after the pattern is painted, so that text the command writes in the current colour can
    // be told from the untouched list, which keeps attr(14, 1).
    con().setColour(ui().textColour, 0);
  }

  // Print answered "1=YES", then any key to start the listing, then the given keys.
  EditorStep print(const FieldTable& table, const std::string& moreKeys = "") {
    // The keys are queued before the command starts, in the order it asks for them. moreKeys holds
    // the answers to printer error dialogs, one character for each.
    h().typeKeys("1" + extendedKey(scan::kDown) + moreKeys);
    // The command takes the table by a non-const reference, so it works on a copy that is then
    // compared entry by entry with the original.
    FieldTable copy = table;
    EditorStep step = printCommand(ui(), copy, view_);
    EXPECT_EQ(copy.fieldCount(), table.fieldCount());
    // Entries count from 1. Both counts bound the loop, so a changed field count is reported by
    // the check above without reading past the shorter table.
    for (int i = 1; i <= table.fieldCount() && i <= copy.fieldCount(); ++i) {
      EXPECT_EQ(copy.entryAt(i), table.entryAt(i)) << "field " << i;
    }
    // Checks that the command leaves no failure handling of its own in force once it has returned.
    EXPECT_TRUE(aFailureEndsTheRun(con()));
    return step;
  }

  // The report of the table as one job, printed on a console of its own.
  static std::string cleanReport(const FieldTable& table) {
    // A separate console keeps this print out of the job, key and device counts of the console
    // under test. The text comes from the same report code, so comparing with it shows that a run
    // was undisturbed, not that the layout is right; the byte-for-byte tests cover that.
    auto other = makeHeadless();
    Ui otherUi(other->console());
    // One key is enough, because printMaintenanceReport is called directly and the YES/NO question
    // belongs to the command.
    other->typeKeys("x");
    printMaintenanceReport(otherUi, table);
    return other->printed();
  }

  EditorView view_;
};

// ---- The report

TEST_F(PrintTest, ShortDefinitionByteForByte) {
  FieldTable table;
  table.appendLoaded(field("NAME", String, 25, Unique));
  table.appendLoaded(field("AMOUNT", Dollar, 8, 2));

  EXPECT_EQ(print(table), EditorStep::ShowCommandBar);

  // Spelled out with literal blanks instead of fieldLines, so the helper's column arithmetic is
  // not checked against itself. "NAME" and 32 blanks fill 36 columns; "STRING: INDEXED UNIQUE" is
  // 22 characters and 3 blanks make 25.
  const std::string expected = kHeader + "  1. NAME" + sp(32) + "STRING: INDEXED UNIQUE" + sp(3) +
                               " BYTES: 25 \r\n" + kBars + kCrLf + "  2. AMOUNT" + sp(30) +
                               "NUMERIC: DOLLAR FMT" + sp(6) + " BYTES: 8 \r\n" + kBars + kCrLf +
                               "\f";
  EXPECT_EQ(h().printed(), expected);
  EXPECT_EQ(h().printJobs(), 1);
  // Zero keys left means the answer and the starting key were both taken, and nothing more was
  // typed than the command needed.
  EXPECT_EQ(h().queuedKeys(), 0);
  EXPECT_EQ(h().beeps(), 0);
}

TEST_F(PrintTest, NoFieldsIsTheHeaderAndAFormFeed) {
  print(FieldTable{});
  EXPECT_EQ(h().printed(), kHeader + "\f");
  // Ties kHeader to the page arithmetic: the first page has 50 - 18 = 32 lines left, which is 16
  // fields.
  EXPECT_EQ(std::count(kHeader.begin(), kHeader.end(), '\n'), 18);
}

struct ClassCase {
  const char* name;
  FieldEntry entry;
  std::string classText;  // columns 42-66, trailing blanks left off
};

class ClassTextTest : public PrintTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ClassTextTest, FirstLineOfTheField) {
  const ClassCase& test = GetParam();
  FieldTable table;
  table.appendLoaded(test.entry);

  print(table);

  // fieldLines restores the trailing blanks left off in classText, so the position of " BYTES:" is
  // checked along with the text.
  EXPECT_EQ(
      h().printed(),
      kHeader + fieldLines("  1. ", test.entry.name, test.classText, test.entry.length) + "\f");
}

// The last argument of field is read according to the class: a date order, an index type or a
// number of decimals. Values outside the known ones are covered too: index type 7 prints a bare
// "STRING: ", class 5 prints like a numeric field, and class -1 leaves the class columns blank.
// The 36-character name is the longest that still shares its line with the class text.
INSTANTIATE_TEST_SUITE_P(
    Classes, ClassTextTest,
    ::testing::Values(
        ClassCase{"DateMonthFirst", field("BORN", Date, 10, MonthDayYear), "DATE:   MM/DD/YY"},
        ClassCase{"DateDayFirst", field("BORN", Date, 10, DayMonthYear), "DATE:   DD/MM/YY"},
        ClassCase{"StringNotIndexed", field("CITY", String, 20, NotIndexed), "STRING: "},
        ClassCase{"StringUnique", field("CODE", String, 6, Unique), "STRING: INDEXED UNIQUE"},
        ClassCase{"StringNonUnique", field("ZIP", String, 5, NonUnique), "STRING: INDEXED"},
        ClassCase{"StringCrossIndexed", field("TOWN", String, 30, CrossIndex),
                  "STRING: CROSS-INDEXED"},
        ClassCase{"StringOtherIndexType", field("ODD", String, 4, 7), "STRING: "},
        ClassCase{"NumericTwoDecimals", field("PRICE", Numeric, 8, 2), "NUMERIC:  2  DECIMALS"},
        ClassCase{"NumericNoDecimals", field("COUNT", Numeric, 8, 0), "NUMERIC:  0  DECIMALS"},
        ClassCase{"NumericNoLimit", field("RATIO", Numeric, 8, NoDecimalLimit), "NUMERIC: "},
        ClassCase{"Dollar", field("TOTAL", Dollar, 8, 2), "NUMERIC: DOLLAR FMT"},
        ClassCase{"ClassAboveDollar", field("ODD", 5, 8, 3), "NUMERIC:  3  DECIMALS"},
        ClassCase{"ClassBelowZero", field("ODD", -1, 8, 3), ""},
        ClassCase{"ThreeDigitLength", field("NOTES", String, 250, 0), "STRING: "},
        ClassCase{"NameOf36", field(std::string(36, 'N'), String, 12, NonUnique),
                  "STRING: INDEXED"}),
    CaseName{});

TEST_F(PrintTest, ThreeDigitLengthEndsTheLineAtColumn78) {
  FieldTable table;
  table.appendLoaded(field("NOTES", String, 250, 0));
  print(table);
  const std::string line = h().printed().substr(kHeader.size());
  // The widths add up to 5 + 36 + 25 + 8 + 3 + 1 = 78, so the line end is found at offset 78,
  // right after column 78.
  EXPECT_EQ(line.find(kCrLf), 78u);
  EXPECT_EQ(line.substr(66, 12), " BYTES: 250 ");
}

TEST_F(PrintTest, LongNamePutsTheClassTextOnALineOfItsOwn) {
  const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789X";  // 37 characters
  FieldTable table;
  table.appendLoaded(field(name, String, 12, CrossIndex));

  print(table);

  // One character too many moves the class text to a second line, where 41 blanks keep it in
  // column 42. Such a field takes three lines with its bars, not two.
  EXPECT_EQ(h().printed(), kHeader + "  1. " + name + kCrLf + sp(41) + "STRING: CROSS-INDEXED" +
                               sp(4) + " BYTES: 12 \r\n" + kBars + kCrLf + "\f");
}

// ---- Pages

struct PageCase {
  int fields;
  std::vector<int> pageEnds;  // the last field of each page that ends in a page break
};

class PagesTest : public PrintTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PagesTest, BreaksAfterFiftyLines) {
  const PageCase& test = GetParam();

  print(stringFields(test.fields));

  // Builds the expected report field by field, adding a page break after each field listed in
  // pageEnds, which must be in ascending order for nextBreak to reach them.
  std::string expected = kHeader;
  std::size_t nextBreak = 0;
  for (int i = 1; i <= test.fields; ++i) {
    expected += stringFieldLines(i);
    if (nextBreak < test.pageEnds.size() && test.pageEnds[nextBreak] == i) {
      expected += kPageBreak;
      ++nextBreak;
    }
  }
  expected += "\f";
  // Catches a mistake in the case itself: a page end that is out of order or beyond the last field
  // would otherwise just be left out of the expected text.
  ASSERT_EQ(nextBreak, test.pageEnds.size());
  EXPECT_EQ(h().printed(), expected);

  // Every page that a break ends holds 50 lines.
  const std::string& printed = h().printed();
  std::size_t start = 0;
  for (std::size_t page = 0; page < test.pageEnds.size(); ++page) {
    // Counts line feeds from just after one form feed to the next. The first page gives 18 + 2 *
    // 16 = 50, later ones 8 + 2 * 21 = 50.
    const std::size_t feed = printed.find('\f', start);
    ASSERT_NE(feed, std::string::npos);
    EXPECT_EQ(std::count(printed.begin() + static_cast<long>(start),
                         printed.begin() + static_cast<long>(feed), '\n'),
              50)
        << "page " << page + 1;
    start = feed + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, PagesTest,
                         ::testing::Values(PageCase{15, {}}, PageCase{16, {16}}, PageCase{17, {16}},
                                           PageCase{37, {16, 37}}, PageCase{38, {16, 37}},
                                           PageCase{58, {16, 37, 58}}),
                         [](const ::testing::TestParamInfo<PageCase>& tested) {
                           return "Fields" + std::to_string(tested.param.fields);
                         });

TEST_F(PrintTest, SixteenFieldsEndWithAPageOfEightEmptyLines) {
  print(stringFields(16));
  const std::string tail = kBars + kCrLf + "\f" + emptyLines(8) + "\f";
  // Guards the subtraction below: the sizes are unsigned, so a report shorter than the tail would
  // wrap around to a huge offset.
  ASSERT_GT(h().printed().size(), tail.size());
  EXPECT_EQ(h().printed().substr(h().printed().size() - tail.size()), tail);
}

TEST_F(PrintTest, SeventeenFieldsPutTheLastOnASecondPage) {
  print(stringFields(17));
  const std::string tail = kBars + kCrLf + "\f" + emptyLines(8) + stringFieldLines(17) + "\f";
  ASSERT_GT(h().printed().size(), tail.size());
  EXPECT_EQ(h().printed().substr(h().printed().size() - tail.size()), tail);
}

TEST_F(PrintTest, FieldNumbersFromOneToThreeDigits) {
  print(stringFields(100));
  const std::string& printed = h().printed();
  for (int number : {1, 9, 10, 99, 100}) {
    // The leading line end pins the match to the start of a line. It works for the first field of
    // a page too, since the title block and the page break both end in empty lines.
    EXPECT_NE(printed.find(kCrLf + stringFieldLines(number)), std::string::npos) << number;
  }
  // The search above uses the same helper that builds the text, so these literals check the number
  // column independently.
  EXPECT_EQ(stringFieldLines(100).substr(0, 9), "100. F100");
  EXPECT_EQ(stringFieldLines(9).substr(0, 7), "  9. F9");
}

// ---- The command on the screen

TEST_F(PrintTest, AsksThenPromptsForThePrinter) {
  std::vector<std::string> row23AtKey;
  std::vector<Grid> screens;
  // The callback runs as each key is taken, which catches the screen while the command is waiting
  // for it.
  h().onKey([&](const std::string&) {
    row23AtKey.push_back(rowText(23));
    screens.push_back(con().grid());
  });
  FieldTable table = stringFields(3);

  print(table);

  // The answer to the question and the key that starts the listing; the extended key counts as
  // one.
  ASSERT_EQ(row23AtKey.size(), 2u);
  EXPECT_NE(row23AtKey[0].find("MAP THE FILE TO THE PRINTER?"), std::string::npos) << row23AtKey[0];
  EXPECT_EQ(ui().menuLines[0], "MAP THE FILE TO THE PRINTER?");
  // While the listing waits for its key, and afterwards: the prompt alone in the message area.
  std::string expected = patternRow(23);
  // String offsets count from 0: offset 1 with 78 characters is columns 2-79, which leaves the
  // pattern's first and last columns in place. The prompt at offset 9 starts in column 10.
  expected.replace(1, 78, sp(78));
  expected.replace(9, kPrompt.size(), kPrompt);
  EXPECT_EQ(row23AtKey[1], expected);
  EXPECT_EQ(rowText(23), expected);
  EXPECT_TRUE(attrsAre(23, 10, 9 + static_cast<int>(kPrompt.size()), attr(7)));
  for (int row : {22, 24}) EXPECT_EQ(rowText(row).substr(1, 78), sp(78)) << "row " << row;
  // The list stays as it was.
  for (int row = 1; row <= 21; ++row) EXPECT_EQ(rowText(row), patternRow(row)) << "row " << row;
  EXPECT_TRUE(attrsAre(10, 1, 80, attr(14, 1)));
  EXPECT_EQ(h().printed(), cleanReport(table));
}

TEST_F(PrintTest, NoPrintsNothing) {
  // "2" answers NO and "x" is a spare key; finding it still queued afterwards proves that the
  // command did not wait for the printer.
  h().typeKeys("2x");
  FieldTable table = stringFields(3);

  EXPECT_EQ(printCommand(ui(), table, view_), EditorStep::ShowCommandBar);

  EXPECT_EQ(h().printed(), "");
  EXPECT_EQ(h().printJobs(), 0);
  EXPECT_EQ(h().queuedKeys(), 1) << "no key is awaited for the printer";
  EXPECT_EQ(rowText(23).find(kPrompt), std::string::npos);
  for (int row = 1; row <= 21; ++row) EXPECT_EQ(rowText(row), patternRow(row)) << "row " << row;
  EXPECT_EQ(table.fieldCount(), 3);
}

TEST_F(PrintTest, EachReportIsAJobOfItsOwn) {
  const FieldTable table = stringFields(2);
  print(table);
  print(table);
  EXPECT_EQ(h().printJobs(), 2);
  EXPECT_EQ(h().printed(), cleanReport(table) + cleanReport(table));
}

// ---- Printer failures

const FieldTable kFailureTable = [] {
  // Seventeen fields carry the report past a page break, and the date and numeric entries put
  // other kinds of class text among the string fields, so failures can fall in a varied report.
  FieldTable table = stringFields(17);
  table.entryAt(3) = field("WHEN", Date, 10, MonthDayYear);
  table.entryAt(5) = field("PRICE", Numeric, 8, 2);
  return table;
}();

struct FailureCase {
  const char* name;
  int nth;  // the printer item that fails, counted from 1; 0: the last one
  // How many times in a row the item fails; each failure brings one dialog and needs one RETRY.
  int times;
};

class PrinterFailureTest : public PrintTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PrinterFailureTest, RetryPrintsTheCleanReport) {
  const FailureCase& test = GetParam();
  const std::string clean = cleanReport(kFailureTable);
  // Items of the whole report, from a first print.
  print(kFailureTable);
  // The number of printer items in one whole report, which is also the position of its closing
  // form feed. The case with nth 0 uses it to make the last item of the second print fail.
  const int items = h().uses(Device::PrinterWrite);
  std::vector<std::string> row23AtKey;
  // Installed after the first print, so only the keys of the second are recorded: two for the
  // normal course, then one for each dialog.
  h().onKey([&](const std::string&) { row23AtKey.push_back(rowText(23)); });
  h().failAt(Device::PrinterWrite, test.nth == 0 ? items : test.nth, test.times);

  print(kFailureTable, std::string(static_cast<std::size_t>(test.times), '1'));

  // Two clean reports in sequence show that a retry neither drops nor repeats any item, wherever
  // the failure fell.
  EXPECT_EQ(h().printed(), clean + clean);
  EXPECT_EQ(h().printJobs(), 2);
  EXPECT_EQ(h().queuedKeys(), 0);
  ASSERT_EQ(row23AtKey.size(), 2u + static_cast<std::size_t>(test.times));
  for (int i = 0; i < test.times; ++i) {
    const std::string& row = row23AtKey[2 + static_cast<std::size_t>(i)];
    EXPECT_NE(row.find("PRINTER ERROR:"), std::string::npos) << row;
    EXPECT_NE(row.find("1=RETRY  2=ABORT PROGRAM"), std::string::npos) << row;
  }
  EXPECT_EQ(h().beeps(), 0);
}

INSTANTIATE_TEST_SUITE_P(Items, PrinterFailureTest,
                         ::testing::Values(FailureCase{"FirstItem", 1, 1},
                                           FailureCase{"FieldName", 20, 1},
                                           FailureCase{"Middle", 94, 1},
                                           FailureCase{"ClosingFormFeed", 0, 1},
                                           FailureCase{"ThreeTimes", 30, 3}),
                         CaseName{});

TEST_F(PrintTest, FailedSubmissionIsSentAgainWhole) {
  const std::string clean = cleanReport(kFailureTable);
  h().failAt(Device::PrinterEndJob);

  print(kFailureTable, "1");

  // The failed submission counts as a use, so two uses and a single job mean that the same report
  // was handed over again, with its text neither lost nor doubled.
  EXPECT_EQ(h().uses(Device::PrinterEndJob), 2);
  EXPECT_EQ(h().printJobs(), 1);
  EXPECT_EQ(h().printed(), clean);
  EXPECT_NE(rowText(23).find("PRINTER ERROR:"), std::string::npos)
      << "the dialog stays after RETRY";
}

TEST_F(PrintTest, TheSpoolersReasonStandsUnderTheDialogUntilItEnds) {
  const std::string clean = cleanReport(kFailureTable);
  const std::string reason = "lp: The printer or class does not exist.";
  h().setSpoolerMessage(reason);
  // Both the first handover and its retry fail; the third goes through. That takes two RETRY
  // answers, hence the "11" typed below.
  h().failAt(Device::PrinterEndJob, 1, 2);
  std::vector<std::string> row24AtKey;
  std::vector<int> attrAtKey;
  // Keys 1 and 2 start the listing, and key 3 answers the first dialog. Clearing the message at
  // that moment takes effect before the retry, so the second dialog, seen at key 4, has no reason
  // to show.
  h().onKey([&](const std::string&) {
    row24AtKey.push_back(rowText(24));
    attrAtKey.push_back(attrAt(24, 21));
    // Once the first dialog shows, the second handover is set to fail without a word.
    if (row24AtKey.size() == 3) h().setSpoolerMessage("");
  });

  print(kFailureTable, "11");

  EXPECT_EQ(h().printed(), clean);
  ASSERT_EQ(row24AtKey.size(), 4u);
  // 40 characters, centred: from column 21.
  std::string shown = patternRow(24);
  shown.replace(1, 78, sp(78));
  // Offset 20 is column 21: the 40 characters of the reason leave 80 - 40 = 40 blanks, half on
  // each side.
  shown.replace(20, reason.size(), reason);
  EXPECT_EQ(row24AtKey[2], shown);
  EXPECT_EQ(attrAtKey[2], attr(7, 0));
  // No word from the spooler the second time: no reason left from the first.
  std::string blank = patternRow(24);
  blank.replace(1, 78, sp(78));
  EXPECT_EQ(row24AtKey[3], blank);
  EXPECT_EQ(rowText(24), blank);
  EXPECT_TRUE(attrsAre(24, 2, 79, attr(0, 0)));
  EXPECT_NE(rowText(23).find("PRINTER ERROR:"), std::string::npos)
      << "the question stays after RETRY";
  EXPECT_EQ(con().spoolerMessage(), "");
}

struct AbortCase {
  const char* name;
  Device device;
  int nth;
};

class PrinterAbortTest : public PrintTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(PrinterAbortTest, AbortEndsTheRun) {
  const AbortCase& test = GetParam();
  h().failAt(test.device, test.nth);
  h().typeKeys("1" + extendedKey(scan::kDown) + "2");
  FieldTable table = kFailureTable;
  // Stays empty if the command returns normally, which tells a run that went on from one that
  // ended. printCommand is called directly because the exception would skip the checks in print.
  std::optional<ProgramEnded> ended;
  try {
    printCommand(ui(), table, view_);
  } catch (const ProgramEnded& end) {
    ended = end;
  }

  ASSERT_TRUE(ended.has_value()) << "the run went on after ABORT";
  EXPECT_EQ(ended->chainedTo, "START");
  EXPECT_EQ(ended->exitCode, 0);
  // No job and no text may appear, even when the failure comes at item 40 with 39 items already
  // written: an aborted report is dropped whole, not submitted in part.
  EXPECT_EQ(h().printJobs(), 0);
  EXPECT_EQ(h().printed(), "");
  EXPECT_EQ(h().queuedKeys(), 0);
}

// Covers the two stages where ABORT can be chosen: while the report is being written, and when the
// finished report is handed over.
INSTANTIATE_TEST_SUITE_P(Steps, PrinterAbortTest,
                         ::testing::Values(AbortCase{"PrinterItem", Device::PrinterWrite, 40},
                                           AbortCase{"Submission", Device::PrinterEndJob, 1}),
                         CaseName{});

}  // namespace
}  // namespace zelk::test
