// The headless backend: an in-memory screen that is never shown, scripted keys, a clock that moves
// on as it is read, a printer that keeps its jobs and injected device failures.
#include "console/headless/headless.hpp"

#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <set>

#include "console/channels/channels.hpp"
#include "console/core/console_core.hpp"

namespace zelk {
namespace {

// After the script ran out, this many empty polls in a row end the test: the program waits for a
// key that will never come.
constexpr int kEmptyPollsBeforeEnd = 500;
// The clock stands still unless the program polls or reads it. One wait for input is worth 10 ms,
// so 100 waits make a second pass without any real delay.
constexpr long long kIdleMilliseconds = 10;
// Reading the time moves it by 5 ms, so a loop that only reads the clock until it changes still
// ends: 200 reads make one second.
constexpr long long kClockReadMilliseconds = 5;
constexpr long long kDayMilliseconds = 24LL * 60 * 60 * 1000;

// Gives the words that follow "injected failure: " in the exception text.
const char* deviceName(Device device) {
  switch (device) {
    case Device::OpenRead:
      return "open for reading";
    case Device::OpenWrite:
      return "open for writing";
    case Device::OpenRecords:
      return "open for records";
    case Device::Read:
      return "read";
    case Device::WriteText:
      return "write";
    case Device::PutRecord:
      return "put record";
    case Device::Close:
      return "close";
    case Device::Sync:
      return "sync";
    case Device::MakeDirectory:
      return "make directory";
    case Device::SyncDirectory:
      return "sync directory";
    case Device::CheckDirectory:
      return "check directory";
    case Device::PrinterWrite:
      return "printer write";
    case Device::PrinterEndJob:
      return "printer end of job";
    case Device::Chain:
      return "chain";
  }
  // Reached only by a value that is none of the enumerators; each of them has its case above.
  return "device";
}

// One object plays both parts, the console's backend and the step hook, so scripted keys, clock,
// printer and injected failures share one state. Ends of the program leave as exceptions, since a
// test must get control back.
class HeadlessBackend final : public detail::Backend, public detail::StepHook {
 public:
  // ---- Backend.
  void present(const detail::Frame&) override { ++updates_; }
  std::optional<detail::TerminalInput> takeInput() override {
    // A paced key that is held back does not count as an empty poll, so pacing alone cannot bring
    // on ScriptEnded.
    if (paced_ && !waited_ && !keys_.empty()) return std::nullopt;
    if (keys_.empty()) {
      // The count is not reset here: further polls throw again until new keys are typed.
      if (++emptyPolls_ >= kEmptyPollsBeforeEnd) throw ScriptEnded{};
      return std::nullopt;
    }
    emptyPolls_ = 0;
    detail::TerminalInput input = std::move(keys_.front());
    keys_.pop_front();
    // Each wait releases one queue entry; the next one needs a wait of its own.
    waited_ = false;
    // The entry is already off the queue here, so queuedKeys() called from the observer no longer
    // counts it.
    if (observer_) observer_(input.text);
    return input;
  }
  void waitForInput() override {
    waited_ = true;
    advance(kIdleMilliseconds);
  }
  void waitForClockSeconds(int seconds) override {
    // Seconds until the clock next shows this value, 0 to 59; adding 60 repairs a negative
    // remainder. At 12:00:58.250 with seconds = 1: 1 - 58 = -57, which gives 3.
    const long long ahead = ((seconds - clock_ / 1000 % 60) % 60 + 60) % 60;
    // Subtracting the milliseconds already gone lands on the whole second: 3000 - 250 = 2750 leads
    // to 12:01:01.000. When the second is already right, or too far ahead, the clock stays as it
    // is.
    if (ahead != 0 && ahead <= detail::kLongestClockWait) advance(ahead * 1000 - clock_ % 1000);
  }
  bool terminalLost() const override { return lost_; }
  bool hasKeyboard() const override { return true; }
  [[noreturn]] void endForLostTerminal() override {
    throw ProgramEnded{ProgramEnded::kHangUp, "", ""};
  }
  void bell() override { ++beeps_; }
  std::string timeOfDay() override {
    const long long seconds = clock_ / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    // The text is made first, so the caller gets the time before this step.
    advance(kClockReadMilliseconds);
    return text;
  }
  void checkPrinter() override {}
  void submitPrintJob(const std::string& bytes) override {
    // Jobs are joined with nothing between them; only printJobs_ tells how many there were.
    printed_ += bytes;
    ++printJobs_;
  }
  void chain(const std::string& program) override { throw ProgramEnded{0, program, ""}; }
  [[noreturn]] void exitProgram(int exitCode, const std::string& failureLine) override {
    throw ProgramEnded{exitCode, "", failureLine};
  }

  // ---- StepHook: the failures the test chose.
  void beforeStep(Device device) override {
    // The try is counted before it may fail, so a failed step uses up its number and a retry is
    // the next use.
    const long use = ++uses_[device];
    std::set<long>& failing = failing_[device];
    // Erasing the number makes each injected failure happen once.
    if (failing.erase(use) == 0) return;
    const std::string what = std::string("injected failure: ") + deviceName(device);
    // The spooler's line is taken as it stands now, not as it was when failAt was called.
    if (device == Device::PrinterEndJob) throw detail::ProgramFailure(what, spoolerMessage_);
    throw DeviceFailure(what);
  }

  // ---- What the Headless object reaches.
  void typeKeys(const std::string& keys) {
    // Extended keys are NUL and the scan code: one key of two characters.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // A NUL that ends the string has no scan code after it and becomes a key of one character.
      if (keys[i] == '\0' && i + 1 < keys.size()) {
        keys_.push_back(detail::TerminalInput{keys.substr(i, 2), false});
        ++i;
      } else {
        keys_.push_back(detail::TerminalInput{keys.substr(i, 1), false});
      }
    }
    emptyPolls_ = 0;
  }
  void typePaste(const std::string& text) {
    // A paste is one queue entry whatever its length: one poll takes it whole, and it counts as
    // one in queuedKeys().
    keys_.push_back(detail::TerminalInput{text, true});
    emptyPolls_ = 0;
  }
  void loseTerminal() { lost_ = true; }
  void onKey(std::function<void(const std::string&)> observer) { observer_ = std::move(observer); }
  void paceKeys(bool on) {
    paced_ = on;
    // Waits made before the switch do not release a key.
    waited_ = false;
  }
  int queuedKeys() const { return static_cast<int>(keys_.size()); }
  int updates() const { return updates_; }
  void setTime(int hours, int minutes, int seconds) {
    const long long ms = ((hours * 60LL + minutes) * 60 + seconds) * 1000;
    // Any time is brought into one day, negative ones too: 24:00:00 becomes 0, and one second
    // before midnight given as -1 becomes 23:59:59.
    clock_ = ((ms % kDayMilliseconds) + kDayMilliseconds) % kDayMilliseconds;
  }
  long long elapsed() const { return elapsed_; }
  void failAt(Device device, int nth, int times) {
    // Counted from the uses so far: after 3 reads, nth = 2 and times = 2 make reads 5 and 6 fail.
    // An nth below 1 is taken as 1.
    const long first = uses(device) + std::max(nth, 1);
    for (int i = 0; i < times; ++i) failing_[device].insert(first + i);
  }
  void setSpoolerMessage(const std::string& line) { spoolerMessage_ = line; }
  int uses(Device device) const {
    const auto found = uses_.find(device);
    return found == uses_.end() ? 0 : static_cast<int>(found->second);
  }
  const std::string& printed() const { return printed_; }
  int printJobs() const { return printJobs_; }
  int beeps() const { return beeps_; }

 private:
  void advance(long long ms) {
    // Unlike the clock, the elapsed time does not wrap at midnight, and setTime leaves it alone.
    elapsed_ += ms;
    clock_ = (clock_ + ms) % kDayMilliseconds;
  }

  std::deque<detail::TerminalInput> keys_;
  bool lost_ = false;
  std::function<void(const std::string&)> observer_;
  bool paced_ = false;
  bool waited_ = false;  // the program has waited for a key since the last one was handed out
  int updates_ = 0;
  int emptyPolls_ = 0;
  long long clock_ = 12LL * 60 * 60 * 1000;  // time of day in milliseconds
  long long elapsed_ = 0;
  std::map<Device, long> uses_;
  std::map<Device, std::set<long>> failing_;  // use numbers (from 1) that fail
  std::string spoolerMessage_;
  std::string printed_;
  int printJobs_ = 0;
  int beeps_ = 0;
};

// Passes the test's calls to the backend, while the program under test uses the console built over
// that same backend.
class HeadlessConsole final : public Headless {
 public:
  HeadlessConsole() {
    auto backend = std::make_unique<HeadlessBackend>();
    // The plain pointer is taken before ownership moves away; the channels and the console both
    // need it as their step hook.
    backend_ = backend.get();
    console_ = detail::makeCoreConsole(std::move(backend),
                                       std::make_unique<detail::Channels>(*backend_), *backend_);
  }

  Console& console() override { return *console_; }
  void typeKeys(const std::string& keys) override { backend_->typeKeys(keys); }
  void onKey(std::function<void(const std::string& key)> observer) override {
    backend_->onKey(std::move(observer));
  }
  void paceKeys(bool on) override { backend_->paceKeys(on); }
  int queuedKeys() const override { return backend_->queuedKeys(); }
  int updates() const override { return backend_->updates(); }
  void typePaste(const std::string& text) override { backend_->typePaste(text); }
  void loseTerminal() override { backend_->loseTerminal(); }
  void setTime(int hours, int minutes, int seconds) override {
    backend_->setTime(hours, minutes, seconds);
  }
  long long elapsedMilliseconds() const override { return backend_->elapsed(); }
  void failAt(Device device, int nth, int times) override { backend_->failAt(device, nth, times); }
  void setSpoolerMessage(const std::string& line) override { backend_->setSpoolerMessage(line); }
  int uses(Device device) const override { return backend_->uses(device); }
  const std::string& printed() const override { return backend_->printed(); }
  int printJobs() const override { return backend_->printJobs(); }
  int beeps() const override { return backend_->beeps(); }

  std::string dump() const override {
    const Grid& grid = console_->grid();
    std::string text;
    for (int row = 1; row <= kRows; ++row) {
      char number[8];
      std::snprintf(number, sizeof number, "%2d|", row);
      text += number;
      for (char ch : grid.rowText(row)) {
        // Where char is signed, codes from 128 would be negative and all turn into dots; as
        // unsigned they pass through unchanged.
        const auto code = static_cast<unsigned char>(ch);
        text += (code < 32 || code == 127) ? '.' : ch;
      }
      text += "|\n";
    }
    text += "cursor " + std::to_string(console_->cursorRow()) + "," +
            std::to_string(console_->cursorColumn()) + "\n";
    return text;
  }

 private:
  HeadlessBackend* backend_;  // owned by the console
  std::unique_ptr<Console> console_;
};

}  // namespace

std::unique_ptr<Headless> makeHeadless() {
  return std::make_unique<HeadlessConsole>();
}

}  // namespace zelk
