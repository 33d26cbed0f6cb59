// The definition files: the writer byte for byte, the loader with both key layouts and its edge
// cases, the edit prompt, and every guarded step failing once.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.hpp"
#include "definition/definition.hpp"
#include "definition_files_fixture.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"
#include "support/case_names.hpp"
#include "support/pause_watcher.hpp"
#include "support/unhandled_failure.hpp"

namespace zelk::test {
namespace {

// ---- Fixtures worked out by hand. Key lines: sign at columns 1, 15, 29 and 43, one blank
// behind each value, CR LF.

const std::string kPresetHeadings =
    "ORG. NAME\r\nCONTACT\r\nTITLE\r\nADDRESS\r\nCITY\r\nSTATE/PROVINCE\r\nPOSTAL CODE\r\n"
    "PHONE\r\nMAIL CODE 1\r\nMAIL CODE 2\r\nMAIL CODE 3\r\n";
// Eleven strings of class 1 with detail 0 and serials 1 to 11. The lengths
// 35+25+20+30+20+2+10+17+35+35+35 add up to 264, the byte count that each test loading these files
// expects, so a changed length here means a changed count there.
const std::string kPresetKey =
    " 1             35            0             1 \r\n"
    " 1             25            0             2 \r\n"
    " 1             20            0             3 \r\n"
    " 1             30            0             4 \r\n"
    " 1             20            0             5 \r\n"
    " 1             2             0             6 \r\n"
    " 1             10            0             7 \r\n"
    " 1             17            0             8 \r\n"
    " 1             35            0             9 \r\n"
    " 1             35            0             10 \r\n"
    " 1             35            0             11 \r\n";

// Every class, an indexed string, negative values and the widest numbers.
const std::vector<FieldEntry> kEveryClass = {
    field("DUE DATE", Date, 10, DayMonthYear, 5),
    field("  LEFT, \"RIGHT\"", String, 25, CrossIndex, 12),
    field("COUNT", Numeric, 8, NoDecimalLimit, 7),
    field("PRICE", Dollar, 8, DollarDecimals, 1),
    field("ODD", String, -5, -1, -300),
    field("WIDE", -2, 10240, 0, 32767),
};
// The name with leading blanks, a comma and quotes goes out without quoting or trimming, one name
// to a line.
const std::string kEveryClassHeadings =
    "DUE DATE\r\n  LEFT, \"RIGHT\"\r\nCOUNT\r\nPRICE\r\nODD\r\nWIDE\r\n";
// The enumerators of kEveryClass in numbers: Date 0, String 1, Numeric 2, Dollar 3, and
// DayMonthYear 2, CrossIndex 3, NoDecimalLimit 9, DollarDecimals 2. A minus takes the sign column,
// so the digits of -5 still start at column 16 like those of 25. The class -2 is none of the four
// and is written as held.
const std::string kEveryClassKey =
    " 0             10            2             5 \r\n"
    " 1             25            3             12 \r\n"
    " 2             8             9             7 \r\n"
    " 3             8             2             1 \r\n"
    " 1            -5            -1            -300 \r\n"
    "-2             10240         0             32767 \r\n";

// Takes the text already padded to its 35 characters and adds no blanks itself; a shorter argument
// would give an expected line that is too short.
std::string quotedDescription(const std::string& padded) {
  return "\"" + padded + "\"\r\n";
}

// ---- The writer.

TEST_F(DefinitionFilesTest, WritesThePresetDefinitionByteForByte) {
  std::vector<std::string> promptRows;
  // The hook sees the screen before its key takes effect, so the first row kept is the prompt with
  // nothing typed yet.
  h().onKey([&](const std::string&) { promptRows.push_back(rowText(23)); });
  record(presetTable(), "MAILING LIST");
  ASSERT_FALSE(ended.has_value()) << ended->failure;
  ASSERT_FALSE(scriptEnded);

  // MAILING LIST has 12 characters, so 23 blanks fill it up to 35.
  EXPECT_EQ(fileBytes("CITYNAME.SAD"), quotedDescription("MAILING LIST" + std::string(23, ' ')));
  // Two quotes, 35 characters, CR and LF.
  EXPECT_EQ(fileBytes("CITYNAME.SAD")->size(), 39u);
  EXPECT_EQ(fileBytes("HEADINGS.SAD"), kPresetHeadings);
  EXPECT_EQ(fileBytes("KEY.SAD"), kPresetKey);
  EXPECT_EQ(entries(), (std::set<std::string>{"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"}));

  // The prompt at 23/4 while the description is typed, its last blank under the entry's left
  // border at column 40; the message at 23/17 afterwards.
  ASSERT_FALSE(promptRows.empty());
  // Offset 3 is column 4, and 37 characters reach column 40. The prompt has 34 characters and two
  // visible blanks up to column 39; the border stands at column 40.
  EXPECT_EQ(promptRows[0].substr(3, 37), "ENTER A DESCRIPTION FOR THIS FILE:  \xBA");
  // Columns 2 to 16 are blank, the 45 characters of the message fill columns 17 to 61, and 18
  // blanks reach column 79. The attribute check below covers just the message.
  EXPECT_EQ(textAt(23, 2, 78), std::string(15, ' ') +
                                   "WRITING DATAFILE DEFINITION FILES TO DISK...." +
                                   std::string(18, ' '));
  EXPECT_TRUE(attrsAre(23, 17, 61, attr(7, 0)));
  // The writer's disk dialog is gone with the writer: Write arms its own for the record files.
  EXPECT_TRUE(aFailureEndsTheRun(con()));
}

TEST_F(DefinitionFilesTest, WritesEveryClassNegativeValuesAndNamesAsHeld) {
  FieldTable source;
  // appendLoaded keeps the serial an entry brings, here 5, 12, 7, 1, -300 and 32767, where append
  // gives out the next one. With append the serials in the key file could not be checked.
  for (const FieldEntry& e : kEveryClass) source.appendLoaded(e);
  record(source, "");
  ASSERT_FALSE(ended.has_value());

  // Enter alone gives an empty description, which is still padded to 35 blanks between the quotes.
  EXPECT_EQ(fileBytes("CITYNAME.SAD"), quotedDescription(std::string(35, ' ')));
  EXPECT_EQ(fileBytes("HEADINGS.SAD"), kEveryClassHeadings);
  EXPECT_EQ(fileBytes("KEY.SAD"), kEveryClassKey);
}

// The headings and key files are created even with no field to put in them, so "" is expected
// rather than nullopt, which fileBytes returns for a missing file.
TEST_F(DefinitionFilesTest, WritesAnEmptyDefinitionAsTwoEmptyFiles) {
  record(FieldTable{}, "SALES");
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(fileBytes("CITYNAME.SAD"), quotedDescription("SALES" + std::string(30, ' ')));
  EXPECT_EQ(fileBytes("HEADINGS.SAD"), "");
  EXPECT_EQ(fileBytes("KEY.SAD"), "");
}

TEST_F(DefinitionFilesTest, ADescriptionOfFullLengthFillsTheQuotes) {
  const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678";  // 35
  // The surplus 9 is dropped and the Enter that follows still ends the entry, so the description
  // is the first 35 characters.
  record(FieldTable{}, full + "9");  // the entry takes no 36th character
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(fileBytes("CITYNAME.SAD"), quotedDescription(full));
}

TEST_F(DefinitionFilesTest, ReplacesFilesOfTheSameName) {
  // The old content is longer than the new, so any of it left behind the new end would show.
  putFile("KEY.SAD", std::string(500, 'x'));
  record(FieldTable{}, "");
  EXPECT_EQ(fileBytes("KEY.SAD"), "");
}

// ---- The loader.

TEST_F(DefinitionFilesTest, LoadsTheFourValueLayout) {
  putFile("HEADINGS.SAD", kPresetHeadings);
  putFile("KEY.SAD", kPresetKey);
  ASSERT_EQ(load(), LoadResult::Loaded);
  // The loader goes by the files alone: table starts empty here, while presetTable() is built in
  // memory.
  EXPECT_EQ(entriesOf(table), entriesOf(presetTable()));
  EXPECT_EQ(countersOf(table), (Counters{11, 11, 264, 0, 0}));
  EXPECT_TRUE(aFailureEndsTheRun(con()));
}

TEST_F(DefinitionFilesTest, WhatIsWrittenLoadsBackUnchanged) {
  FieldTable source;
  for (const FieldEntry& e : kEveryClass) source.appendLoaded(e);
  // The record goes out from source and comes back into the fixture's own table, so nothing held
  // in memory can stand in for a value lost in the files.
  record(source, "");
  ASSERT_EQ(load(), LoadResult::Loaded);
  EXPECT_EQ(entriesOf(table), kEveryClass);
  // 10 + 25 + 8 + 8 - 5 + 10240; every string whose detail is not 0 counts as indexed, -1 too;
  // the first date sets the format.
  EXPECT_EQ(countersOf(table), (Counters{6, 32767, 10286, 2, DayMonthYear}));
}

// The first key item tells the layouts apart: 29 characters here, 43 in the lines the writer
// makes, which run from column 2 to column 44. With three values to a group the serial is the
// position of the field.
TEST_F(DefinitionFilesTest, ThreeValueLayoutGetsSerialsAndIsWrittenBackWithFour) {
  putFile("HEADINGS.SAD", "NAME\r\nBORN\r\nAGE\r\n");
  // The first item runs from column 2 to column 30: 29 characters.
  putFile("KEY.SAD",
          " 1             25            0 \r\n"
          " 0             10            1 \r\n"
          " 2             8             9 \r\n");
  ASSERT_EQ(load(), LoadResult::Loaded);
  const std::vector<FieldEntry> expected = {field("NAME", String, 25, 0, 1),
                                            field("BORN", Date, 10, 1, 2),
                                            field("AGE", Numeric, 8, 9, 3)};
  EXPECT_EQ(entriesOf(table), expected);
  // 25 + 10 + 8 = 43 bytes. The serials given out count as if they had been read, so lastSerial is
  // 3; BORN's detail 1 sets the date format.
  EXPECT_EQ(countersOf(table), (Counters{3, 3, 43, 0, MonthDayYear}));

  FieldEntry added;
  added.name = "NEXT";
  added.dataClass = String;
  added.length = 1;
  // append numbers the new field from lastSerial, 3 + 1 = 4. Had the load left lastSerial at 0,
  // the new field would share serial 1 with NAME.
  table.append(added);
  EXPECT_EQ(table.entryAt(4).serial, 4);

  record(table, "");
  // The writer knows only the four-value layout, so a definition read with three values to a line
  // gains its serial column once it is saved.
  EXPECT_EQ(fileBytes("KEY.SAD"),
            " 1             25            0             1 \r\n"
            " 0             10            1             2 \r\n"
            " 2             8             9             3 \r\n"
            " 1             1             0             4 \r\n");
}

TEST_F(DefinitionFilesTest, ThreeValueLayoutOfTwelveLinesLeavesSerialThirteenNext) {
  std::string headings;
  std::string key;
  for (int i = 1; i <= 12; ++i) {
    headings += "F" + std::to_string(i) + "\r\n";
    // The same columns as the writer's, without the fourth value: the first item again ends at
    // column 30, which keeps it at 29 characters although the length has one digit.
    key += " 1             5             0 \r\n";
  }
  putFile("HEADINGS.SAD", headings);
  putFile("KEY.SAD", key);
  ASSERT_EQ(load(), LoadResult::Loaded);
  for (int position = 1; position <= 12; ++position) {
    EXPECT_EQ(table.entryAt(position).serial, position);
  }
  // Twelve fields of 5 bytes make 60.
  EXPECT_EQ(countersOf(table), (Counters{12, 12, 60, 0, 0}));
  FieldEntry added;
  added.length = 1;
  table.append(added);
  EXPECT_EQ(table.entryAt(13).serial, 13);
}

// The cases fill this struct by position. The last three members may be left out; a case that
// names its own files has to state dialog as well, since it comes before them.
struct LoaderCase {
  std::string name;
  std::string headings;
  std::string key;
  std::vector<FieldEntry> entries;  // after the load, or when the dialog was answered ABORT
  Counters counters;
  bool dialog = false;  // the disk dialog comes; "2" answers it
  std::string headingsName = "HEADINGS.SAD";
  std::string keyName = "KEY.SAD";
};

class LoaderCaseTest : public DefinitionFilesParamTest<LoaderCase> {};

// One body for both outcomes. Without a dialog no key is typed, so a dialog that came unasked
// would run the script dry and leave result empty. The table is compared either way, which shows
// how far the loader got before ABORT.
TEST_P(LoaderCaseTest, LoadsAsTheFilesSay) {
  const LoaderCase& c = GetParam();
  putFile(c.headingsName, c.headings);
  putFile(c.keyName, c.key);
  std::vector<std::string> rowsAtKeys;
  h().onKey([&](const std::string&) { rowsAtKeys.push_back(rowText(23)); });

  const std::optional<LoadResult> result = load(c.dialog ? "2" : "");

  if (c.dialog) {
    EXPECT_TRUE(abortedToStart());
    // One key seen means one dialog: ABORT ends the run at once and nothing further is asked.
    ASSERT_EQ(rowsAtKeys.size(), 1u);
    // 36 characters from column 23 to column 58.
    EXPECT_EQ(rowsAtKeys[0].substr(22, 36), "DISK ERROR: 1=RETRY  2=ABORT PROGRAM");
  } else {
    EXPECT_EQ(result, LoadResult::Loaded);
    EXPECT_TRUE(rowsAtKeys.empty());
  }
  // Compared after an abort too, since what was read before the failing step stays in the table.
  EXPECT_EQ(entriesOf(table), c.entries);
  EXPECT_EQ(countersOf(table), c.counters);
}

// The longest name that loads; the case with 256 characters ends in the dialog.
const std::string kLongName(255, 'N');

// Values fill groups of four whatever the line breaks. In ALineLackingAValueShiftsTheRest the
// second group becomes 1 30 2 2, taking the 2 of the next line, and 8 9 3 is left as a group of
// three, which is a disk error; a file ending between groups is none. A group counts only when
// whole: the one with 40000 leaves B at zeros. Groups without a name still count: 25 + 30 + 10 =
// 65 bytes, highest serial 7, one indexed string. In FirstDateWithAFormatSetsIt detail 0 is passed
// over, 2 is taken and the later 1 changes nothing.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, LoaderCaseTest,
    ::testing::Values(
        LoaderCase{"LastSerialIsTheHighest",
                   "A\r\nB\r\nC\r\n",
                   "1 1 0 4\r\n1 1 0 9\r\n1 1 0 2\r\n",
                   {field("A", 1, 1, 0, 4), field("B", 1, 1, 0, 9), field("C", 1, 1, 0, 2)},
                   {3, 9, 3, 0, 0}},
        LoaderCase{"FirstDateWithAFormatSetsIt",
                   "A\r\nB\r\nC\r\n",
                   "0 10 0 1\r\n0 10 2 2\r\n0 10 1 3\r\n",
                   {field("A", 0, 10, 0, 1), field("B", 0, 10, 2, 2), field("C", 0, 10, 1, 3)},
                   {3, 3, 30, 0, DayMonthYear}},
        LoaderCase{"GroupsPastTheNamesAreCountedNotStored",
                   "A\r\n",
                   "1 25 0 1\r\n1 30 2 7\r\n0 10 1 3\r\n",
                   {field("A", 1, 25, 0, 1)},
                   {1, 7, 65, 1, MonthDayYear}},
        LoaderCase{"NamesWithoutGroupsKeepZeros",
                   "A\r\nB\r\nC\r\n",
                   "1 25 0 1\r\n",
                   {field("A", 1, 25, 0, 1), field("B", 0, 0, 0, 0), field("C", 0, 0, 0, 0)},
                   {3, 1, 25, 0, 0}},
        LoaderCase{"NamesAreKeptAsTheyStand",
                   "  LEFT, RIGHT\r\n\"QUOTED\" NAME\r\n,\r\n\r\n",
                   "1 1 0 1\r\n1 1 0 2\r\n1 1 0 3\r\n1 1 0 4\r\n",
                   {field("  LEFT, RIGHT", 1, 1, 0, 1), field("\"QUOTED\" NAME", 1, 1, 0, 2),
                    field(",", 1, 1, 0, 3), field("", 1, 1, 0, 4)},
                   {4, 4, 4, 0, 0}},
        LoaderCase{"ValuesWhereverTheyStand",
                   "A\r\nB\r\n",
                   "  1,   25 , 3 ,1\r\n1\r\n30\r\n0\r\n2\r\n",
                   {field("A", 1, 25, 3, 1), field("B", 1, 30, 0, 2)},
                   {2, 2, 55, 1, 0}},
        LoaderCase{"LineFeedsAloneAndEndOfText",
                   "A\nB\n\x1a"
                   "C\r\n",
                   "1 5 0 1\n1 6 0 2\n\x1a"
                   "1 7 0 3\r\n",
                   {field("A", 1, 5, 0, 1), field("B", 1, 6, 0, 2)},
                   {2, 2, 11, 0, 0}},
        LoaderCase{"SixteenBitLimitsAndALongestName",
                   kLongName + "\r\n",
                   "-32768 32767 -32768 32767\r\n",
                   {field(kLongName, -32768, 32767, -32768, 32767)},
                   {1, 32767, 32767, 0, 0}},
        LoaderCase{"FilesFoundWhateverTheirCase",
                   "A\r\n",
                   "1 25 0 1\r\n",
                   {field("A", 1, 25, 0, 1)},
                   {1, 1, 25, 0, 0},
                   false,
                   "headings.sad",
                   "Key.Sad"},
        // Dialog cases: the table as it stood when ABORT was chosen.
        LoaderCase{"ALineLackingAValueShiftsTheRest",
                   "A\r\nB\r\n",
                   "1 25 0 1\r\n1 30 2\r\n2 8 9 3\r\n",
                   {field("A", 1, 25, 0, 1), field("B", 1, 30, 2, 2)},
                   {2, 2, 55, 1, 0},
                   true},
        LoaderCase{"EmptyFiles", "", "", {}, {0, 0, 0, 0, 0}, true},
        LoaderCase{"ANameLongerThan255Bytes",
                   "A\r\n" + std::string(256, 'N') + "\r\n",
                   "1 1 0 1\r\n1 1 0 2\r\n",
                   {field("A", 0, 0, 0, 0)},
                   {1, 0, 0, 0, 0},
                   true},
        LoaderCase{"AValuePast16Bits",
                   "A\r\nB\r\n",
                   "1 25 0 1\r\n1 40000 0 2\r\n",
                   {field("A", 1, 25, 0, 1), field("B", 0, 0, 0, 0)},
                   {2, 1, 25, 0, 0},
                   true}),
    CaseName{});

TEST_F(DefinitionFilesTest, EmptyFilesLeaveOnlyByAbort) {
  putFile("HEADINGS.SAD", "");
  putFile("KEY.SAD", "");
  int dialogs = 0;
  h().onKey([&](const std::string&) {
    if (textAt(23, 23, 11) == "DISK ERROR:") ++dialogs;
  });
  // Three keys for three dialogs: 1 tries again, Enter tries again as well, 2 ends the run.
  EXPECT_FALSE(load("1\r2").has_value());
  EXPECT_TRUE(abortedToStart());
  EXPECT_EQ(dialogs, 3);
  // An empty headings file costs no read, as its end is seen first. So the three reads all belong
  // to the key file.
  EXPECT_EQ(h().uses(Device::Read), 3);  // the first key item, tried three times
}

TEST_F(DefinitionFilesTest, AMissingKeyFileAsksUntilItIsPutInPlace) {
  putFile("HEADINGS.SAD", "A\r\nB\r\n");
  std::string dialogRow;
  h().onKey([&](const std::string&) {
    dialogRow = rowText(23);
    // The file appears while the dialog waits and before the 1 is acted on, so the retry that this
    // key starts already finds it.
    putFile("KEY.SAD", "1 25 0 1\r\n0 10 2 2\r\n");
  });
  ASSERT_EQ(load("1"), LoadResult::Loaded);
  EXPECT_EQ(dialogRow.substr(22, 36), "DISK ERROR: 1=RETRY  2=ABORT PROGRAM");
  // The names come from the headings file read before the failure; they are neither lost nor read
  // in twice by the retry.
  EXPECT_EQ(entriesOf(table),
            (std::vector<FieldEntry>{field("A", 1, 25, 0, 1), field("B", 0, 10, 2, 2)}));
  EXPECT_EQ(countersOf(table), (Counters{2, 2, 35, 0, DayMonthYear}));
  // The dialog's text stays until something else writes there.
  EXPECT_EQ(textAt(23, 23, 11), "DISK ERROR:");
}

TEST_F(DefinitionFilesTest, AMissingKeyFileAndAbortEndTheRun) {
  putFile("HEADINGS.SAD", "A\r\n");
  EXPECT_FALSE(load("2").has_value());
  EXPECT_TRUE(abortedToStart());
  // The headings were complete before the key file was asked for, so the one name is in the table
  // when the run ends.
  EXPECT_EQ(table.fieldCount(), 1);
}

// A headings or key file that opens but cannot be read (every read fails with EIO, as the
// process's own memory does at address 0): a disk error of the reading step, not a missing file.
// RETRY reads again and fails again; ABORT ends the run.
class UnreadableFileTest : public DefinitionFilesParamTest<std::string> {};

TEST_P(UnreadableFileTest, BringsTheDiskErrorDialog) {
  putFile("HEADINGS.SAD", "A\r\nB\r\n");
  putFile("KEY.SAD", "1 25 0 1\r\n0 10 2 2\r\n");
  // The regular file has to go first: create_symlink fails on a path that exists.
  std::filesystem::remove(pathOf(GetParam()));
  std::filesystem::create_symlink("/proc/self/mem", pathOf(GetParam()));
  std::vector<std::string> rowsAtKeys;
  h().onKey([&](const std::string&) { rowsAtKeys.push_back(rowText(23)); });

  // 1 reads again and brings the second dialog, 2 ends the run, hence two rows.
  EXPECT_FALSE(load("12").has_value());

  EXPECT_TRUE(abortedToStart());
  ASSERT_EQ(rowsAtKeys.size(), 2u);
  for (const std::string& row : rowsAtKeys) {
    EXPECT_EQ(row.substr(22, 36), "DISK ERROR: 1=RETRY  2=ABORT PROGRAM");
  }
  EXPECT_EQ(h().beeps(), 0) << "no invalid-path message";
  // A headings file that cannot be read yields no name at all; with the key file unreadable both
  // names are already in the table.
  EXPECT_EQ(table.fieldCount(), GetParam() == "HEADINGS.SAD" ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableFileTest, ::testing::Values("HEADINGS.SAD", "KEY.SAD"),
                         [](const auto& tested) { return testName(tested.param); });

// One name and 65,600 groups of 32,767 bytes, as this program writes them (3 MB): the key file's
// sum of lengths is past the int range. It stays exact, so the byte limit refuses a new field
// and the status panel shows the true figures.
TEST_F(DefinitionFilesTest, AKeyFileWhoseLengthsAddUpPastTheIntRangeKeepsItsTrueCounts) {
  constexpr int kGroups = 65600;
  std::string key;
  // Each line has 47 bytes with its CR LF. Every group repeats serial 1, so lastSerial stays 1
  // whatever the number of groups.
  for (int i = 0; i < kGroups; ++i) key += " 1             32767         0             1 \r\n";
  putFile("HEADINGS.SAD", "BIG\r\n");
  putFile("KEY.SAD", key);
  ASSERT_EQ(load(), LoadResult::Loaded);
  // Widened before the multiplication, since 65600 * 32767 does not fit a 32-bit int, whose
  // largest value is 2147483647.
  const std::int64_t bytes = std::int64_t{kGroups} * 32767;
  EXPECT_EQ(countersOf(table), (Counters{1, 1, bytes, 0, 0}));
  EXPECT_EQ(bytes, 2149515200);

  test::PauseWatcher watcher(con(), [&] { return h().beeps(); });
  // addField runs on a Ui over the watcher instead of the fixture's own, so that the screen at
  // each pause is kept; the keys still come from the same headless console.
  Ui watched(watcher);
  std::vector<std::string> panel;
  h().onKey([&](const std::string& typed) {
    // Only the blank typed last finds the status panel on the screen. The hook runs before that
    // key is taken, so the rows are read while the panel is still up.
    if (typed == " ") panel = {rowText(10), rowText(16), rowText(23)};
  });
  // Add, a numeric field NEW of 8 bytes with no decimals, and a key for the status panel.
  h().typeKeys("1NEW\r20 ");
  EditorView view;
  // A refused field returns RedrawList too, so the result alone does not tell whether the field
  // was added; the pause and the counters do.
  EXPECT_EQ(addField(watched, table, view), EditorStep::RedrawList);

  ASSERT_EQ(watcher.pauses.size(), 1u);
  EXPECT_EQ(watcher.pauses[0].row(23).substr(11, 58),
            "MAXIMUM FILE LENGTH OF 10 KBYTES EXCEEDED - FIELD ABORTED!");
  // The refused field leaves no trace: no entry, no serial used up, no bytes added.
  EXPECT_EQ(countersOf(table), (Counters{1, 1, bytes, 0, 0}));
  ASSERT_EQ(panel.size(), 3u);
  EXPECT_EQ(panel[0],
            std::string(22, ' ') + "FIELDS USED: 1 FIELDS AVAILABLE: 199" + std::string(22, ' '));
  // Available is 10240 - 2149515200 = -2149504960. The minus stands directly behind the colon,
  // where a positive number has its blank.
  EXPECT_EQ(panel[1], std::string(15, ' ') + "BYTES USED: 2149515200 BYTES AVAILABLE:-2149504960" +
                          std::string(15, ' '));
  EXPECT_EQ(panel[2].substr(27, 25), "PRESS ANY KEY TO CONTINUE");
}

// Short groups such as "1 1 0 7" are read as four values too, so the files need not keep the
// writer's columns. With length 1 and serials counting up, field count, last serial and byte count
// all equal the number of fields.
class FieldLimitTest : public DefinitionFilesTest {
 protected:
  // Names F1.. and groups of strings of length 1 with serials 1..
  void putFields(int names, int groups) {
    std::string headings;
    std::string key;
    for (int i = 1; i <= names; ++i) headings += "F" + std::to_string(i) + "\r\n";
    for (int i = 1; i <= groups; ++i) key += "1 1 0 " + std::to_string(i) + "\r\n";
    putFile("HEADINGS.SAD", headings);
    putFile("KEY.SAD", key);
  }
};

TEST_F(FieldLimitTest, TwoHundredNamesLoad) {
  putFields(200, 200);
  ASSERT_EQ(load(), LoadResult::Loaded);
  // 200 is the last number accepted, and the field in that position is a full one.
  EXPECT_EQ(countersOf(table), (Counters{200, 200, 200, 0, 0}));
  EXPECT_EQ(table.entryAt(200).name, "F200");
}

TEST_F(FieldLimitTest, MoreThanTwoHundredNamesAreRefusedAsTooMany) {
  putFields(201, 201);
  EXPECT_EQ(load(), LoadResult::TooManyFields);
  // The names read before the limit was passed are dropped again, so the caller gets an empty
  // table and not a cut one.
  EXPECT_EQ(countersOf(table), (Counters{0, 0, 0, 0, 0}));
  EXPECT_EQ(h().uses(Device::OpenRead), 1);  // the key file is never opened
  EXPECT_EQ(h().uses(Device::Close), 1);     // the headings file is closed
  // Too many names is a result for the caller to report, not a disk error: row 23 stays blank and
  // no dialog asks for a retry.
  EXPECT_EQ(textAt(23, 2, 78), std::string(78, ' '));
  EXPECT_TRUE(aFailureEndsTheRun(con()));
}

// Opening the headings file is the one loader step that does not go to the disk dialog: it hands
// NotOpened back and the caller decides. A key file that cannot be opened does bring the dialog.
TEST_F(DefinitionFilesTest, AHeadingsFileThatCannotBeOpenedIsNotOpened) {
  place.definitionDir = "NOWHERE";
  EXPECT_EQ(load(), LoadResult::NotOpened);
  // A directory in place of the file, and an injected failure of the open, the same way.
  place.definitionDir = kDir;
  // The name exists but is no file to read. It is removed again before putFile, which could not
  // open a directory for writing.
  std::filesystem::create_directory(pathOf("HEADINGS.SAD"));
  EXPECT_EQ(load(), LoadResult::NotOpened);
  std::filesystem::remove(pathOf("HEADINGS.SAD"));
  putFile("HEADINGS.SAD", "A\r\n");
  // The file is in order now, so NotOpened can only come from the failing open.
  h().failAt(Device::OpenRead);
  EXPECT_EQ(load(), LoadResult::NotOpened);

  EXPECT_EQ(table.fieldCount(), 0);
  EXPECT_EQ(h().beeps(), 0);
  EXPECT_EQ(textAt(23, 2, 78), std::string(78, ' '));  // no dialog
  EXPECT_TRUE(aFailureEndsTheRun(con()));
}

// ---- The edit prompt.

TEST_F(DefinitionFilesTest, EditPromptThenTheLoadingMessage) {
  putFile("HEADINGS.SAD", kPresetHeadings);
  putFile("KEY.SAD", kPresetKey);
  std::vector<std::string> rows;
  std::vector<int> frameAttrs;
  h().onKey([&](const std::string&) {
    // Only the screen at the first key is kept, while the entry field is still empty; later keys
    // would find typed letters in it.
    if (!rows.empty()) return;
    for (int row = 22; row <= 24; ++row) rows.push_back(rowText(row));
    frameAttrs = {attrAt(22, 35), attrAt(23, 35), attrAt(23, 76), attrAt(24, 76)};
  });
  h().typeKeys("DATA\r");
  bool loaded = false;
  run([&] { loaded = openExistingDefinition(ui(), table, place); });
  ASSERT_TRUE(loaded);

  // The prompt at 23/4, its last blank under the entry's left border; the entry field of 40
  // characters from column 36, framed from column 35 to column 76.
  const std::string line(40, static_cast<char>(205));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(34, 42), "\xC9" + line + "\xBB");
  // The 31 characters of the prompt fill columns 4 to 34, the left border is at 35, the field runs
  // from 36 to 75 and the right border is at 76.
  EXPECT_EQ(rows[1].substr(3, 73),
            "ENTER PATHNAME OF FILE TO EDIT:\xBA" + std::string(40, ' ') + "\xBA");
  EXPECT_EQ(rows[2].substr(34, 42), "\xC8" + line + "\xBC");
  EXPECT_EQ(frameAttrs, (std::vector<int>(4, attr(12))));

  // 20 + 1 + 4 is odd: two blanks, 26 characters from column 28.
  EXPECT_EQ(textAt(23, 2, 78),
            std::string(26, ' ') + "LOADING DATAFILE IN:  DATA" + std::string(26, ' '));
  EXPECT_TRUE(attrsAre(23, 28, 53, attr(7, 0)));
  // The top edge of the entry frame on row 22 is cleared, not just the prompt row.
  EXPECT_EQ(textAt(22, 2, 78), std::string(78, ' '));
  EXPECT_EQ(place.definitionDir, "DATA");
  EXPECT_EQ(countersOf(table), (Counters{11, 11, 264, 0, 0}));
}

// A directory whose files the edit prompt refuses with the invalid-path message.
struct RefusedDirectory {
  const char* name;
  std::string headings;  // empty: no headings file
  std::string key;
};

// More names than a definition can have, with a key group for each.
RefusedDirectory tooManyNames() {
  RefusedDirectory directory{"more than 200 names", "", ""};
  // One past MaxFields is the smallest number refused. The key file has a group for each name, so
  // only the number of names can be the reason.
  for (int i = 1; i <= MaxFields + 1; ++i) {
    directory.headings += "F" + std::to_string(i) + "\r\n";
    directory.key += "1 1 0 " + std::to_string(i) + "\r\n";
  }
  return directory;
}

using InvalidPathTest = DefinitionFilesParamTest<RefusedDirectory>;

TEST_P(InvalidPathTest, ShowsItsMessageAndLeavesTheTableEmpty) {
  // With no headings the file is not created at all; an empty one would open and lead to the disk
  // dialog at the key file instead.
  if (!GetParam().headings.empty()) putFile("HEADINGS.SAD", GetParam().headings);
  putFile("KEY.SAD", GetParam().key);
  h().typeKeys("DATA\r");
  long long typedAt = 0;
  // Each key overwrites the last time, so what remains is the moment of the Enter that ends the
  // entry.
  h().onKey([&](const std::string&) { typedAt = h().elapsedMilliseconds(); });
  // Starts as true, so the check below holds only if the call came back and said false.
  bool loaded = true;
  run([&] { loaded = openExistingDefinition(ui(), table, place); });
  ASSERT_FALSE(ended.has_value());
  EXPECT_FALSE(loaded);

  // The message itself begins with a blank. It has 43 characters with that blank and fills columns
  // 19 to 61, as the attribute check below counts it.
  EXPECT_EQ(
      textAt(23, 2, 78),
      std::string(17, ' ') + " INVALID PATHNAME OR DISK ERROR, TRY AGAIN." + std::string(18, ' '));
  EXPECT_TRUE(attrsAre(23, 19, 61, attr(7, 0)));
  EXPECT_EQ(h().beeps(), 1);
  EXPECT_GE(h().elapsedMilliseconds() - typedAt, 3000);  // the message pause, on the test clock
  EXPECT_EQ(countersOf(table), (Counters{0, 0, 0, 0, 0}));
  EXPECT_TRUE(aFailureEndsTheRun(con()));
}

// A path that names no definition for a reason the program knows: the message says it, centred
// on row 23 as the invalid-path message is, and the main menu comes again with the table empty.
struct RefusedPathCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // below the current directory
  std::string typed;
  std::string message;
  // The column of the first character of message, a leading blank included. It has to match the
  // centring: 50 characters from column 16 end at column 65, with 14 blanks on either side within
  // columns 2 to 79.
  int column;
};

// googletest finds this overload by the type's namespace and prints the case by its name in a
// failure report.
void PrintTo(const RefusedPathCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedPathTest : public DefinitionFilesParamTest<RefusedPathCase> {};

TEST_P(RefusedPathTest, ShowsWhyAndLeavesTheTableEmpty) {
  const RefusedPathCase& c = GetParam();
  for (const auto& [file, bytes] : c.files) {
    // The directories of a case are made from the paths of its files, so a case lists only files.
    std::filesystem::create_directories((root_ / file).parent_path());
    std::ofstream(root_ / file, std::ios::binary) << bytes;
  }
  h().typeKeys(c.typed + "\r");
  bool loaded = true;
  run([&] { loaded = openExistingDefinition(ui(), table, place); });
  ASSERT_FALSE(ended.has_value());
  EXPECT_FALSE(loaded);
  const int end = c.column + static_cast<int>(c.message.size()) - 1;
  // textAt starts at column 2, so column - 2 blanks come before the message; the row ends at
  // column 79, so 79 - end come after it. For kAmbiguous, 51 characters from column 15, that is 13
  // and 14 blanks.
  EXPECT_EQ(textAt(23, 2, 78), std::string(static_cast<std::size_t>(c.column - 2), ' ') +
                                   c.message +
                                   std::string(static_cast<std::size_t>(79 - end), ' '));
  EXPECT_TRUE(attrsAre(23, c.column, end, attr(7, 0)));
  EXPECT_EQ(h().beeps(), 1);
  EXPECT_EQ(countersOf(table), (Counters{0, 0, 0, 0, 0}));
  EXPECT_TRUE(aFailureEndsTheRun(con()));
}

const std::string kAmbiguous = "NAME MATCHES TWO DIRECTORIES - TYPE ITS EXACT CASE.";
const std::string kUnfinished = "DEFINITION FILES NOT FINISHED - WRITE WAS CUT OFF.";

// "Race" equals neither RACE nor race, and either would match if case were ignored, so the program
// does not choose. A .zelk-partial file of any of the three definition files marks a write cut off
// and refuses the directory, even beside whole headings and key files. Other hidden names, such as
// .HEADINGS.SAD.old, do not count as one, and the usual invalid-path message comes. The typed
// "cut" finds CUT, as a single match needs no exact case.
INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusedPathTest,
    ::testing::Values(RefusedPathCase{"two directories differing in case",
                                      {{"RACE/HEADINGS.SAD", kPresetHeadings},
                                       {"race/HEADINGS.SAD", ""}},
                                      "Race",
                                      kAmbiguous,
                                      15},
                      RefusedPathCase{"cut off in the description",
                                      {{"CUT/.CITYNAME.SAD.zelk-partial", "\"DESCRIP"}},
                                      "CUT",
                                      kUnfinished,
                                      16},
                      RefusedPathCase{"cut off in the headings",
                                      {{"CUT/CITYNAME.SAD", "\"" + std::string(35, ' ') + "\"\r\n"},
                                       {"CUT/.HEADINGS.SAD.zelk-partial", "ORG. NAME\r\n"}},
                                      "cut",
                                      kUnfinished,
                                      16},
                      RefusedPathCase{"cut off in the key file",
                                      {{"CUT/CITYNAME.SAD", "\"" + std::string(35, ' ') + "\"\r\n"},
                                       {"CUT/HEADINGS.SAD", kPresetHeadings},
                                       {"CUT/.KEY.SAD.zelk-partial", " 1             35"}},
                                      "CUT",
                                      kUnfinished,
                                      16},
                      RefusedPathCase{"a description cut off beside whole definition files",
                                      {{"CUT/.CITYNAME.SAD.zelk-partial", "\"DESCRIP"},
                                       {"CUT/HEADINGS.SAD", kPresetHeadings},
                                       {"CUT/KEY.SAD", kPresetKey}},
                                      "CUT",
                                      kUnfinished,
                                      16},
                      RefusedPathCase{"missing, with another file",
                                      {{"CUT/.HEADINGS.SAD.old", "ORG. NAME\r\n"}},
                                      "CUT",
                                      " INVALID PATHNAME OR DISK ERROR, TRY AGAIN.",
                                      19}),
    CaseName{});

// The exact name of one of two directories that differ only in case is no ambiguity.
TEST_F(DefinitionFilesTest, TheExactNameOfOneOfTwoDirectoriesLoadsIt) {
  // The second directory stays empty: picking it would find no headings file, so a successful load
  // proves that DATA was taken.
  std::filesystem::create_directory(root_ / "data");
  putFile("HEADINGS.SAD", kPresetHeadings);
  putFile("KEY.SAD", kPresetKey);
  h().typeKeys("DATA\r");
  bool loaded = false;
  run([&] { loaded = openExistingDefinition(ui(), table, place); });
  EXPECT_TRUE(loaded);
  EXPECT_EQ(countersOf(table), (Counters{11, 11, 264, 0, 0}));
}
// The loader tells these two apart, as NotOpened and TooManyFields; the prompt answers both with
// the same message.
INSTANTIATE_TEST_SUITE_P(Refused, InvalidPathTest,
                         ::testing::Values(RefusedDirectory{"a key file alone", "", kPresetKey},
                                           tooManyNames()),
                         CaseName{});

// ---- Failure injection: every guarded step fails once.

// Two fields. Loader steps: open, two lines, close of the headings; open, first item, close of
// the key file; open, two groups of four values, close.
const std::string kTwoHeadings = "NAME\r\nJOINED\r\n";
const std::string kTwoKey =
    " 1             25            0             1 \r\n"
    " 0             10            1             2 \r\n";
const std::vector<FieldEntry> kTwoEntries = {field("NAME", String, 25, 0, 1),
                                             field("JOINED", Date, 10, 1, 2)};
// 25 + 10 = 35 bytes. NAME has detail 0 and is not indexed; JOINED has detail 1, which sets
// MonthDayYear.
const Counters kTwoCounters{2, 2, 35, 0, MonthDayYear};

struct StepCase {
  std::string name;
  Device device;
  // Counted over the whole run and not per file: the second Close of the loader is that of the key
  // file after its layout was read.
  int nth;
  int fieldsAtAbort;                   // loader: the names read when ABORT is chosen
  std::set<std::string> filesAtAbort;  // writer: the files left when ABORT is chosen
};

class LoaderStepTest : public DefinitionFilesParamTest<StepCase> {
 protected:
  // The base comes first, as it makes the directory that putFile writes to. putFile uses a plain
  // stream, so its own opens and closes do not use up the count given to failAt.
  void SetUp() override {
    DefinitionFilesParamTest<StepCase>::SetUp();
    putFile("HEADINGS.SAD", kTwoHeadings);
    putFile("KEY.SAD", kTwoKey);
    h().failAt(GetParam().device, GetParam().nth);
  }
};

TEST_P(LoaderStepTest, RetryGivesTheTableOfACleanRun) {
  int dialogs = 0;
  h().onKey([&](const std::string&) {
    if (textAt(23, 23, 11) == "DISK ERROR:") ++dialogs;
  });
  ASSERT_EQ(load("1"), LoadResult::Loaded);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(entriesOf(table), kTwoEntries);
  // A step done twice must not count twice: after a failure inside the first group the bytes are
  // still 35 and not 60.
  EXPECT_EQ(countersOf(table), kTwoCounters);
  EXPECT_TRUE(aFailureEndsTheRun(con()));
}

TEST_P(LoaderStepTest, AbortStartsTheLauncher) {
  EXPECT_FALSE(load("2").has_value());
  EXPECT_TRUE(abortedToStart());
  EXPECT_EQ(table.fieldCount(), GetParam().fieldsAtAbort);
}

// Reads 1 and 2 are the names, 3 the first key item, 4 to 7 the first group and 8 to 11 the
// second, so read 6 fails at the third value of the first group. OpenRead 1 is not among the
// cases, as a failing headings open returns NotOpened without a dialog. The fields at ABORT are
// the names read so far: 0, then 1, then 2 from the close of the headings on.
INSTANTIATE_TEST_SUITE_P(
    Steps, LoaderStepTest,
    ::testing::Values(StepCase{"FirstName", Device::Read, 1, 0, {}},
                      StepCase{"SecondName", Device::Read, 2, 1, {}},
                      StepCase{"HeadingsClose", Device::Close, 1, 2, {}},
                      StepCase{"KeyOpenForTheLayout", Device::OpenRead, 2, 2, {}},
                      StepCase{"FirstItem", Device::Read, 3, 2, {}},
                      StepCase{"KeyCloseAfterTheLayout", Device::Close, 2, 2, {}},
                      StepCase{"KeyOpenForTheValues", Device::OpenRead, 3, 2, {}},
                      StepCase{"FirstGroup", Device::Read, 4, 2, {}},
                      StepCase{"InsideTheFirstGroup", Device::Read, 6, 2, {}},
                      StepCase{"LastValue", Device::Read, 11, 2, {}},
                      StepCase{"KeyClose", Device::Close, 3, 2, {}}),
    CaseName{});

// Writer steps: create, one line, close of the description; create, two lines, close of the
// headings; create, two lines of eight items each, close of the key file.
class WriterStepTest : public DefinitionFilesParamTest<StepCase> {
 protected:
  void SetUp() override {
    DefinitionFilesParamTest<StepCase>::SetUp();
    for (const FieldEntry& e : kTwoEntries) source.appendLoaded(e);
    // Set before record runs, so the count starts with the writer's first use of the device.
    h().failAt(GetParam().device, GetParam().nth);
  }
  FieldTable source;
  const std::string description = quotedDescription("STAFF" + std::string(30, ' '));
};

TEST_P(WriterStepTest, RetryWritesTheFilesOfACleanRun) {
  record(source, "STAFF", "1");
  ASSERT_FALSE(ended.has_value());
  // The 1 typed for the dialog was taken, so the dialog did come; a second one would have found no
  // key and ended the script.
  EXPECT_EQ(h().queuedKeys(), 0);  // the dialog came once
  EXPECT_EQ(fileBytes("CITYNAME.SAD"), description);
  EXPECT_EQ(fileBytes("HEADINGS.SAD"), kTwoHeadings);
  EXPECT_EQ(fileBytes("KEY.SAD"), kTwoKey);
  EXPECT_EQ(entries(), (std::set<std::string>{"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"}));
}

TEST_P(WriterStepTest, AbortLeavesOnlyWholeFiles) {
  record(source, "STAFF", "2");
  EXPECT_TRUE(abortedToStart());
  // Nothing else in the directory: no part of the file being written, under any name.
  EXPECT_EQ(entries(), GetParam().filesAtAbort);
  if (GetParam().filesAtAbort.count("CITYNAME.SAD") != 0) {
    EXPECT_EQ(fileBytes("CITYNAME.SAD"), description);
  }
  if (GetParam().filesAtAbort.count("HEADINGS.SAD") != 0) {
    EXPECT_EQ(fileBytes("HEADINGS.SAD"), kTwoHeadings);
  }
}

// What ABORT leaves follows the order of writing: description, headings, key file. A file belongs
// to the set only once its own close has succeeded.
const std::set<std::string> kNone;
const std::set<std::string> kDescriptionOnly = {"CITYNAME.SAD"};
const std::set<std::string> kAllButKey = {"CITYNAME.SAD", "HEADINGS.SAD"};

// WriteText 1 is the description, 2 and 3 the names, 4 to 11 the eight items of the first key line
// and 12 to 19 those of the second. So 6 fails inside the first key line and 19 at the very end of
// the last. A failing close leaves its file out as well, although all its text was written by
// then: after HeadingsClose only the description is there.
INSTANTIATE_TEST_SUITE_P(
    Steps, WriterStepTest,
    ::testing::Values(StepCase{"DescriptionCreate", Device::OpenWrite, 1, 0, kNone},
                      StepCase{"DescriptionLine", Device::WriteText, 1, 0, kNone},
                      StepCase{"DescriptionClose", Device::Close, 1, 0, kNone},
                      StepCase{"HeadingsCreate", Device::OpenWrite, 2, 0, kDescriptionOnly},
                      StepCase{"SecondName", Device::WriteText, 3, 0, kDescriptionOnly},
                      StepCase{"HeadingsClose", Device::Close, 2, 0, kDescriptionOnly},
                      StepCase{"KeyCreate", Device::OpenWrite, 3, 0, kAllButKey},
                      StepCase{"InsideTheFirstKeyLine", Device::WriteText, 6, 0, kAllButKey},
                      StepCase{"EndOfTheLastKeyLine", Device::WriteText, 19, 0, kAllButKey},
                      StepCase{"KeyClose", Device::Close, 3, 0, kAllButKey}),
    CaseName{});

}  // namespace
}  // namespace zelk::test
