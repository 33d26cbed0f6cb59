// Inside the modes that keep definitions as data: what their lines and their ends share.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "files/formats.hpp"

namespace zelk::data {

// A name or a path for a line of output: each control character shown as "?".
inline std::string shown(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return result;
}

// Writes one line on standard error, each control character in it shown as "?", and its line end:
// no name of a file, a directory or an argument puts a control code on the user's terminal.
inline void errorLine(std::string_view line) {
  std::fputs((shown(line) + "\n").c_str(), stderr);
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

// ---- A stored definition that a mode cannot load (stored_definition.cpp).

// Where a mode's loading continues when a step fails: the table holds what was read.
enum class LoadPlace { Stopped };
// The loader's handler in a mode: the failure's text into `failure`, then on at LoadPlace.
TrapHandler stoppingTheLoad(std::string& failure);
// Ends the run for a directory without a definition to load: "zelk-install: no definition in
// 'DIR': " and why, exit code 1.
[[noreturn]] void endWithoutDefinition(Console& con, const DefinitionPlace& place,
                                       LoadResult result);
// Ends the run after the loader stopped at `failure`: the line of the problem where it stopped,
// as --check places it ("zelk-install: DIR/KEY.SAD:3: ..."), exit code 1.
[[noreturn]] void endAtLoadFailure(Console& con, const DefinitionPlace& place,
                                   const std::string& failure);

}  // namespace zelk::data
