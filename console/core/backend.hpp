// Inside the library: the narrow interface between the console and what shows its screen and
// gives it keys. The terminal, report and headless backends implement it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "console/console.hpp"
#include "console/core/screen_grid.hpp"

namespace zelk::detail {

// The longest wait for the clock's seconds, in seconds: a value further ahead was passed moments
// ago (the screen took long to reach the terminal) and counts as reached.
inline constexpr long long kLongestClockWait = 30;

// A program run for a device step failed, or could not be found: what() says how; errorLine() is
// the line that tells the user why: the first line the program wrote on its standard error,
// without the line end, or the reason when it wrote none and the reason is known (not found, no
// answer in time); empty otherwise.
class ProgramFailure : public DeviceFailure {
 public:
  ProgramFailure(std::string what, std::string errorLine)
      : DeviceFailure(std::move(what)), errorLine_(std::move(errorLine)) {}
  const std::string& errorLine() const { return errorLine_; }

 private:
  std::string errorLine_;
};

struct Frame {
  const Grid& grid;
  const DirtySpan* dirty;  // kRows spans
  int cursorRow;           // 1-25
  int cursorColumn;        // 1-80
  CursorShape shape;
};

// What the terminal sent: one PC key as pollKey returns it, or a whole paste: the pasted
// characters as code page 437 codes, control codes among them as they came.
struct TerminalInput {
  std::string text;
  bool pasted = false;
  bool operator==(const TerminalInput&) const = default;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Shows the changed cells and the cursor. Called before the console waits or sleeps.
  virtual void present(const Frame& frame) = 0;
  // The oldest key or paste the terminal has sent, or nothing; never waits.
  virtual std::optional<TerminalInput> takeInput() = 0;
  // Waits until input is there to be taken: returns at once when some is, otherwise sleeps until
  // the terminal sends something, the window changes size, the terminal is lost, or a deadline
  // of the backend's own (the escape delay) passes. May return with nothing to take.
  virtual void waitForInput() = 0;
  // Sleeps until the seconds of timeOfDay (0-59) may read this value, whether input is waiting
  // or not; what the terminal sends meanwhile is kept for takeInput. Returns at once when they
  // read it already, or passed it less than half a minute ago.
  virtual void waitForClockSeconds(int seconds) = 0;
  // True once the terminal has gone away (hung up, closed, or reading it fails).
  virtual bool terminalLost() const = 0;
  // False when no key can ever come: a wait for one ends the program.
  virtual bool hasKeyboard() const = 0;
  virtual void bell() = 0;
  virtual std::string timeOfDay() = 0;  // "hh:mm:ss"
  // Throws DeviceFailure when the print spooler cannot take a job now: a ProgramFailure when it
  // is not there.
  virtual void checkPrinter() = 0;
  // Throws DeviceFailure when the job is not taken: a ProgramFailure when the spooler ran, its
  // error line then in code page 437.
  virtual void submitPrintJob(const std::string& bytes) = 0;
  // Restores the terminal and runs the program in this one's place; throws DeviceFailure,
  // with the terminal untouched, when the program cannot be found or is not executable.
  virtual void chain(const std::string& program) = 0;
  [[noreturn]] virtual void exitProgram(int exitCode, const std::string& failureLine) = 0;
  // Ends the program after the terminal was lost: restores what can be restored and ends as a
  // hang-up signal would end it.
  [[noreturn]] virtual void endForLostTerminal() = 0;
};

}  // namespace zelk::detail
