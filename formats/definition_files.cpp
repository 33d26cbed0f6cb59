// The definition files of one directory: HEADINGS.SAD (one name per line), KEY.SAD (the four
// values of each field, or three in the older layout) and CITYNAME.SAD (the description, written
// only). The loader fills the empty field table; the writer stores it after Write made the
// directory.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"
#include "util/text.hpp"

namespace zelk {

namespace {

constexpr int kInputChannel = 1;
constexpr int kOutputChannel = 3;

// A first key item of exactly this length (columns 2-30 of a line with three values, the last
// of one digit) marks the older three-value layout.
constexpr std::size_t kThreeValueItemLength = 29;

// Where the loader continues when the headings file cannot be opened: it answers NotOpened, or
// the reason when one is known.
enum class LoadPlace { HeadingsNotOpened };

// Whether the input file is at its end: a reading step, since it may have to read the file.
bool inputEnded(Console& con) {
  return guardedStep(con, [&] { return con.atEnd(kInputChannel); });
}

// Reads the names of the headings file, open on the input channel, one field per line.
// False when the file holds more names than the table can take; the table then holds the first
// MaxFields of them.
bool readHeadings(Console& con, FieldTable& table) {
  while (!inputEnded(con)) {
    if (table.fieldCount() == MaxFields) return false;
    FieldEntry entry;
    entry.name = guardedStep(con, [&] { return con.readLine(kInputChannel); });
    table.appendLoaded(std::move(entry));
  }
  return true;
}

// A guarded step of the key file's reading. With a watch, a failure first tells it why and where
// the file stood, when it is `open` on the input channel; then the handler armed decides.
template <class Step>
auto keyStep(Console& con, KeyWatch* watch, bool open, Step&& step) -> decltype(step()) {
  if (watch == nullptr) return guardedStep(con, step);
  return guardedStep(con, [&]() -> decltype(step()) {
    try {
      return step();
    } catch (const DeviceFailure& failure) {
      std::optional<InputPlace> place;
      if (open) place = con.inputPlace(kInputChannel);
      watch->failed(failure.what(), place);
      throw;
    }
  });
}

// The next value of the key file, open on the input channel, told to the watch with its line.
int readValue(Console& con, KeyWatch* watch) {
  if (watch == nullptr) return con.readNumberItem(kInputChannel);
  const long long line = con.inputPlace(kInputChannel).line;
  const int number = con.readNumberItem(kInputChannel);
  watch->value(line, con.inputPlace(kInputChannel).item, number);
  return number;
}

// Reads the groups of the key file, open on the input channel, into the fields at positions 1..
// and builds the counters from every group, including those past the last field.
void readKeyGroups(Console& con, FieldTable& table, bool threeValues, KeyWatch* watch) {
  const int perGroup = threeValues ? 3 : 4;
  const auto ended = [&] {
    return keyStep(con, watch, true, [&] { return con.atEnd(kInputChannel); });
  };
  for (std::int64_t k = 1; !ended(); ++k) {
    // Values taken before a failed read stay taken: RETRY reads on for the rest of the group.
    std::array<int, 4> values{};
    int have = 0;
    keyStep(con, watch, true, [&] {
      for (; have < perGroup; ++have) {
        values[static_cast<std::size_t>(have)] = readValue(con, watch);
      }
    });
    const int dataClass = values[0];
    const int length = values[1];
    const int detail = values[2];
    const std::int64_t serial = threeValues ? k : values[3];

    if (k <= table.fieldCount()) {
      FieldEntry& entry = table.entryAt(k);
      entry.dataClass = static_cast<std::int16_t>(dataClass);
      entry.length = static_cast<std::int16_t>(length);
      entry.detail = static_cast<std::int16_t>(detail);
      // Stored groups are at most the first MaxFields: k fits 16 bits.
      entry.serial = static_cast<std::int16_t>(serial);
    }
    if (threeValues) {
      table.lastSerial = k;
    } else if (serial > table.lastSerial) {
      table.lastSerial = serial;
    }
    table.bytesUsed += length;
    if (dataClass == String && detail != NotIndexed) ++table.indexedCount;
    if (dataClass == Date && table.dateFormat == Unset) table.dateFormat = detail;
  }
}

// True when the first item of a KEY.SAD, as read, marks the older layout of three values a
// field, without serials: its first line's three values fill it up to the last one's digit.
bool isThreeValueKeyItem(std::string_view firstItem) {
  return text::trimRight(firstItem).size() == kThreeValueItemLength;
}

// Opens the headings file on the input channel; false when it cannot be opened.
bool openHeadings(Console& con, const std::string& name) {
  const TrapScope opening(con, [] { resumeAt(LoadPlace::HeadingsNotOpened); });
  try {
    guardedStep(con, [&] { con.openFile(name, FileMode::TextInput, kInputChannel); });
    return true;
  } catch (const ResumeAt<LoadPlace>&) {
    return false;
  }
}

// True when one of the three definition files is missing from a directory where a write that was
// cut off left its hidden partial file. Never fails.
bool writeWasCutOff(Console& con, const DefinitionPlace& place) {
  for (const char* name : {"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"}) {
    if (con.absenceOf(place.fileIn(name)) == Absence::Unfinished) return true;
  }
  return false;
}

}  // namespace

void readKeyFile(Console& con, FieldTable& table, const DefinitionPlace& place, KeyWatch* watch) {
  const std::string keyFile = place.fileIn("KEY.SAD");
  const auto open = [&] { con.openFile(keyFile, FileMode::TextInput, kInputChannel); };
  const auto close = [&] { con.closeFile(kInputChannel); };
  keyStep(con, watch, false, open);
  const bool threeValues =
      isThreeValueKeyItem(keyStep(con, watch, true, [&] { return con.readItem(kInputChannel); }));
  if (watch != nullptr) watch->layout(threeValues);
  keyStep(con, watch, true, close);

  keyStep(con, watch, false, open);
  readKeyGroups(con, table, threeValues, watch);
  keyStep(con, watch, true, close);
}

int keyValuesLeftOnLine(Console& con) {
  const long long line = con.inputPlace(kInputChannel).line;
  int values = 0;
  do {
    con.readNumberText(kInputChannel);
    ++values;
  } while (!con.atEnd(kInputChannel) && con.inputPlace(kInputChannel).line == line);
  return values;
}

LoadResult loadDefinition(Console& con, FieldTable& table, const DefinitionPlace& place,
                          const TrapHandler& readFailures, KeyWatch* watch) {
  table = FieldTable{};
  // A write cut off after the headings file leaves a whole HEADINGS.SAD beside the hidden partial
  // of a later file: no definition to load either.
  if (writeWasCutOff(con, place)) return LoadResult::Unfinished;

  const std::string headingsFile = place.fileIn("HEADINGS.SAD");
  if (!openHeadings(con, headingsFile)) {
    switch (con.absenceOf(headingsFile)) {
      case Absence::Ambiguous:
        return LoadResult::Ambiguous;
      case Absence::Unfinished:
        return LoadResult::Unfinished;
      case Absence::Missing:
        break;
    }
    return LoadResult::NotOpened;
  }

  const TrapScope reading(con, readFailures);
  const bool fits = readHeadings(con, table);
  guardedStep(con, [&] { con.closeFile(kInputChannel); });
  if (!fits) {
    // More names than fields a definition can have: no definition this program wrote.
    table = FieldTable{};
    return LoadResult::TooManyFields;
  }

  readKeyFile(con, table, place, watch);
  return LoadResult::Loaded;
}

std::string whyNotLoaded(LoadResult result) {
  switch (result) {
    case LoadResult::Ambiguous:
      return "the name matches more than one directory (they differ only in case)";
    case LoadResult::Unfinished:
      return "its definition files were never finished (a write was cut off)";
    case LoadResult::TooManyFields:
      return "HEADINGS.SAD has more than " + std::to_string(MaxFields) + " fields";
    default:
      return "HEADINGS.SAD cannot be opened";
  }
}

std::optional<std::string> descriptionOfLine(const std::string& line) {
  constexpr std::size_t kQuotedLength = DescriptionLength + 2;
  if (line.size() != kQuotedLength || line.front() != '"' || line.back() != '"') {
    return std::nullopt;
  }
  return text::trimRight(std::string_view(line).substr(1, DescriptionLength));
}

void writeDefinitionFiles(Console& con, const FieldTable& table, const DefinitionPlace& place,
                          const std::string& description, const TrapHandler& writeFailures) {
  const std::string descriptionLine = "\"" + con.fitLeft(description, DescriptionLength) + "\"";
  const TrapScope writing(con, writeFailures);
  const OutputTarget file = channelTarget(kOutputChannel);

  guardedStep(con, [&] {
    con.openFile(place.fileIn("CITYNAME.SAD"), FileMode::TextOutput, kOutputChannel);
  });
  guardedStep(con, [&] { con.writeLine(file, descriptionLine); });
  guardedStep(con, [&] { con.closeFile(kOutputChannel); });

  guardedStep(con, [&] {
    con.openFile(place.fileIn("HEADINGS.SAD"), FileMode::TextOutput, kOutputChannel);
  });
  for (int position = 1; position <= table.fieldCount(); ++position) {
    guardedStep(con, [&] { con.writeLine(file, table.entryAt(position).name); });
  }
  guardedStep(con, [&] { con.closeFile(kOutputChannel); });

  guardedStep(con,
              [&] { con.openFile(place.fileIn("KEY.SAD"), FileMode::TextOutput, kOutputChannel); });
  for (int position = 1; position <= table.fieldCount(); ++position) {
    const FieldEntry& entry = table.entryAt(position);
    // One line: the values stand in 14-column zones, the last one followed by its blank.
    guardedStep(con, [&] {
      con.writeNumber(file, entry.dataClass);
      con.nextZone(file);
      con.writeNumber(file, entry.length);
      con.nextZone(file);
      con.writeNumber(file, entry.detail);
      con.nextZone(file);
      con.writeNumber(file, entry.serial);
      con.endLine(file);
    });
  }
  guardedStep(con, [&] { con.closeFile(kOutputChannel); });
}

}  // namespace zelk
