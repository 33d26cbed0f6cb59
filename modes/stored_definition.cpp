// A stored definition from the command line: checked (--check) or written as JSON (--export).
//
// The table is the one Open loads, and the loader tells what it takes from KEY.SAD, value by
// value with the line it stands on, so that each problem can be placed on the line it stands on.
// Beside it, HEADINGS.SAD and CITYNAME.SAD are read line by line through the same console: the
// names, and the description line.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "formats/formats.hpp"
#include "json/json.hpp"
#include "model/model.hpp"
#include "modes/data_internal.hpp"
#include "modes/modes.hpp"
#include "util/text.hpp"

namespace zelk {

namespace {

using data::errorLine;
using text::controlsShown;

constexpr int kInputChannel = 1;
constexpr int kValuesInGroup = 4;

// In the order the lines are reported: the definition files, then the record files.
enum class StoredFile { Headings, Key, Description, Control, Index, Main };

const char* fileName(StoredFile file) {
  switch (file) {
    case StoredFile::Headings:
      return "HEADINGS.SAD";
    case StoredFile::Key:
      return "KEY.SAD";
    case StoredFile::Description:
      return "CITYNAME.SAD";
    case StoredFile::Control:
      return recordFileName(RecordFile::Control);
    case StoredFile::Index:
      return recordFileName(RecordFile::Index);
    default:
      return recordFileName(RecordFile::Main);
  }
}

// A problem at a line of one of the files (lines from 1; 0 for a file as a whole). `stops`: the
// loader stops there, and the definition cannot be loaded.
struct StoredProblem {
  StoredFile file;
  long long line;
  std::string what;
  bool stops = false;
};

std::string quoted(std::string_view text) {
  return "\"" + controlsShown(text) + "\"";
}

// "DIR/FILE".
std::string pathOf(const std::string& directory, StoredFile file) {
  std::string path = controlsShown(directory);
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  return path + fileName(file);
}

// "DIR/FILE:LINE: what", or "DIR/FILE: what" for a file as a whole; a failure's text in it may
// name a path too, so each control character of the whole line is shown as "?".
std::string placedLine(const std::string& directory, const StoredProblem& problem) {
  const std::string line = problem.line > 0 ? ":" + std::to_string(problem.line) : "";
  return controlsShown(pathOf(directory, problem.file) + line + ": " + problem.what);
}

// Writes the text on standard output (the console's printer), a failure to write it ending the
// run with its line.
void writeOutput(Console& con, const std::string& output) {
  if (output.empty()) return;
  data::performOrEnd(con, [&] { con.write(kPrinter, output); });
  data::performOrEnd(con, [&] { con.endPrintJob(); });
}

// Ends the program: the text on standard output, then the exit code.
[[noreturn]] void endWith(Console& con, const std::string& output, int exitCode) {
  writeOutput(con, output);
  data::endRun(con, exitCode);
}

// ---- The key file, value by value, as the loader takes it.

// A value as the writer writes it: digits, with a minus in front when it is negative.
bool writtenWhole(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What the loader takes from the key file, told as it takes it: where each field's values stand,
// and the file's problems. Every line of the file gives one value at least: an empty line, or a
// comma at the line's end, leaves an empty value, which the loader takes as 0.
class KeyScan final : public KeyWatch {
 public:
  void layout(bool threeValues) override { threeValues_ = threeValues; }

  void value(long long line, std::string_view text, int number) override {
    if (line != line_) endLine(true);
    line_ = line;
    ++onLine_;
    if (!text.empty() && !writtenWhole(text)) {
      onLineProblems_.push_back(
          {StoredFile::Key, line,
           quoted(text) + " is not a whole number; it is read as " + std::to_string(number)});
    }
    group_.at(static_cast<std::size_t>(inGroup_)) = line;
    if (++inGroup_ < perGroup()) return;
    inGroup_ = 0;
    ++groups_;
    if (lines_.size() <= static_cast<std::size_t>(MaxFields)) lines_.push_back(group_);
  }

  void failed(const std::string& why, const std::optional<InputPlace>& place) override {
    failure_ = why;
    stop_ = place;
  }

  // Whether the key file was come to: its first item read, or a step of its reading failed.
  bool reached() const { return threeValues_.has_value() || failure_.has_value(); }
  bool threeValues() const { return threeValues_.value_or(false); }
  // The complete groups of values, a field each.
  long long groups() const { return groups_; }
  // The line of a value of the group at a position, from 1, of the first MaxFields + 1 of them.
  long long lineOf(long long position, std::size_t value) const {
    return lines_.at(static_cast<std::size_t>(position - 1)).at(value);
  }

  // Where the reading stopped at a value it refused, the key file still open there: the rest of
  // that line is read on, only to count its values.
  void countRestOfLine(Console& con) {
    if (!stoppedAtRefusedValue()) return;
    int values = 0;
    if (!attemptStep(con, [&] { values = keyValuesLeftOnLine(con); })) restOfLine_ = values;
  }

  // Once, when the reading has ended, at the file's end or where it stopped: the problems of the
  // key file, where HEADINGS.SAD names `names` fields (-1: unknown).
  std::vector<StoredProblem> problems(long long names) {
    if (!failure_) {
      endLine(true);
      compareWithNames(names);
    } else if (!stop_ || !threeValues_.has_value()) {
      // The file could not be opened, or its first item not read.
      stopAt(1, stop_ && stop_->ended ? "the file is empty: the definition cannot be loaded"
                                      : "cannot be read: " + *failure_);
    } else if (stoppedAtRefusedValue()) {
      if (stop_->line != line_) endLine(true);
      // Its line's values: those told before it, and it with those after it when they were read.
      line_ = stop_->line;
      onLine_ += restOfLine_.value_or(0);
      endLine(restOfLine_.has_value());
      stopAt(stop_->line, quoted(stop_->item) +
                              " is outside the 16-bit range (-32768 to 32767): the definition "
                              "cannot be loaded");
    } else if (stop_->ended) {
      endLine(true);
      if (inGroup_ > 0) {
        stopAt(line_, "the file ends inside the values of field " + std::to_string(groups_ + 1) +
                          ": the definition cannot be loaded");
      }
    } else {
      endLine(stop_->line != line_);
      stopAt(stop_->line, "cannot be read: " + *failure_);
    }
    return std::move(problems_);
  }

 private:
  int perGroup() const { return threeValues_.value_or(false) ? 3 : kValuesInGroup; }

  // The reading stopped at a value outside 16 bits, which the place holds.
  bool stoppedAtRefusedValue() const {
    return failure_ && stop_ && threeValues_.has_value() && !stop_->item.empty() &&
           !text::numberItemValue(stop_->item);
  }

  // The line of the values told last is over: its problems, the number of its values first when
  // it is known whole (`counted`).
  void endLine(bool counted) {
    if (onLine_ == 0) return;
    if (counted && onLine_ != perGroup()) {
      problems_.push_back({StoredFile::Key, line_,
                           "holds " + std::to_string(onLine_) +
                               (onLine_ == 1 ? " value" : " values") + ", not " +
                               std::to_string(perGroup()) +
                               ": the fields after it take their values from the wrong places"});
    }
    problems_.insert(problems_.end(), onLineProblems_.begin(), onLineProblems_.end());
    onLineProblems_.clear();
    onLine_ = 0;
  }

  void stopAt(long long line, std::string what) {
    problems_.push_back({StoredFile::Key, line, std::move(what), true});
  }

  void compareWithNames(long long names) {
    if (names < 0 || groups_ == names) return;
    const std::string counts = "KEY.SAD has values for " + std::to_string(groups_) +
                               " fields, HEADINGS.SAD names " + std::to_string(names);
    if (groups_ > names) {
      // The values past the last name make no field, but count in the record's bytes.
      problems_.push_back({StoredFile::Key, lineOf(std::min<long long>(names, MaxFields) + 1, 0),
                           "values for more fields than HEADINGS.SAD names: " + counts});
    } else {
      problems_.push_back(
          {StoredFile::Headings, groups_ + 1, "no values in KEY.SAD for this field: " + counts});
    }
  }

  std::optional<bool> threeValues_;  // once the first item has told it
  long long line_ = 0;               // the line of the values told last
  int onLine_ = 0;                   // values told on it
  std::vector<StoredProblem> onLineProblems_;
  std::array<long long, kValuesInGroup> group_{};  // the lines of the group's values so far
  int inGroup_ = 0;
  long long groups_ = 0;
  std::vector<std::array<long long, kValuesInGroup>> lines_;
  std::optional<std::string> failure_;  // why the reading stopped
  std::optional<InputPlace> stop_;      // where, when the file was open
  std::optional<int> restOfLine_;       // the values from a refused one to its line's end
  std::vector<StoredProblem> problems_;
};

// ---- The headings file and the description file.

// The lines of HEADINGS.SAD, or -1 when it cannot be read to its end, with its problems.
long long countNames(Console& con, const DefinitionPlace& place,
                     std::vector<StoredProblem>& problems) {
  long long names = 0;
  bool ended = false;
  if (auto failure = attemptStep(con, [&] {
        con.openFile(place.fileIn(fileName(StoredFile::Headings)), FileMode::TextInput,
                     kInputChannel);
      })) {
    problems.push_back({StoredFile::Headings, 1, "cannot be read: " + *failure, true});
    return -1;
  }
  while (!ended) {
    if (auto failure = attemptStep(con, [&] {
          ended = con.atEnd(kInputChannel);
          if (!ended) con.readLine(kInputChannel);
        })) {
      problems.push_back({StoredFile::Headings, names + 1, "cannot be read: " + *failure, true});
      names = -1;
      break;
    }
    if (!ended) ++names;
  }
  con.closeFile(kInputChannel);
  if (names > MaxFields) {
    problems.push_back({StoredFile::Headings, MaxFields + 1,
                        "more than " + std::to_string(MaxFields) +
                            " fields: a definition holds at most " + std::to_string(MaxFields)});
  }
  return names;
}

// The description of CITYNAME.SAD; nothing, with the problem, when its line is not one.
std::optional<std::string> readDescription(Console& con, const DefinitionPlace& place,
                                           std::vector<StoredProblem>& problems) {
  std::vector<std::string> lines;
  bool ended = false;
  auto problem = [&problems](long long line, std::string what) {
    problems.push_back({StoredFile::Description, line, std::move(what)});
  };
  if (auto failure = attemptStep(con, [&] {
        con.openFile(place.fileIn(fileName(StoredFile::Description)), FileMode::TextInput,
                     kInputChannel);
        // The description's line, and whether another follows.
        while (lines.size() < 2 && !(ended = con.atEnd(kInputChannel))) {
          lines.push_back(con.readLine(kInputChannel));
        }
      })) {
    con.closeAll();
    problem(static_cast<long long>(lines.size()) + 1, "cannot be read: " + *failure);
    return std::nullopt;
  }
  con.closeFile(kInputChannel);
  if (lines.empty()) {
    problem(1, "the file is empty: it holds the description line");
    return std::nullopt;
  }
  if (lines.size() > 1) problem(2, "a line after the description line");
  std::optional<std::string> description = descriptionOfLine(lines.front());
  if (!description) {
    problem(1, "not a description line (a double quote, " + std::to_string(DescriptionLength) +
                   " characters and a double quote)");
  }
  return description;
}

// ---- Placing the problems of the table.

// Which of a field's values in the key file a part of the definition is; -1: none of them.
int valueIndex(DefinitionPart part) {
  switch (part) {
    case DefinitionPart::Class:
      return 0;
    case DefinitionPart::Length:
      return 1;
    case DefinitionPart::Detail:
      return 2;
    case DefinitionPart::Serial:
      return 3;
    default:
      return -1;
  }
}

// The line a problem of the table stands on; nothing for a value of a field past the `readable`
// groups that the loader read from the key file (the key file's own problem says why).
std::optional<StoredProblem> placed(const DefinitionProblem& problem, const KeyScan& key,
                                    long long readable) {
  if (problem.part == DefinitionPart::Description) {
    return StoredProblem{StoredFile::Description, 1, problem.what};
  }
  const int index = valueIndex(problem.part);
  if (index < 0) {
    return StoredProblem{StoredFile::Headings, std::max(problem.position, 1), problem.what};
  }
  if (problem.position > readable) return std::nullopt;
  // The three-value layout has no serials: a field's is its position, on its group's line.
  const std::size_t value = key.threeValues() && index == 3 ? 0 : static_cast<std::size_t>(index);
  return StoredProblem{StoredFile::Key, key.lineOf(problem.position, value), problem.what};
}

std::string placedLines(const std::string& directory, std::vector<StoredProblem> problems,
                        const std::string& prefix = "") {
  std::stable_sort(problems.begin(), problems.end(),
                   [](const StoredProblem& a, const StoredProblem& b) {
                     return a.file != b.file ? a.file < b.file : a.line < b.line;
                   });
  std::string lines;
  for (const StoredProblem& problem : problems) {
    lines += prefix + placedLine(directory, problem) + "\n";
  }
  return lines;
}

// ---- The record files, which Write's reservation makes: CTRLFILE.RAD and YOURDATA.RAD, and
// FILEINDX.RAD between them when a string field is indexed, each padded with the same number of
// records. A run cut off while padding leaves the later files missing or shorter, and a write cut
// off inside a record leaves part of it.

struct RecordFileState {
  StoredFile file;
  int recordLength;                  // 0: the loaded table cannot tell it
  bool expected;                     // reserving space makes it
  std::optional<long long> records;  // whole records, when it is there and its length is known
};

// The problems of the record files in the directory; none when there is none of them. The table
// gives the main file's record length and whether the index file belongs, when `loaded` (the
// loader read it to its end).
std::vector<StoredProblem> recordFileProblems(const DefinitionPlace& place, const FieldTable& table,
                                              bool loaded) {
  const int mainLength = recordLengthOf(table);
  const bool mainKnown = loaded && mainLength >= 1 && mainLength <= LongestRecord;
  std::array<RecordFileState, 3> files = {
      {{StoredFile::Control, ControlRecordLength, true, std::nullopt},
       {StoredFile::Index, IndexRecordLength, loaded && table.indexedCount != 0, std::nullopt},
       {StoredFile::Main, mainKnown ? mainLength : 0, true, std::nullopt}}};
  std::vector<StoredProblem> problems;
  std::array<bool, 3> present{};
  for (std::size_t k = 0; k < files.size(); ++k) {
    RecordFileState& state = files[k];
    std::string path = place.fileIn(fileName(state.file));
    std::replace(path.begin(), path.end(), '\\', '/');
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) {
        problems.push_back({state.file, 0, std::string("cannot be read: ") + std::strerror(errno)});
        present[k] = true;
      }
      continue;
    }
    present[k] = true;
    if (!S_ISREG(status.st_mode)) {
      problems.push_back({state.file, 0, "not a file"});
      continue;
    }
    if (state.file == StoredFile::Index && loaded && table.indexedCount == 0) {
      problems.push_back(
          {state.file, 0, "no string field is indexed: reserving space makes no index file"});
    }
    if (state.recordLength == 0) continue;
    const long long size = status.st_size;
    state.records = size / state.recordLength;
    if (const long long rest = size % state.recordLength; rest != 0) {
      problems.push_back({state.file, 0,
                          std::to_string(size) + " bytes: " + std::to_string(*state.records) +
                              " records of " + std::to_string(state.recordLength) + " bytes and " +
                              std::to_string(rest) + (rest == 1 ? " byte" : " bytes") +
                              " of one more, which is cut off"});
    }
  }
  // The records of the first file padded, which the others must hold too.
  const auto first = std::find_if(files.begin(), files.end(),
                                  [](const RecordFileState& state) { return state.records; });
  if (first == files.end()) return problems;
  const std::string firstName = fileName(first->file);
  const std::string firstRecords = std::to_string(*first->records);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const RecordFileState& state = files[k];
    if (!present[k] && state.expected) {
      problems.push_back(
          {state.file, 0, "missing, while " + firstName + " holds " + firstRecords + " records"});
    } else if (state.records && *state.records != *first->records) {
      problems.push_back({state.file, 0,
                          "holds " + std::to_string(*state.records) + " records, while " +
                              firstName + " holds " + firstRecords});
    }
  }
  return problems;
}

void noteOlderLayout(const std::string& directory) {
  errorLine("zelk-install: " + pathOf(directory, StoredFile::Key) +
            ": the older layout of three values a field, without serials: the fields are "
            "numbered by their positions, as Open numbers them");
}

// The line of a directory without a definition to load.
void noteWithoutDefinition(const DefinitionPlace& place, LoadResult result) {
  errorLine("zelk-install: no definition in '" + place.definitionDir +
            "': " + whyNotLoaded(result));
}

// A directory without a definition to load ends the run with one line.
[[noreturn]] void endWithoutDefinition(Console& con, const DefinitionPlace& place,
                                       LoadResult result) {
  noteWithoutDefinition(place, result);
  data::endRun(con, 1);
}

// Where the loader did not come to the key file (it stopped before it, or the headings name too
// many fields), the key file read alone, as the loader reads it, into the scan.
void readKeyAlone(Console& con, const DefinitionPlace& place, KeyScan& key) {
  if (key.reached()) return;
  FieldTable none;
  if (attemptStep(con, [&] { readKeyFile(con, none, place, &key); })) {
    key.countRestOfLine(con);
    con.closeAll();
  }
}

// After the loader stopped at `failure`, having told `key` what it took: the line of the problem
// where it stopped, as --check finds it (the first one that stops it), and the end of the run.
[[noreturn]] void endAtLoadFailure(Console& con, const DefinitionPlace& place, KeyScan& key,
                                   const std::string& failure) {
  // The run ends whatever becomes of the files read.
  attemptStep(con, [&] { con.closeAll(); });
  std::vector<StoredProblem> problems;
  const long long names = countNames(con, place, problems);
  if (names >= 0) {
    readKeyAlone(con, place, key);
    const std::vector<StoredProblem> found = key.problems(names);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  const auto stop = std::find_if(problems.begin(), problems.end(),
                                 [](const StoredProblem& problem) { return problem.stops; });
  if (stop == problems.end()) {
    errorLine("zelk-install: " + place.definitionDir + ": cannot be loaded: " + failure);
  } else {
    errorLine("zelk-install: " + placedLine(place.definitionDir, *stop));
  }
  data::endRun(con, 1);
}

// Checks the definition stored in the directory and writes its lines: true when it has no
// problem.
bool checkDirectory(Console& console, const std::string& directory) {
  const DefinitionPlace place{directory};
  // The loader stops at its first failure; what it took from the key file tells where and why.
  LoadResult result = LoadResult::Loaded;
  FieldTable table;
  KeyScan key;
  const std::optional<std::string> failure = attemptStep(
      console, [&] { result = loadDefinition(console, table, place, passFailureOn(), &key); });
  const bool stopped = failure.has_value();
  if (stopped) {
    key.countRestOfLine(console);
    console.closeAll();
  }
  if (result != LoadResult::Loaded && result != LoadResult::TooManyFields) {
    noteWithoutDefinition(place, result);
    return false;
  }

  // The groups of the key file whose values are in the table's fields.
  const long long readable = key.reached() ? key.groups() : 0;
  std::vector<StoredProblem> problems;
  const long long names = countNames(console, place, problems);
  readKeyAlone(console, place, key);
  if (key.threeValues()) noteOlderLayout(directory);
  const std::vector<StoredProblem> found = key.problems(names);
  problems.insert(problems.end(), found.begin(), found.end());
  if (stopped && problems.empty()) {
    problems.push_back({StoredFile::Key, 1, "cannot be loaded to its end: " + *failure, true});
  }

  const std::optional<std::string> description = readDescription(console, place, problems);
  for (const DefinitionProblem& problem : definitionProblems(table, description.value_or(""))) {
    // A definition of too many names is not loaded: only its description is checked.
    if (result == LoadResult::TooManyFields && problem.part != DefinitionPart::Description) {
      continue;
    }
    if (problem.part == DefinitionPart::Description && !description) continue;
    if (auto at = placed(problem, key, readable)) problems.push_back(*at);
  }
  const std::vector<StoredProblem> records =
      recordFileProblems(place, table, !stopped && result == LoadResult::Loaded);
  problems.insert(problems.end(), records.begin(), records.end());
  writeOutput(console, placedLines(directory, problems));
  return problems.empty();
}

// The whole definition, `key` told what the loader took from the key file; one that cannot be
// loaded ends the run.
void loadWhole(Console& con, FieldTable& table, const DefinitionPlace& place, KeyScan& key) {
  LoadResult result = LoadResult::Loaded;
  if (const std::optional<std::string> failure = attemptStep(
          con, [&] { result = loadDefinition(con, table, place, passFailureOn(), &key); })) {
    endAtLoadFailure(con, place, key, *failure);
  }
  if (result != LoadResult::Loaded) endWithoutDefinition(con, place, result);
}

}  // namespace

void data::loadWholeDefinition(Console& con, FieldTable& table, const DefinitionPlace& place) {
  KeyScan key;
  loadWhole(con, table, place, key);
}

void RunCheck(Console& console, const std::vector<std::string>& directories) {
  bool sound = true;
  for (const std::string& directory : directories) {
    sound = checkDirectory(console, directory) && sound;
  }
  data::endRun(console, sound ? 0 : 1);
}

void RunExport(Console& console, const std::string& directory) {
  const DefinitionPlace place{directory};
  FieldTable table;
  KeyScan key;
  loadWhole(console, table, place, key);

  std::vector<StoredProblem> problems;
  const std::optional<std::string> description = readDescription(console, place, problems);
  if (!description) {
    std::fputs(placedLines(directory, problems, "zelk-install: ").c_str(), stderr);
    endWith(console, "", 1);
  }
  JsonExport json = exportJson(table, *description);
  if (!json.refused.empty()) {
    problems = key.problems(table.fieldCount());
    for (const DefinitionProblem& problem : json.refused) {
      if (auto at = placed(problem, key, key.groups())) problems.push_back(*at);
    }
    std::fputs(placedLines(directory, problems, "zelk-install: ").c_str(), stderr);
    endWith(console, "", 1);
  }
  endWith(console, json.text, 0);
}

}  // namespace zelk
