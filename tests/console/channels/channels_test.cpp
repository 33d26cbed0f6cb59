// The file channels on a real file system, each test in a fresh directory of its own.
#include "console/channels/channels.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_system.hpp"
#include "support/temp_dir.hpp"

namespace zelk::detail {
namespace {

// Counts the device steps, fails the ones a test names and lets another process act as one
// begins.
class CountingSteps : public StepHook {
 public:
  // The use is counted before the action and the failure are looked at, so an injected failure
  // counts as a use too. Counts only grow and are compared for equality, so an action or a failure
  // fires at one use and the step performed again gets through without anything being cleared.
  void beforeStep(Device device) override {
    int use = ++uses[device];
    // The action runs before the failure check, so one use can both let another process act and
    // then fail.
    if (auto act = acting.find(device); act != acting.end() && act->second.first == use) {
      act->second.second();
    }
    auto it = failing.find(device);
    if (it != failing.end() && it->second == use) throw DeviceFailure("injected");
  }

  // The n-th use of the step from now fails.
  void failAt(Device device, int nth) { failing[device] = uses[device] + nth; }
  // As the n-th use of the step from now begins, `act` runs.
  void actAt(Device device, int nth, std::function<void()> act) {
    // The use is stored as an absolute number: with 3 uses counted so far, nth 1 stores 4. A later
    // call for the same device replaces the earlier one.
    acting[device] = {uses[device] + nth, std::move(act)};
  }

  // Counts run on when a test builds new Channels over the same hook, so tests that need the uses
  // of one stretch take a difference.
  std::map<Device, int> uses;
  // For each device the absolute use at which beforeStep throws; one pending failure per device.
  std::map<Device, int> failing;
  // For each device the absolute use and the action to run as that use begins.
  std::map<Device, std::pair<int, std::function<void()>>> acting;
};

// Binary mode keeps CR, LF and zero bytes as they are. A file that cannot be opened reads as an
// empty string, so tests that care whether a file exists ask entries() or exists() instead.
std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is closed on return, so a channel opened next sees
// all the bytes.
void writeFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary);
  out << bytes;
}

// Every test starts with its own directory, step counts and channels. Tests that run a table of
// cases replace the channels for each row where a channel left open by one row must not disturb
// the next.
class ChannelsTest : public ::testing::Test {
 protected:
  // The channels close their files before the test's directory goes.
  void TearDown() override { channels.reset(); }

  // Names in the test's directory, sorted, hidden ones included.
  std::vector<std::string> entries(const std::string& where = ".") {
    // The iterator leaves out "." and ".." and gives names in no fixed order; sorting lets the
    // tests compare whole listings, which also shows files that should not be there.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(where)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Input goes on channel 1, the channel readWith reads too. The last argument is the record
  // length, which text has no use for.
  void openInput(const std::string& content) {
    writeFile("IN.TXT", content);
    channels->open("IN.TXT", FileMode::TextInput, 1, 0);
  }

  // Tests name files relative to this directory and entries() lists ".", so it has to be the
  // working directory; child processes made by fork inherit it.
  test::WorkDir work_{"channels"};
  std::string directory_ = work_.path().string();
  // Declared before the channels so that it is built first and destroyed last: the channels call
  // it for each device step while they live.
  CountingSteps steps;
  std::unique_ptr<Channels> channels = std::make_unique<Channels>(steps);
};

using Strings = std::vector<std::string>;

// ---- Text input.

struct ReadStep {
  char op;  // 'I' readItem, 'N' readNumberItem (expected as decimal text), 'L' readLine
  std::string expected;
};
struct ReadCase {
  const char* label;
  std::string content;
  std::vector<ReadStep> steps;  // atEnd is false before each of them and true after the last
};

// Each row checks atEnd around its reads as well as the values. A reader that left a line end
// untaken, or gave one empty item too many, would show there even if the values were right.
TEST_F(ChannelsTest, ReadersGiveItemsNumbersAndLines) {
  // The same bytes are read in two ways below: as numbers, where runs of blanks separate the
  // values, and as one item, where the leading blank is dropped and the trailing one stays.
  const std::string keyLine = " 1            25            0             3 \r\n";
  // Some rows worth tracing: in "A\r\n   " the blanks still make a second item, empty once leading
  // blanks are dropped. Character 26 ends the text, so the C after it is not read. "abc - 12x" is
  // three numbers, 0, 0 and 12, since digits count up to the first other character. A lone comma
  // gives two zeros, one for each side.
  const std::vector<ReadCase> cases = {
      {"comma and blank", "ALPHA, BETA\r\n", {{'I', "ALPHA"}, {'I', "BETA"}}},
      {"quoted keeps commas", "\"A, B\" , C\r\n", {{'I', "A, B"}, {'I', "C"}}},
      {"quoted keeps line ends", "\"X\r\nY\"\r\nZ\r\n", {{'I', "X\r\nY"}, {'I', "Z"}}},
      {"text after closing quote", "\"AB\"CD\r\n", {{'I', "AB"}, {'I', "CD"}}},
      {"unclosed quote", "\"AB,C\r\n", {{'I', "AB,C\r\n"}}},
      {"leading blanks dropped, trailing kept", "   A  ,B  \r\n", {{'I', "A  "}, {'I', "B  "}}},
      {"empty line", "A\r\n\r\nB\r\n", {{'I', "A"}, {'I', ""}, {'I', "B"}}},
      {"empty items between commas", ",,X\r\n", {{'I', ""}, {'I', ""}, {'I', "X"}}},
      {"LF alone", "A\nB,C\n", {{'I', "A"}, {'I', "B"}, {'I', "C"}}},
      {"CR alone", "A\rB", {{'I', "A"}, {'I', "B"}}},
      {"blanks after the last line", "A\r\n   ", {{'I', "A"}, {'I', ""}}},
      {"character 26 in the middle", std::string("A\r\nB\x1a") + "C\r\n", {{'I', "A"}, {'I', "B"}}},
      {"character 26 at the end", "A\r\nB\r\n\x1a", {{'L', "A"}, {'L', "B"}}},
      {"line as it is", "  a, \"b\" \r\nnext\n", {{'L', "  a, \"b\" "}, {'L', "next"}}},
      {"line with LF alone", "x\ny", {{'L', "x"}, {'L', "y"}}},
      {"empty lines as lines", "\r\n\n\r\n", {{'L', ""}, {'L', ""}, {'L', ""}}},
      {"four-value key line", keyLine, {{'N', "1"}, {'N', "25"}, {'N', "0"}, {'N', "3"}}},
      {"key line as one item", keyLine, {{'I', "1            25            0             3 "}}},
      {"numbers and commas",
       "12,-7, 3 ,+4\r\n",
       {{'N', "12"}, {'N', "-7"}, {'N', "3"}, {'N', "4"}}},
      {"numbers over lines", "5\r\n6\n7", {{'N', "5"}, {'N', "6"}, {'N', "7"}}},
      {"16-bit limits", "32767 -32768\r\n", {{'N', "32767"}, {'N', "-32768"}}},
      {"fractions round, halves away from zero",
       "2.5 -2.5 7.49 32767.4\r\n",
       {{'N', "3"}, {'N', "-3"}, {'N', "7"}, {'N', "32767"}}},
      {"no number is 0", "abc - 12x\r\n", {{'N', "0"}, {'N', "0"}, {'N', "12"}}},
      {"empty number item", ",\r\n", {{'N', "0"}, {'N', "0"}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    channels = std::make_unique<Channels>(steps);
    openInput(c.content);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      // An assertion that ends the test, because the read below throws at the end of the text and
      // would hide which step was wrong.
      ASSERT_FALSE(channels->atEnd(1));
      const ReadStep& step = c.steps[i];
      std::string got = step.op == 'I'   ? channels->readItem(1)
                        : step.op == 'L' ? channels->readLine(1)
                                         : std::to_string(channels->readNumberItem(1));
      EXPECT_EQ(got, step.expected);
    }
    EXPECT_TRUE(channels->atEnd(1));
    channels->close(1);
  }
}

TEST_F(ChannelsTest, ReadingAtTheEndFailsAndStaysAtTheEnd) {
  // The second text is split in two literals because a hex escape takes all the hex digits that
  // follow: "\x1aA" would be read as one character.
  for (const std::string& content : Strings{"",
                                            "\x1a"
                                            "A\r\n",
                                            "A\r\n"}) {
    channels = std::make_unique<Channels>(steps);
    openInput(content);
    // Only the third text has a line to read. The empty one and the one that begins with character
    // 26 are at their end from the start.
    if (!channels->atEnd(1)) {
      EXPECT_EQ(channels->readLine(1), "A");
    }
    EXPECT_TRUE(channels->atEnd(1));
    EXPECT_THROW(channels->readItem(1), DeviceFailure);
    EXPECT_THROW(channels->readNumberItem(1), DeviceFailure);
    EXPECT_THROW(channels->readLine(1), DeviceFailure);
    // Three refused reads have not changed the answer, so a caller may ask again after a failure.
    EXPECT_TRUE(channels->atEnd(1));
  }
}

// Lets a table choose the reader by letter, on channel 1. Failures pass through to the caller,
// which expects them for the refused read.
std::string readWith(Channels& channels, char op) {
  switch (op) {
    case 'I':
      return channels.readItem(1);
    case 'L':
      return channels.readLine(1);
    default:
      return std::to_string(channels.readNumberItem(1));
  }
}

// A read that is refused must take nothing, so that the caller can read the same text in another
// way. Each row refuses one read and then probes with a different reader from the same place.
TEST_F(ChannelsTest, RefusedReadsLeaveThePositionWhereItWas) {
  struct Refusal {
    const char* label;
    std::string content;  // followed by a line "7"
    char op;              // the refused read
    char probe;           // a read that shows where the position stands
    std::string probed;
  };
  // With B before and C after, these 254 blanks make an item of 256 bytes, one over the longest
  // allowed.
  const std::string blanks(254, ' ');
  // The limits are checked after rounding: 32767.5 becomes 32768 and is refused, although 32767.4
  // is accepted elsewhere. The quoted item has 200 + 2 + 60 = 262 bytes, its line end included;
  // the line probe then gives only the first line, with its opening quote, because the position is
  // back before the quote.
  const std::vector<Refusal> refusals = {
      {"number above 32767", "32768,1", 'N', 'L', "32768,1"},
      {"number below -32768", "-32769,1", 'N', 'L', "-32769,1"},
      {"rounds past the limit", "32767.5,1", 'N', 'L', "32767.5,1"},
      {"many digits", "99999999999999999999999,1", 'N', 'L', "99999999999999999999999,1"},
      // Had the position moved on, the probe would read the 7.
      {"item of 256 bytes", "B" + blanks + "C", 'I', 'N', "0"},
      {"quoted item of 262 bytes",
       "\"" + std::string(200, 'x') + "\r\n" + std::string(60, 'y') + "\"", 'I', 'L',
       "\"" + std::string(200, 'x')},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    channels = std::make_unique<Channels>(steps);
    // The line "7" follows so that the text is not at its end after the refusal, and so that a
    // position moved too far gives a visibly different probe.
    openInput(r.content + "\r\n7\r\n");
    EXPECT_THROW(readWith(*channels, r.op), DeviceFailure);
    EXPECT_FALSE(channels->atEnd(1));
    EXPECT_EQ(readWith(*channels, r.probe), r.probed);
  }
}

TEST_F(ChannelsTest, ItemsAndLinesOf255BytesAreTheLongest) {
  const std::string longest(255, 'x');
  // 254 zeros and a 1 are 255 bytes with the value 1, which shows that the limit is on the length
  // of the text and not on the number.
  const std::string longestNumber = std::string(254, '0') + "1";
  // Five lines, read in order: a plain item, a quoted item, a whole line, the longest number, and
  // the same number with one more zero. The quotes do not count towards the 255 bytes of the
  // second.
  openInput(longest + "\r\n\"" + longest + "\"\r\n" + longest + "\r\n" + longestNumber + "\r\n0" +
            longestNumber + "\r\n");
  EXPECT_EQ(channels->readItem(1), longest);
  EXPECT_EQ(channels->readItem(1), longest);
  EXPECT_EQ(channels->readLine(1), longest);
  EXPECT_EQ(channels->readNumberItem(1), 1);
  // The last line has 256 bytes. As a refused read leaves it in place, all three readers meet the
  // same text and refuse it in turn.
  EXPECT_THROW(channels->readNumberItem(1), DeviceFailure);
  EXPECT_THROW(channels->readItem(1), DeviceFailure);
  EXPECT_THROW(channels->readLine(1), DeviceFailure);
  EXPECT_FALSE(channels->atEnd(1));
}

TEST_F(ChannelsTest, ThePlaceTellsTheLineOfTheNextReadAndTheLastItem) {
  struct PlaceStep {
    char op;  // as ReadStep's, or 'R' for a readNumberItem that is refused
    long long line;
    bool ended;
    std::string item;  // the place after the read
  };
  struct PlaceCase {
    const char* label;
    std::string content;
    std::vector<PlaceStep> steps;
  };
  const std::vector<PlaceCase> cases = {
      {"numbers over CR LF, LF and CR",
       "1 2\r\n3\n4\r5",
       {{'N', 1, false, "1"},
        {'N', 2, false, "2"},
        {'N', 3, false, "3"},
        {'N', 4, false, "4"},
        {'N', 4, true, "5"}}},
      {"a comma at the line's end leaves an empty item on that line",
       "7,\r\n8",
       {{'N', 1, false, "7"}, {'N', 2, false, ""}, {'N', 2, true, "8"}}},
      // The end is found once a read looks past the last byte.
      {"empty lines", "\r\n\r\n", {{'N', 2, false, ""}, {'N', 3, false, ""}}},
      {"the line ends in a quoted item count",
       "\"A\r\nB\" C\r\nD",
       {{'I', 2, false, "A\r\nB"}, {'I', 3, false, "C"}, {'I', 3, true, "D"}}},
      {"lines have no item", "Y\r\nX\r\n", {{'N', 2, false, "Y"}, {'L', 3, false, ""}}},
      {"a refused number stays the last item, where it stands",
       "1 40000\r\n",
       {{'N', 1, false, "1"}, {'R', 1, false, "40000"}, {'L', 2, false, ""}}},
      {"character 26 ends the text",
       "5\x1a"
       "6\r\n",
       {{'N', 1, true, "5"}}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.label);
    channels = std::make_unique<Channels>(steps);
    openInput(c.content);
    EXPECT_EQ(channels->inputPlace(1).line, 1);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const PlaceStep& step = c.steps[i];
      if (step.op == 'R') {
        EXPECT_THROW(channels->readNumberItem(1), DeviceFailure);
      } else {
        readWith(*channels, step.op);
      }
      const InputPlace place = channels->inputPlace(1);
      EXPECT_EQ(place.line, step.line);
      EXPECT_EQ(place.ended, step.ended);
      EXPECT_EQ(place.item, step.item);
    }
    EXPECT_TRUE(channels->atEnd(1));
    EXPECT_TRUE(channels->inputPlace(1).ended);
    channels->close(1);
  }
  EXPECT_EQ(steps.uses[Device::Read], 19) << "the place is no device step";
}

TEST_F(ChannelsTest, InjectedReadFailureTakesNothing) {
  openInput("ONE,TWO\r\n");
  // Opening the file does not count as a read, so the first readItem is the one that fails.
  steps.failAt(Device::Read, 1);
  EXPECT_THROW(channels->readItem(1), DeviceFailure);
  EXPECT_EQ(channels->readItem(1), "ONE");
  // One use for the failed read and one for the repeated read.
  EXPECT_EQ(steps.uses[Device::Read], 2);
}

// A file whose every read fails with EIO, as a failing disk's would: the process's own memory
// read from address 0, where nothing is mapped.
constexpr const char* kUnreadableFile = "/proc/self/mem";

TEST_F(ChannelsTest, AReadErrorAfterAGoodOpenFailsEachReadAndLeavesTheChannelOpen) {
  // The link gives the unreadable file a name in the test's directory. The opening follows it and
  // succeeds, which puts the failure into the reads.
  ASSERT_EQ(::symlink(kUnreadableFile, "IN.TXT"), 0);
  ASSERT_NO_THROW(channels->open("IN.TXT", FileMode::TextInput, 1, 0));
  // Asking for the end needs a read as well. It has to fail here, since answering true would pass
  // a broken disk off as an empty file.
  EXPECT_THROW(channels->atEnd(1), DeviceFailure);
  EXPECT_THROW(channels->readLine(1), DeviceFailure);
  EXPECT_THROW(channels->readItem(1), DeviceFailure);
  EXPECT_THROW(channels->readNumberItem(1), DeviceFailure);
  EXPECT_THROW(channels->open("IN.TXT", FileMode::TextInput, 1, 0), DeviceFailure) << "in use";
  // The failed reads have kept the channel taken, so it still needs its close; after it atEnd
  // fails because the channel is free.
  channels->close(1);
  EXPECT_THROW(channels->atEnd(1), DeviceFailure);
}

// ---- Opening.

TEST_F(ChannelsTest, ExistingFilesAreFoundWhateverTheCaseOfTheirNames) {
  std::filesystem::create_directory("helpfils");
  writeFile("helpfils/install.hlp", "HELP\r\n");
  channels->open("HELPFILS\\INSTALL.HLP", FileMode::TextInput, 1, 0);
  EXPECT_EQ(channels->readLine(1), "HELP");
  channels->close(1);

  // The directory's real path has forward slashes and the rest backslashes: both separate the
  // parts of one name, and each part is matched without regard to case.
  channels->open(directory_ + "\\HelpFils\\Install.Hlp", FileMode::TextInput, 1, 0);
  EXPECT_EQ(channels->readLine(1), "HELP");
  channels->close(1);

  // The exact name wins over other spellings; two other spellings are ambiguous.
  writeFile("KEY.SAD", "EXACT\r\n");
  // From here two files differ only in case. KEY.SAD finds its exact spelling, but Key.Sad matches
  // both and neither exactly, so it is refused rather than decided by the order of the listing.
  writeFile("key.sad", "LOWER\r\n");
  channels->open("KEY.SAD", FileMode::TextInput, 1, 0);
  EXPECT_EQ(channels->readLine(1), "EXACT");
  channels->close(1);
  EXPECT_THROW(channels->open("Key.Sad", FileMode::TextInput, 1, 0), DeviceFailure);
  EXPECT_THROW(channels->open("MISSING.SAD", FileMode::TextInput, 1, 0), DeviceFailure);
  EXPECT_THROW(channels->open("nodir\\KEY.SAD", FileMode::TextInput, 1, 0), DeviceFailure);
  EXPECT_THROW(channels->open("", FileMode::TextInput, 1, 0), DeviceFailure);
  // A name that ends in a separator names no file, even where a file of the name before it exists.
  EXPECT_THROW(channels->open("KEY.SAD\\", FileMode::TextInput, 1, 0), DeviceFailure);

  // A record file of another spelling is opened, not made anew.
  channels->open("Helpfils\\INSTALL.HLP", FileMode::Records, 5, 2);
  channels->defineRecord(5, {2});
  channels->setFieldLeft(5, 1, "HI");
  channels->putRecord(5, 1);
  channels->close(5);
  EXPECT_EQ(entries("helpfils"), Strings{"install.hlp"});
  // Record 1 covers bytes 0 and 1 only: "HELP" becomes "HILP" and the rest stays, because opening
  // for records does not cut the file.
  EXPECT_EQ(readFile("helpfils/install.hlp"), "HILP\r\n");
  // An ambiguous name is refused for records too, instead of making a third file with the spelling
  // asked for.
  EXPECT_THROW(channels->open("Key.Sad", FileMode::Records, 5, 2), DeviceFailure);
}

TEST_F(ChannelsTest, OnlyRegularFilesAreOpened) {
  // A plain open of a pipe waits for a process at its other end, so an opening that did not avoid
  // this would hang the test here.
  ASSERT_EQ(::mkfifo("PIPE", 0666), 0);
  std::filesystem::create_directory("ADIR");
  struct Case {
    const char* name;
    FileMode mode;
  };
  for (const Case& c : std::vector<Case>{{"PIPE", FileMode::TextInput},
                                         {"PIPE", FileMode::Records},
                                         {"PIPE", FileMode::TextOutput},
                                         {"ADIR", FileMode::TextInput},
                                         {"ADIR", FileMode::Records},
                                         {"ADIR", FileMode::TextOutput},
                                         {"/dev/null", FileMode::TextInput}}) {
    SCOPED_TRACE(c.name + std::string(" mode ") + std::to_string(static_cast<int>(c.mode)));
    // The record length 8 is a valid one, so the record openings are refused for the kind of file
    // and not for the length.
    EXPECT_THROW(channels->open(c.name, c.mode, 1, 8), DeviceFailure);
  }
  // No refused opening has left a file behind, not even the hidden one that text output is written
  // under.
  EXPECT_EQ(entries(), (Strings{"ADIR", "PIPE"}));
  writeFile("REAL.TXT", "R");
  // The refused openings have also left channel 1 free.
  channels->open("REAL.TXT", FileMode::TextInput, 1, 0);
  EXPECT_EQ(channels->readLine(1), "R");
}

TEST_F(ChannelsTest, TextInputOver16MiBIsRefused) {
  int fd = ::open("BIG.TXT", O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  // Growing the file this way makes 16,777,217 bytes, one over the limit, without writing them.
  ASSERT_EQ(::ftruncate(fd, (off_t{16} << 20) + 1), 0);
  ::close(fd);
  EXPECT_THROW(channels->open("BIG.TXT", FileMode::TextInput, 1, 0), DeviceFailure);
  // Exactly 16 MiB is still accepted. The content is zero bytes, which are data and do not end the
  // text.
  ASSERT_EQ(::truncate("BIG.TXT", off_t{16} << 20), 0);
  channels->open("BIG.TXT", FileMode::TextInput, 1, 0);
  EXPECT_FALSE(channels->atEnd(1));
}

TEST_F(ChannelsTest, ChannelMisuseIsRefused) {
  writeFile("IN.TXT", "A\r\n");
  channels->open("IN.TXT", FileMode::TextInput, 1, 0);
  channels->open("OUT.TXT", FileMode::TextOutput, 3, 0);
  // Channel 5 gets no record layout, which is what makes setting its field 1 a misuse below.
  // Channel 2 stays free.
  channels->open("R.RAD", FileMode::Records, 5, 4);
  // Channel numbers 0, 16 and -1 lie outside the range; the other rows name a channel that is
  // free, already taken or open in another mode.
  const std::vector<std::pair<const char*, std::function<void()>>> misuses = {
      {"open channel 0", [&] { channels->open("IN.TXT", FileMode::TextInput, 0, 0); }},
      {"open channel 16", [&] { channels->open("IN.TXT", FileMode::TextInput, 16, 0); }},
      {"open an open channel", [&] { channels->open("IN.TXT", FileMode::TextInput, 1, 0); }},
      {"output on an open channel", [&] { channels->open("X.TXT", FileMode::TextOutput, 5, 0); }},
      {"read a free channel", [&] { channels->readItem(2); }},
      {"read an output channel", [&] { channels->readLine(3); }},
      {"read a record channel", [&] { channels->readNumberItem(5); }},
      {"atEnd of an output channel", [&] { channels->atEnd(3); }},
      {"atEnd of channel 16", [&] { channels->atEnd(16); }},
      {"write an input channel", [&] { channels->emit(1, "X"); }},
      {"write a free channel", [&] { channels->emit(2, "X"); }},
      {"write records as text", [&] { channels->emit(5, "X"); }},
      {"put a record on text", [&] { channels->putRecord(3, 1); }},
      {"define a record on text", [&] { channels->defineRecord(1, {1}); }},
      {"set a field on text", [&] { channels->setFieldLeft(3, 1, "X"); }},
      {"set an undefined field", [&] { channels->setFieldRight(5, 1, "X"); }},
      {"record number 0", [&] { channels->putRecord(5, 0); }},
      {"record number -1", [&] { channels->putRecord(5, -1); }},
      {"close a free channel", [&] { channels->close(2); }},
      {"close channel -1", [&] { channels->close(-1); }},
  };
  for (const auto& [label, misuse] : misuses) {
    SCOPED_TRACE(label);
    EXPECT_THROW(misuse(), DeviceFailure);
  }
  // After all the refusals the input still stands at its first line and the output holds only what
  // is written now, so no misuse changed an open channel.
  EXPECT_EQ(channels->readLine(1), "A");
  channels->emit(3, "OK");
  channels->close(3);
  EXPECT_EQ(readFile("OUT.TXT"), "OK");
  // Channel 5 was taken, and the refusal came before the output file was made.
  EXPECT_FALSE(std::filesystem::exists("X.TXT"));
}

TEST_F(ChannelsTest, InjectedOpenFailuresLeaveTheChannelFreeAndNothingMade) {
  writeFile("IN.TXT", "A\r\n");
  // One failure for each kind of opening, as the three modes count as different device steps.
  steps.failAt(Device::OpenRead, 1);
  steps.failAt(Device::OpenWrite, 1);
  steps.failAt(Device::OpenRecords, 1);
  EXPECT_THROW(channels->open("IN.TXT", FileMode::TextInput, 1, 0), DeviceFailure);
  EXPECT_THROW(channels->open("OUT.TXT", FileMode::TextOutput, 3, 0), DeviceFailure);
  EXPECT_THROW(channels->open("R.RAD", FileMode::Records, 5, 2), DeviceFailure);
  // Neither the text output nor its hidden name nor the record file exists after the failed
  // openings; the same channels then open normally.
  EXPECT_EQ(entries(), Strings{"IN.TXT"});
  channels->open("IN.TXT", FileMode::TextInput, 1, 0);
  channels->open("OUT.TXT", FileMode::TextOutput, 3, 0);
  channels->open("R.RAD", FileMode::Records, 5, 2);
}

// ---- Text output.

TEST_F(ChannelsTest, TextOutputIsWrittenByteForByteAndAppearsAtClose) {
  writeFile("OUT.TXT", "OLD CONTENT THAT IS LONGER\r\n");
  channels->open("OUT.TXT", FileMode::TextOutput, 3, 0);
  struct Emit {
    std::string bytes;
    int column;  // after it
  };
  // The column is the place of the next byte, from 1. "AB" moves it from 1 to 3, a line end puts
  // it back to 1, " 7 " moves it to 4, an empty text leaves it, and ten blanks take it to 14.
  for (const Emit& e : std::vector<Emit>{
           {"AB", 3}, {"\r\n", 1}, {" 7 ", 4}, {"", 4}, {std::string(10, ' '), 14}, {"\r\n", 1}}) {
    channels->emit(3, e.bytes);
    EXPECT_EQ(channels->column(3), e.column) << "after \"" << e.bytes << "\"";
  }
  // Until the close the new text lives under the hidden name, so a run that stops halfway leaves
  // the earlier file whole.
  EXPECT_EQ(entries(), (Strings{".OUT.TXT.zelk-partial", "OUT.TXT"}));
  EXPECT_EQ(readFile("OUT.TXT"), "OLD CONTENT THAT IS LONGER\r\n");
  channels->close(3);
  EXPECT_EQ(entries(), Strings{"OUT.TXT"});
  EXPECT_EQ(readFile("OUT.TXT"), "AB\r\n 7           \r\n");
  // Asking the column of a closed channel is allowed and gives 1, unlike atEnd, which fails on a
  // free channel.
  EXPECT_EQ(channels->column(3), 1);
}

TEST_F(ChannelsTest, TextOutputNamesAreKeptAsGiven) {
  std::filesystem::create_directory("newdir");
  // The directory exists and is found as "newdir", but the new file keeps its capitals: matching
  // applies to what is there, not to the name of a file to be made.
  channels->open("NEWDIR\\HEADINGS.SAD", FileMode::TextOutput, 3, 0);
  channels->emit(3, "NAME\r\n");
  channels->close(3);
  EXPECT_EQ(entries("newdir"), Strings{"HEADINGS.SAD"});
  EXPECT_EQ(readFile("newdir/HEADINGS.SAD"), "NAME\r\n");
  // Text output makes no directories, and a name with an empty or ".." last part is no file name.
  EXPECT_THROW(channels->open("MISSING\\KEY.SAD", FileMode::TextOutput, 3, 0), DeviceFailure);
  EXPECT_THROW(channels->open("newdir\\", FileMode::TextOutput, 3, 0), DeviceFailure);
  EXPECT_THROW(channels->open("newdir\\..", FileMode::TextOutput, 3, 0), DeviceFailure);
}

TEST_F(ChannelsTest, CloseAllDiscardsUnfinishedTextAndClosesEverything) {
  writeFile("IN.TXT", "A\r\n");
  writeFile("OUT.TXT", "EARLIER RUN\r\n");
  channels->open("IN.TXT", FileMode::TextInput, 1, 0);
  channels->open("OUT.TXT", FileMode::TextOutput, 3, 0);
  channels->emit(3, "HALF A LI");
  channels->open("R.RAD", FileMode::Records, 5, 2);
  channels->defineRecord(5, {2});
  channels->setFieldLeft(5, 1, "ab");
  channels->putRecord(5, 1);
  // The record buffer keeps its fields after a put, so the second put writes "ab" again.
  channels->putRecord(5, 2);

  // The first channel's close fails: the others are closed all the same.
  steps.failAt(Device::Close, 1);
  EXPECT_THROW(channels->closeAll(), DeviceFailure);
  // One failed close and two good ones: the failure is thrown only after every open channel has
  // been tried.
  EXPECT_EQ(steps.uses[Device::Close], 3);
  EXPECT_EQ(entries(), (Strings{"IN.TXT", "OUT.TXT", "R.RAD"}));
  // Unlike close, closeAll does not put unfinished text in place, so the earlier content stays.
  // Records are kept, as they go into their file directly.
  EXPECT_EQ(readFile("OUT.TXT"), "EARLIER RUN\r\n");
  EXPECT_EQ(readFile("R.RAD"), "abab");
  // Channel 1 is the one whose close failed, so it is still open and readable, while channel 3 has
  // been freed.
  EXPECT_EQ(channels->readLine(1), "A");
  EXPECT_THROW(channels->emit(3, "X"), DeviceFailure);

  // The second call closes what the first one could not; the openings after it show that all three
  // channel numbers are free again.
  channels->closeAll();
  EXPECT_THROW(channels->atEnd(1), DeviceFailure);
  channels->open("OUT.TXT", FileMode::TextOutput, 3, 0);
  channels->open("IN.TXT", FileMode::TextInput, 1, 0);
  channels->open("R.RAD", FileMode::Records, 5, 2);
}

TEST_F(ChannelsTest, DestroyingTheChannelsLeavesNoPartialText) {
  channels->open("OUT.TXT", FileMode::TextOutput, 3, 0);
  channels->emit(3, "PART");
  channels.reset();
  // The destructor throws the text away and removes its hidden file, as closeAll does; only a
  // successful close gives the file its name.
  EXPECT_EQ(entries(), Strings{});
}

// The installer's steps: each line of text goes out as two items.
std::string writeLinesGuarded(Channels& channels, const Strings& lines) {
  for (const std::string& line : lines) {
    for (;;) {
      // Inside the retry loop, so that each attempt marks its own starting point for abandonStep
      // to go back to.
      channels.beginStep();
      try {
        channels.emit(3, line);
        channels.emit(3, "\r\n");
        break;
      } catch (const DeviceFailure&) {
        channels.abandonStep();
        // Each step starts just after a line end, so a step taken back completely leaves the
        // column at 1.
        if (channels.column(3) != 1) return "column not reset";
      }
    }
  }
  return "";
}

TEST_F(ChannelsTest, AFailedTextStepPerformedAgainGivesTheBytesOfACleanRun) {
  const Strings lines = {"FIRST", "SECOND", "THIRD"};
  // Three lines of two emits are six writes. Odd numbers fail the text of a line, where nothing
  // has been put out yet, and even ones its line end, where the text has to be taken back.
  for (int failing = 1; failing <= 6; ++failing) {
    SCOPED_TRACE("failing write " + std::to_string(failing));
    channels = std::make_unique<Channels>(steps);
    channels->open("OUT.TXT", FileMode::TextOutput, 3, 0);
    steps.failAt(Device::WriteText, failing);
    EXPECT_EQ(writeLinesGuarded(*channels, lines), "");
    channels->close(3);
    EXPECT_EQ(readFile("OUT.TXT"), "FIRST\r\nSECOND\r\nTHIRD\r\n");
  }
}

TEST_F(ChannelsTest, AFailedCloseKeepsTheChannelOpenUntilItSucceeds) {
  channels->open("OUT.TXT", FileMode::TextOutput, 3, 0);
  channels->emit(3, "DATA\r\n");
  steps.failAt(Device::Close, 1);
  EXPECT_THROW(channels->close(3), DeviceFailure);
  // The failed close has not put the text in place under its final name.
  EXPECT_FALSE(std::filesystem::exists("OUT.TXT"));
  EXPECT_EQ(channels->column(3), 1);
  // The channel goes on as before the failed close: more text is added after what was written, and
  // the second close publishes both parts.
  channels->emit(3, "MORE");
  channels->close(3);
  EXPECT_EQ(readFile("OUT.TXT"), "DATA\r\nMORE");
}

// ---- Records.

TEST_F(ChannelsTest, RecordsAreWrittenByteForByte) {
  channels->open("R.RAD", FileMode::Records, 5, 4);
  channels->defineRecord(5, {2, 2});
  // Field 1 is filled from the left and field 2 from the right, each padded with blanks to its
  // width. A text that is too long loses its last bytes in both: "XYZ" in two bytes becomes "XY".
  const auto put = [&](long number, const std::string& left, const std::string& right) {
    channels->setFieldLeft(5, 1, left);
    channels->setFieldRight(5, 2, right);
    channels->putRecord(5, number);
  };
  put(1, "A", "B");      // "A  B"
  put(2, "CDE", "XYZ");  // "CDXY"
  put(3, "", "");        // "    "
  put(2, "E", "FG");     // record 2 again: "E FG"
  // Record n starts at byte (n - 1) * 4, so record 5 starts at 16 and bytes 12 to 15 have not been
  // written by any put.
  put(5, "HI", "J");     // record 4 stays a hole of zero bytes
  // A record file has its own name from the opening on, with no hidden file as for text.
  EXPECT_EQ(entries(), Strings{"R.RAD"});
  channels->close(5);
  EXPECT_EQ(readFile("R.RAD"), std::string("A  BE FG    ") + std::string(4, '\0') + "HI J");

  // An existing record file is opened as it is; a new layout replaces the old one.
  channels->open("R.RAD", FileMode::Records, 5, 4);
  channels->defineRecord(5, {1, 1, 2});
  // The new layout has three fields, numbered from 1, so 4 and 0 are both outside it.
  EXPECT_THROW(channels->setFieldLeft(5, 4, "X"), DeviceFailure);
  EXPECT_THROW(channels->setFieldLeft(5, 0, "X"), DeviceFailure);
  channels->setFieldLeft(5, 1, "");
  // A zero byte is data in a field. The string is built by length because the literal "\0" would
  // convert to an empty string.
  channels->setFieldLeft(5, 2, std::string(1, '\0'));
  channels->setFieldRight(5, 3, "k");
  channels->putRecord(5, 4);
  channels->close(5);
  // Record 4, the former hole, is now a blank from the empty field 1, the zero byte, and "k" moved
  // to the right of two bytes. The records around it are unchanged.
  EXPECT_EQ(readFile("R.RAD"), std::string("A  BE FG     ") + std::string(1, '\0') + " kHI J");
}

TEST_F(ChannelsTest, RecordLengthsOutside1To32767AreRefusedBeforeAnythingIsMade) {
  // The length is refused before the file is made, so the directory stays empty.
  for (int length : {0, -1, 32768, INT_MAX}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(channels->open("R.RAD", FileMode::Records, 5, length), DeviceFailure);
  }
  EXPECT_EQ(entries(), Strings{});
  for (int length : {1, 32767}) {
    channels->open("R.RAD", FileMode::Records, 5, length);
    // Needs no layout. Putting record 2 alone gives a file of two lengths, 65,534 bytes for the
    // longest, with record 1 as a hole.
    channels->putRecord(5, 2);
    channels->close(5);
    EXPECT_EQ(readFile("R.RAD").size(), 2u * static_cast<unsigned>(length));
    std::filesystem::remove("R.RAD");
  }
}

TEST_F(ChannelsTest, FieldWidthsPastTheRecordAreRefused) {
  channels->open("R.RAD", FileMode::Records, 5, 4);
  struct Layout {
    std::vector<int> widths;
    bool fits;
  };
  // The widths may add up to less than or exactly the record length, and a width of 0 is allowed.
  // The last row adds up to 4 and is still refused, so each width is checked as well as the sum.
  for (const Layout& layout : std::vector<Layout>{{{4}, true},
                                                  {{2, 2}, true},
                                                  {{1, 0, 3}, true},
                                                  {{}, true},
                                                  {{5}, false},
                                                  {{2, 3}, false},
                                                  {{2, 2, 1}, false},
                                                  {{-1}, false},
                                                  {{2, -1, 3}, false}}) {
    SCOPED_TRACE(::testing::PrintToString(layout.widths));
    if (layout.fits) {
      EXPECT_NO_THROW(channels->defineRecord(5, layout.widths));
    } else {
      EXPECT_THROW(channels->defineRecord(5, layout.widths), DeviceFailure);
    }
  }
}

// The bytes expected from putting the number left-aligned in a single field as long as the record:
// 7 with length 3 is "7" and two blanks.
std::string numberedRecord(long number, std::size_t length) {
  std::string record = std::to_string(number);
  record.resize(length, ' ');
  return record;
}

// Puts records 1..count, each with its number in its one field, every put a guarded step.
// Returns how many steps failed, or -1 when one failed twice in a row.
int padGuarded(Channels& channels, long count, const std::function<void()>& onFailure = {}) {
  int failures = 0;
  for (long number = 1; number <= count; ++number) {
    // Reset for each record: one failure per record is acceptable, but a repeat that fails again
    // means that the cause was not removed, and the loop would not end.
    bool failedBefore = false;
    for (;;) {
      channels.beginStep();
      try {
        // Part of the step, since the field has to be set again after abandonStep.
        channels.setFieldLeft(5, 1, std::to_string(number));
        channels.putRecord(5, number);
        break;
      } catch (const DeviceFailure&) {
        channels.abandonStep();
        if (failedBefore) return -1;
        failedBefore = true;
        ++failures;
        // Called after the step is abandoned and before it is repeated. The full-disk test
        // measures the file here and then makes room.
        if (onFailure) onFailure();
      }
    }
  }
  return failures;
}

TEST_F(ChannelsTest, AnInjectedRecordFailurePerformedAgainGivesTheFileOfACleanRun) {
  std::string clean;
  for (long number = 1; number <= 10; ++number) clean += numberedRecord(number, 3);
  for (int failing : {1, 5, 10}) {
    SCOPED_TRACE("failing put " + std::to_string(failing));
    channels->open("R.RAD", FileMode::Records, 5, 3);
    channels->defineRecord(5, {3});
    // A failure at the first, a middle and the last put; each must be met exactly once.
    steps.failAt(Device::PutRecord, failing);
    EXPECT_EQ(padGuarded(*channels, 10), 1);
    steps.failAt(Device::Close, 1);
    EXPECT_THROW(channels->close(5), DeviceFailure);
    channels->close(5);
    EXPECT_EQ(readFile("R.RAD"), clean);
    // The next round must start without a file. An existing one would be opened with its correct
    // records, and a put that wrote nothing would go unnoticed.
    std::filesystem::remove("R.RAD");
  }
}

// Runs the body in a child process; the body answers the child's exit code (91 when it threw).
int inChild(const std::function<int()>& body) {
  // The child leaves by _exit, which runs no destructors: the fixture's copy there does not remove
  // the directory, and the parent can look at the files.
  pid_t child = ::fork();
  if (child == 0) {
    int code = 91;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives 128 plus its number, so a crash is not taken for code 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same in a child process whose files may grow to `limit` bytes at most; a write past it
// fails with EFBIG instead of raising SIGXFSZ.
int inChildWithFileLimit(rlim_t limit, const std::function<int()>& body) {
  return inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit bound{};
    ::getrlimit(RLIMIT_FSIZE, &bound);
    // Only the soft limit is lowered. The hard one stays as it was, so liftFileLimit can raise the
    // soft one again without privileges.
    bound.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) return 90;
    return body();
  });
}

// Plays the part of space becoming free on a full disk: what failed before can now be performed
// again in the same process.
void liftFileLimit() {
  rlimit bound{};
  ::getrlimit(RLIMIT_FSIZE, &bound);
  bound.rlim_cur = bound.rlim_max;
  ::setrlimit(RLIMIT_FSIZE, &bound);
}

// Gives -1 for a file that is not there, to tell it from an empty one.
off_t sizeOf(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 ? status.st_size : -1;
}

TEST_F(ChannelsTest, AFullDiskFailsThePutOrCloseThatFindsItAndKeepsTheWholeRecordsWritten) {
  constexpr std::size_t kLength = 10;
  constexpr long kRecords = 200000;  // 2,000,000 bytes: two blocks of gathered records
  struct Case {
    const char* label;
    rlim_t limit;
    int failingPuts;    // failures seen by putRecord
    int failingCloses;  // failures seen by close
    off_t sizeAfterFailure;
  };
  // A block holds the whole records that fit 1 MiB: 104857 records of 10 bytes.
  const std::vector<Case> cases = {
      {"first block", 500005, 1, 0, 500000},
      {"last block, at close", 1500005, 0, 1, 1500000},
  };
  std::string clean;
  for (long number = 1; number <= kRecords; ++number) clean += numberedRecord(number, kLength);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int code = inChildWithFileLimit(c.limit, [&] {
      CountingSteps childSteps;
      Channels childChannels(childSteps);
      childChannels.open("YOURDATA.RAD", FileMode::Records, 5, kLength);
      childChannels.defineRecord(5, {static_cast<int>(kLength)});
      bool partial = false;
      const auto check = [&] {
        // Measured before the limit is lifted, as the repeated write then makes the file grow. A
        // wrong size is only noted here and turned into an exit code at the end.
        partial = partial || sizeOf("YOURDATA.RAD") != c.sizeAfterFailure;
        liftFileLimit();
      };
      int puts = padGuarded(childChannels, kRecords, check);
      int closes = 0;
      for (;;) {
        try {
          childChannels.close(5);
          break;
        } catch (const DeviceFailure&) {
          // With the limit lifted the second close must succeed; giving up on another failure
          // keeps the loop from running for ever.
          if (++closes > 1) return 3;
          check();
        }
      }
      if (partial) return 4;
      // The counts are compared separately, because the failure has to show in the call that met
      // it and nowhere else.
      return puts == c.failingPuts && closes == c.failingCloses ? 0 : 5;
    });
    EXPECT_EQ(code, 0);
    // A plain comparison, as a failed EXPECT_EQ would print both texts of 2,000,000 bytes.
    EXPECT_TRUE(readFile("YOURDATA.RAD") == clean) << "the file differs from a clean run";
    std::filesystem::remove("YOURDATA.RAD");
  }
}

// The end of the run after a failed write: the records that did not reach the disk are given up,
// so that closing every channel succeeds, and the file ends at the last whole record written.
TEST_F(ChannelsTest, CloseAllGivesUpTheRecordsWhoseWriteFailed) {
  constexpr std::size_t kLength = 10;
  int code = inChildWithFileLimit(500005, [] {
    CountingSteps childSteps;
    Channels childChannels(childSteps);
    childChannels.open("YOURDATA.RAD", FileMode::Records, 5, kLength);
    childChannels.defineRecord(5, {static_cast<int>(kLength)});
    long failedAt = 0;
    // Stops at the first failure without repeating the put or lifting the limit, as when the user
    // leaves the run.
    for (long number = 1; number <= 200000 && failedAt == 0; ++number) {
      childChannels.setFieldLeft(5, 1, std::to_string(number));
      try {
        childChannels.putRecord(5, number);
      } catch (const DeviceFailure&) {
        failedAt = number;
      }
    }
    // The failed block is still waiting when the run is left; RETRY would have written it.
    if (failedAt <= 50000) return 2;
    try {
      // The limit still holds, so trying to write the waiting records again would fail.
      childChannels.closeAll();
    } catch (const DeviceFailure&) {
      return 3;
    }
    // The opening succeeds only if closeAll has freed channel 5; if it throws, the child answers
    // 91.
    childChannels.open("YOURDATA.RAD", FileMode::Records, 5, kLength);
    return 0;
  });
  EXPECT_EQ(code, 0);
  std::string written;
  for (long number = 1; number <= 50000; ++number) written += numberedRecord(number, kLength);
  EXPECT_TRUE(readFile("YOURDATA.RAD") == written) << "the file differs from the records written";
}

// A text's bytes reach the disk at its close, in one write: a full disk fails the close and leaves
// the file without its name. Performed again, the close writes the bytes whole; a step cut back
// after its bytes partly got out leaves none of them.
TEST_F(ChannelsTest, AFullDiskFailsTheTextCloseAndTheCloseCanBePerformedAgain) {
  struct Case {
    const char* label;
    bool cutBack;  // the failed close was in the step that wrote the bytes, which is abandoned
    std::string file;
  };
  for (const Case& c : {Case{"close again", false, "ABCDEFGHIJ"}, Case{"cut back", true, "XY"}}) {
    SCOPED_TRACE(c.label);
    int code = inChildWithFileLimit(8, [&] {
      CountingSteps childSteps;
      Channels childChannels(childSteps);
      childChannels.open("KEY.SAD", FileMode::TextOutput, 3, 0);
      childChannels.beginStep();
      childChannels.emit(3, "ABC");
      childChannels.emit(3, "DEFGHIJ");
      if (childSteps.uses[Device::Sync] != 0 || sizeOf(".KEY.SAD.zelk-partial") != 0) return 2;
      try {
        childChannels.close(3);
        return 3;
      } catch (const DeviceFailure&) {
      }
      if (sizeOf("KEY.SAD") != -1 || sizeOf(".KEY.SAD.zelk-partial") != 8) return 4;
      liftFileLimit();
      if (c.cutBack) {
        childChannels.abandonStep();
        childChannels.emit(3, "XY");
      } else if (childChannels.column(3) != 11) {
        return 5;
      }
      childChannels.close(3);
      return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile("KEY.SAD"), c.file);
    EXPECT_EQ(entries(), Strings{"KEY.SAD"});
    std::filesystem::remove("KEY.SAD");
  }
}

// ---- Directories, paths and descriptors.

TEST_F(ChannelsTest, MakeDirectoryMakesNewNamesOnly) {
  writeFile("AFILE", "");
  std::filesystem::create_directory("sub");
  struct Case {
    const char* path;
    bool made;
  };
  // The rows build on each other: the first makes INVNTORY, and the next two are refused because
  // of it, the second of them for a name that differs only in case. A separator at the end is
  // accepted for a directory, though not for a file.
  for (const Case& c : std::vector<Case>{{"INVNTORY", true},
                                         {"INVNTORY", false},
                                         {"invntory", false},
                                         {"", false},
                                         {"AFILE", false},
                                         {"afile", false},
                                         {"MISSING\\X", false},
                                         {"SUB\\CUSTOMRS", true},
                                         {"EMPLFILE\\", true},
                                         {".", false},
                                         {"\\", false}}) {
    SCOPED_TRACE(c.path);
    if (c.made) {
      EXPECT_NO_THROW(channels->makeDirectory(c.path));
    } else {
      EXPECT_THROW(channels->makeDirectory(c.path), DeviceFailure);
    }
  }
  // The directory found as "sub" keeps its name, and no second spelling of a directory has
  // appeared.
  EXPECT_EQ(entries(), (Strings{"AFILE", "EMPLFILE", "INVNTORY", "sub"}));
  EXPECT_EQ(entries("sub"), Strings{"CUSTOMRS"});
  EXPECT_TRUE(std::filesystem::is_directory("sub/CUSTOMRS"));

  steps.failAt(Device::MakeDirectory, 1);
  EXPECT_THROW(channels->makeDirectory("OTHER"), DeviceFailure);
  EXPECT_FALSE(std::filesystem::exists("OTHER"));
}

// ---- The directory made by this run: its files go into it, whatever becomes of its path, only as
// ---- new files, and on the disk with its entries before their close counts as done.

using test::unnamedFilesIn;

// Makes every opening with O_TMPFILE fail in this process as on a file system that has no files
// without a name; false when the process cannot be restricted so.
bool refuseUnnamedFiles() {
  // O_TMPFILE contains the bit of O_DIRECTORY on Linux. Without taking it out, the filter would
  // also refuse the ordinary opening of directories.
  constexpr std::uint32_t kTmpFileBit = O_TMPFILE & ~O_DIRECTORY;
  // The jumps count the instructions to skip. Another architecture skips 4 and another call than
  // openat skips 2, both to ALLOW. For openat the flags, its third argument, are tested: with the
  // bit set one instruction is skipped to the errno, otherwise the call is allowed.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileBit, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // Without the first prctl an unprivileged process may not install a filter. The filter cannot be
  // removed again, so this belongs in a child process. The last test makes sure that unnamed files
  // are really refused.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 && !unnamedFilesIn(".");
}

TEST_F(ChannelsTest, FilesOfTheMadeDirectoryFollowItWhenItIsRenamed) {
  channels->makeDirectory("OUT");
  // Another process moves the directory away and puts a new one of the name in its place.
  std::filesystem::rename("OUT", "OUT.old");
  // The path OUT now leads to a directory this run did not make. The files opened below must go
  // where the made one has moved to.
  std::filesystem::create_directory("OUT");
  channels->open("OUT\\KEY.SAD", FileMode::TextOutput, 3, 0);
  channels->emit(3, "KEY\r\n");
  channels->close(3);
  channels->open("OUT\\YOURDATA.RAD", FileMode::Records, 5, 3);
  channels->defineRecord(5, {3});
  channels->putRecord(5, 1);
  channels->close(5);
  EXPECT_EQ(entries("OUT"), Strings{});
  EXPECT_EQ(entries("OUT.old"), (Strings{"KEY.SAD", "YOURDATA.RAD"}));
  EXPECT_EQ(readFile("OUT.old/KEY.SAD"), "KEY\r\n");
  // No field has been set, so the record is three blanks.
  EXPECT_EQ(readFile("OUT.old/YOURDATA.RAD"), "   ");

  // A text file the run is left with is discarded where it was begun.
  channels->open("OUT\\HEADINGS.SAD", FileMode::TextOutput, 3, 0);
  channels->emit(3, "UNFINISHED");
  // Renamed once more between the opening and the discarding, so that neither the first path nor
  // the second leads to the directory any longer.
  std::filesystem::rename("OUT.old", "OUT.older");
  channels->closeAll();
  EXPECT_EQ(entries("OUT.older"), (Strings{"KEY.SAD", "YOURDATA.RAD"}));
  EXPECT_EQ(entries("OUT"), Strings{});
}

TEST_F(ChannelsTest, AnEntryAlreadyInTheMadeDirectoryFailsTheOpeningAndIsNeverWrittenInto) {
  struct Case {
    const char* present;  // made by another process, as a file of 10,000 "X" or a directory
    bool directory;
    const char* opened;
    FileMode mode;
  };
  // Long enough that a file written into from the start, cut or added to would differ.
  const std::string theirs(10000, 'X');
  int made = 0;
  for (const Case& c : std::vector<Case>{{"YOURDATA.RAD", false, "YOURDATA.RAD", FileMode::Records},
                                         {"yourdata.rad", false, "YOURDATA.RAD", FileMode::Records},
                                         {"YOURDATA.RAD", true, "YOURDATA.RAD", FileMode::Records},
                                         {"KEY.SAD", false, "KEY.SAD", FileMode::TextOutput},
                                         {"Key.Sad", false, "KEY.SAD", FileMode::TextOutput},
                                         {"KEY.SAD", true, "KEY.SAD", FileMode::TextOutput}}) {
    SCOPED_TRACE(std::string(c.present) + (c.directory ? " (a directory)" : "") + " for " +
                 c.opened);
    channels = std::make_unique<Channels>(steps);
    // Each row needs a directory made by its own channels, as the rule holds for the made
    // directory only. Elsewhere a record file of another spelling is opened, and an old text is
    // replaced at close.
    const std::string directory = "D" + std::to_string(++made);
    channels->makeDirectory(directory);
    const std::string present = directory + "/" + c.present;
    if (c.directory) {
      std::filesystem::create_directory(present);
    } else {
      writeFile(present, theirs);
    }
    const std::string opened = directory + "\\" + c.opened;
    // Text is given the length 10 too, as the table uses one call for both modes.
    EXPECT_THROW(channels->open(opened, c.mode, 5, 10), DeviceFailure);
    EXPECT_EQ(entries(directory), Strings{c.present});
    if (!c.directory) {
      EXPECT_EQ(readFile(present), theirs);
    }
    // Once the entry is gone, the opening performed again makes the file.
    std::filesystem::remove(present);
    channels->open(opened, c.mode, 5, 10);
    channels->close(5);
    EXPECT_EQ(entries(directory), Strings{c.opened});
  }
}

TEST_F(ChannelsTest, ANameTakenWhileATextIsWrittenFailsItsCloseUntilTheNameIsFree) {
  channels->makeDirectory("OUT");
  channels->open("OUT\\KEY.SAD", FileMode::TextOutput, 3, 0);
  channels->emit(3, "MINE\r\n");
  // The name is taken after the opening had found it free, so only the close can notice.
  writeFile("OUT/KEY.SAD", "THEIRS");
  // Here the close must not replace an existing file, as it does outside the made directory. The
  // text is kept for the next close.
  EXPECT_THROW(channels->close(3), DeviceFailure);
  EXPECT_EQ(readFile("OUT/KEY.SAD"), "THEIRS");
  std::filesystem::remove("OUT/KEY.SAD");
  channels->close(3);
  EXPECT_EQ(entries("OUT"), Strings{"KEY.SAD"});
  EXPECT_EQ(readFile("OUT/KEY.SAD"), "MINE\r\n");
}

TEST_F(ChannelsTest, TextInTheMadeDirectoryHasNoNameBeforeItIsFinished) {
  if (!unnamedFilesIn(directory_)) GTEST_SKIP() << "the file system makes no unnamed files";
  channels->makeDirectory("OUT");
  channels->open("OUT\\KEY.SAD", FileMode::TextOutput, 3, 0);
  channels->emit(3, "KEY\r\n");
  // Neither the final name nor a hidden one is there, so a run cut short would leave no trace in
  // the directory.
  EXPECT_EQ(entries("OUT"), Strings{});
  channels->close(3);
  EXPECT_EQ(entries("OUT"), Strings{"KEY.SAD"});
  channels->open("OUT\\HEADINGS.SAD", FileMode::TextOutput, 3, 0);
  channels->emit(3, "NAME\r\n");
  channels->closeAll();
  // The unfinished HEADINGS.SAD has gone without ever having had a name.
  EXPECT_EQ(entries("OUT"), Strings{"KEY.SAD"});
}

// Without files that have no name, a text is written under its hidden name, which goes at close
// or, for a text never finished, when the run is left: through the directory, not its old path.
TEST_F(ChannelsTest, WithoutUnnamedFilesTheHiddenNameIsUsedAndRemovedThroughTheDirectory) {
  // The filter stays with the process that installs it, so the whole test body runs in a child.
  const int code = inChild([] {
    if (!refuseUnnamedFiles()) return 2;
    CountingSteps childSteps;
    Channels childChannels(childSteps);
    childChannels.makeDirectory("OUT");
    childChannels.open("OUT\\KEY.SAD", FileMode::TextOutput, 3, 0);
    childChannels.emit(3, "KEY\r\n");
    if (!std::filesystem::exists("OUT/.KEY.SAD.zelk-partial")) return 3;
    childChannels.close(3);
    childChannels.open("OUT\\HEADINGS.SAD", FileMode::TextOutput, 3, 0);
    childChannels.emit(3, "NAME");
    std::filesystem::rename("OUT", "OUT.old");
    std::filesystem::create_directory("OUT");
    // Another file with the same hidden name at the old path. Removing by path would delete this
    // one and leave the run's own in OUT.old.
    writeFile("OUT/.HEADINGS.SAD.zelk-partial", "THEIRS");
    childChannels.closeAll();
    return 0;
  });
  if (code == 2) GTEST_SKIP() << "this process cannot be kept from making unnamed files";
  ASSERT_EQ(code, 0);
  // The run's own hidden file has gone from the renamed directory, and the other process's file of
  // that name is untouched below.
  EXPECT_EQ(entries("OUT.old"), Strings{"KEY.SAD"});
  EXPECT_EQ(readFile("OUT.old/KEY.SAD"), "KEY\r\n");
  EXPECT_EQ(entries("OUT"), Strings{".HEADINGS.SAD.zelk-partial"});
  EXPECT_EQ(readFile("OUT/.HEADINGS.SAD.zelk-partial"), "THEIRS");
}

// Each file is on the disk when its close counts as done, a text file before it has its name. In
// the directory made, no close puts the directory on the disk: the check before the run counts as
// done does, once for all the names given in it. Any other directory goes to the disk at each
// close.
TEST_F(ChannelsTest, EveryFileIsOnTheDiskAtItsCloseAndOnlyOtherDirectoriesAreSyncedThere) {
  channels->makeDirectory("OUT");
  EXPECT_EQ(steps.uses[Device::SyncDirectory], 1) << "the directory's own entry";
  std::filesystem::create_directory("OTHER");
  struct Case {
    const char* path;
    FileMode mode;
    Device failing;  // at close, once
    // The syncs of the file and of its directory, the failed close and the one performed again
    // together: what the failed one had done is not done again.
    int syncs;
    int directorySyncs;
    Strings afterFailure;  // the names in the file's directory once its close failed
  };
  const std::vector<Case> cases = {
      {"OUT/KEY.SAD", FileMode::TextOutput, Device::Sync, 2, 0, {}},
      {"OUT/CTRLFILE.RAD", FileMode::Records, Device::Sync, 2, 0, {"CTRLFILE.RAD", "KEY.SAD"}},
      {"OUT/HEADINGS.SAD", FileMode::TextOutput, Device::Close, 1, 0, {"CTRLFILE.RAD", "KEY.SAD"}},
      {"OTHER/KEY.SAD", FileMode::TextOutput, Device::SyncDirectory, 1, 2, {"KEY.SAD"}},
      {"OTHER/YOURDATA.RAD",
       FileMode::Records,
       Device::SyncDirectory,
       1,
       2,
       {"KEY.SAD", "YOURDATA.RAD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::filesystem::path path(c.path);
    const std::string directory = path.parent_path().string();
    const int syncs = steps.uses[Device::Sync];
    const int directorySyncs = steps.uses[Device::SyncDirectory];
    channels->open(directory + "\\" + path.filename().string(), c.mode, 5, 2);
    if (c.mode == FileMode::Records) {
      channels->defineRecord(5, {2});
      for (long record = 1; record <= 3; ++record) channels->putRecord(5, record);
    } else {
      channels->emit(5, "LINE\r\n");
    }
    EXPECT_EQ(steps.uses[Device::Sync], syncs) << "synced before its close";
    steps.failAt(c.failing, 1);
    EXPECT_THROW(channels->close(5), DeviceFailure);
    EXPECT_EQ(entries(directory), c.afterFailure);
    channels->close(5);
    EXPECT_EQ(steps.uses[Device::Sync] - syncs, c.syncs);
    EXPECT_EQ(steps.uses[Device::SyncDirectory] - directorySyncs, c.directorySyncs);
    EXPECT_EQ(readFile(c.path), c.mode == FileMode::Records ? std::string(6, ' ') : "LINE\r\n");
  }
  EXPECT_EQ(entries("OUT"), (Strings{"CTRLFILE.RAD", "HEADINGS.SAD", "KEY.SAD"}));
}

// The check before the run counts as done puts the directory made on the disk, with every name
// given in it, and only then looks for it under its name; a check that fails there is a failure
// of the check, and the next one syncs again. Leaving the run without the check syncs it too.
TEST_F(ChannelsTest, TheMadeDirectoryIsSyncedOnceWithAllItsNamesBeforeTheCheckLooks) {
  channels->makeDirectory("OUT");
  const auto closeText = [this](const std::string& name) {
    channels->open("OUT\\" + name, FileMode::TextOutput, 3, 0);
    channels->emit(3, name);
    channels->close(3);
  };
  closeText("CITYNAME.SAD");
  closeText("HEADINGS.SAD");
  channels->open("OUT\\CTRLFILE.RAD", FileMode::Records, 5, 2);
  channels->putRecord(5, 1);
  channels->close(5);
  EXPECT_EQ(steps.uses[Device::SyncDirectory], 1) << "only the directory's own entry so far";

  Strings atSync;
  steps.actAt(Device::SyncDirectory, 1, [&] { atSync = entries("OUT"); });
  channels->checkMadeDirectory();
  EXPECT_EQ(atSync, (Strings{"CITYNAME.SAD", "CTRLFILE.RAD", "HEADINGS.SAD"}));
  EXPECT_EQ(steps.uses[Device::SyncDirectory], 2);
  channels->checkMadeDirectory();
  EXPECT_EQ(steps.uses[Device::SyncDirectory], 2) << "no name given since the last sync";

  // A sync that fails fails the check; the check performed again syncs again, and then passes.
  closeText("KEY.SAD");
  steps.failAt(Device::SyncDirectory, 1);
  EXPECT_THROW(channels->checkMadeDirectory(), DeviceFailure);
  EXPECT_NO_THROW(channels->checkMadeDirectory());
  EXPECT_EQ(steps.uses[Device::SyncDirectory], 4);

  // Removed while it was synced: the look comes after the sync, and finds it gone.
  closeText("EXTRA.SAD");
  steps.actAt(Device::SyncDirectory, 1, [] { std::filesystem::remove_all("OUT"); });
  try {
    channels->checkMadeDirectory();
    ADD_FAILURE() << "the check passed";
  } catch (const DeviceFailure& failure) {
    EXPECT_STREQ(failure.what(), "Path/file access error: OUT was removed");
  }

  // Leaving the run puts a record file still open on the disk, and then its directory, once.
  channels = std::make_unique<Channels>(steps);
  channels->makeDirectory("LEFT");
  channels->open("LEFT\\FILEINDX.RAD", FileMode::Records, 5, 10);
  channels->putRecord(5, 1);
  const int syncs = steps.uses[Device::Sync];
  const int directorySyncs = steps.uses[Device::SyncDirectory];
  Strings atLeaving;
  steps.actAt(Device::SyncDirectory, 1, [&] {
    atLeaving = entries("LEFT");
    EXPECT_EQ(steps.uses[Device::Sync] - syncs, 1) << "the file before its directory";
  });
  channels->closeAll();
  EXPECT_EQ(steps.uses[Device::Sync] - syncs, 1);
  EXPECT_EQ(steps.uses[Device::SyncDirectory] - directorySyncs, 1);
  EXPECT_EQ(atLeaving, Strings{"FILEINDX.RAD"});
  EXPECT_EQ(readFile("LEFT/FILEINDX.RAD"), std::string(10, ' '));
  channels->closeAll();
  EXPECT_EQ(steps.uses[Device::SyncDirectory] - directorySyncs, 1) << "nothing left to sync";
}

// Before a run counts as done, the directory it made must still be under its name: removed (with
// every file in it) or moved away, the check fails until it is back.
TEST_F(ChannelsTest, TheMadeDirectoryIsCheckedToBeUnderItsName) {
  EXPECT_NO_THROW(channels->checkMadeDirectory()) << "no directory made";
  struct Case {
    const char* label;
    std::function<void()> act;  // by another process, on OUT with a file in it
    std::string failure;        // empty: none
  };
  const std::vector<Case> cases = {
      {"left alone", [] {}, ""},
      {"removed", [] { std::filesystem::remove_all("OUT"); },
       "Path/file access error: OUT was removed"},
      {"moved away", [] { std::filesystem::rename("OUT", "OUT.old"); },
       "Path/file access error: OUT was moved away"},
      {"another in its place",
       [] {
         std::filesystem::rename("OUT", "OUT.old");
         std::filesystem::create_directory("OUT");
       },
       "Path/file access error: OUT was moved away"},
      {"moved and put back",
       [] {
         std::filesystem::rename("OUT", "OUT.old");
         std::filesystem::rename("OUT.old", "OUT");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    channels = std::make_unique<Channels>(steps);
    channels->makeDirectory("OUT");
    channels->open("OUT\\KEY.SAD", FileMode::TextOutput, 3, 0);
    channels->emit(3, "KEY\r\n");
    channels->close(3);
    c.act();
    const int checks = steps.uses[Device::CheckDirectory];
    std::string failure;
    try {
      channels->checkMadeDirectory();
    } catch (const DeviceFailure& caught) {
      failure = caught.what();
    }
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(steps.uses[Device::CheckDirectory], checks + 1);
    channels.reset();
    std::filesystem::remove_all("OUT");
    std::filesystem::remove_all("OUT.old");
  }
}

TEST_F(ChannelsTest, AMadeDirectoryIsGivenUpWhenANameThatDiffersInCaseAppearsMeanwhile) {
  // Another run makes its directory between this one's look and its mkdir.
  steps.actAt(Device::SyncDirectory, 1, [] { std::filesystem::create_directory("race"); });
  // The other directory appears as the first directory sync begins. makeDirectory must still
  // notice it and take its own RACE away, so that one spelling is left.
  EXPECT_THROW(channels->makeDirectory("RACE"), DeviceFailure);
  EXPECT_EQ(entries(), Strings{"race"});
  // The one directory of that name stays usable: no file goes into a directory given up.
  channels->open("RACE\\KEY.SAD", FileMode::TextOutput, 3, 0);
  channels->close(3);
  // RACE now matches only "race", so the text goes there as into any directory that was found.
  EXPECT_EQ(entries("race"), Strings{"KEY.SAD"});
  channels->makeDirectory("OTHER");
  EXPECT_EQ(entries(), (Strings{"OTHER", "race"}));
}

TEST_F(ChannelsTest, TwoRunsMakingNamesThatDifferInCaseNeverBothMakeTheirs) {
  // The outcome depends on timing, so the race is run many times.
  constexpr int kTrials = 40;
  for (int trial = 1; trial <= kTrials; ++trial) {
    // A starting gate: both children wait in read until the parent closes its end for writing,
    // which gives them the end of the pipe at about the same moment. Each child closes its own
    // copy of that end first, or its read would not return.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> runs;
    for (const char* name : {"RACE", "race"}) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(start[1]);
        char go = 0;
        // An interrupted wait is taken up again; the end of the pipe gives 0 and lets the child go
        // on.
        while (::read(start[0], &go, 1) < 0 && errno == EINTR) {
        }
        CountingSteps childSteps;
        Channels childChannels(childSteps);
        try {
          childChannels.makeDirectory(name);
        } catch (const DeviceFailure&) {
          ::_exit(1);
        }
        ::_exit(0);
      }
      runs.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    int succeeded = 0;
    for (pid_t pid : runs) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      succeeded += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    SCOPED_TRACE("trial " + std::to_string(trial));
    // None succeeding is allowed, since each may see the other and give up; both succeeding is
    // not.
    ASSERT_LE(succeeded, 1);
    // A run that gave its directory up left nothing behind.
    EXPECT_EQ(entries().size(), static_cast<std::size_t>(succeeded));
    // The next trial needs an empty directory, or the name left here would refuse both runs.
    for (const std::string& name : entries()) std::filesystem::remove(name);
  }
}

TEST_F(ChannelsTest, AbsenceNamesWhyAFileCannotBeRead) {
  for (const char* directory : {"RACE", "race", "ONE", "CUT", "HALF", "BOTH"}) {
    std::filesystem::create_directory(directory);
  }
  writeFile("RACE/HEADINGS.SAD", "");
  writeFile("race/HEADINGS.SAD", "");
  writeFile("ONE/HEADINGS.SAD", "");
  // A text that was begun and not finished, under a name other than the one asked for below.
  writeFile("CUT/.CITYNAME.SAD.zelk-partial", "\"DESC");
  writeFile("HALF/CITYNAME.SAD", "");
  writeFile("HALF/.HEADINGS.SAD.zelk-partial", "NAM");
  writeFile("BOTH/HEADINGS.SAD", "");
  writeFile("BOTH/headings.sad", "");
  // Race matches two directories and neither exactly, while RACE is exact and therefore clear. Any
  // hidden unfinished text in the directory makes the answer Unfinished, whatever file it belongs
  // to; HALF gives it although CITYNAME.SAD is finished. CUT has no directory SUB, so nothing is
  // looked for there.
  const std::vector<std::pair<const char*, Absence>> cases = {
      {"NONE\\HEADINGS.SAD", Absence::Missing},
      {"ONE\\KEY.SAD", Absence::Missing},
      {"ONE\\HEADINGS.SAD", Absence::Missing},  // it is there: nothing else to say
      {"Race\\HEADINGS.SAD", Absence::Ambiguous},
      {"RACE\\HEADINGS.SAD", Absence::Missing},
      {"Both\\Headings.Sad", Absence::Ambiguous},
      {"CUT\\HEADINGS.SAD", Absence::Unfinished},
      {"half\\HEADINGS.SAD", Absence::Unfinished},
      {"CUT\\SUB\\HEADINGS.SAD", Absence::Missing},
      {"", Absence::Missing},
  };
  for (const auto& [name, absence] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(channels->absenceOf(name), absence);
  }
}

TEST_F(ChannelsTest, EveryDescriptorIsCloseOnExec) {
  writeFile("IN.TXT", "A\r\n");
  // The directory made is held open, and its files are made through it; a file made in it is
  // held besides its channel, for as long as the run may give the directory up.
  channels->makeDirectory("d");
  channels->open("IN.TXT", FileMode::TextInput, 1, 0);
  channels->open("d\\OUT.TXT", FileMode::TextOutput, 3, 0);
  channels->open("d\\R.RAD", FileMode::Records, 5, 2);
  int found = 0;
  // Each entry is a link to what the descriptor has open, which also covers descriptors that the
  // channels do not show.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // Keeps the targets below the test's directory; the process's other descriptors, such as its
    // standard streams, are not the channels' concern.
    if (error || target.rfind(directory_ + "/", 0) != 0) continue;
    int fd = std::stoi(entry.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // the listing's own descriptor
    ++found;
    EXPECT_TRUE(flags & FD_CLOEXEC) << target;
  }
  // The made directory, the three files of the channels and one more hold on a file made in it.
  // The exact count also keeps the test from passing when the loop has matched nothing.
  EXPECT_EQ(found, 5);
}

}  // namespace
}  // namespace zelk::detail
