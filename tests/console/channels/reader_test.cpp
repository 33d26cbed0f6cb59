// The text reader on a file that gives its bytes a few at a time and whose reads can fail: every
// operation either succeeds whole or leaves the position, and reading on after a failure gives
// what a clean run gives.
#include "console/channels/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.hpp"

namespace zelk::detail {
namespace {

// The bytes of a file handed out `step` at a time; the reads numbered in `failing` (from 1) fail.
struct ScriptedFile {
  ScriptedFile(std::string text, std::size_t bytesPerRead, std::vector<int> failingReads = {})
      : bytes(std::move(text)), step(bytesPerRead), failing(std::move(failingReads)) {}
  std::string bytes;
  std::size_t step;
  std::vector<int> failing;
  std::size_t at = 0;
  int reads = 0;

  TextReader reader() {
    return TextReader([this](char* room, std::size_t size) {
      ++reads;
      if (std::find(failing.begin(), failing.end(), reads) != failing.end()) {
        throw DeviceFailure("read failed");
      }
      const std::size_t count = std::min({size, step, bytes.size() - at});
      std::memcpy(room, bytes.data() + at, count);
      at += count;
      return count;
    });
  }
};

// One operation in turn: 'E' atEnd (answered as "end" or "more"), 'I' item, 'N' numberItem,
// 'T' numberText, 'L' line. A failed operation is performed again, up to three times; then it
// counts as refused.
struct Outcome {
  std::vector<std::string> results;
  int failures = 0;
};
Outcome readAll(TextReader& reader, const std::string& operations) {
  Outcome outcome;
  for (char op : operations) {
    for (int tries = 1;; ++tries) {
      try {
        switch (op) {
          case 'E':
            outcome.results.push_back(reader.atEnd() ? "end" : "more");
            break;
          case 'I':
            outcome.results.push_back(reader.item());
            break;
          case 'N':
            outcome.results.push_back(std::to_string(reader.numberItem()));
            break;
          case 'T':
            outcome.results.push_back(reader.numberText());
            break;
          default:
            outcome.results.push_back(reader.line());
            break;
        }
        break;
      } catch (const DeviceFailure&) {
        ++outcome.failures;
        if (tries == 4) {
          outcome.results.push_back("refused");
          break;
        }
      }
    }
  }
  return outcome;
}

const std::string kText =
    "  FIRST,\"A, QUOTED\"  ,LAST \r\n"
    " 1             32767         -2             40 \r\n"
    "  A WHOLE LINE, KEPT\n"
    "\r\n"
    "\x1a"
    "NEVER READ\r\n";
const std::string kOperations = "EIEIEIENENENENELEIE";
const std::vector<std::string> kExpected = {
    "more", "FIRST", "more", "A, QUOTED", "more", "LAST ", "more", "1",
    "more", "32767", "more", "-2",        "more", "40",    "more", "  A WHOLE LINE, KEPT",
    "more", "",      "end"};

TEST(TextReader, ReadsTheItemsOfAFileGivenAFewBytesAtATime) {
  for (std::size_t step : {1U, 2U, 7U, 4096U}) {
    SCOPED_TRACE("bytes per read " + std::to_string(step));
    ScriptedFile file{kText, step};
    TextReader reader = file.reader();
    const Outcome clean = readAll(reader, kOperations);
    EXPECT_EQ(clean.results, kExpected);
    EXPECT_EQ(clean.failures, 0);
  }
}

TEST(TextReader, EachFailedReadFailsOneOperationAndReadingOnGivesTheCleanResults) {
  ScriptedFile clean{kText, 3};
  TextReader cleanReader = clean.reader();
  readAll(cleanReader, kOperations);
  ASSERT_GT(clean.reads, 10);
  for (int failing = 1; failing <= clean.reads; ++failing) {
    SCOPED_TRACE("failing read " + std::to_string(failing));
    ScriptedFile file{kText, 3, {failing, failing + 1}};
    TextReader reader = file.reader();
    const Outcome outcome = readAll(reader, kOperations);
    EXPECT_EQ(outcome.results, kExpected);
    EXPECT_EQ(outcome.failures, 2);
    EXPECT_EQ(file.reads, clean.reads + 2) << "a byte read twice or not at all";
  }
}

// numberText takes what numberItem takes, as its characters, also a value that numberItem refuses
// (and leaves where it stands), and so reads on past it; with each read of the file failing in
// turn, reading on gives the same.
TEST(TextReader, NumberTextTakesTheNumberItemsAlsoThoseOutside16Bits) {
  const std::string text = " 1 40000  9.5,\r\n-70000";
  const std::string operations = "NNTTTTE";
  const std::vector<std::string> expected = {"1", "refused", "40000", "9.5", "", "-70000", "end"};
  ScriptedFile clean{text, 2};
  TextReader cleanReader = clean.reader();
  const Outcome outcome = readAll(cleanReader, operations);
  EXPECT_EQ(outcome.results, expected);
  EXPECT_EQ(outcome.failures, 4);
  for (int failing = 1; failing <= clean.reads; ++failing) {
    SCOPED_TRACE("failing read " + std::to_string(failing));
    ScriptedFile file{text, 2, {failing}};
    TextReader reader = file.reader();
    EXPECT_EQ(readAll(reader, operations).results, expected);
  }
}

// The bounds hold however long the file is: an item or a line of 256 bytes is refused once one
// byte more than the longest has been looked at.
TEST(TextReader, LongItemsAreRefusedWithoutReadingPastThem) {
  const std::string tooLong(256, 'x');
  struct Case {
    const char* label;
    std::string text;
    char op;
  };
  for (const Case& c : std::vector<Case>{{"item", tooLong + ",", 'I'},
                                         {"quoted item", "\"" + tooLong + "\"", 'I'},
                                         {"number", "1" + tooLong, 'N'},
                                         {"line", tooLong + "\r\n", 'L'}}) {
    SCOPED_TRACE(c.label);
    ScriptedFile file{c.text + std::string(1 << 20, 'y'), 1};
    TextReader reader = file.reader();
    const auto refused = [&] {
      switch (c.op) {
        case 'I':
          reader.item();
          break;
        case 'N':
          reader.numberItem();
          break;
        default:
          reader.line();
          break;
      }
    };
    EXPECT_THROW(refused(), DeviceFailure);
    EXPECT_LE(file.at, c.text.size() + 1);
  }
}

}  // namespace
}  // namespace zelk::detail
