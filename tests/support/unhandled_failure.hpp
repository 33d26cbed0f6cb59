// What a device failure does once the program has left every guarded phase: no dialog, no message
// and no second try, but the end of the run with the line that names the failure. A phase that
// left its handler armed shows there.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "console/headless/headless.hpp"

namespace zelk::test {

// Fails a step on the headless console (an opening of a file that is not there) and tells how
// the console met it. The end of the run closes every channel; the console goes on working.
inline ::testing::AssertionResult aFailureEndsTheRun(Console& con) {
  const std::string missing = "/nonexistent-zelk-dir";
  const std::string name = missing + "/UNHANDLED.SAD";
  int attempts = 0;
  try {
    // Only the first try fails: a handler that has the step performed again gets it back.
    guardedStep(con, [&] {
      if (++attempts == 1) con.openFile(name, FileMode::TextInput, 9);
    });
  } catch (const ProgramEnded& end) {
    if (attempts == 1 && end.exitCode == 1 && end.chainedTo.empty() &&
        end.failure.find(missing) != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the run ended after " << attempts << " tries with exit code " << end.exitCode
           << ", START " << (end.chainedTo.empty() ? "not " : "") << "started, line \""
           << end.failure << "\"";
  } catch (const ScriptEnded&) {
    return ::testing::AssertionFailure()
           << "a dialog waited for a key after " << attempts << " tries";
  } catch (...) {
    return ::testing::AssertionFailure() << "the step was left for the place of a phase";
  }
  return ::testing::AssertionFailure() << "the step was performed again";
}

}  // namespace zelk::test
