// A console for tests that keeps what the screen showed at the start of every message pause:
// the pause clears nothing, but what follows it usually does, so a test cannot see the message
// by the screens at its keys alone.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/headless/headless.hpp"
#include "support/forwarding_console.hpp"
#include "support/screen.hpp"

namespace zelk::test {

// What the screen showed at one moment.
struct Snapshot {
  Grid grid;
  int beeps = 0;
  int cursorRow = 0;
  int cursorColumn = 0;
  std::string row(int r) const { return rowText(grid, r); }
  int attr(int r, int c) const { return attrAt(grid, r, c); }
  std::string dump() const { return test::dump(grid); }
};

// The headless console seen through the interface, with a snapshot at the start of every
// message pause (the first clock read after any other console use).
class PauseWatcher : public ForwardingConsole {
 public:
  PauseWatcher(Console& inner, std::function<int()> beeps)
      : ForwardingConsole(inner), beeps_(std::move(beeps)) {}
  std::vector<Snapshot> pauses;

  // The clock: waits leave a pause going on.
  void idle() override { inner_.idle(); }
  void awaitClockSeconds(int seconds) override { inner_.awaitClockSeconds(seconds); }
  std::string timeOfDay() override {
    if (!pausing_) {
      pausing_ = true;
      pauses.push_back(
          Snapshot{inner_.grid(), beeps_(), inner_.cursorRow(), inner_.cursorColumn()});
    }
    return inner_.timeOfDay();
  }

 private:
  Console& use() override {
    pausing_ = false;
    return inner_;
  }
  std::function<int()> beeps_;
  bool pausing_ = false;
};

}  // namespace zelk::test
