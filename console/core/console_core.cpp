// The one Console: the screen grid, the print job, the file channels and the failure trap over a
// backend that shows the screen and reaches the devices.
#include "console/core/console_core.hpp"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <utility>

#include "console/core/output_end.hpp"
#include "console/core/screen_grid.hpp"
#include "console/core/text_functions.hpp"

namespace zelk::detail {
namespace {

constexpr char kLineEnd[] = "\r\n";

// The printed output of the current job, held until endPrintJob hands it over whole. A new job
// is marked where it starts, empty, as the current step's mark.
struct PrintJob {
  std::string bytes;
  OutputEnd end;
  bool started = false;  // the printer was checked for this job
  bool startedAtMark = false;

  PrintJob() { end.mark(); }
  void append(const std::string& item) {
    bytes += item;
    end.advance(item);
  }
  void mark() {
    end.mark();
    startedAtMark = started;
  }
  void backToMark() {
    if (end.backToMark()) bytes.resize(static_cast<std::size_t>(end.size()));
    started = startedAtMark;
  }
};

class CoreConsole final : public Console {
 public:
  CoreConsole(std::unique_ptr<Backend> backend, std::unique_ptr<FileChannels> channels,
              StepHook& steps)
      : backend_(std::move(backend)), channels_(std::move(channels)), steps_(steps) {}

  // ---- Screen and keyboard.
  void setWidth(int) override {}
  void setColour(int foreground) override { setColour(foreground, background_); }
  void setColour(int foreground, int background) override {
    background_ = ((background % 8) + 8) % 8;
    screen_.setAttribute(attributeOf(foreground, background_));
  }
  void locate(int row, int column) override { screen_.moveTo(row, column); }
  void locateColumn(int column) override { screen_.moveTo(screen_.row(), column); }
  int cursorRow() const override { return screen_.row(); }
  int cursorColumn() const override { return screen_.column(); }
  void clearScreen() override { screen_.clear(); }
  std::string pollKey() override {
    keyFromPaste_ = false;
    for (;;) {
      if (!typed_.empty()) {
        std::string key(1, typed_.front());
        typed_.pop_front();
        keyFromPaste_ = true;
        return key;
      }
      std::optional<TerminalInput> input = backend_->takeInput();
      checkTerminal();
      if (!input) return {};
      if (!input->pasted) return input->text;
      if (pasteTyping_) {
        for (char ch : input->text) {
          const auto code = static_cast<unsigned char>(ch);
          if (code >= 32 && code != 127) typed_.push_back(ch);
        }
        pasteRang_ = false;
      } else {
        backend_->bell();  // the whole paste is refused
      }
    }
  }
  // The characters of a paste are typed one by one, but the paste rings the bell once at most,
  // however many of them are refused.
  void beep() override {
    if (keyFromPaste_) {
      if (pasteRang_) return;
      pasteRang_ = true;
    }
    backend_->bell();
  }
  void idle() override {
    show();
    // Without a keyboard nothing can answer: the run ends, naming the failure being handled.
    if (!backend_->hasKeyboard()) {
      fail(handling_.empty() ? "a key is awaited and there is no keyboard" : handling_);
    }
    if (typed_.empty()) backend_->waitForInput();
    checkTerminal();
  }
  void awaitClockSeconds(int seconds) override {
    show();
    backend_->waitForClockSeconds(seconds);
    checkTerminal();
  }
  void setPasteTyping(bool on) override {
    pasteTyping_ = on;
    if (!on) typed_.clear();
  }

  void videoBiosCall(int& bh, int& dh, int& dl, int& ch, int& cl, int& al, int& ah) override {
    const int service = ah & 0xFF;
    if (service == 1) {
      const int first = ch & 0xFF;
      CursorShape shape;
      shape.hidden = (first & 0x20) != 0;
      shape.first = std::min(first & 0x1F, 7);
      shape.last = std::min(cl & 0x1F, 7);
      screen_.setShape(shape);
    } else if (service == 6 || service == 7) {
      screen_.scrollWindow(ch & 0xFF, cl & 0xFF, dh & 0xFF, dl & 0xFF, al & 0xFF, service == 6,
                           static_cast<std::uint8_t>(bh & 0xFF));
    }
  }
  const Grid& grid() const override { return screen_.grid(); }
  CursorShape cursorShape() const override { return screen_.shape(); }

  // ---- Output items.
  void write(OutputTarget target, const std::string& text) override {
    if (target == kScreen) {
      screen_.writeItem(text);
    } else {
      emit(target, text);
    }
  }
  void writeLine(OutputTarget target, const std::string& text) override {
    if (target == kScreen) {
      screen_.writeItem(text);
      screen_.lineEnd();
    } else {
      emit(target, text + kLineEnd);
    }
  }
  void writeNumber(OutputTarget target, int value) override { write(target, numberItem(value)); }
  void nextZone(OutputTarget target) override {
    const int column = columnOf(target);
    const int zone = nextZoneStart(column);
    if (target == kScreen) {
      // Past the last zone start of the row the item goes to the next row.
      if (zone > kColumns) {
        screen_.lineEnd();
      } else {
        screen_.writeRun(std::string(static_cast<std::size_t>(zone - column), ' '));
      }
    } else {
      emit(target, std::string(static_cast<std::size_t>(zone - column), ' '));
    }
  }
  // Columns below 1 count as 1; on the screen, columns beyond 80 as 80.
  void tabTo(OutputTarget target, int column) override {
    column = std::max(column, 1);
    if (target == kScreen) {
      column = std::min(column, kColumns);
      if (screen_.column() > column) screen_.lineEnd();
      screen_.writeRun(std::string(static_cast<std::size_t>(column - screen_.column()), ' '));
    } else {
      const int current = columnOf(target);
      if (current > column) {
        emit(target, kLineEnd + std::string(static_cast<std::size_t>(column - 1), ' '));
      } else {
        emit(target, std::string(static_cast<std::size_t>(column - current), ' '));
      }
    }
  }
  void endLine(OutputTarget target) override {
    if (target == kScreen) {
      screen_.lineEnd();
    } else {
      emit(target, kLineEnd);
    }
  }
  void writeFormatted(OutputTarget target, const std::string& format, int value) override {
    write(target, formattedNumber(format, value));
  }
  void endPrintJob() override {
    // Nothing printed since the last job: there is no job to hand over.
    if (!job_.started) return;
    show();
    askSpooler([&] {
      steps_.beforeStep(Device::PrinterEndJob);
      backend_->submitPrintJob(job_.bytes);
    });
    job_ = PrintJob{};
  }

  std::string spoolerMessage() const override { return spoolerMessage_; }

  // ---- Files and directories.
  void openFile(const std::string& name, FileMode mode, int channel, int recordLength) override {
    show();
    channels_->open(name, mode, checkedChannel(channel), recordLength);
  }
  void closeFile(int channel) override {
    if (!channels_->holdsInput(checkedChannel(channel))) show();
    channels_->close(channel);
  }
  void closeAll() override {
    show();
    channels_->closeAll();
  }
  bool atEnd(int channel) override { return channels_->atEnd(checkedChannel(channel)); }
  std::string readItem(int channel) override {
    return channels_->readItem(checkedChannel(channel));
  }
  int readNumberItem(int channel) override {
    return channels_->readNumberItem(checkedChannel(channel));
  }
  std::string readNumberText(int channel) override {
    return channels_->readNumberText(checkedChannel(channel));
  }
  std::string readLine(int channel) override {
    return channels_->readLine(checkedChannel(channel));
  }
  InputPlace inputPlace(int channel) override {
    return channels_->inputPlace(checkedChannel(channel));
  }
  void defineRecord(int channel, const std::vector<int>& widths) override {
    channels_->defineRecord(checkedChannel(channel), widths);
  }
  void setFieldLeft(int channel, int field, const std::string& text) override {
    channels_->setFieldLeft(checkedChannel(channel), field, text);
  }
  void setFieldRight(int channel, int field, const std::string& text) override {
    channels_->setFieldRight(checkedChannel(channel), field, text);
  }
  void putRecord(int channel, long recordNumber) override {
    channels_->putRecord(checkedChannel(channel), recordNumber);
  }
  void makeDirectory(const std::string& path) override {
    show();
    channels_->makeDirectory(path);
  }
  void removeMadeDirectory() override {
    show();
    channels_->removeMadeDirectory();
  }
  void checkMadeDirectory() override {
    show();
    channels_->checkMadeDirectory();
  }
  Absence absenceOf(const std::string& name) override {
    show();
    return channels_->absenceOf(name);
  }

  // ---- Text and numbers.
  std::string numberText(int value) const override {
    return detail::numberText(static_cast<long long>(value));
  }
  std::string numberText(float value) const override { return detail::numberText(value); }
  double numberValue(const std::string& text) const override { return detail::numberValue(text); }
  std::string trimRight(const std::string& text) const override { return detail::trimRight(text); }
  std::string upperCase(const std::string& text) const override { return detail::upperCase(text); }
  int findText(const std::string& text, const std::string& wanted) const override {
    return detail::findText(text, wanted);
  }
  void replaceChars(std::string& variable, int position, const std::string& text) const override {
    detail::replaceChars(variable, position, text);
  }
  std::string integerBytes(int value) const override { return detail::integerBytes(value); }
  std::string fitLeft(const std::string& text, int width) const override {
    return detail::fitLeft(text, width);
  }

  // ---- Time and programs.
  std::string timeOfDay() override { return backend_->timeOfDay(); }
  void chain(const std::string& program) override {
    steps_.beforeStep(Device::Chain);
    closeQuietly();
    backend_->chain(program);
  }
  [[noreturn]] void endProgram(int exitCode) override {
    backend_->exitProgram(exitCode, "");
    std::abort();
  }
  [[noreturn]] void fail(const std::string& what) override {
    closeQuietly();
    backend_->exitProgram(1, "RUN_ZELK: " + what + " - program ended");
    std::abort();
  }

  // ---- The failure trap.
  TrapHandler armTrap(TrapHandler handler) override {
    return std::exchange(handler_, std::move(handler));
  }
  void disarmTrap() override { handler_ = nullptr; }
  void handleFailure(const DeviceFailure& failure) override {
    if (!handler_) fail(failure.what());
    // A copy: the handler may arm another handler while it runs, and may leave through resumeAt,
    // after which the failure is no longer being handled.
    const TrapHandler handler = handler_;
    struct Handling {
      std::string& text;
      ~Handling() { text.clear(); }
    } handling{handling_};
    handling_ = failure.what();
    handler();
  }
  void beginStep() override {
    channels_->beginStep();
    job_.mark();
  }
  void abandonStep() override {
    channels_->abandonStep();
    job_.backToMark();
  }

 private:
  // Sends the changed cells to the terminal; nothing when nothing changed. Called before the
  // program waits: for a key, for the clock, and before every device step that may keep it
  // waiting on a slow disk, share or spooler (opening a file, closing one that was written,
  // making or removing a directory, the printer, the spooler), so that the message that says
  // what the program is doing stands while it does it. Reading and writing a file already open,
  // and closing one that was read, show nothing: its opening showed the screen, and what they
  // change on it meanwhile (the rows of a help page) goes out with the next wait, in one update.
  void show() {
    if (!screen_.changed()) return;
    backend_->present(
        Frame{screen_.grid(), screen_.dirty(), screen_.row(), screen_.column(), screen_.shape()});
    screen_.markShown();
  }

  // A terminal that went away ends the run at once, as a hang-up does, with no file left half
  // written.
  void checkTerminal() {
    if (!backend_->terminalLost()) return;
    closeQuietly();
    backend_->endForLostTerminal();
  }

  // The program is being left either way: every channel is closed (a text file never finished is
  // discarded), and what cannot be closed stays as it is.
  void closeQuietly() {
    try {
      channels_->closeAll();
    } catch (const DeviceFailure&) {
    }
  }

  int columnOf(OutputTarget target) const {
    if (target == kScreen) return screen_.column();
    if (target == kPrinter) return job_.end.column();
    return channels_->column(checkedChannel(target.id));
  }

  // A call that reaches the print spooler: the line a failure of it gives is what spoolerMessage
  // says until the next call.
  template <class Call>
  void askSpooler(Call&& call) {
    spoolerMessage_.clear();
    try {
      call();
    } catch (const ProgramFailure& failure) {
      spoolerMessage_ = failure.errorLine();
      throw;
    }
  }

  // One output item to the printer or an output channel: written whole or not at all.
  void emit(OutputTarget target, const std::string& bytes) {
    if (target == kPrinter) {
      if (!job_.started) {
        show();
        askSpooler([&] { backend_->checkPrinter(); });
        job_.started = true;
      }
      steps_.beforeStep(Device::PrinterWrite);
      job_.append(bytes);
    } else {
      channels_->emit(checkedChannel(target.id), bytes);
    }
  }

  std::unique_ptr<Backend> backend_;
  std::unique_ptr<FileChannels> channels_;
  StepHook& steps_;
  ScreenGrid screen_;
  int background_ = 0;
  PrintJob job_;
  TrapHandler handler_;
  std::string handling_;  // what failed, while the armed handler runs
  std::string spoolerMessage_;
  // Characters of a paste not yet handed out, oldest first.
  std::deque<char> typed_;
  bool pasteTyping_ = false;
  bool keyFromPaste_ = false;  // the key pollKey last handed out is a character of a paste
  bool pasteRang_ = false;     // that paste has rung the bell
};

}  // namespace

int checkedChannel(int channel) {
  if (channel < 1 || channel > kChannels) {
    throw DeviceFailure("Bad file number " + std::to_string(channel));
  }
  return channel;
}

StepHook& noStepHook() {
  static StepHook none;
  return none;
}

std::unique_ptr<Console> makeCoreConsole(std::unique_ptr<Backend> backend,
                                         std::unique_ptr<FileChannels> channels, StepHook& steps) {
  return std::make_unique<CoreConsole>(std::move(backend), std::move(channels), steps);
}

}  // namespace zelk::detail
