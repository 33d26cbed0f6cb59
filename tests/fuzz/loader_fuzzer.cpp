// libFuzzer target for the definition loader. The input is a headings file, a byte 0 and a key
// file; an input without a byte 0 is a headings file whose key file is missing. Every input runs
// loadDefinition on the headless console as --report runs it, with no handler for its failures
// (a failure ends the run), and then takes the status panel's lines of the table. Apart from
// that, a reading of the two files' formats of its own works out from the input what the table
// must hold (each field's name and four values, the counters) and what the panel must show, and
// the target aborts on the first difference.
//
// A loaded table then goes through --export and --create in memory: written as JSON and read
// back, it must be refused exactly when the checks of --check find a problem in it, and otherwise
// give its fields back unchanged (name, class, length, detail and serial: what Write writes) and
// every counter of the created table (field count, bytes used, indexed count, last serial, date
// format) that of the loaded one; where the key file holds groups past the last field, which
// count in the loaded table alone, the counters that the fields' own groups make.
//
// The files' formats, as this reading takes them:
// - Both are text: a byte 26 or the physical end ends the text; a line ends with CR, CR LF or LF;
//   a blank is byte 32 only; an item or a line of more than 255 bytes cannot be read.
// - HEADINGS.SAD: each line is a field's name; the table holds at most 200 fields, and a file of
//   more lines is no definition at all (the load answers NotOpened, the table empty).
// - KEY.SAD: its first item (leading blanks skipped; in double quotes, or up to a comma or a line
//   end) without its trailing blanks is 29 characters long in the older three-value layout, any
//   other length means four values a field. The values follow one another wherever they stand:
//   each skips blanks and runs up to a blank, a comma or a line end, then blanks and one comma or
//   one line end go with it. A value is the item's leading decimal number (a sign, digits, a
//   fraction rounded to the nearest whole, halves away from zero; no number is 0), and one outside
//   -32768..32767 cannot be read.
// - The n-th group of values belongs to the n-th field, when there is one; every group counts:
//   its length goes to the bytes used, a string (class 1) with a detail other than 0 is indexed,
//   the first date (class 0) with a detail other than 0 gives the date format, and the highest
//   serial (in the three-value layout the number of groups) is the last serial. In the
//   three-value layout a field's serial is its position.
// - Whatever cannot be read (no key file, a file that ends inside a group, a value too long or
//   too large) ends the run with what was loaded before the step that failed.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/headless/headless.hpp"
#include "formats/formats.hpp"
#include "json/json.hpp"
#include "model/model.hpp"
#include "support/temp_dir.hpp"

namespace {

// The reading below is left out of the coverage that guides the fuzzer: it follows the loader's
// paths, and its own would only make the fuzzer keep inputs for branches of the oracle.
#define ORACLE __attribute__((no_sanitize("coverage")))

// ---- What the files say.

constexpr std::size_t kLongest = 255;
constexpr std::size_t kMostFields = 200;
constexpr std::size_t kOlderLayoutItem = 29;
constexpr long long kRecordBytes = 10240;

struct Field {
  std::string name;
  long long values[4] = {0, 0, 0, 0};  // class, length, detail, serial
};

// The counters that groups of values make.
struct Counters {
  long long bytesUsed = 0;
  long long indexed = 0;
  long long lastSerial = 0;
  long long dateFormat = 0;
};

struct Definition {
  enum Outcome { Loaded, NotOpened, Abandoned } outcome = Loaded;
  std::vector<Field> fields;
  Counters counters;  // of every group of the key file
  long long groups = 0;
  // Of the groups that belong to fields alone: what a new definition of the same fields counts.
  Counters ofFields;
};

// A text file's bytes up to its end mark, read from the front.
class Text {
 public:
  ORACLE explicit Text(std::string_view bytes) : bytes_(bytes.substr(0, bytes.find('\x1a'))) {}

  ORACLE bool ended() const { return at_ >= bytes_.size(); }

  // The bytes from here up to the first of `stops` (or the end), at most kLongest of them; the
  // position moves past them. Nothing when there are more.
  ORACLE std::optional<std::string_view> upTo(std::string_view stops) {
    std::size_t stop = bytes_.find_first_of(stops, at_);
    if (stop == std::string_view::npos) stop = bytes_.size();
    if (stop - at_ > kLongest) return std::nullopt;
    const std::string_view taken = bytes_.substr(at_, stop - at_);
    at_ = stop;
    return taken;
  }

  ORACLE void skipBlanks() {
    while (!ended() && bytes_[at_] == ' ') ++at_;
  }
  // Moves past the byte when it is the next one.
  ORACLE bool take(char byte) {
    if (ended() || bytes_[at_] != byte) return false;
    ++at_;
    return true;
  }
  // One line end: CR LF, CR or LF.
  ORACLE bool takeLineEnd() {
    if (take('\r')) {
      take('\n');
      return true;
    }
    return take('\n');
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// The value of a key file item, or nothing when it is out of range.
ORACLE std::optional<long long> valueOf(std::string_view item) {
  bool negative = false;
  if (!item.empty() && (item.front() == '-' || item.front() == '+')) {
    negative = item.front() == '-';
    item.remove_prefix(1);
  }
  const std::size_t digits = std::min(item.find_first_not_of("0123456789"), item.size());
  std::string_view whole = item.substr(0, digits);
  const std::string_view rest = item.substr(digits);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  if (whole.size() > 5) return std::nullopt;
  long long magnitude = 0;
  for (const char digit : whole) magnitude = magnitude * 10 + (digit - '0');
  if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '5' && rest[1] <= '9') ++magnitude;
  const long long value = negative ? -magnitude : magnitude;
  if (value < -32768 || value > 32767) return std::nullopt;
  return value;
}

// The names of the headings file; false when reading them ends the run.
ORACLE bool readNames(std::string_view bytes, Definition& expected) {
  Text text(bytes);
  while (!text.ended()) {
    if (expected.fields.size() == kMostFields) {
      expected = Definition{};
      expected.outcome = Definition::NotOpened;
      return false;
    }
    const std::optional<std::string_view> name = text.upTo("\r\n");
    if (!name) {
      expected.outcome = Definition::Abandoned;
      return false;
    }
    text.takeLineEnd();
    expected.fields.push_back(Field{std::string(*name), {0, 0, 0, 0}});
  }
  return true;
}

// Whether the key file is in the older three-value layout; nothing when its first item cannot be
// read.
ORACLE std::optional<bool> olderLayout(std::string_view bytes) {
  Text text(bytes);
  if (text.ended()) return std::nullopt;
  text.skipBlanks();
  std::optional<std::string_view> item;
  if (text.take('"')) {
    item = text.upTo("\"");
  } else {
    item = text.upTo(",\r\n");
  }
  if (!item) return std::nullopt;
  const std::size_t kept = item->find_last_not_of(' ');
  return (kept == std::string_view::npos ? 0 : kept + 1) == kOlderLayoutItem;
}

// One value of the key file, or nothing when it cannot be read.
ORACLE std::optional<long long> nextValue(Text& text) {
  if (text.ended()) return std::nullopt;
  text.skipBlanks();
  const std::optional<std::string_view> item = text.upTo(" ,\r\n");
  if (!item) return std::nullopt;
  const std::optional<long long> value = valueOf(*item);
  if (!value) return std::nullopt;
  text.skipBlanks();
  if (!text.take(',')) text.takeLineEnd();
  return value;
}

ORACLE void count(Counters& counters, const long long values[4], long long group, bool older) {
  const long long dataClass = values[0], length = values[1], detail = values[2];
  counters.bytesUsed += length;
  if (dataClass == 1 && detail != 0) ++counters.indexed;
  if (dataClass == 0 && counters.dateFormat == 0) counters.dateFormat = detail;
  counters.lastSerial = older ? group : std::max(counters.lastSerial, values[3]);
}

ORACLE void readGroups(std::string_view bytes, bool older, Definition& expected) {
  Text text(bytes);
  const int perGroup = older ? 3 : 4;
  for (long long group = 1; !text.ended(); ++group) {
    long long values[4] = {0, 0, 0, group};
    for (int i = 0; i < perGroup; ++i) {
      const std::optional<long long> value = nextValue(text);
      if (!value) {
        expected.outcome = Definition::Abandoned;
        return;
      }
      values[i] = *value;
    }
    expected.groups = group;
    if (group <= static_cast<long long>(expected.fields.size())) {
      std::copy(values, values + 4, expected.fields[static_cast<std::size_t>(group - 1)].values);
      count(expected.ofFields, values, group, older);
    }
    count(expected.counters, values, group, older);
  }
}

ORACLE Definition expectedDefinition(std::string_view input) {
  Definition expected;
  const std::size_t split = input.find('\0');
  if (!readNames(input.substr(0, split), expected)) return expected;
  if (split == std::string_view::npos) {
    expected.outcome = Definition::Abandoned;  // the key file cannot be opened
    return expected;
  }
  const std::string_view key = input.substr(split + 1);
  const std::optional<bool> older = olderLayout(key);
  if (!older) {
    expected.outcome = Definition::Abandoned;
    return expected;
  }
  readGroups(key, *older, expected);
  return expected;
}

// ---- What the status panel must show: two lines of figures, each figure with its sign position.

ORACLE std::string figure(long long value) {
  return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value);
}

// ---- The run.

// One directory per process, emptied of the two files before each input.
const std::filesystem::path& workDirectory() {
  static const zelk::test::TempDir directory("zelk-fuzz");
  return directory.path();
}

void putFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ::abort();
}

void expect(bool holds) {
  if (!holds) ::abort();
}

void compare(const zelk::FieldTable& table, const Definition& expected) {
  expect(table.fieldCount() == static_cast<int>(expected.fields.size()));
  for (int position = 1; position <= table.fieldCount(); ++position) {
    const zelk::FieldEntry& entry = table.entryAt(position);
    const Field& field = expected.fields[static_cast<std::size_t>(position - 1)];
    expect(entry.name == field.name);
    expect(entry.dataClass == field.values[0]);
    expect(entry.length == field.values[1]);
    expect(entry.detail == field.values[2]);
    expect(entry.serial == field.values[3]);
  }
  const Counters& counters = expected.counters;
  expect(table.bytesUsed == counters.bytesUsed);
  expect(table.bytesAvailable() == kRecordBytes - counters.bytesUsed);
  expect(table.indexedCount == counters.indexed);
  expect(table.lastSerial == counters.lastSerial);
  expect(table.dateFormat == counters.dateFormat);
}

// Every counter of a table against those given.
void compareCounters(const zelk::FieldTable& table, int fieldCount, const Counters& counters) {
  expect(table.fieldCount() == fieldCount);
  expect(table.bytesUsed == counters.bytesUsed);
  expect(table.indexedCount == counters.indexed);
  expect(table.lastSerial == counters.lastSerial);
  expect(table.dateFormat == counters.dateFormat);
}

// The lines that the status panel centres on its rows 10 and 16.
void comparePanel(const zelk::FieldTable& table, const Definition& expected) {
  const zelk::StatusPanelLines lines = zelk::statusPanelLines(table);
  const auto fields = static_cast<long long>(expected.fields.size());
  const long long bytes = expected.counters.bytesUsed;
  expect(lines.fields.first == "FIELDS USED:" + figure(fields));
  expect(lines.fields.second == "FIELDS AVAILABLE:" + figure(200 - fields));
  expect(lines.bytes.first == "BYTES USED:" + figure(bytes));
  expect(lines.bytes.second == "BYTES AVAILABLE:" + figure(kRecordBytes - bytes));
}

// The loaded table exported and created again, with a description of the input's last bytes:
// the same fields, and every counter that of the loaded table, or, where the key file holds
// groups past the last field (which count in the loaded table alone), of its fields' groups.
void compareRoundTrip(const zelk::FieldTable& table, std::string_view input,
                      const Definition& expected) {
  const std::string description(
      input.substr(input.size() - std::min<std::size_t>(input.size(), 8)));
  const bool sound = zelk::definitionProblems(table, description).empty();
  const zelk::JsonExport json = zelk::exportJson(table, description);
  if (!json.refused.empty()) {
    expect(!sound);  // a value the JSON form has no place for is one no dialog gives
    return;
  }
  const zelk::JsonDefinition created = zelk::importJson(json.text);
  expect(created.problems.empty() == sound);
  if (!sound) return;
  expect(created.description == description);
  expect(created.table.fieldCount() == table.fieldCount());
  for (int position = 1; position <= table.fieldCount(); ++position) {
    expect(created.table.entryAt(position) == table.entryAt(position));
  }
  if (expected.groups == table.fieldCount()) {
    compareCounters(created.table, table.fieldCount(),
                    {table.bytesUsed, table.indexedCount, table.lastSerial, table.dateFormat});
  } else {
    compareCounters(created.table, table.fieldCount(), expected.ofFields);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path& directory = workDirectory();
  std::error_code ignored;
  std::filesystem::remove(directory / "HEADINGS.SAD", ignored);
  std::filesystem::remove(directory / "KEY.SAD", ignored);

  const std::size_t split = input.find('\0');
  putFile(directory / "HEADINGS.SAD", input.substr(0, split));
  if (split != std::string_view::npos) putFile(directory / "KEY.SAD", input.substr(split + 1));

  auto headless = zelk::makeHeadless();
  zelk::FieldTable table;
  zelk::DefinitionPlace place{directory.string()};
  Definition::Outcome outcome = Definition::Abandoned;
  try {
    outcome = zelk::loadDefinition(headless->console(), table, place, zelk::TrapHandler{}) ==
                      zelk::LoadResult::Loaded
                  ? Definition::Loaded
                  : Definition::NotOpened;
  } catch (const zelk::ProgramEnded& end) {
    // Only a failure may end the run: exit code 1, with the line that names it.
    expect(end.exitCode == 1 && end.chainedTo.empty() && !end.failure.empty());
  }
  const Definition expected = expectedDefinition(input);
  expect(outcome == expected.outcome);
  compare(table, expected);
  comparePanel(table, expected);
  if (outcome == Definition::Loaded) compareRoundTrip(table, input, expected);
  return 0;
}
