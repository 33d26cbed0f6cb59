// The menu chooser: one question and its numbered choices on row 23, one choice highlighted.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "dialogs/dialogs.hpp"

namespace zelk {

namespace {

constexpr int kNoteRow = 24;
constexpr int kNoteWidth = 78;  // columns 2-79, between the side borders
constexpr int kMaxChoices = 10;

// Fills menuLines with the question and the choices, at most kMaxChoices of them; the lines
// above are blank. Returns the number of choices.
int setMenuLines(Ui& ui, const std::string& question, const std::vector<std::string>& choices) {
  const int n = std::clamp(static_cast<int>(choices.size()), 1, kMaxChoices);
  ui.menuLines.fill(std::string());
  ui.menuLines[0] = question;
  for (int i = 1; i <= n && i <= static_cast<int>(choices.size()); ++i) {
    ui.menuLines[i] = choices[static_cast<std::size_t>(i - 1)];
  }
  return n;
}

// The note as row 24 has room for it between the side borders. A longer one is cut at its last
// blank that leaves room for "...", which follows the words before it; a word so long that the
// words before it would not fill half the row is cut itself.
std::string fittedNote(const std::string& note) {
  constexpr std::size_t kWidth = kNoteWidth;
  if (note.size() <= kWidth) return note;
  const std::size_t room = kWidth - 3;
  std::size_t cut = note.rfind(' ', room);
  if (cut != std::string::npos) cut = note.find_last_not_of(' ', cut);
  const std::size_t kept = cut == std::string::npos ? 0 : cut + 1;
  return note.substr(0, kept >= room / 2 ? kept : room) + "...";
}

}  // namespace

int ChooseFromMenu(Ui& ui, const std::string& question, const std::vector<std::string>& choices,
                   const std::string& note) {
  Console& con = ui.con;
  const int n = setMenuLines(ui, question, choices);

  // Each choice is followed by two blanks; CentreTexts drops the last two.
  std::string joined;
  std::array<int, kMaxChoices + 1> offset{};
  for (int i = 1; i <= n; ++i) {
    offset[i] = static_cast<int>(joined.size());
    joined += ui.menuLines[i] + "  ";
  }

  ClearMessageArea(ui);
  const CentredLine centred = CentreTexts(ui, kMessageRow, ui.menuLines[0], joined);
  // Choice 1 starts just behind the question and its one or two blanks.
  const int firstColumn = centred.column + static_cast<int>(centred.line.size()) -
                          static_cast<int>(con.trimRight(joined).size());

  auto show = [&](int choice, int foreground, int background) {
    con.locate(kMessageRow, firstColumn + offset[choice]);
    con.setColour(foreground, background);
    con.write(ui.menuLines[choice]);
    con.endLine();
  };

  int highlighted = 1;
  show(highlighted, 0, 7);

  const std::string shownNote = fittedNote(con.trimRight(note));
  if (!shownNote.empty()) {
    con.setColour(ui.textColour, 0);
    con.locate(kNoteRow, (kColumns - static_cast<int>(shownNote.size())) / 2 + 1);
    con.write(shownNote);
    con.locate(kNoteRow, 1);
  }

  int chosen = 0;
  while (chosen == 0) {
    const std::string key = WaitForKeyOn(ui, kMessageRow, firstColumn + offset[highlighted]);
    if (key.size() == 1) {
      const double value = con.numberValue(key);
      if (value >= 1 && value <= n && value <= 9 && value == static_cast<int>(value)) {
        chosen = static_cast<int>(value);
      } else if (key[0] == kReturn) {
        chosen = highlighted;
      } else {
        con.beep();
      }
    } else if (key == extendedKey(scan::kLeft) || key == extendedKey(scan::kRight)) {
      show(highlighted, ui.textColour, 0);
      if (key == extendedKey(scan::kLeft)) {
        highlighted = highlighted == 1 ? n : highlighted - 1;
      } else {
        highlighted = highlighted == n ? 1 : highlighted + 1;
      }
      show(highlighted, 0, 7);
    } else {
      con.beep();
    }
  }

  if (!shownNote.empty()) ClearRow(ui, kNoteRow);
  con.setColour(ui.textColour, 0);
  return chosen;
}

bool AskYesNo(Ui& ui, const std::string& question) {
  return ChooseFromMenu(ui, question, {"1=YES", "2=NO"}) == 1;
}

}  // namespace zelk
