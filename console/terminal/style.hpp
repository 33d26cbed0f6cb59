// Inside the library: the rendering choices of the terminal backend as pure functions of what
// the terminal offers: colours and attributes, the cursor's visibility, style and colour, the
// notice shown while the window is too small.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// What the program asks a terminal with cursor styles when it starts: its cursor style (DECRQSS
// for DECSCUSR, DCS $ q SP q ST), then its primary device attributes (DA), which every terminal
// answers. Terminals answer in the order asked, so the attributes tell that no other answer is
// coming.
inline constexpr std::string_view kCursorStyleQuestion = "\x1bP$q q\x1b\\\x1b[c";

// What the terminal has answered so far, among all it sent (typed keys too): `complete` once its
// style (DCS 1 $ r N SP q ST) or its refusal (DCS 0 $ r ST) or its device attributes (CSI ? ... c)
// have come; `style` the DECSCUSR number it told, -1 when it told none.
struct CursorStyleAnswer {
  bool complete = false;
  int style = -1;
};
CursorStyleAnswer readCursorStyleAnswer(std::string_view heard);

// The cursor's colour while the program runs (`set`), and what gives the terminal's own back on
// every way out (`reset`); both empty where nothing needs changing. rxvt-unicode draws a cursor of
// no colour of its own in the default foreground, black on its default colours, which the
// program's black background hides; it has no way to reset the cursor's colour nor to tell it,
// but COLORFGBG (which it sets) names the palette colour of that foreground, which it takes as the
// cursor's. `type` is TERM, `colourFgBg` COLORFGBG ("fg;bg" or "fg;default;bg"); null when not set.
struct CursorColour {
  std::string set;
  std::string reset;
};
CursorColour cursorColourFor(const char* type, const char* colourFgBg);

// The least window the screen fits in.
bool windowTooSmall(int rows, int columns);

// One line of the notice shown while the window is too small; row and column count from 0.
struct NoticeLine {
  int row;
  int column;
  std::string text;
};
// The notice, centred in a window of this size, words wrapped to its width; when the size is not
// known (curses took the description's), it says so and how to give it instead of the size.
std::vector<NoticeLine> smallWindowNotice(int rows, int columns, bool sizeKnown = true);

}  // namespace zelk::detail
