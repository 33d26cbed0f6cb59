// The headless console: the whole console on an in-memory screen, for tests. Keys are scripted,
// the clock moves on as it is read, the printer keeps what it gets, and chosen device steps can
// be made to fail.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "console/console.hpp"
#include "console/core/steps.hpp"

namespace zelk {

// Thrown out of the console when the program would end, so that a test gets control back.
struct ProgramEnded {
  // A lost terminal ends the program as a hang-up signal does: 129, as a shell reports it.
  static constexpr int kHangUp = 129;
  int exitCode = 0;
  std::string chainedTo;  // the program started in the installer's place, if any
  std::string failure;    // the line shown when a failure ended the program
};

// Thrown when a key is awaited after the scripted keys ran out.
struct ScriptEnded {};

class Headless {
 public:
  virtual ~Headless() = default;
  virtual Console& console() = 0;

  // Appends keys to the queue: bytes as pollKey returns them (extendedKey() for extended keys).
  virtual void typeKeys(const std::string& keys) = 0;
  // Called with each key just before pollKey hands it over, while the screen still shows what
  // the previous key led to.
  virtual void onKey(std::function<void(const std::string& key)> observer) = 0;
  // While on, a key is handed out only once the program has waited for one, as to a user who
  // reads each screen before typing: the screen is shown before every key. Off at start: keys
  // typed ahead are taken as soon as the program polls.
  virtual void paceKeys(bool on) = 0;
  virtual int queuedKeys() const = 0;
  // How many updates have sent the screen to the display: one each time the program showed it
  // with something changed, before a wait or a device step that may wait.
  virtual int updates() const = 0;
  // Appends a paste to the queue: the pasted characters as code page 437 codes, control codes
  // as they came.
  virtual void typePaste(const std::string& text) = 0;
  // The terminal goes away: the next wait for a key or the clock sees it.
  virtual void loseTerminal() = 0;

  // The clock: starts at the given time of day; every read and every wait moves it on (a wait
  // for the clock to the next whole second).
  virtual void setTime(int hours, int minutes, int seconds) = 0;
  virtual long long elapsedMilliseconds() const = 0;

  // The n-th next use (from 1) of the device step fails, `times` times in a row.
  virtual void failAt(Device device, int nth = 1, int times = 1) = 0;
  // The line the print spooler writes on its standard error when a handover of a job fails
  // (failAt PrinterEndJob), as code page 437 text; empty, as at start: it writes none.
  virtual void setSpoolerMessage(const std::string& line) = 0;
  virtual int uses(Device device) const = 0;  // how often the step was performed or tried

  virtual const std::string& printed() const = 0;  // the bytes of every submitted job
  virtual int printJobs() const = 0;
  virtual int beeps() const = 0;

  // The whole screen, one numbered line per row, for failure messages.
  virtual std::string dump() const = 0;
};

std::unique_ptr<Headless> makeHeadless();

}  // namespace zelk
