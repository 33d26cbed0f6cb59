// Checks shared by the end-to-end tests of the installer: the main menu with its highlighted
// choice, the entry field of its choice 2, and the terminal modes a program gives back.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "e2e/tmux_session.hpp"

namespace e2e {

inline const std::string kMenuLine =
    "YOU MAY:  1=DEFINE A NEW FILE  2=EDIT AN EXISTING FILE  3=EXIT";
inline constexpr int kMenuColumn = 10;

struct MenuChoice {
  const char* text;
  int column;
};
inline constexpr MenuChoice kMenuChoices[] = {
    {"1=DEFINE A NEW FILE", 20}, {"2=EDIT AN EXISTING FILE", 41}, {"3=EXIT", 66}};

// The main menu's line as the chooser draws it, and which choice carries the highlight
// (0 on 7) while the others are in 7 on 0; 0 when the line is not the menu or no single choice
// is highlighted.
inline int highlightedChoice(const Screen& screen) {
  if (screen.text(23, kMenuColumn, static_cast<int>(kMenuLine.size())) != kMenuLine) return 0;
  int highlighted = 0;
  for (int i = 0; i < 3; ++i) {
    const MenuChoice& choice = kMenuChoices[i];
    const int length = static_cast<int>(std::string(choice.text).size());
    bool on = true, off = true;
    for (int column = choice.column; column < choice.column + length; ++column) {
      const Cell& cell = screen.at(23, column);
      const bool blank = cell.text == " ";
      on = on && cell.pcBackground() == 7 && (blank || cell.pcForeground() == 0);
      off = off && cell.pcBackground() == 0 && (blank || cell.pcForeground() == 7);
    }
    if (on == off) return 0;
    if (on) {
      if (highlighted != 0) return 0;
      highlighted = i + 1;
    }
  }
  return highlighted;
}

// Waits until the main menu shows with this choice highlighted.
inline Screen waitForMainMenu(TmuxSession& session, int highlighted) {
  return session.waitForScreen(
      [&](const Screen& s) { return highlightedChoice(s) == highlighted; },
      "the main menu with choice " + std::to_string(highlighted) + " highlighted");
}

// Main menu choice 2 asks for a directory in an entry field 40 wide, right behind the prompt;
// the field's left border stands on the prompt's last blank. Waits until the field shows exactly
// this text.
inline Screen waitForPathEntry(TmuxSession& session, const std::string& typed) {
  const std::string side = "\u2551";  // code page 437 186
  std::string field = typed;
  field.resize(40, ' ');
  return session.waitForText(23, 4, "ENTER PATHNAME OF FILE TO EDIT:" + side + field + side);
}

// Modes that a terminal left in raw or no-echo mode by a program would lack, in the output of
// `stty -a`.
inline void expectSaneTerminalModes(const std::string& sttyOutput) {
  std::set<std::string> words;
  std::string word;
  for (char c : sttyOutput + " ") {
    if (c == ' ' || c == '\n' || c == ';') {
      if (!word.empty()) words.insert(word);
      word.clear();
    } else {
      word += c;
    }
  }
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost", "onlcr"}) {
    EXPECT_THAT(words, ::testing::Contains(std::string(mode))) << sttyOutput;
    EXPECT_THAT(words, ::testing::Not(::testing::Contains("-" + std::string(mode)))) << sttyOutput;
  }
}

}  // namespace e2e
