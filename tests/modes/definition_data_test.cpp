// Definitions as data on the headless console, each test in a fresh current directory: what
// --check finds in damaged stored definitions, line by line; --create against Write's own files
// and record files; and a --create that fails part way, which leaves nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "console/headless/headless.hpp"
#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "json/json.hpp"
#include "model/model.hpp"
#include "modes/modes.hpp"
#include "support/case_names.hpp"
#include "support/stored_definition.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;
using test::descriptionFile;
using test::keyLine;
using test::olderKeyLine;

// Binary mode keeps CR and LF as they are stored, which byte-for-byte comparisons need. A file
// that cannot be opened reads as an empty string.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the mode
// run next sees the whole file. An existing file is replaced.
void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Lists one level, hidden names included, so a forgotten partial file would show up. The set makes
// the comparison independent of the order in which the directory is read.
Names entries(const fs::path& directory) {
  Names names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Standard error into a file while this lives; text() is what was written meanwhile.
class CapturedErrors {
 public:
  // The members are initialized first, so file_ already has its path when the body opens it.
  // Flushing before the switch sends text buffered earlier to the old standard error and not into
  // the capture.
  CapturedErrors() : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    // The close-on-exec flag belongs to this descriptor and is not carried over by dup2, so
    // standard error itself stays inheritable. The extra descriptor is closed once standard error
    // refers to the file.
    const int file = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  // Covers the paths on which text() was not called, such as an unexpected exception. It runs
  // before the members are destroyed, so standard error has left the file before directory_ goes.
  ~CapturedErrors() { restore(); }
  // A copy would hold the same saved descriptor, and both objects would restore and close it.
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;

  // Ends the capture before reading, so the flushed text is complete in the file. What is written
  // to standard error after this call goes to the original place again.
  std::string text() {
    restore();
    return readFile(file_);
  }

 private:
  // May run twice, from text() and then from the destructor; the -1 left by the first run makes
  // the second do nothing. The flush has to come before dup2, or text still buffered would reach
  // the original standard error instead of the file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  // Declared before file_, whose initializer uses it; members are initialized in the order of
  // their declaration.
  test::TempDir directory_{"zelk-stderr"};
  fs::path file_ = directory_ / "errors";
  // The duplicate of the original standard error, or -1 once it has been restored.
  int saved_;
};

// How a mode ended: its exit code, what it printed (standard output) and wrote on standard
// error, and the line of a failure that ended it.
struct Ended {
  // Stays -1 when the mode returned without ending the program, a value that none of the tests
  // expects.
  int exitCode = -1;
  std::string output;
  std::string errors;
  std::string failure;
};

// A mode finishes by throwing ProgramEnded, even when it succeeds, so the catch is the normal way
// out and a plain return is reported as a test failure. The capture is declared outside the try
// block and is therefore still alive when the result is put together.
Ended runMode(Headless& headless, const std::function<void(Console&)>& mode) {
  CapturedErrors errors;
  try {
    mode(headless.console());
  } catch (const ProgramEnded& end) {
    return {end.exitCode, headless.printed(), errors.text(), end.failure};
  }
  ADD_FAILURE() << "the mode did not end the program";
  return {};
}

// Names F1 to Fn, one line each, and for each a string field of the length, serials 1 to n.
std::string numberedNames(int count) {
  std::string names;
  for (int i = 1; i <= count; ++i) names += "F" + std::to_string(i) + "\r\n";
  return names;
}
// The first "indexed" fields get a unique index and the others none: numberedKeys(6, 10, 6) gives
// six indexed strings of 10 bytes, one more than a definition may have.
std::string numberedKeys(int count, int length, int indexed = 0) {
  std::string key;
  for (int i = 1; i <= count; ++i) key += keyLine(String, length, i <= indexed ? Unique : 0, i);
  return key;
}

// ---- --check: a table of stored definitions and the lines it writes for each.

struct CheckCase {
  const char* name;
  std::string headings;
  // An empty string means that no KEY.SAD is written at all, which is how the case without a key
  // file is made.
  std::string key;
  std::optional<std::string> description;  // CITYNAME.SAD; nothing: no such file
  std::string lines;                       // on standard output, "@" for the directory
  std::string errors = "";                 // on standard error
};

// GoogleTest finds this function through the type's namespace and prints the case by its name,
// instead of dumping the long file contents into its messages.
void PrintTo(const CheckCase& c, std::ostream* out) {
  *out << c.name;
}

// Nine names for the nine lines of kSoundKey, in the same order; a name added to one of them needs
// its line in the other.
const std::string kSoundHeadings =
    "NAME\r\nCODE\r\nTAGS\r\nREF\r\nQTY\r\nRATE\r\nVALUE\r\nPRICE\r\nDUE\r\n";
// Stays inside the limits checked further down: three of the strings are indexed, and the lengths
// add up to 84 bytes. It covers the four classes, every index type, and decimals of 0, 8 and no
// limit.
const std::string kSoundKey = keyLine(String, 25, NotIndexed, 1) + keyLine(String, 5, Unique, 2) +
                              keyLine(String, 9, NonUnique, 3) + keyLine(String, 3, CrossIndex, 4) +
                              keyLine(Numeric, 8, 0, 5) + keyLine(Numeric, 8, 8, 6) +
                              keyLine(Numeric, 8, NoDecimalLimit, 7) + keyLine(Dollar, 8, 2, 8) +
                              keyLine(Date, 10, DayMonthYear, 9);
const std::string kDescription = descriptionFile("STOCK");

const CheckCase kCheckCases[] = {
    {"a sound definition of every class", kSoundHeadings, kSoundKey, kDescription, ""},
    {"the older three-value layout", "NAME\r\nQTY\r\n",
     olderKeyLine(String, 25, 0) + olderKeyLine(Numeric, 8, 2), kDescription, "",
     "zelk-install: @/KEY.SAD: the older layout of three values a field, without serials: the "
     "fields are numbered by their positions, as Open numbers them\n"},
    {"names equal as the dialog compares them", "NAME\r\nCITY\r\nname\r\n", numberedKeys(3, 10),
     kDescription, "@/HEADINGS.SAD:3: the name \"name\" clashes with field 1's name \"NAME\"\n"},
    {"a name with a fault of its own that clashes too", "AB\r\nAB \r\n", numberedKeys(2, 10),
     kDescription,
     "@/HEADINGS.SAD:2: the name ends in a blank\n"
     "@/HEADINGS.SAD:2: the name \"AB \" clashes with field 1's name \"AB\"\n"},
    {"names the dialog cannot give", "\r\nA NAME OF TWENTY-SIX CHARS\r\nSAY \"HI\"\r\nEND \r\n",
     numberedKeys(4, 10), kDescription,
     "@/HEADINGS.SAD:1: the name is empty\n"
     "@/HEADINGS.SAD:2: the name is 26 characters long, more than 25\n"
     "@/HEADINGS.SAD:3: the name holds a double quote\n"
     "@/HEADINGS.SAD:4: the name ends in a blank\n"},
    {"class, length, index type, decimals and date format values no dialog gives", numberedNames(7),
     keyLine(4, 10, 0, 1) + keyLine(String, 251, 0, 2) + keyLine(String, 10, 4, 3) +
         keyLine(Numeric, 9, 10, 4) + keyLine(Dollar, 8, 3, 5) + keyLine(Date, 10, 3, 6) +
         keyLine(Date, 8, 1, 7),
     kDescription,
     "@/KEY.SAD:1: class 4 is none of 0 (date), 1 (string), 2 (numeric) and 3 (dollar)\n"
     "@/KEY.SAD:2: a string field's length is 1 to 250, not 251\n"
     "@/KEY.SAD:3: index type 4 is none of 0 (none), 1 (unique), 2 (non-unique) and 3 (cross)\n"
     "@/KEY.SAD:4: a numeric field is 8 bytes long, not 9\n"
     "@/KEY.SAD:4: decimals 10 are none of 0 to 8 and 9 (no limit)\n"
     "@/KEY.SAD:5: a dollar field has 2 decimals, not 3\n"
     "@/KEY.SAD:6: date format 3 is none of 1 (MM/DD/YY) and 2 (DD/MM/YY)\n"
     "@/KEY.SAD:7: a date field is 10 bytes long, not 8\n"
     "@/KEY.SAD:7: date format 1 is not the definition's date format 3\n"},
    {"serials repeated or out of range", numberedNames(3),
     keyLine(String, 10, 0, 1) + keyLine(String, 10, 0, 1) + keyLine(String, 10, 0, 0),
     kDescription,
     "@/KEY.SAD:2: serial 1 is field 1's serial already\n"
     "@/KEY.SAD:3: serial 0 is outside 1 to 32767\n"},
    {"a sixth indexed field", numberedNames(6), numberedKeys(6, 10, 6), kDescription,
     "@/KEY.SAD:6: a sixth indexed field: at most 5 string fields can be indexed\n"},
    {"a record over 10240 bytes", numberedNames(41), numberedKeys(41, 250), kDescription,
     "@/KEY.SAD:41: the record passes 10240 bytes with this field (10250 bytes)\n"},
    {"more than 200 fields", numberedNames(201), numberedKeys(201, 1), kDescription,
     "@/HEADINGS.SAD:201: more than 200 fields: a definition holds at most 200\n"},
    {"more key lines than names", numberedNames(2), numberedKeys(3, 10), kDescription,
     "@/KEY.SAD:3: values for more fields than HEADINGS.SAD names: KEY.SAD has values for 3 "
     "fields, HEADINGS.SAD names 2\n"},
    {"fewer key lines than names", numberedNames(3), numberedKeys(1, 10), kDescription,
     "@/HEADINGS.SAD:2: no values in KEY.SAD for this field: KEY.SAD has values for 1 fields, "
     "HEADINGS.SAD names 3\n"},
    {"a key line short of a value", numberedNames(3),
     keyLine(String, 10, 0, 1) + " 1             10            0 \r\n" + keyLine(String, 10, 0, 3),
     kDescription,
     "@/KEY.SAD:2: holds 3 values, not 4: the fields after it take their values from the wrong "
     "places\n"
     "@/KEY.SAD:3: the file ends inside the values of field 3: the definition cannot be loaded\n"
     "@/KEY.SAD:3: serial 1 is field 1's serial already\n"},
    {"a value outside 16 bits", numberedNames(2),
     keyLine(String, 10, 0, 1) + " 1             40000         0             2 \r\n", kDescription,
     "@/KEY.SAD:2: \"40000\" is outside the 16-bit range (-32768 to 32767): the definition "
     "cannot be loaded\n"},
    {"a value that is no whole number", numberedNames(2),
     keyLine(String, 10, 0, 1) + " 1             9.5           0             2 \r\n", kDescription,
     "@/KEY.SAD:2: \"9.5\" is not a whole number; it is read as 10\n"},
    {"values placed on the lines the loader takes them from", numberedNames(2),
     " 1 10\r\n 9 1\r\n 4\r\n 10 0 2 \r\n", kDescription,
     "@/KEY.SAD:1: holds 2 values, not 4: the fields after it take their values from the wrong "
     "places\n"
     "@/KEY.SAD:2: holds 2 values, not 4: the fields after it take their values from the wrong "
     "places\n"
     "@/KEY.SAD:2: index type 9 is none of 0 (none), 1 (unique), 2 (non-unique) and 3 (cross)\n"
     "@/KEY.SAD:3: holds 1 value, not 4: the fields after it take their values from the wrong "
     "places\n"
     "@/KEY.SAD:3: class 4 is none of 0 (date), 1 (string), 2 (numeric) and 3 (dollar)\n"
     "@/KEY.SAD:4: holds 3 values, not 4: the fields after it take their values from the wrong "
     "places\n"},
    {"key lines ended by CR or LF alone", numberedNames(3),
     " 1 10 0 1 \r 1 10 0 2 \n 4 10 0 3 \r\n", kDescription,
     "@/KEY.SAD:3: class 4 is none of 0 (date), 1 (string), 2 (numeric) and 3 (dollar)\n"},
    // A line after the first is read value by value: it may be longer than a line of text can be.
    {"a key line padded past 255 characters", numberedNames(2),
     keyLine(String, 10, 0, 1) + " 1" + std::string(300, ' ') + "10 0 2 \r\n", kDescription, ""},
    // The loader stops at the value; the rest of its line is read on only to count its values.
    {"a value outside 16 bits on a line short of a value", numberedNames(2),
     keyLine(String, 10, 0, 1) + " 1             40000         0 \r\n", kDescription,
     "@/KEY.SAD:2: holds 3 values, not 4: the fields after it take their values from the wrong "
     "places\n"
     "@/KEY.SAD:2: \"40000\" is outside the 16-bit range (-32768 to 32767): the definition "
     "cannot be loaded\n"},
    {"a value outside 16 bits first on the last line, four more after it", numberedNames(2),
     keyLine(String, 10, 0, 1) + " 40000 9.5 99999 0 2", kDescription,
     "@/KEY.SAD:2: holds 5 values, not 4: the fields after it take their values from the wrong "
     "places\n"
     "@/KEY.SAD:2: \"40000\" is outside the 16-bit range (-32768 to 32767): the definition "
     "cannot be loaded\n"},
    {"a value outside 16 bits after one that is no whole number, a comma at the line's end",
     numberedNames(2), keyLine(String, 10, 0, 1) + " 1 9.5 40000 0 2,\r\n", kDescription,
     "@/KEY.SAD:2: holds 6 values, not 4: the fields after it take their values from the wrong "
     "places\n"
     "@/KEY.SAD:2: \"9.5\" is not a whole number; it is read as 10\n"
     "@/KEY.SAD:2: \"40000\" is outside the 16-bit range (-32768 to 32767): the definition "
     "cannot be loaded\n"},
    {"no key file", numberedNames(2), "", kDescription,
     "@/KEY.SAD:1: cannot be read: File not found: @/KEY.SAD\n"},
    {"a name line too long to be read", "NAME\r\n" + std::string(256, 'N') + "\r\n",
     numberedKeys(2, 10), kDescription, "@/HEADINGS.SAD:2: cannot be read: Input line too long\n"},
    {"no description file", numberedNames(1), numberedKeys(1, 10), std::nullopt,
     "@/CITYNAME.SAD:1: cannot be read: File not found: @/CITYNAME.SAD\n"},
    {"a description line out of its form", numberedNames(1), numberedKeys(1, 10),
     "\"STOCK\"\r\nMORE\r\n",
     "@/CITYNAME.SAD:1: not a description line (a double quote, 35 characters and a double "
     "quote)\n"
     "@/CITYNAME.SAD:2: a line after the description line\n"},
    {"a description the entry cannot take", numberedNames(1), numberedKeys(1, 10),
     descriptionFile("STOCK~"),
     "@/CITYNAME.SAD:1: the description holds \"~\", which cannot be typed\n"},
};

// Puts the replacement in for every "@" of the original text. The search goes on behind the
// inserted text, so an "@" in the replacement itself is not expanded again and the loop ends.
std::string expanded(std::string text, const std::string& directory) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, directory);
    at += directory.size();
  }
  return text;
}

// work_ comes before headless_, so the fresh directory is in place before the console is made and
// goes away after it.
class CheckTest : public ::testing::TestWithParam<CheckCase> {
 protected:
  test::WorkDir work_{"zelk-check"};
  std::unique_ptr<Headless> headless_ = makeHeadless();
};

// The expected lines are compared as one string, so their order and the absence of further lines
// are checked too.
TEST_P(CheckTest, WritesALineForEachProblemAtItsPlace) {
  const CheckCase& c = GetParam();
  fs::create_directory("DEFN");
  writeFile("DEFN/HEADINGS.SAD", c.headings);
  if (!c.key.empty()) writeFile("DEFN/KEY.SAD", c.key);
  if (c.description) writeFile("DEFN/CITYNAME.SAD", *c.description);
  // The directory is given by its relative name, and the problem lines begin with it as given:
  // "@/KEY.SAD:2" is expected as "DEFN/KEY.SAD:2".
  const Ended ended = runMode(*headless_, [](Console& console) { RunCheck(console, {"DEFN"}); });
  EXPECT_EQ(ended.output, expanded(c.lines, "DEFN"));
  EXPECT_EQ(ended.errors, expanded(c.errors, "DEFN"));
  // Only lines on standard output make the exit code 1. The note about the older three-value
  // layout goes to standard error, and that run still ends with 0.
  EXPECT_EQ(ended.exitCode, c.lines.empty() ? 0 : 1) << ended.failure;
}

INSTANTIATE_TEST_SUITE_P(StoredDefinitions, CheckTest, ::testing::ValuesIn(kCheckCases),
                         test::CaseName{});

// A read of the key file that fails, as on a failing disk, stops the loader: --check places it on
// the line where that read began, after what the loader took before it, and --report's line
// names the same place.
TEST(CheckReadFailureTest, IsPlacedOnTheLineWhereTheFailedReadBegan) {
  test::WorkDir work{"zelk-check"};
  fs::create_directory("DEFN");
  writeFile("DEFN/HEADINGS.SAD", numberedNames(2));
  writeFile("DEFN/KEY.SAD", " 1 10 0\r\n 1 1 10 0 2\r\n");
  writeFile("DEFN/CITYNAME.SAD", kDescription);
  // The reads: the two names, the key file's first item, then its values; the fourth value, the
  // first of line 2, fails.
  constexpr int kFailingRead = 2 + 1 + 4;
  const std::string failure = "cannot be read: injected failure: read\n";

  auto headless = makeHeadless();
  headless->failAt(Device::Read, kFailingRead);
  const Ended checked = runMode(*headless, [](Console& console) { RunCheck(console, {"DEFN"}); });
  EXPECT_EQ(checked.output,
            "DEFN/KEY.SAD:1: holds 3 values, not 4: the fields after it take their values from "
            "the wrong places\n"
            "DEFN/KEY.SAD:2: " +
                failure);
  EXPECT_EQ(checked.exitCode, 1);

  // A new console starts counting its reads from the beginning, so the same number hits the same
  // read. It also keeps the output of the first run out of this one.
  headless = makeHeadless();
  headless->failAt(Device::Read, kFailingRead);
  const Ended reported = runMode(*headless, [](Console& console) { RunReport(console, "DEFN"); });
  // --report names the same file and line but writes this one line, on standard error behind the
  // program's name, and leaves the short first line unmentioned.
  EXPECT_EQ(reported.errors, "zelk-install: DEFN/KEY.SAD:2: " + failure);
  EXPECT_EQ(reported.output, "");
  EXPECT_EQ(reported.exitCode, 1);
}

// ---- What a cut-off run leaves, for --check, --export and --report: torn or missing record
// files, which only --check looks at, and hidden partial definition files, which none loads.

// A definition of 33 bytes a record; its first field is indexed unless the case says otherwise.
const std::string kRecordHeadings = "NAME\r\nQTY\r\n";
// The lengths 25 and 8 give the 33 bytes a record used in the cases. The flag decides whether an
// index file belongs beside the definition: with an index it must be there, without one it must
// not.
std::string recordKey(bool indexed) {
  return keyLine(String, 25, indexed ? Unique : NotIndexed, 1) + keyLine(Numeric, 8, 0, 2);
}

struct LeftCase {
  const char* name;
  // Written after the definition, under the exact names given, so hidden partial files can be
  // listed here as well as record files.
  std::vector<std::pair<std::string, std::string>> files;  // in DEFN beside the definition
  std::set<std::string> absent = {};                       // definition files taken away
  // Used for the usual key file; a case that brings its own key sets its index there instead.
  bool indexed = true;
  std::string checked = "";  // --check's standard output, "@" for DEFN
  // The one line on standard error of each mode that refuses the directory; none: --export and
  // --report go through, and --check exits 1 when it wrote a line.
  std::string refused = "";
  std::string key = "";  // KEY.SAD when not the case's own
};

void PrintTo(const LeftCase& c, std::ostream* out) {
  *out << c.name;
}

// Gives whole records: records(3, 33, ' ') is 99 blanks. The contents do not matter to these
// cases, which are told apart by file sizes.
std::string records(int count, int length, char byte = '\0') {
  return std::string(static_cast<std::size_t>(count * length), byte);
}
// Gives a size that need not be a multiple of the record length, for files cut off inside a
// record.
std::string bytes(int count, char byte = '\0') {
  return std::string(static_cast<std::size_t>(count), byte);
}

// Holds the directory's name itself and no "@", so expanded() passes it through unchanged.
const std::string kCutOff =
    "zelk-install: no definition in 'DEFN': its definition files were never finished (a write "
    "was cut off)\n";

// The whole records are counted first and the rest is reported as cut off: 98 = 2 * 33 + 32 in the
// main file, 25 = 2 * 10 + 5 in the index file, 7 = 3 * 2 + 1 in the control file. The control
// file's count is the measure for the others, so the one of 7 bytes still agrees with three
// records; when it is absent, the index file's count is quoted. A partial file changes the answer
// from an unreadable file to a definition that was never finished.
const LeftCase kLeftCases[] = {
    {"three records in each file",
     {{"CTRLFILE.RAD", records(3, 2)},
      {"FILEINDX.RAD", records(3, 10)},
      {"YOURDATA.RAD", records(3, 33, ' ')}}},
    {"no index file without an indexed field",
     {{"CTRLFILE.RAD", records(3, 2)}, {"YOURDATA.RAD", records(3, 33, ' ')}},
     {},
     false},
    {"the main file's last record torn",
     {{"CTRLFILE.RAD", records(3, 2)},
      {"FILEINDX.RAD", records(3, 10)},
      {"YOURDATA.RAD", bytes(98, ' ')}},
     {},
     true,
     "@/YOURDATA.RAD: 98 bytes: 2 records of 33 bytes and 32 bytes of one more, which is cut off\n"
     "@/YOURDATA.RAD: holds 2 records, while CTRLFILE.RAD holds 3\n"},
    {"the index file's last record torn",
     {{"CTRLFILE.RAD", records(3, 2)},
      {"FILEINDX.RAD", bytes(25)},
      {"YOURDATA.RAD", records(3, 33, ' ')}},
     {},
     true,
     "@/FILEINDX.RAD: 25 bytes: 2 records of 10 bytes and 5 bytes of one more, which is cut off\n"
     "@/FILEINDX.RAD: holds 2 records, while CTRLFILE.RAD holds 3\n"},
    {"a control file of an odd size",
     {{"CTRLFILE.RAD", bytes(7)},
      {"FILEINDX.RAD", records(3, 10)},
      {"YOURDATA.RAD", records(3, 33, ' ')}},
     {},
     true,
     "@/CTRLFILE.RAD: 7 bytes: 3 records of 2 bytes and 1 byte of one more, which is cut off\n"},
    {"fewer whole records in the main file",
     {{"CTRLFILE.RAD", records(3, 2)},
      {"FILEINDX.RAD", records(3, 10)},
      {"YOURDATA.RAD", records(2, 33, ' ')}},
     {},
     true,
     "@/YOURDATA.RAD: holds 2 records, while CTRLFILE.RAD holds 3\n"},
    {"padding cut off before the main file",
     {{"CTRLFILE.RAD", records(3, 2)}, {"FILEINDX.RAD", records(3, 10)}},
     {},
     true,
     "@/YOURDATA.RAD: missing, while CTRLFILE.RAD holds 3 records\n"},
    {"no index file beside an indexed field",
     {{"CTRLFILE.RAD", records(3, 2)}, {"YOURDATA.RAD", records(3, 33, ' ')}},
     {},
     true,
     "@/FILEINDX.RAD: missing, while CTRLFILE.RAD holds 3 records\n"},
    {"no control file",
     {{"FILEINDX.RAD", records(3, 10)}, {"YOURDATA.RAD", records(3, 33, ' ')}},
     {},
     true,
     "@/CTRLFILE.RAD: missing, while FILEINDX.RAD holds 3 records\n"},
    {"an index file without an indexed field",
     {{"CTRLFILE.RAD", records(3, 2)},
      {"FILEINDX.RAD", records(3, 10)},
      {"YOURDATA.RAD", records(3, 33, ' ')}},
     {},
     false,
     "@/FILEINDX.RAD: no string field is indexed: reserving space makes no index file\n"},
    {"cut off in the key file",
     {{".KEY.SAD.zelk-partial", " 1             25"}},
     {"KEY.SAD"},
     true,
     "",
     kCutOff},
    {"cut off in the headings file",
     {{".HEADINGS.SAD.zelk-partial", "NA"}},
     {"HEADINGS.SAD", "KEY.SAD"},
     true,
     "",
     kCutOff},
    {"cut off in the description file",
     {{".CITYNAME.SAD.zelk-partial", "\"ST"}},
     {"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"},
     true,
     "",
     kCutOff},
    {"a description partial beside whole headings and keys",
     {{".CITYNAME.SAD.zelk-partial", "\"ST"}},
     {"CITYNAME.SAD"},
     true,
     "",
     kCutOff},
    {"no key file and no partial",
     {},
     {"KEY.SAD"},
     true,
     "@/KEY.SAD:1: cannot be read: File not found: @/KEY.SAD\n",
     "zelk-install: @/KEY.SAD:1: cannot be read: File not found: @/KEY.SAD\n"},
    {"a key file that ends inside a field's values",
     {},
     {},
     true,
     "@/KEY.SAD:2: holds 2 values, not 4: the fields after it take their values from the wrong "
     "places\n"
     "@/KEY.SAD:2: the file ends inside the values of field 2: the definition cannot be loaded\n",
     "zelk-install: @/KEY.SAD:2: the file ends inside the values of field 2: the definition cannot "
     "be loaded\n",
     keyLine(String, 25, Unique, 1) + " 2             8 \r\n"},
};

class LeftTest : public ::testing::TestWithParam<LeftCase> {
 protected:
  // The members are initialized before this body runs, although they are declared below it, so
  // DEFN is made inside the fresh working directory.
  LeftTest() {
    const LeftCase& c = GetParam();
    fs::create_directory("DEFN");
    const std::map<std::string, std::string> definition = {
        {"HEADINGS.SAD", kRecordHeadings},
        {"KEY.SAD", c.key.empty() ? recordKey(c.indexed) : c.key},
        {"CITYNAME.SAD", kDescription}};
    for (const auto& [file, bytes] : definition) {
      // A file named in "absent" is left out from the start; nothing has to be deleted afterwards.
      if (c.absent.count(file) == 0) writeFile(fs::path("DEFN") / file, bytes);
    }
    for (const auto& [file, bytes] : c.files) writeFile(fs::path("DEFN") / file, bytes);
  }

  // Takes a plain function pointer, which both the export and report functions and a lambda
  // without captures can be passed as. Each call makes a new console, so the printed text belongs
  // to that run alone.
  Ended run(void (*mode)(Console&, const std::string&)) {
    headless_ = makeHeadless();
    return runMode(*headless_, [mode](Console& console) { mode(console, "DEFN"); });
  }

  test::WorkDir work_{"zelk-left"};
  std::unique_ptr<Headless> headless_;
};

// The three modes run one after the other on the same files, so a mode that changed the directory
// would disturb the expectations for the next.
TEST_P(LeftTest, CheckTellsItAndTheOtherModesRefuseOnlyWhatTheyCannotLoad) {
  const LeftCase& c = GetParam();
  const Ended checked =
      run([](Console& console, const std::string& directory) { RunCheck(console, {directory}); });
  EXPECT_EQ(checked.output, expanded(c.checked, "DEFN"));
  // When --check has lines for standard output, standard error must stay empty; the refusal is
  // expected there only for a directory it has no lines about, such as one with a partial file.
  EXPECT_EQ(checked.errors, c.checked.empty() ? expanded(c.refused, "DEFN") : "");
  // Either kind of message makes the exit code 1: lines about the files or the refusal. It is 0
  // when the case expects neither.
  EXPECT_EQ(checked.exitCode, c.checked.empty() && c.refused.empty() ? 0 : 1) << checked.failure;
  // Torn or absent record files leave "refused" empty, so both modes must succeed on them; the
  // definition files alone decide whether they can load.
  for (const auto mode : {RunExport, RunReport}) {
    const Ended ended = run(mode);
    EXPECT_EQ(ended.errors, expanded(c.refused, "DEFN"));
    EXPECT_EQ(ended.exitCode, c.refused.empty() ? 0 : 1) << ended.failure;
    // Standard output is compared only after a refusal, where nothing may have been printed; a run
    // that goes through may write its result there.
    if (!c.refused.empty()) {
      EXPECT_EQ(ended.output, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CutOffRuns, LeftTest, ::testing::ValuesIn(kLeftCases), test::CaseName{});

// ---- --create against Write.

// A definition with an indexed field, so that every record file is made: 53 bytes a record.
const std::string kJson = R"({
  "description": "STOCK",
  "dateFormat": "MM/DD/YY",
  "fields": [
    {"name": "NAME", "class": "string", "length": 25, "index": "unique"},
    {"name": "QTY", "class": "numeric", "decimals": 0},
    {"name": "PRICE", "class": "dollar"},
    {"name": "DUE", "class": "date"},
    {"name": "NOTE", "class": "string", "length": 2}
  ]
}
)";

// What a run without reserved records makes. Reserving at least one adds the three .RAD files, the
// index file among them because NAME is indexed in kJson.
const Names kDefinitionFiles = {"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"};
const Names kEveryFile = {"CITYNAME.SAD", "CTRLFILE.RAD", "FILEINDX.RAD",
                          "HEADINGS.SAD", "KEY.SAD",      "YOURDATA.RAD"};

class CreateTest : public ::testing::Test {
 protected:
  // Runs after work_ has been set up, so the input lies in the fresh directory and is the only
  // entry there before a run.
  CreateTest() { writeFile("DEFN.JSON", kJson); }

  // The output directory is NEW beside the input, next to the REF that writeReference() makes, so
  // the two can be compared file by file.
  Ended create(long records) {
    return runMode(*headless_, [records](Console& console) {
      RunCreate(console, {"NEW", "DEFN.JSON", records});
    });
  }

  // Write on the headless console with the table the JSON gives: the directory, the description
  // and the reservation typed as a user types them.
  void writeReference(long records) {
    auto headless = makeHeadless();
    Ui ui(headless->console());
    JsonDefinition definition = importJson(kJson);
    // ASSERT_TRUE leaves only this helper, not the test that called it, and needs a function that
    // returns void.
    ASSERT_TRUE(definition.problems.empty());
    // All keys are queued before Write starts, as nobody can answer its prompts later. The
    // description typed must equal the one in kJson, or the description files would differ. The
    // reservation is "2" for none, or "1" with the count and Return: 32000 records end the keys
    // with "132000\r".
    headless->typeKeys("1REF\rSTOCK\r" +
                       (records == 0 ? std::string("2") : "1" + std::to_string(records) + "\r"));
    EditorView view;
    DefinitionPlace place;
    // Write ends the program when it is done, so the exception is the expected way out and coming
    // back from the call is the failure.
    try {
      writeCommand(ui, definition.table, view, place);
      ADD_FAILURE() << "Write returned";
    } catch (const ProgramEnded&) {
    }
  }

  test::WorkDir work_{"zelk-create"};
  std::unique_ptr<Headless> headless_ = makeHeadless();
};

TEST_F(CreateTest, MakesTheFilesWriteMakesWithAndWithoutReservedRecords) {
  // No reservation, the smallest one and a large one. A count of 0 must make no record files at
  // all, not empty ones.
  for (const long records : {0L, 1L, 32000L}) {
    SCOPED_TRACE(records);
    writeReference(records);
    headless_ = makeHeadless();
    const Ended ended = create(records);
    // Stops the test here with the messages of the run, since comparing files after a failed
    // --create would only add further errors.
    ASSERT_EQ(ended.exitCode, 0) << ended.errors << ended.failure;
    EXPECT_EQ(ended.errors, "");
    EXPECT_EQ(ended.output, "");
    const Names files = records == 0 ? kDefinitionFiles : kEveryFile;
    // The reference is checked first and with ASSERT: the byte comparison means something only if
    // Write itself made the expected files.
    ASSERT_EQ(entries("REF"), files);
    EXPECT_EQ(entries("NEW"), files);
    for (const std::string& file : files) {
      // Compares whole contents, so separators, padding and the initial record bytes have to agree
      // with Write's as well as the values.
      EXPECT_EQ(readFile(fs::path("NEW") / file), readFile(fs::path("REF") / file)) << file;
    }
    if (records > 0) {
      // The lengths 25 + 8 + 8 + 10 + 2 make 53 bytes a record, so 32000 records must give 1696000
      // bytes. This checks the size on its own, even if both programs agreed on a wrong one.
      EXPECT_EQ(fs::file_size("NEW/YOURDATA.RAD"), 53u * static_cast<std::uintmax_t>(records));
    }
    // The next round uses the same two names, and --create refuses a directory that exists.
    fs::remove_all("REF");
    fs::remove_all("NEW");
  }
}

// Each device step of a --create with reserved records failing in turn: the run ends with the
// line that says why, and nothing of what it made is left.
TEST_F(CreateTest, AFailureWhileWritingLeavesNothing) {
  // A step is given by its kind and by which call of that kind fails, counting from 1; calls of
  // other kinds do not move the count.
  struct Step {
    Device device;
    int nth;
    const char* what;  // as the headless console names the step
  };
  // The steps reach from the first file opened to a check of the directory after the writing.
  // Later calls of a kind, such as the third open or the 250th record, fail when earlier files are
  // already there, so the clean-up has something to remove.
  const Step steps[] = {{Device::OpenWrite, 1, "open for writing"},
                        {Device::WriteText, 1, "write"},
                        {Device::OpenWrite, 3, "open for writing"},
                        {Device::WriteText, 9, "write"},
                        {Device::Sync, 2, "sync"},
                        {Device::SyncDirectory, 2, "sync directory"},
                        {Device::Close, 3, "close"},
                        {Device::OpenRecords, 1, "open for records"},
                        {Device::OpenRecords, 3, "open for records"},
                        {Device::PutRecord, 1, "put record"},
                        {Device::PutRecord, 250, "put record"},
                        {Device::Close, 6, "close"},
                        {Device::CheckDirectory, 1, "check directory"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.what) + " " + std::to_string(step.nth));
    // A new console drops the failure set for the step before and starts its counts again.
    headless_ = makeHeadless();
    headless_->failAt(step.device, step.nth);
    const Ended ended = create(100);
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_EQ(ended.errors, "zelk-install: cannot create 'NEW': injected failure: " +
                                std::string(step.what) + "\n");
    // Neither the directory nor a partial file may remain beside the input. The next step depends
    // on it too, as it creates NEW again.
    EXPECT_EQ(entries("."), Names{"DEFN.JSON"});
  }
}

// This failure comes before anything is written and is reported like a problem of the input, at
// 1:1, while failures during the writing say "cannot create" without a place.
TEST_F(CreateTest, ADirectoryThatCannotBeMadeIsRefusedAtTheTextsStart) {
  headless_->failAt(Device::MakeDirectory);
  const Ended ended = create(0);
  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_EQ(ended.errors,
            "zelk-install: DEFN.JSON:1:1: the directory 'NEW' cannot be made: injected failure: "
            "make directory\n");
  EXPECT_EQ(entries("."), Names{"DEFN.JSON"});
}

// ---- --create's directory: only what Write could make, as its own name, in any directory.

struct DirectoryCase {
  const char* name;
  std::string directory;
  // An "@" here stands for that whole beginning, the program's name included, so a name with
  // several faults can list one line for each.
  std::string refused;  // the lines after "zelk-install: DEFN.JSON:1:1: the directory '...' "
};

void PrintTo(const DirectoryCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kNotTaken = ", which Write's name entry does not take";

// Only the last part of a path is judged as a name: SUB/ABCDEFGHI is refused for its 9 characters,
// not for its whole length. One name can have several faults, reported together: "A\tB\tCDEFGH "
// counts 11 characters with its two tabs and the trailing blank, and the tab is reported once
// although it occurs twice.
const DirectoryCase kDirectoryCases[] = {
    {"a tab", "N\tEW", "has a name holding code 9" + kNotTaken},
    {"a line end", "NE\nW", "has a name holding code 10" + kNotTaken},
    {"an escape sequence", "\x1b[2J", "has a name holding code 27" + kNotTaken},
    {"a delete", "A\x7f", "has a name holding code 127" + kNotTaken},
    {"nine characters", "ABCDEFGHI",
     "has a name of 9 characters, more than the 8 of Write's name entry"},
    {"a trailing blank", "AB ", "has a name that ends in a blank, which Write's entry drops"},
    {"a drive's colon", "C:", "has a name holding \":\"" + kNotTaken},
    {"a tilde", "A~", "has a name holding \"~\"" + kNotTaken},
    {"a double quote", "A\"B", "has a name holding a double quote" + kNotTaken},
    {"a character above 127", "CAF\xC3\x89",
     "has a name holding a character above code 127" + kNotTaken},
    {"the current directory", ".", "is not a new directory: \".\" and \"..\" name existing ones"},
    {"the parent directory", "SUB/..",
     "is not a new directory: \".\" and \"..\" name existing ones"},
    {"no name", "", "has no name of its own"},
    {"the root", "/", "has no name of its own"},
    {"a long name in an existing directory", "SUB/ABCDEFGHI",
     "has a name of 9 characters, more than the 8 of Write's name entry"},
    {"one that exists", "TAKEN", "exists"},
    {"every fault of one name", "A\tB\tCDEFGH ",
     "has a name of 11 characters, more than the 8 of Write's name entry\n"
     "@has a name holding code 9" +
         kNotTaken +
         "\n"
         "@has a name that ends in a blank, which Write's entry drops"},
    {"a parent that does not exist", "NONE/NEW", "cannot be made: File not found: NONE"},
};

class DirectoryTest : public ::testing::TestWithParam<DirectoryCase> {
 protected:
  // The definition is the smallest these tests need, one dollar field, so a refusal comes from the
  // directory and not from the text. SUB serves as an existing parent and TAKEN as a name already
  // in use.
  DirectoryTest() {
    writeFile("DEFN.JSON", R"({"description": "X", "fields": [{"name": "A", "class": "dollar"}]})");
    fs::create_directory("SUB");
    fs::create_directory("TAKEN");
  }
  Ended create(const std::string& directory) {
    // The name is captured by reference, which holds because runMode() calls the lambda before it
    // returns.
    return runMode(*headless_, [&directory](Console& console) {
      RunCreate(console, {directory, "DEFN.JSON", 0});
    });
  }
  test::WorkDir work_{"zelk-directory"};
  std::unique_ptr<Headless> headless_ = makeHeadless();
};

TEST_P(DirectoryTest, RefusesWhatWriteCouldNotMakeAndMakesNothing) {
  const DirectoryCase& c = GetParam();
  const Ended ended = create(c.directory);
  // Each control character of the name shows as "?".
  std::string shown = c.directory;
  for (char& ch : shown) {
    // The cast matters where char is signed: the two bytes above 127 in "CAF\xC3\x89" would be
    // negative there, count as below 32 and turn into "?", while the message shows them unchanged.
    if (static_cast<unsigned char>(ch) < 32 || ch == '\x7f') ch = '?';
  }
  const std::string start = "zelk-install: DEFN.JSON:1:1: the directory '" + shown + "' ";
  // The beginning of the line itself is passed as the replacement, so every further line of a case
  // starts with the same program name, place and directory.
  EXPECT_EQ(ended.errors, start + expanded(c.refused, start) + "\n");
  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_EQ(entries("."), (Names{"DEFN.JSON", "SUB", "TAKEN"}));
  // The listing above covers the current directory only; names such as SUB/ABCDEFGHI would leave
  // their traces in here.
  EXPECT_TRUE(fs::is_empty("SUB"));
}

INSTANTIATE_TEST_SUITE_P(Refused, DirectoryTest, ::testing::ValuesIn(kDirectoryCases),
                         test::CaseName{});

TEST_F(DirectoryTest, TakesWhatWriteCouldMakeInAnyExistingDirectory) {
  const std::string absolute = (work_.path() / "SUB" / "ABS").string();
  // The names share one working directory, so they must all differ. They cover a leading blank,
  // lower case, a slash at the end, a backslash as separator, eight characters with signs among
  // them, which is the longest name taken, and an absolute path.
  for (const std::string& directory :
       {std::string("SUB/NEW"), std::string(" LEAD"), std::string("lower"), std::string("END/"),
        std::string("SUB\\BACK"), std::string("A!#$%&'("), absolute}) {
    SCOPED_TRACE(directory);
    headless_ = makeHeadless();
    const Ended ended = create(directory);
    EXPECT_EQ(ended.exitCode, 0) << ended.errors;
    EXPECT_EQ(ended.errors, "");
  }
  // END/ has become END, and the leading blank of " LEAD" has been kept.
  EXPECT_EQ(entries("."),
            (Names{"DEFN.JSON", "SUB", "TAKEN", " LEAD", "lower", "END", "A!#$%&'("}));
  // BACK lies inside SUB, which shows that the backslash was taken as a separator and not as part
  // of a name.
  EXPECT_EQ(entries("SUB"), (Names{"NEW", "BACK", "ABS"}));
  // The runs reserve no records, so the three definition files are all that the new directory
  // holds.
  EXPECT_EQ(entries("SUB/ABS"), kDefinitionFiles);
}

// A text past 1 MiB is refused at the place where it passes the limit, with every other problem.
TEST_F(DirectoryTest, InputPastTheLimitIsRefusedWhereItPassesIt) {
  // "{" alone on line 1, then lines of 1023 blanks: byte 1048576 (from 0) is the 1023rd blank of
  // line 1025.
  std::string text = "{\n";
  while (text.size() <= (std::size_t{1} << 20)) text += std::string(1023, ' ') + "\n";
  writeFile("DEFN.JSON", text);
  // The name is too long as well, on purpose: both problems have to appear in one run, the
  // directory's first.
  const Ended ended = create("ABCDEFGHI");
  EXPECT_EQ(ended.errors,
            "zelk-install: DEFN.JSON:1:1: the directory 'ABCDEFGHI' has a name of 9 characters, "
            "more than the 8 of Write's name entry\n"
            "zelk-install: DEFN.JSON:1025:1023: the text passes 1048576 bytes here, more than any "
            "definition takes\n");
  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_EQ(entries("."), (Names{"DEFN.JSON", "SUB", "TAKEN"}));
}

}  // namespace
}  // namespace zelk
