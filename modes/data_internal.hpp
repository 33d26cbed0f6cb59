// Inside the modes that keep definitions as data: what their lines and their ends share.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"
#include "util/text.hpp"

namespace zelk::data {

// Writes one line on standard error, each control character in it shown as "?", and its line end:
// no name of a file, a directory or an argument puts a control code on the user's terminal.
inline void errorLine(std::string_view line) {
  std::fputs((text::controlsShown(line) + "\n").c_str(), stderr);
}

[[noreturn]] inline void endRun(Console& con, int exitCode) {
  con.endProgram(exitCode);
  std::abort();  // endProgram does not return; the call through the interface hides that
}

// Performs a step of a mode (or a phase of steps) that no dialog could answer: its failure ends
// the run with the line "zelk-install: " and what failed ("standard output: No space left on
// device"), exit code 1.
template <class Step>
void performOrEnd(Console& con, Step&& step) {
  if (const std::optional<std::string> failure = attemptStep(con, step)) {
    errorLine("zelk-install: " + *failure);
    endRun(con, 1);
  }
}

// Loads the definition stored in place.definitionDir for a mode that needs all of it (--report,
// --export); one that cannot be loaded ends the run with one line and exit code 1: "zelk-install:
// no definition in 'DIR': " and why, or the line of the problem where the loader stopped, as
// --check places it ("zelk-install: DIR/KEY.SAD:3: ..."). Defined beside --check's reading.
void loadWholeDefinition(Console& con, FieldTable& table, const DefinitionPlace& place);

}  // namespace zelk::data
