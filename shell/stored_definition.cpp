// A stored definition from the command line: checked (--check) or written as JSON (--export).
//
// The table is the one Open loads. Beside it, the files are read line by line through the same
// console, so that each problem can be placed on the line it stands on: the names of
// HEADINGS.SAD, the values of KEY.SAD as the loader takes them (each runs up to a blank, a comma
// or the line end; blanks and one comma after it go with it), and the description line of
// CITYNAME.SAD.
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

#include "definition/definition_json.hpp"
#include "files/formats.hpp"
#include "shell/data_internal.hpp"
#include "shell/shell.hpp"
#include "util/text.hpp"

namespace zelk {

namespace {

using data::errorLine;
using text::controlsShown;

constexpr int kInputChannel = 1;
constexpr int kValuesInGroup = 4;

// Where a mode's loading continues when a step fails: the table holds what was read.
enum class LoadPlace { Stopped };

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

// Performs a step whose failure the check reports itself: the reason, or nothing when it went
// through.
template <class Step>
std::optional<std::string> failureOf(Console& con, Step&& step) {
  con.beginStep();
  try {
    step();
    return std::nullopt;
  } catch (const DeviceFailure& failure) {
    con.abandonStep();
    return std::string(failure.what());
  }
}

// Writes the text on standard output (the console's printer), a failure to write it ending the
// run with its line.
void writeOutput(Console& con, const std::string& output) {
  if (output.empty()) return;
  const TrapScope writing(con, data::endingAtFailure(con));
  guardedStep(con, [&] { con.write(kPrinter, output); });
  guardedStep(con, [&] { con.endPrintJob(); });
}

// Ends the program: the text on standard output, then the exit code.
[[noreturn]] void endWith(Console& con, const std::string& output, int exitCode) {
  writeOutput(con, output);
  data::endRun(con, exitCode);
}

// ---- The key file, value by value.

// The values of one line as the loader takes them. Every line gives one at least: an empty line,
// or a comma at the line's end, leaves an empty value, which the loader reads as 0.
std::vector<std::string_view> lineValues(std::string_view line) {
  std::vector<std::string_view> values;
  std::size_t at = 0;
  auto skipBlanks = [&] {
    while (at < line.size() && line[at] == ' ') ++at;
  };
  for (;;) {
    skipBlanks();
    const std::size_t end = std::min(line.find_first_of(" ,", at), line.size());
    values.push_back(line.substr(at, end - at));
    at = end;
    skipBlanks();
    if (at == line.size()) return values;
    if (line[at] == ',') ++at;
  }
}

// A value as the writer writes it: digits, with a minus in front when it is negative.
bool writtenWhole(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What reading the key file line by line finds: where each field's values stand, and its
// problems.
struct KeyScan {
  bool threeValues = false;
  // The complete groups of values, a field each, and the line of each value of the first
  // MaxFields + 1 of them.
  long long groups = 0;
  std::vector<std::array<long long, kValuesInGroup>> lines;
  // The groups the loader reads before it stops at a value it cannot read or at an end inside a
  // group (all of them when it does not stop).
  long long readable = 0;
  std::vector<StoredProblem> problems;
};

KeyScan scanKeyFile(Console& con, const DefinitionPlace& place, long long names) {
  KeyScan scan;
  auto problem = [&scan](long long line, std::string what, bool stops = false) {
    scan.problems.push_back({StoredFile::Key, line, std::move(what), stops});
  };
  const std::string file = place.fileIn(fileName(StoredFile::Key));
  std::string firstItem;
  bool empty = false;
  if (auto failure = failureOf(con, [&] {
        con.openFile(file, FileMode::TextInput, kInputChannel);
        empty = con.atEnd(kInputChannel);
        if (!empty) firstItem = con.readItem(kInputChannel);
      })) {
    con.closeAll();
    problem(1, "cannot be read: " + *failure, true);
    return scan;
  }
  if (empty) {
    con.closeFile(kInputChannel);
    problem(1, "the file is empty: the definition cannot be loaded", true);
    return scan;
  }
  con.closeFile(kInputChannel);
  scan.threeValues = isThreeValueKeyItem(firstItem);
  const int perGroup = scan.threeValues ? 3 : kValuesInGroup;

  if (auto failure =
          failureOf(con, [&] { con.openFile(file, FileMode::TextInput, kInputChannel); })) {
    problem(1, "cannot be read: " + *failure, true);
    return scan;
  }
  bool stopped = false;  // the loader stops at the value where it cannot go on
  std::array<long long, kValuesInGroup> group{};
  int inGroup = 0;
  long long line = 0;
  for (;;) {
    bool ended = false;
    std::string text;
    if (auto failure = failureOf(con, [&] {
          ended = con.atEnd(kInputChannel);
          if (!ended) text = con.readLine(kInputChannel);
        })) {
      problem(line + 1, "cannot be read: " + *failure, true);
      stopped = true;
      break;
    }
    if (ended) break;
    ++line;
    const std::vector<std::string_view> values = lineValues(text);
    if (static_cast<int>(values.size()) != perGroup) {
      problem(line, "holds " + std::to_string(values.size()) +
                        (values.size() == 1 ? " value" : " values") + ", not " +
                        std::to_string(perGroup) +
                        ": the fields after it take their values from the wrong places");
    }
    for (const std::string_view value : values) {
      const std::optional<int> loaded = text::numberItemValue(value);
      if (!loaded) {
        problem(line,
                quoted(value) +
                    " is outside the 16-bit range (-32768 to 32767): the definition cannot be "
                    "loaded",
                true);
        stopped = true;
      } else if (!value.empty() && !writtenWhole(value)) {
        problem(line,
                quoted(value) + " is not a whole number; it is read as " + std::to_string(*loaded));
      }
      if (stopped) break;
      group[static_cast<std::size_t>(inGroup)] = line;
      if (++inGroup < perGroup) continue;
      inGroup = 0;
      ++scan.groups;
      if (scan.lines.size() <= static_cast<std::size_t>(MaxFields)) scan.lines.push_back(group);
    }
    if (stopped) break;
  }
  con.closeFile(kInputChannel);
  scan.readable = scan.groups;
  if (stopped) return scan;
  if (inGroup > 0) {
    problem(line,
            "the file ends inside the values of field " + std::to_string(scan.groups + 1) +
                ": the definition cannot be loaded",
            true);
    return scan;
  }
  if (names >= 0 && scan.groups != names) {
    const std::string counts = "KEY.SAD has values for " + std::to_string(scan.groups) +
                               " fields, HEADINGS.SAD names " + std::to_string(names);
    if (scan.groups > names) {
      // The values past the last name make no field, but count in the record's bytes.
      problem(scan.lines.at(static_cast<std::size_t>(std::min<long long>(names, MaxFields)))[0],
              "values for more fields than HEADINGS.SAD names: " + counts);
    } else {
      scan.problems.push_back({StoredFile::Headings, scan.groups + 1,
                               "no values in KEY.SAD for this field: " + counts});
    }
  }
  return scan;
}

// ---- The headings file and the description file.

// The lines of HEADINGS.SAD, or -1 when it cannot be read to its end, with its problems.
long long countNames(Console& con, const DefinitionPlace& place,
                     std::vector<StoredProblem>& problems) {
  long long names = 0;
  bool ended = false;
  if (auto failure = failureOf(con, [&] {
        con.openFile(place.fileIn(fileName(StoredFile::Headings)), FileMode::TextInput,
                     kInputChannel);
      })) {
    problems.push_back({StoredFile::Headings, 1, "cannot be read: " + *failure, true});
    return -1;
  }
  while (!ended) {
    if (auto failure = failureOf(con, [&] {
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
  if (auto failure = failureOf(con, [&] {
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

// The line a problem of the table stands on; nothing for a value of a field that the loader did
// not read from the key file (the key file's own problem says why).
std::optional<StoredProblem> placed(const DefinitionProblem& problem, const KeyScan& key) {
  if (problem.part == DefinitionPart::Description) {
    return StoredProblem{StoredFile::Description, 1, problem.what};
  }
  const int index = valueIndex(problem.part);
  if (index < 0) {
    return StoredProblem{StoredFile::Headings, std::max(problem.position, 1), problem.what};
  }
  if (problem.position > key.readable) return std::nullopt;
  // The three-value layout has no serials: a field's is its position, on its group's line.
  const std::size_t value = key.threeValues && index == 3 ? 0 : static_cast<std::size_t>(index);
  return StoredProblem{StoredFile::Key,
                       key.lines.at(static_cast<std::size_t>(problem.position - 1)).at(value),
                       problem.what};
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

// The loader's handler in a mode: the failure's text into `failure`, then on at LoadPlace.
TrapHandler stoppingTheLoad(std::string& failure) {
  return [&failure] {
    failure = data::failureText(std::current_exception());
    resumeAt(LoadPlace::Stopped);
  };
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

// After the loader stopped at `failure`: the line of the problem where it stopped, as --check
// finds it (the first one that stops it), and the end of the run.
[[noreturn]] void endAtLoadFailure(Console& con, const DefinitionPlace& place,
                                   const std::string& failure) {
  try {
    con.closeAll();
  } catch (const DeviceFailure&) {
  }
  std::vector<StoredProblem> problems;
  const long long names = countNames(con, place, problems);
  if (names >= 0) {
    const KeyScan key = scanKeyFile(con, place, names);
    problems.insert(problems.end(), key.problems.begin(), key.problems.end());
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
  // The loader stops at its first failure; the reading line by line below tells where and why.
  bool stopped = false;
  LoadResult result = LoadResult::Loaded;
  FieldTable table;
  std::string failure;
  try {
    result = loadDefinition(console, table, place, stoppingTheLoad(failure));
  } catch (const ResumeAt<LoadPlace>&) {
    stopped = true;
    console.closeAll();
  }
  if (result != LoadResult::Loaded && result != LoadResult::TooManyFields) {
    noteWithoutDefinition(place, result);
    return false;
  }

  std::vector<StoredProblem> problems;
  const long long names = countNames(console, place, problems);
  KeyScan key = scanKeyFile(console, place, names);
  if (names < 0) key.readable = 0;  // the loader never came to the key file
  if (key.threeValues) noteOlderLayout(directory);
  problems.insert(problems.end(), key.problems.begin(), key.problems.end());
  if (stopped && problems.empty()) {
    problems.push_back({StoredFile::Key, 1, "cannot be loaded to its end: " + failure, true});
  }

  const std::optional<std::string> description = readDescription(console, place, problems);
  const std::vector<DefinitionProblem> found = definitionProblems(table, description.value_or(""));
  for (const DefinitionProblem& problem : found) {
    // A definition of too many names is not loaded: only its description is checked.
    if (result == LoadResult::TooManyFields && problem.part != DefinitionPart::Description) {
      continue;
    }
    if (problem.part == DefinitionPart::Description && !description) continue;
    if (auto at = placed(problem, key)) problems.push_back(*at);
  }
  const std::vector<StoredProblem> records =
      recordFileProblems(place, table, !stopped && result == LoadResult::Loaded);
  problems.insert(problems.end(), records.begin(), records.end());
  writeOutput(console, placedLines(directory, problems));
  return problems.empty();
}

}  // namespace

void data::loadWholeDefinition(Console& con, FieldTable& table, const DefinitionPlace& place) {
  std::string failure;
  LoadResult result = LoadResult::Loaded;
  try {
    result = loadDefinition(con, table, place, stoppingTheLoad(failure));
  } catch (const ResumeAt<LoadPlace>&) {
    endAtLoadFailure(con, place, failure);
  }
  if (result != LoadResult::Loaded) endWithoutDefinition(con, place, result);
}

void RunCheck(Console& console, const std::vector<std::string>& directories) {
  const TrapScope lines(console, data::endingAtFailure(console));
  bool sound = true;
  for (const std::string& directory : directories) {
    sound = checkDirectory(console, directory) && sound;
  }
  data::endRun(console, sound ? 0 : 1);
}

void RunExport(Console& console, const std::string& directory) {
  const TrapScope lines(console, data::endingAtFailure(console));
  const DefinitionPlace place{directory};
  FieldTable table;
  data::loadWholeDefinition(console, table, place);

  std::vector<StoredProblem> problems;
  const std::optional<std::string> description = readDescription(console, place, problems);
  if (!description) {
    std::fputs(placedLines(directory, problems, "zelk-install: ").c_str(), stderr);
    endWith(console, "", 1);
  }
  JsonExport json = exportJson(table, *description);
  if (!json.refused.empty()) {
    const KeyScan key = scanKeyFile(console, place, table.fieldCount());
    problems = key.problems;
    for (const DefinitionProblem& problem : json.refused) {
      if (auto at = placed(problem, key)) problems.push_back(*at);
    }
    std::fputs(placedLines(directory, problems, "zelk-install: ").c_str(), stderr);
    endWith(console, "", 1);
  }
  endWith(console, json.text, 0);
}

}  // namespace zelk
