// A console that hands every call on to another one, so that a test console overrides only
// what it watches.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"

namespace zelk::test {

// Wraps one Console in the same interface, so that code given a Console& runs unchanged while a
// derived class looks on. The const calls go straight to inner_; the others, but for inputPlace,
// pass through the virtual use(), so that a single override there notices them, as PauseWatcher
// does to end a pause. No console state is kept here. Calls that the inner console makes on itself
// do not come back through the wrapper, so a watcher sees just what is called on the wrapper
// itself.
class ForwardingConsole : public Console {
 public:
  explicit ForwardingConsole(Console& inner) : inner_(inner) {}

  using Console::endLine;
  using Console::tabTo;
  using Console::write;
  using Console::writeLine;
  using Console::writeNumber;

  void setWidth(int columns) override { use().setWidth(columns); }
  void setColour(int f) override { use().setColour(f); }
  void setColour(int f, int b) override { use().setColour(f, b); }
  void locate(int r, int c) override { use().locate(r, c); }
  void locateColumn(int c) override { use().locateColumn(c); }
  int cursorRow() const override { return inner_.cursorRow(); }
  int cursorColumn() const override { return inner_.cursorColumn(); }
  void clearScreen() override { use().clearScreen(); }
  // A poll counts as a use even when no key is there: with PauseWatcher, timeOfDay, pollKey,
  // timeOfDay gives two snapshots, not one.
  std::string pollKey() override { return use().pollKey(); }
  void beep() override { use().beep(); }
  // PauseWatcher overrides this and awaitClockSeconds to bypass use(); otherwise a wait between
  // two clock reads would split one pause into two.
  void idle() override { use().idle(); }
  void awaitClockSeconds(int seconds) override { use().awaitClockSeconds(seconds); }
  void setPasteTyping(bool on) override { use().setPasteTyping(on); }
  void videoBiosCall(int& bh, int& dh, int& dl, int& ch, int& cl, int& al, int& ah) override {
    use().videoBiosCall(bh, dh, dl, ch, cl, al, ah);
  }
  // The inner console's reference is passed on, not a copy, so a test that wants to keep the
  // screen of one moment copies the grid, as Snapshot does.
  const Grid& grid() const override { return inner_.grid(); }
  CursorShape cursorShape() const override { return inner_.cursorShape(); }
  // Overriding these overloads hides the base class's others of the same name; the using
  // declarations above bring those back into reach.
  void write(OutputTarget t, const std::string& s) override { use().write(t, s); }
  void writeLine(OutputTarget t, const std::string& s) override { use().writeLine(t, s); }
  void writeNumber(OutputTarget t, int v) override { use().writeNumber(t, v); }
  void nextZone(OutputTarget t) override { use().nextZone(t); }
  void tabTo(OutputTarget t, int c) override { use().tabTo(t, c); }
  void endLine(OutputTarget t) override { use().endLine(t); }
  void writeFormatted(OutputTarget t, const std::string& f, int v) override {
    use().writeFormatted(t, f, v);
  }
  void endPrintJob() override { use().endPrintJob(); }
  std::string spoolerMessage() const override { return inner_.spoolerMessage(); }
  void openFile(const std::string& n, FileMode m, int ch, int len) override {
    use().openFile(n, m, ch, len);
  }
  void closeFile(int ch) override { use().closeFile(ch); }
  void closeAll() override { use().closeAll(); }
  bool atEnd(int ch) override { return use().atEnd(ch); }
  std::string readItem(int ch) override { return use().readItem(ch); }
  int readNumberItem(int ch) override { return use().readNumberItem(ch); }
  std::string readNumberText(int ch) override { return use().readNumberText(ch); }
  std::string readLine(int ch) override { return use().readLine(ch); }
  // Goes past use() although it is not const, so asking for the place does not count as a use and
  // leaves a pause going on.
  InputPlace inputPlace(int ch) override { return inner_.inputPlace(ch); }
  void defineRecord(int ch, const std::vector<int>& w) override { use().defineRecord(ch, w); }
  void setFieldLeft(int ch, int f, const std::string& s) override { use().setFieldLeft(ch, f, s); }
  void setFieldRight(int ch, int f, const std::string& s) override {
    use().setFieldRight(ch, f, s);
  }
  void putRecord(int ch, long r) override { use().putRecord(ch, r); }
  void makeDirectory(const std::string& p) override { use().makeDirectory(p); }
  void removeMadeDirectory() override { use().removeMadeDirectory(); }
  void checkMadeDirectory() override { use().checkMadeDirectory(); }
  Absence absenceOf(const std::string& n) override { return use().absenceOf(n); }
  // The text functions from here to fitLeft are const and cannot call the non-const use(), so
  // formatting a text in the middle of a pause does not end it.
  std::string numberText(int v) const override { return inner_.numberText(v); }
  std::string numberText(float v) const override { return inner_.numberText(v); }
  double numberValue(const std::string& s) const override { return inner_.numberValue(s); }
  std::string trimRight(const std::string& s) const override { return inner_.trimRight(s); }
  std::string upperCase(const std::string& s) const override { return inner_.upperCase(s); }
  int findText(const std::string& s, const std::string& w) const override {
    return inner_.findText(s, w);
  }
  // The const covers the console alone: v is the caller's string, changed in place.
  void replaceChars(std::string& v, int p, const std::string& s) const override {
    inner_.replaceChars(v, p, s);
  }
  std::string integerBytes(int v) const override { return inner_.integerBytes(v); }
  std::string fitLeft(const std::string& s, int w) const override { return inner_.fitLeft(s, w); }
  std::string timeOfDay() override { return use().timeOfDay(); }
  void chain(const std::string& p) override { use().chain(p); }
  // An exception by which the inner console ends the run, such as ProgramEnded, passes through;
  // abort is reached only if the call returns, which a [[noreturn]] function must not do.
  [[noreturn]] void endProgram(int code) override {
    use().endProgram(code);
    std::abort();  // the call through the interface hides that it never returns
  }
  [[noreturn]] void fail(const std::string& what) override {
    use().fail(what);
    std::abort();
  }
  // The handler is moved on to the inner console and none is kept here.
  TrapHandler armTrap(TrapHandler h) override { return use().armTrap(std::move(h)); }
  void disarmTrap() override { use().disarmTrap(); }
  void handleFailure(const DeviceFailure& f) override { use().handleFailure(f); }
  void beginStep() override { use().beginStep(); }
  void abandonStep() override { use().abandonStep(); }

 protected:
  // Every call that may change the console goes through here; the reading ones go to inner_.
  virtual Console& use() { return inner_; }
  // Not owned: the inner console must outlive the wrapper. Protected, so that a derived class can
  // call it without passing through use().
  Console& inner_;
};

}  // namespace zelk::test
