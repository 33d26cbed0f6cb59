// The dialogs every screen uses: the areas of the permanent frame and a row, the centred message
// line, the key wait, the message pause, the end of the run, the menu chooser and the text entry.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "console/console.hpp"

namespace zelk {

// The program-wide screen state: one instance, made at start, living for the whole run.
struct Ui {
  explicit Ui(Console& console) : con(console) {}
  Console& con;
  int textColour = 7;      // TextColour: normal foreground, on background 0
  int clearingColour = 0;  // attribute of the blanks the area routines put in
  // The question (0) and the choices (1-n) of the menu shown last: ChooseFromMenu fills them
  // from its arguments, the lines above n blank.
  std::array<std::string, 11> menuLines;
};

// Screen areas inside the frame (rows 1-25, columns 1-80): work area rows 2-20, divider row 21,
// message area rows 22-24, columns 2-79. None of these moves the cursor or changes the colours.
void ClearInterior(Ui& ui);       // rows 2-24, the divider included
void ClearWorkArea(Ui& ui);       // rows 2-20
void ClearMessageArea(Ui& ui);    // rows 22-24
void ScrollWorkAreaUp(Ui& ui);    // two rows; rows 19-20 come in blank
void ScrollWorkAreaDown(Ui& ui);  // two rows; rows 2-3 come in blank
void ClearRow(Ui& ui, int row);   // columns 2-79 of the row

// The message area's middle row: messages, prompts, the menu chooser and the editor's command bar.
inline constexpr int kMessageRow = 23;

// Return as the first character of a key from the queue.
inline constexpr char kReturn = 13;

struct CentredLine {
  int column;
  std::string line;
};
// Joins the two texts (trailing blanks removed) with one blank, or two to make the length even,
// and writes the line centred on the row in the current colours; row 0 only computes it.
CentredLine CentreTexts(Ui& ui, int row, const std::string& first, const std::string& second);

// The next key from the queue, as pollKey returns it; never empty.
std::string WaitForKey(Ui& ui);

// While no entry is active the cursor is hidden, and it rests on what the user is to read: the
// chosen item, or the message that stands. Braille displays and screen readers follow the
// terminal's cursor whether it shows or not.
// WaitForKey with the cursor on this row and column while the key is awaited; when the key comes
// the cursor is back where it stood.
std::string WaitForKeyOn(Ui& ui, int row, int column);
// Writes the message from this row and column in the current colours and leaves the cursor on
// its first character (behind the blanks it starts with).
void WriteMessage(Ui& ui, int row, int column, const std::string& text);
// CentreTexts for a message: the cursor is left on the line's first character.
void CentreMessage(Ui& ui, int row, const std::string& first, const std::string& second);

// Three to four seconds of the clock; keys typed meanwhile stay queued.
void MessagePause(Ui& ui);

// Closes every file and starts the launcher START in the installer's place; when that fails,
// the screen is cleared in colour 7 on 0 and the program ends with the exit code: 0 for a normal
// end, 1 for the end of a run abandoned after a device failure.
[[noreturn]] void ExitToLauncher(Ui& ui, int exitCode = 0);

// Shows the question and its choices (1 to 10; each starts with its number and "=" by
// convention) centred on row 23 and returns the number chosen, 1-n. While it waits for a key
// the cursor rests on the first character of the highlighted choice. Leaves the colours at
// TextColour on 0, the cursor at row 24, column 1. A note (without its trailing blanks; one of
// more than 78 characters cut at a word, with "...") stands centred on row 24 in TextColour while
// the chooser waits; row 24 is blank again when it returns.
int ChooseFromMenu(Ui& ui, const std::string& question, const std::vector<std::string>& choices,
                   const std::string& note = "");
// A yes-or-no question: the choices "1=YES" and "2=NO"; true for 1.
bool AskYesNo(Ui& ui, const std::string& question);

// What a text entry field takes: any text (the kind "S"), or a number.
enum class EntryKind { Text, Number };

// Reads one line in a framed field of maxLength characters starting at the cursor and returns
// it without trailing blanks (never with a double quote). The field starts with `start` when it
// is given, else empty. On return the foreground is `colour` and the cursor is hidden. Return
// ends the entry; with escapeEndsEmpty, so does Escape on a field that holds no text (blanks at
// most), giving the empty text.
std::string EnterText(Ui& ui, int maxLength, int colour, EntryKind kind,
                      const std::optional<std::string>& start = std::nullopt,
                      bool escapeEndsEmpty = false);

// The Help command: shows HELPFILS\INSTALL.HLP (under the current directory, else the copy
// installed with the program) page by page in the work area. On return the trap is as it was
// and the caller redraws its screen.
void ShowHelp(Ui& ui);

}  // namespace zelk
