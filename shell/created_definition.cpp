// A new definition from its JSON form (--create): every check first, then the directory and the
// files made by the same steps as Write's, and on a failure nothing of them left.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "definition/definition_json.hpp"
#include "files/formats.hpp"
#include "shell/data_internal.hpp"
#include "shell/shell.hpp"

namespace zelk {

namespace {

using data::endRun;
using data::shown;

// More than any definition's JSON takes (200 fields of a few dozen bytes each), with room for
// any layout of blanks; a larger input is refused before it is parsed.
constexpr std::size_t kLargestInput = std::size_t{1} << 20;

// Where the writing continues when a step fails: what was made goes.
enum class CreatePlace { GiveUp };

void errorLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The whole text of the file ("-": standard input); nothing, with the reason, when it cannot be
// read or is larger than kLargestInput.
std::optional<std::string> readInput(const std::string& from, std::string& reason) {
  const bool standardInput = from == "-";
  const int fd =
      standardInput ? STDIN_FILENO : ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kLargestInput) {
      reason = "more than " + std::to_string(kLargestInput) + " bytes, larger than any definition";
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (!standardInput) ::close(fd);
  if (!reason.empty()) return std::nullopt;
  return text;
}

// What failed, from the failure being handled.
std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
  }
  return "a device failure";
}

}  // namespace

void RunCreate(Console& console, const CreateRequest& request) {
  // A write past the file-size limit fails as a write does, so that what was made goes.
  ::signal(SIGXFSZ, SIG_IGN);
  const std::string file = request.from;
  std::string reason;
  const std::optional<std::string> text = readInput(file, reason);
  if (!text) {
    errorLine("zelk-install: " + shown(file) + ": cannot be read: " + reason);
    endRun(console, 1);
  }
  const JsonDefinition definition = importJson(*text);
  if (!definition.problems.empty()) {
    for (const JsonProblem& problem : definition.problems)
      errorLine(jsonProblemLine(file, problem));
    endRun(console, 1);
  }

  // The directory's refusals stand at the start of the text, which is accepted.
  const std::string& directory = request.directory;
  auto refuse = [&](const std::string& what) {
    errorLine(jsonProblemLine(file, {1, 1, "the directory '" + shown(directory) + "' " + what}));
    endRun(console, 1);
  };
  if (!isPlainDirectoryName(directory)) {
    refuse("is not a plain name: one new directory in the current one, not a path");
  }
  struct stat status {};
  if (::lstat(directory.c_str(), &status) == 0) refuse("exists");
  console.beginStep();
  try {
    console.makeDirectory(directory);
  } catch (const DeviceFailure& failure) {
    console.abandonStep();
    refuse(std::string("cannot be made: ") + failure.what());
  }

  // From here on a failure gives up the directory with everything this run made in it. The
  // handler runs inside the failed step's catch: the failure is the exception being handled.
  const DefinitionPlace place{directory};
  std::string failed;
  const TrapHandler giveUp = [&failed] {
    failed = failureText(std::current_exception());
    resumeAt(CreatePlace::GiveUp);
  };
  try {
    writeDefinitionFiles(console, definition.table, place, definition.description, giveUp);
    if (request.records > 0) {
      padRecordFiles(console, definition.table, place, request.records, giveUp, [](RecordFile) {});
    }
    confirmMadeDirectory(console, giveUp);
  } catch (const ResumeAt<CreatePlace>&) {
    std::string left;
    try {
      console.removeMadeDirectory();
    } catch (const DeviceFailure& failure) {
      left = std::string("; left on the disk: ") + failure.what();
    }
    errorLine("zelk-install: cannot create '" + shown(directory) + "': " + failed + left);
    endRun(console, 1);
  }
  endRun(console, 0);
}

}  // namespace zelk
