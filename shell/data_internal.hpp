// Inside the modes that keep definitions as data: what their lines and their ends share.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "files/formats.hpp"
#include "util/text.hpp"

namespace zelk::data {

// Writes one line on standard error, each control character in it shown as "?", and its line end:
// no name of a file, a directory or an argument puts a control code on the user's terminal.
inline void errorLine(std::string_view line) {
  std::fputs((text::controlsShown(line) + "\n").c_str(), stderr);
}

// What failed, from the failure being handled.
inline std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
  }
  return "a device failure";
}

[[noreturn]] inline void endRun(Console& con, int exitCode) {
  con.endProgram(exitCode);
  std::abort();  // endProgram does not return; the call through the interface hides that
}

// The handler of a mode's steps that no dialog could answer: the failure's line, "zelk-install: "
// and what failed ("standard output: No space left on device"), ends the run with exit code 1.
inline TrapHandler endingAtFailure(Console& con) {
  return [&con] {
    errorLine("zelk-install: " + failureText(std::current_exception()));
    endRun(con, 1);
  };
}

// Loads the definition stored in place.definitionDir for a mode that needs all of it (--report,
// --export); one that cannot be loaded ends the run with one line and exit code 1: "zelk-install:
// no definition in 'DIR': " and why, or the line of the problem where the loader stopped, as
// --check places it ("zelk-install: DIR/KEY.SAD:3: ..."). Defined beside --check's reading.
void loadWholeDefinition(Console& con, FieldTable& table, const DefinitionPlace& place);

}  // namespace zelk::data
