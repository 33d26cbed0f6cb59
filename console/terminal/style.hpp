// Inside the library: the rendering choices of the terminal backend as pure functions of what
// the terminal offers: colours and attributes, the cursor's visibility, the notice shown while
// the window is too small.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.hpp"

namespace zelk::detail {

enum class ColourDepth { Mono, Eight, Sixteen };

// What the terminal offers, as curses reports it after start_color.
struct TerminalCaps {
  bool hasColours = false;  // has_colors()
  int colours = 0;          // COLORS
  int pairs = 0;            // COLOR_PAIRS
  bool blink = false;       // terminfo "blink" present
};

// How PC attributes are shown. Colour pairs are numbered by combos: one per terminal
// (foreground, background), backgrounds 0-7. When the terminal has exactly as many pairs as
// combos, pair 0 is set to white on black and carries that combo.
struct Palette {
  ColourDepth depth = ColourDepth::Mono;
  bool pairZeroIsWhiteOnBlack = false;
  bool blink = false;
};
Palette choosePalette(const TerminalCaps& caps);

// Whether the value of NO_COLOR (null when it is not set) asks for the rendering of a terminal
// without colours: any value but the empty one does.
bool noColourAsked(const char* noColor);

// The terminal colour number (curses order: 0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white, 8-15 bright) of a PC colour 0-15. With eight colours the bright
// PC colours give their base colour; `bright` tells that bold must make up for it.
struct TerminalColour {
  int number;
  bool bright;
};
TerminalColour terminalColour(int pcColour, ColourDepth depth);

// Number of terminal foreground colours the palette uses (8 or 16; 0 in mono).
int foregroundCount(ColourDepth depth);

// The curses pair number for terminal colours foreground and background (0-7).
int pairNumber(int foreground, int background, const Palette& palette);

// What a cell with this PC attribute (background * 16 + foreground, plus 128 for blinking)
// looks like on the terminal.
struct CellStyle {
  int pair = 0;
  bool bold = false;
  bool blink = false;
  bool underline = false;
  bool reverse = false;
  bool blank = false;  // the character cannot be seen (foreground equals background): show a blank
  bool operator==(const CellStyle&) const = default;
};
CellStyle styleFor(std::uint8_t attribute, const Palette& palette);

// curs_set's value for a cursor shape: 0 hidden, 1 the underline (shapes starting below
// scan line 4), 2 the block (every other visible shape).
int cursorVisibility(const CursorShape& shape);

// The least window the screen fits in.
bool windowTooSmall(int rows, int columns);

// One line of the notice shown while the window is too small; row and column count from 0.
struct NoticeLine {
  int row;
  int column;
  std::string text;
};
// The notice, centred in a window of this size, words wrapped to its width.
std::vector<NoticeLine> smallWindowNotice(int rows, int columns);

}  // namespace zelk::detail
