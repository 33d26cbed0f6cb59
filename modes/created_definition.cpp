// A new definition from its JSON form (--create): every check first, then the directory and the
// files made by the same steps as Write's, and on a failure nothing of them left.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "formats/formats.hpp"
#include "json/json.hpp"
#include "modes/data_internal.hpp"
#include "modes/modes.hpp"
#include "util/text.hpp"

namespace zelk {

namespace {

using data::endRun;
using data::errorLine;

// More than any definition's JSON takes (200 fields of a few dozen bytes each), with room for
// any layout of blanks; a larger input is refused before it is parsed.
constexpr std::size_t kLargestInput = std::size_t{1} << 20;

// Characters of a directory name that Write's entry takes.
constexpr std::size_t kLongestDirectoryName = 8;

// The place of the byte at `offset` of the text, as the JSON problems count places: lines from
// 1, columns in characters (UTF-8 sequences) from 1.
JsonProblem placeOf(std::string_view text, std::size_t offset, std::string what) {
  JsonProblem problem{1, 1, std::move(what)};
  for (std::size_t at = 0; at < offset && at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n') {
      ++problem.line;
      problem.column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++problem.column;
    }
  }
  // A character that the limit cuts through is counted where it starts.
  if (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) {
    --problem.column;
  }
  return problem;
}

// What reading the input gives: its whole text; or nothing, with the reason it cannot be read
// (`reason`) or the place where it passes kLargestInput (`tooLarge`).
struct Input {
  std::optional<std::string> text;
  std::string reason;
  std::optional<JsonProblem> tooLarge;
};

// The whole text of the file ("-": standard input).
Input readInput(const std::string& from) {
  Input input;
  const bool standardInput = from == "-";
  const int fd =
      standardInput ? STDIN_FILENO : ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    input.reason = std::strerror(errno);
    return input;
  }
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      input.reason = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kLargestInput) {
      input.tooLarge = placeOf(text, kLargestInput,
                               "the text passes " + std::to_string(kLargestInput) +
                                   " bytes here, more than any definition takes");
      break;
    }
  }
  if (!standardInput) ::close(fd);
  if (input.reason.empty() && !input.tooLarge) input.text = std::move(text);
  return input;
}

// A character of a directory name for a message: a visible one in double quotes, others by code.
std::string shownByte(unsigned char byte) {
  if (byte == '"') return "a double quote";
  if (byte > 32 && byte < 127) return "\"" + std::string(1, static_cast<char>(byte)) + "\"";
  return "code " + std::to_string(byte);
}

// What keeps DIR from being a directory that Write could make, each at the text's start: its own
// name (the part after its last separator, "/" or "\", trailing ones left out) is 1 to 8
// characters that Write's name entry takes, not ":" (a drive) and not "." or "..", and does not
// end in a blank, which the entry drops. Its parent may be any directory that exists; the making
// finds it. A name that is right, of an entry that exists, is refused too.
std::vector<JsonProblem> directoryProblems(const std::string& directory) {
  std::vector<JsonProblem> problems;
  auto problem = [&](const std::string& what) {
    problems.push_back({1, 1, "the directory '" + directory + "' " + what});
  };
  std::string host = directory;
  std::replace(host.begin(), host.end(), '\\', '/');
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  const std::size_t slash = host.rfind('/');
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (name.empty()) {
    problem("has no name of its own");
    return problems;
  }
  if (name == "." || name == "..") {
    problem("is not a new directory: \".\" and \"..\" name existing ones");
    return problems;
  }
  if (name.size() > kLongestDirectoryName) {
    problem("has a name of " + std::to_string(name.size()) + " characters, more than the " +
            std::to_string(kLongestDirectoryName) + " of Write's name entry");
  }
  const std::string notTaken = ", which Write's name entry does not take";
  std::string refused;  // each character once, in the order they stand
  bool aboveAscii = false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 127) {
      if (!aboveAscii) problem("has a name holding a character above code 127" + notTaken);
      aboveAscii = true;
    } else if ((!text::isTextEntryCharacter(byte) || c == ':') &&
               refused.find(c) == std::string::npos) {
      refused += c;
      problem("has a name holding " + shownByte(byte) + notTaken);
    }
  }
  if (name.back() == ' ') problem("has a name that ends in a blank, which Write's entry drops");
  struct stat status {};
  if (problems.empty() && ::lstat(host.c_str(), &status) == 0) problem("exists");
  return problems;
}

// The definition in the file, read and checked with every problem of `problems` besides (the
// directory's); nothing, after a line for each problem in the order of the text, when it is
// refused or cannot be read.
std::optional<JsonDefinition> readDefinition(const std::string& file,
                                             std::vector<JsonProblem> problems) {
  const Input input = readInput(file);
  if (!input.text && !input.tooLarge) {
    errorLine("zelk-install: " + file + ": cannot be read: " + input.reason);
    return std::nullopt;
  }
  JsonDefinition definition;
  if (input.text) {
    definition = importJson(*input.text);
    problems.insert(problems.end(), definition.problems.begin(), definition.problems.end());
  } else {
    problems.push_back(*input.tooLarge);
  }
  if (problems.empty()) return definition;
  std::stable_sort(problems.begin(), problems.end(),
                   [](const JsonProblem& a, const JsonProblem& b) {
                     return a.line != b.line ? a.line < b.line : a.column < b.column;
                   });
  for (const JsonProblem& problem : problems) errorLine(jsonProblemLine(file, problem));
  return std::nullopt;
}

}  // namespace

int CheckJson(const std::string& from) {
  return readDefinition(from, {}) ? 0 : 1;
}

void RunCreate(Console& console, const CreateRequest& request) {
  // A write past the file-size limit fails as a write does, so that what was made goes.
  ::signal(SIGXFSZ, SIG_IGN);
  const std::string file = request.from;
  // Every problem at once, in the order of the text; the directory's stand at its start.
  const std::string& directory = request.directory;
  const std::optional<JsonDefinition> read = readDefinition(file, directoryProblems(directory));
  if (!read) endRun(console, 1);
  const JsonDefinition& definition = *read;

  if (const std::optional<std::string> failure =
          attemptStep(console, [&] { console.makeDirectory(directory); })) {
    errorLine(jsonProblemLine(
        file, {1, 1, "the directory '" + directory + "' cannot be made: " + *failure}));
    endRun(console, 1);
  }

  // From here on the first failure gives up the directory with everything this run made in it.
  const DefinitionPlace place{directory};
  const std::optional<std::string> failed = attemptStep(console, [&] {
    writeDefinitionFiles(console, definition.table, place, definition.description, passFailureOn());
    if (request.records > 0) {
      padRecordFiles(console, definition.table, place, request.records, passFailureOn(),
                     [](RecordFile) {});
    }
    confirmMadeDirectory(console, passFailureOn());
  });
  if (failed) {
    const std::optional<std::string> kept =
        attemptStep(console, [&] { console.removeMadeDirectory(); });
    const std::string left = kept ? "; left on the disk: " + *kept : "";
    errorLine("zelk-install: cannot create '" + directory + "': " + *failed + left);
    endRun(console, 1);
  }
  endRun(console, 0);
}

}  // namespace zelk
