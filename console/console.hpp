// The run-time library's one public interface: the 25 x 80 colour text screen, the keyboard and
// its bell, the printer, text and record files, directories, the clock, the start of another
// program, the failure trap and the video service.
//
// The installer never links against the library: it reaches every operation through a Console
// object that the library's entry point makes (see runtime_entry below). Everything in this header
// is therefore either a virtual operation or inline.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

// One screen cell: a code page 437 character and a PC attribute
// (background * 16 + foreground, plus 128 for blinking).
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// The screen as a plain value. Rows and columns count from 1 in at(); the console owns the
// only live instance.
struct Grid {
  Cell cells[kRows][kColumns];
  const Cell& at(int row, int column) const { return cells[row - 1][column - 1]; }
  // The characters of a row, as the bytes of code page 437.
  std::string rowText(int row) const {
    std::string text(kColumns, ' ');
    for (int c = 0; c < kColumns; ++c) text[c] = static_cast<char>(cells[row - 1][c].ch);
    return text;
  }
};

// Cursor shape as scan lines of the 8-line cell; hidden when first > last or hidden is set.
struct CursorShape {
  int first = 6;
  int last = 7;
  bool hidden = true;
  bool operator==(const CursorShape&) const = default;
};

// A device operation that could not be carried out: no such file, a disk or printer that fails,
// a full disk, a bad name, a channel in use, reading past the end, a program that cannot start.
// Thrown by the console; caught only by a guarded step (guardedStep or attemptStep below) or at
// the top of the program, which ends it.
class DeviceFailure : public std::exception {
 public:
  explicit DeviceFailure(std::string what) : what_(std::move(what)) {}
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

// The handler of the current phase. It runs after a step failed and says how to go on: when it
// returns, the failed step is performed again from its beginning (retry); to continue at one of
// its phase's fixed places instead it calls resumeAt, which leaves the handler and the step.
using TrapHandler = std::function<void()>;

// A fixed place of a phase, named by the phase's own enumeration: thrown by resumeAt, caught by
// the phase where it continues.
template <class Place>
struct ResumeAt {
  Place place;
};
// Used only inside a handler: leaves the failed step; the phase continues at the place.
template <class Place>
[[noreturn]] void resumeAt(Place place) {
  throw ResumeAt<Place>{place};
}

// Where output items go.
struct OutputTarget {
  int id;  // a channel number 1-15, or one of the two values below
  static constexpr int kScreenId = -1;
  static constexpr int kPrinterId = -2;
  bool operator==(const OutputTarget&) const = default;
};
inline constexpr OutputTarget kScreen{OutputTarget::kScreenId};
inline constexpr OutputTarget kPrinter{OutputTarget::kPrinterId};
inline constexpr OutputTarget channelTarget(int channel) {
  return OutputTarget{channel};
}

enum class FileMode { TextInput, TextOutput, Records };

// Where the reading of a text input file stands, for a program that tells its user where in the
// file a value it read stands.
struct InputPlace {
  long long line = 1;  // the line of the file, from 1, on which the next read begins
  bool ended = false;  // a read has found the end of the text, and nothing of it is left
  // The characters of the item that the last readItem, readNumberItem or readNumberText took, or
  // that readNumberItem refused for a value outside 16 bits, as they stand in the file (the quotes
  // of a quoted item dropped); empty when the last read found no item, and after a readLine.
  std::string item;
};

// Why a file cannot be opened for reading.
enum class Absence {
  Missing,     // no such file or directory, or none that can be reached
  Ambiguous,   // a name on its path matches two or more entries that differ only in case
  Unfinished,  // missing from a directory that holds what a write cut off left behind
};

// Extended keys arrive from pollKey as two characters: NUL and the scan code.
namespace scan {
inline constexpr int kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                     kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;
// A terminal key that has no PC equivalent: one extended key that every dialog refuses.
inline constexpr int kUnknown = 0xFF;
}  // namespace scan
inline std::string extendedKey(int scanCode) {
  return std::string(1, '\0') + static_cast<char>(scanCode);
}

class Console {
 public:
  virtual ~Console() = default;

  // ---- Screen and keyboard. Rows 1-25, columns 1-80.
  virtual void setWidth(int columns) = 0;      // always 80
  virtual void setColour(int foreground) = 0;  // 0-15, 16-31 blinking; background kept
  virtual void setColour(int foreground, int background) = 0;
  virtual void locate(int row, int column) = 0;
  virtual void locateColumn(int column) = 0;
  virtual int cursorRow() const = 0;
  virtual int cursorColumn() const = 0;
  virtual void clearScreen() = 0;  // current colours; cursor to 1, 1
  // Never waits: empty when no key is queued; an extended key is NUL and its scan code.
  virtual std::string pollKey() = 0;
  virtual void beep() = 0;
  // Waits until a key may have arrived: shows the screen, then sleeps until the terminal sends
  // something (the headless clock moves on instead). A loop that polls the keyboard calls it
  // between two polls.
  virtual void idle() = 0;
  // Shows the screen, then sleeps until the seconds of timeOfDay (0-59) may read this value,
  // whether keys are waiting or not; keys typed meanwhile stay queued. Returns at once when they
  // read it already, or passed it less than half a minute ago (showing the screen took long). A
  // loop that watches the clock calls it between two reads.
  virtual void awaitClockSeconds(int seconds) = 0;
  // Text pasted into the terminal arrives whole. While this is on (a text entry field reads the
  // keys), its printable characters are typed one by one and its line ends and other control
  // codes are dropped, and the paste rings the bell (beep) once at most, however many of them
  // are refused; while it is off, a paste is refused with one bell and changes nothing.
  virtual void setPasteTyping(bool on) = 0;
  // The PC video service: ah 1 sets the cursor shape, 6 scrolls a window up, 7 down. Rows and
  // columns count from 0; only the low 8 bits are used; no argument is changed.
  virtual void videoBiosCall(int& bh, int& dh, int& dl, int& ch, int& cl, int& al, int& ah) = 0;
  virtual const Grid& grid() const = 0;
  virtual CursorShape cursorShape() const = 0;

  // ---- Output items, on the screen, the printer or an output channel.
  virtual void write(OutputTarget target, const std::string& text) = 0;
  virtual void writeLine(OutputTarget target, const std::string& text) = 0;
  virtual void writeNumber(OutputTarget target, int value) = 0;  // 16-bit value
  virtual void nextZone(OutputTarget target) = 0;
  virtual void tabTo(OutputTarget target, int column) = 0;
  virtual void endLine(OutputTarget target) = 0;
  virtual void writeFormatted(OutputTarget target, const std::string& format, int value) = 0;
  // Ends the current printed job and hands it to the print spooler. A failure keeps the whole
  // job, so that performing the step again submits it again, whole.
  virtual void endPrintJob() = 0;
  // What the print spooler said when it last failed to take a job: the first line it wrote on
  // its standard error, in code page 437, or why it failed when it wrote none ("lp not found",
  // "lp gave no answer in 30 s"). Empty when neither is known, and from the start of every
  // later job or handover.
  virtual std::string spoolerMessage() const = 0;

  // Screen shorthands.
  void write(const std::string& text) { write(kScreen, text); }
  void writeLine(const std::string& text) { writeLine(kScreen, text); }
  void writeNumber(int value) { writeNumber(kScreen, value); }
  void endLine() { endLine(kScreen); }
  void tabTo(int column) { tabTo(kScreen, column); }

  // ---- Files and directories. "\" in a path separates directories. A text output file has no
  // name, or a hidden one where the file system cannot make files without a name, until
  // closeFile has finished it. closeFile puts every file written on the disk, a text file before
  // it gets its name, and then its name with its directory; in the directory makeDirectory made,
  // the names of all the run's files go to the disk together, once, in checkMadeDirectory (or in
  // closeAll, for a run left without that check).
  virtual void openFile(const std::string& name, FileMode mode, int channel,
                        int recordLength = 0) = 0;
  virtual void closeFile(int channel) = 0;
  virtual void closeAll() = 0;  // tries every channel; fails after all were tried if one failed
  virtual bool atEnd(int channel) = 0;
  virtual std::string readItem(int channel) = 0;
  virtual int readNumberItem(int channel) = 0;  // 16-bit value
  // The item that readNumberItem takes next, as its characters, whatever its value: taken as
  // readNumberItem takes it, also when readNumberItem refuses it for its value.
  virtual std::string readNumberText(int channel) = 0;
  virtual std::string readLine(int channel) = 0;
  // Where the reading of the text input channel stands. Reads nothing and is no device step; fails
  // only for a channel that is no open text input.
  virtual InputPlace inputPlace(int channel) = 0;
  virtual void defineRecord(int channel, const std::vector<int>& widths) = 0;
  virtual void setFieldLeft(int channel, int field, const std::string& text) = 0;   // field from 1
  virtual void setFieldRight(int channel, int field, const std::string& text) = 0;  // field from 1
  virtual void putRecord(int channel, long recordNumber) = 0;                       // record from 1
  // Refused when an entry of that name, or of one that differs from it only in case, is there,
  // also when one appears while the directory is made. The directory made is held for the rest
  // of the run: a text or record file opened for output under the path it was made with is made
  // in that directory itself, whatever has become of the path since, and only as a new file: an
  // entry of that name there, in any case, makes the opening fail.
  virtual void makeDirectory(const std::string& path) = 0;
  // Gives up the directory makeDirectory made last, for a run that cannot finish what it makes
  // there: every channel is closed, its unfinished file discarded; every file this run made in
  // the directory goes, while it is still the file made, and then the directory itself, while it
  // is still under its name and holds nothing else. Nothing happens when no directory was made.
  // Fails, having removed what it could, when something of it is left; a directory that another
  // process removed, with all it held, leaves nothing.
  virtual void removeMadeDirectory() = 0;
  // Fails when the directory makeDirectory made last is no longer under the name it was made with
  // in the directory it was made in: removed, with every file in it, or moved away (another entry
  // may have its name). It first puts the directory, with the names of the files made in it, on
  // the disk, and fails when that fails. A run checks it once its files are closed and before it
  // counts as done. Nothing happens when no directory was made.
  virtual void checkMadeDirectory() = 0;
  // Why a file that openFile cannot open for reading is not there to be read. Never fails.
  virtual Absence absenceOf(const std::string& name) = 0;

  // ---- Text and numbers (no device, never fail).
  virtual std::string numberText(int value) const = 0;
  virtual std::string numberText(float value) const = 0;
  virtual double numberValue(const std::string& text) const = 0;
  virtual std::string trimRight(const std::string& text) const = 0;
  virtual std::string upperCase(const std::string& text) const = 0;
  virtual int findText(const std::string& text, const std::string& wanted) const = 0;
  virtual void replaceChars(std::string& variable, int position, const std::string& text) const = 0;
  virtual std::string integerBytes(int value) const = 0;
  // The text, left-justified in exactly width characters: blanks after it, cut on the right.
  virtual std::string fitLeft(const std::string& text, int width) const = 0;

  // ---- Time and programs.
  virtual std::string timeOfDay() = 0;  // "hh:mm:ss"
  // Closes every channel, restores the terminal and runs the program in the installer's place.
  // Returns only by throwing DeviceFailure, with the screen untouched, when it cannot be started.
  virtual void chain(const std::string& program) = 0;
  // Ends the program with this exit code, the terminal restored and its normal screen cleared.
  [[noreturn]] virtual void endProgram(int exitCode) = 0;
  // Ends the program after a failure nobody handled: the terminal restored first, then one line
  // that says what failed, exit code 1.
  [[noreturn]] virtual void fail(const std::string& what) = 0;

  // ---- The failure trap: at most one handler armed at a time. A phase arms its handler through
  // a TrapScope (below), never by hand.
  // Arms the handler in place of the one armed, and returns that one; an empty handler, or none
  // armed, is the empty TrapHandler.
  virtual TrapHandler armTrap(TrapHandler handler) = 0;
  virtual void disarmTrap() = 0;
  // Runs the armed handler for a failed step: returns when the step is to be performed again; a
  // handler that resumes elsewhere leaves through resumeAt. With no handler armed the program
  // ends through fail().
  virtual void handleFailure(const DeviceFailure& failure) = 0;
  // Step boundaries: a step that fails is cut back to where it began on every output channel,
  // so that performing it again never leaves a partial or doubled line or record. Marked by
  // guardedStep and attemptStep (below), never by hand.
  virtual void beginStep() = 0;
  virtual void abandonStep() = 0;
};

// A phase's handler, armed for as long as the scope lives; on every way out of it, exceptions
// included, the handler armed before is armed again (none, when none was).
class TrapScope {
 public:
  TrapScope(Console& console, TrapHandler handler)
      : console_(console), previous_(console.armTrap(std::move(handler))) {}
  ~TrapScope() {
    if (previous_) {
      console_.armTrap(std::move(previous_));
    } else {
      console_.disarmTrap();
    }
  }
  TrapScope(const TrapScope&) = delete;
  TrapScope& operator=(const TrapScope&) = delete;

 private:
  Console& console_;
  TrapHandler previous_;
};

// Performs one guarded step: on a failure the armed handler decides whether to perform the step
// again from its beginning or to continue at a place of its phase (resumeAt). The handler runs
// inside the catch of the failure, which it finds as std::current_exception().
// Returns what the step returns.
template <class Step>
auto guardedStep(Console& console, Step&& step) -> decltype(step()) {
  for (;;) {
    console.beginStep();
    try {
      return step();
    } catch (const DeviceFailure& failure) {
      console.abandonStep();
      console.handleFailure(failure);
    }
  }
}

// The handler of a phase run inside attemptStep (below): the failed step is not performed again,
// and its failure leaves the phase for attemptStep to answer. Called only by the console, inside
// the catch of the failure.
inline TrapHandler passFailureOn() {
  return [] { throw; };
}

// Performs a step whose failure the caller answers itself, outside any dialog: no handler armed
// before is asked. The step may be a whole phase of guarded steps: the first of them that fails
// ends it, unless the phase arms a handler of its own (a phase that takes its handler is given
// passFailureOn()). A failed step is cut back as a guarded one is. Returns the failure's text, or
// nothing when the step went through.
template <class Step>
std::optional<std::string> attemptStep(Console& console, Step&& step) {
  const TrapScope passing(console, passFailureOn());
  console.beginStep();
  try {
    step();
    return std::nullopt;
  } catch (const DeviceFailure& failure) {
    console.abandonStep();
    return std::string(failure.what());
  }
}

// The library's entry point, looked up by name when the installer binds to the library.
struct RuntimeEntry {
  int interfaceVersion;  // kInterfaceVersion of the build that made the library
  // Starts the console on the terminal; the console lives for the whole run.
  Console* (*openTerminalConsole)();
  // Starts a console without a terminal, for output to a pipe or a file: an in-memory screen that
  // is never shown, no keyboard (a wait for a key ends the program with the line of the failure
  // being handled, exit code 1) and a printer that writes each job to standard output. The
  // console lives for the whole run.
  Console* (*openReportConsole)();
};
inline constexpr int kInterfaceVersion = 9;

}  // namespace zelk

extern "C" const zelk::RuntimeEntry* zelk_runtime_entry();
