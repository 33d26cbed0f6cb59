// The areas of the permanent frame, a row and the cursor shape through the video service, the
// centred message line, the key wait, the message pause and the end of the run.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "console/console.hpp"
#include "dialogs/dialogs.hpp"
#include "dialogs/screen_areas_internal.hpp"

namespace zelk {

namespace {

// One call of the video service with its registers: the only place that fills them.
struct VideoRegisters {
  int bh = 0, dh = 0, dl = 0, ch = 0, cl = 0, al = 0, ah = 0;
};
void videoCall(Ui& ui, VideoRegisters r) {
  ui.con.videoBiosCall(r.bh, r.dh, r.dl, r.ch, r.cl, r.al, r.ah);
}

constexpr int kCursorShape = 1;
constexpr int kScrollUp = 6;
constexpr int kScrollDown = 7;

// One window call; rows and columns count from 0 here. The blank cells get the clearing colour.
void windowCall(Ui& ui, int service, int rows, int top, int left, int bottom, int right) {
  videoCall(ui, {.bh = ui.clearingColour,
                 .dh = bottom,
                 .dl = right,
                 .ch = top,
                 .cl = left,
                 .al = rows,
                 .ah = service});
}

// The seconds (0-59) of the time of day "hh:mm:ss".
int clockSeconds(Console& con) {
  const std::string time = con.timeOfDay();
  if (time.size() < 8) return 0;
  return static_cast<int>(con.numberValue(time.substr(6, 2)));
}

}  // namespace

void ClearInterior(Ui& ui) {
  windowCall(ui, kScrollDown, 0, 1, 1, 23, 78);
}
void ClearWorkArea(Ui& ui) {
  windowCall(ui, kScrollDown, 0, 1, 1, 19, 78);
}
void ClearMessageArea(Ui& ui) {
  windowCall(ui, kScrollDown, 0, 21, 1, 23, 78);
}
void ScrollWorkAreaUp(Ui& ui) {
  windowCall(ui, kScrollUp, 2, 1, 1, 19, 78);
}
void ScrollWorkAreaDown(Ui& ui) {
  windowCall(ui, kScrollDown, 2, 1, 1, 19, 78);
}

void ClearRow(Ui& ui, int row) {
  windowCall(ui, kScrollDown, 0, row - 1, 1, row - 1, 78);
}

void SetCursorShape(Ui& ui, Cursor shape) {
  // The first and last scan line of the 8-line cell; a first line with bit 5 set hides it.
  switch (shape) {
    case Cursor::Underline:
      videoCall(ui, {.ch = 6, .cl = 7, .ah = kCursorShape});
      break;
    case Cursor::Block:
      videoCall(ui, {.ch = 0, .cl = 7, .ah = kCursorShape});
      break;
    case Cursor::Hidden:
      videoCall(ui, {.ch = 32, .cl = 0, .ah = kCursorShape});
      break;
  }
}

CentredLine CentreTexts(Ui& ui, int row, const std::string& first, const std::string& second) {
  const std::string head = ui.con.trimRight(first);
  const std::string tail = ui.con.trimRight(second);
  std::string line = head + " " + tail;
  // An even length leaves as many free columns on the left as on the right.
  if (line.size() % 2 != 0) line = head + "  " + tail;
  const int column = std::max(1, (kColumns - static_cast<int>(line.size())) / 2 + 1);
  if (row != 0) {
    ui.con.locate(row, column);
    ui.con.write(line);
  }
  return CentredLine{column, line};
}

std::string WaitForKey(Ui& ui) {
  for (;;) {
    std::string key = ui.con.pollKey();
    if (!key.empty()) return key;
    ui.con.idle();
  }
}

std::string WaitForKeyOn(Ui& ui, int row, int column) {
  Console& con = ui.con;
  const int standingRow = con.cursorRow();
  const int standingColumn = con.cursorColumn();
  con.locate(row, column);
  std::string key = WaitForKey(ui);
  con.locate(standingRow, standingColumn);
  return key;
}

void WriteMessage(Ui& ui, int row, int column, const std::string& text) {
  ui.con.locate(row, column);
  ui.con.write(text);
  const std::size_t blanks = text.find_first_not_of(' ');
  ui.con.locate(row, column + static_cast<int>(blanks == std::string::npos ? 0 : blanks));
}

void CentreMessage(Ui& ui, int row, const std::string& first, const std::string& second) {
  ui.con.locate(row, CentreTexts(ui, row, first, second).column);
}

void MessagePause(Ui& ui) {
  // Whole seconds only, so the pause lasts three to four seconds; the minute may roll over.
  const int start = clockSeconds(ui.con);
  // One sleep to the second that ends the pause; the clock is read before it and after it, so
  // that a pause whose screen took long to reach the terminal does not wait for the next minute.
  for (;;) {
    const int now = clockSeconds(ui.con);
    if ((now - start + 60) % 60 >= 4) return;
    ui.con.awaitClockSeconds((start + 4) % 60);
  }
}

void ExitToLauncher(Ui& ui, int exitCode) {
  Console& con = ui.con;
  // Whatever phase was armed before (a retry-or-abort dialog whose ABORT leads here) is not asked:
  // when the close or the start of the launcher fails, the program ends here.
  attemptStep(con, [&] {
    con.closeAll();
    con.chain("START");
  });
  con.setColour(7, 0);
  con.clearScreen();
  con.endProgram(exitCode);
  std::abort();  // endProgram does not return; the call through the interface hides that
}

}  // namespace zelk
