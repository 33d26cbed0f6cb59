/*
 * Turns what the terminal reports and the PC attribute of a cell into plain values; nothing here
 * writes to the terminal or keeps state between calls. choosePalette comes first, because its
 * Palette fixes the colour depth and the pair numbering that styleFor then uses for each cell,
 * through terminalColour and pairNumber. The remaining functions stand apart from the palette:
 * they pick the cursor's visibility and colour, read the terminal's replies out of mixed input,
 * and lay out the notice for a small window.
 */
#include "console/terminal/style.hpp"

#include <sstream>

namespace zelk::detail {
namespace {

// PC colours 0-7 (black, blue, green, cyan, red, magenta, brown, white) as curses numbers.
constexpr int kBaseColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Background 0 cancels the multiplication in pairNumber, so this index holds with 8 and with 16
// foregrounds.
constexpr int kWhiteOnBlack = 7;  // combo index of terminal white (7) on black (0)

int comboCount(ColourDepth depth) {
  return foregroundCount(depth) * 8;
}

// Words of the text in lines of at most `width` characters; a longer word is cut.
std::vector<std::string> wrap(const std::string& text, int width) {
  std::vector<std::string> lines;
  // With no width the cutting loop below would never end.
  if (width <= 0) return lines;
  std::istringstream words(text);
  std::string word;
  std::string line;
  while (words >> word) {
    while (static_cast<int>(word.size()) > width) {
      // The pending line goes out first, so that the pieces of a long word stay in reading order.
      // At width 4, "abcdefghij" gives "abcd" and "efgh", and "ij" begins the next line.
      if (!line.empty()) lines.push_back(line), line.clear();
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    if (word.empty()) continue;
    if (line.empty()) {
      line = word;
    } else if (static_cast<int>(line.size() + 1 + word.size()) <= width) {
      line += ' ' + word;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

Palette choosePalette(const TerminalCaps& caps) {
  Palette palette;
  palette.blink = caps.blink;
  if (!caps.hasColours) return palette;
  // The richer depth is tried first, and both limits must hold: 256 colours with only 64 pairs
  // miss the 128 that Sixteen needs and get Eight.
  for (ColourDepth depth : {ColourDepth::Sixteen, ColourDepth::Eight}) {
    if (caps.colours >= foregroundCount(depth) && caps.pairs >= comboCount(depth)) {
      palette.depth = depth;
      // Numbering from 1 needs one pair more than there are combos; on an exact match pair 0 has
      // to carry one of them.
      palette.pairZeroIsWhiteOnBlack = caps.pairs == comboCount(depth);
      return palette;
    }
  }
  return palette;
}

int foregroundCount(ColourDepth depth) {
  switch (depth) {
    case ColourDepth::Sixteen:
      return 16;
    case ColourDepth::Eight:
      return 8;
    case ColourDepth::Mono:
      break;
  }
  return 0;
}

bool noColourAsked(const char* noColor) {
  return noColor != nullptr && noColor[0] != '\0';
}

// PC colour 12 has base 4, which maps to 1: Sixteen gives number 9, Eight gives 1 with `bright`
// set.
TerminalColour terminalColour(int pcColour, ColourDepth depth) {
  const int base = kBaseColour[pcColour & 7];
  const bool bright = (pcColour & 8) != 0;
  if (bright && depth == ColourDepth::Sixteen) return TerminalColour{base + 8, false};
  return TerminalColour{base, bright};
}

int pairNumber(int foreground, int background, const Palette& palette) {
  const int combo = background * foregroundCount(palette.depth) + foreground;
  if (!palette.pairZeroIsWhiteOnBlack) return combo + 1;
  if (combo == kWhiteOnBlack) return 0;
  // Combos 0-6 move up by one into the place that combo 7 left, and those from 8 keep their
  // number, so no two share a pair.
  return combo < kWhiteOnBlack ? combo + 1 : combo;
}

CellStyle styleFor(std::uint8_t attribute, const Palette& palette) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  CellStyle style;
  // Compared as PC colours, before any mapping: bright black (8) on black (0) still counts as
  // visible.
  style.blank = foreground == background;
  if (palette.depth == ColourDepth::Mono) {
    style.reverse = background != 0;
    style.bold = foreground >= 8;
  } else {
    const TerminalColour fore = terminalColour(foreground, palette.depth);
    // The mask above keeps the background within 0-7, so it is never bright.
    const TerminalColour back = terminalColour(background, palette.depth);
    style.pair = pairNumber(fore.number, back.number, palette);
    style.bold = fore.bright;
  }
  if ((attribute & 0x80) != 0) {
    if (palette.blink) {
      style.blink = true;
    } else {
      style.bold = true;
      style.underline = true;
    }
  }
  return style;
}

int cursorVisibility(const CursorShape& shape) {
  if (shape.hidden || shape.first > shape.last) return 0;
  return shape.first > 4 ? 1 : 2;
}

bool windowTooSmall(int rows, int columns) {
  return rows < kRows || columns < kColumns;
}

CursorStyleAnswer readCursorStyleAnswer(std::string_view heard) {
  CursorStyleAnswer answer;
  constexpr std::string_view told = "\x1bP1$r";
  for (std::size_t at = heard.find(told); at != std::string_view::npos;
       at = heard.find(told, at + 1)) {
    const std::size_t digits = at + told.size();
    const std::size_t end = heard.find_first_not_of("0123456789", digits);
    // At most three digits keeps std::stoi within range. A report cut off midway fails here too
    // and is found once `heard` holds the rest.
    if (end == std::string_view::npos || end - digits > 3 || heard.substr(end, 4) != " q\x1b\\") {
      continue;
    }
    answer.complete = true;
    answer.style = end == digits ? 0 : std::stoi(std::string(heard.substr(digits, end - digits)));
    return answer;
  }
  if (heard.find("\x1bP0$r") != std::string_view::npos) answer.complete = true;
  for (std::size_t at = heard.find("\x1b[?"); at != std::string_view::npos;
       at = heard.find("\x1b[?", at + 1)) {
    const std::size_t end = heard.find_first_not_of("0123456789;", at + 3);
    if (end != std::string_view::npos && heard[end] == 'c') answer.complete = true;
  }
  return answer;
}

CursorColour cursorColourFor(const char* type, const char* colourFgBg) {
  const std::string_view terminal = type == nullptr ? "" : type;
  const std::string_view colours = colourFgBg == nullptr ? "" : colourFgBg;
  const bool rxvt = terminal.starts_with("rxvt") || terminal.starts_with("urxvt");
  // Only the part before the first semicolon counts, or the whole value without one: "0;15"
  // matches, "15;0" does not.
  if (!rxvt || colours.substr(0, colours.find(';')) != "0") return {};
  return CursorColour{"\x1b]12;rgb:ff/ff/ff\x07", "\x1b]12;0\x07"};
}

std::vector<NoticeLine> smallWindowNotice(int rows, int columns, bool sizeKnown) {
  std::vector<std::string> lines = wrap("The window must be at least " + std::to_string(kColumns) +
                                            " columns by " + std::to_string(kRows) + " rows.",
                                        columns);
  const std::vector<std::string> size =
      wrap(sizeKnown ? "It is now " + std::to_string(columns) + " columns by " +
                           std::to_string(rows) + " rows."
                     : std::string("Its size is not known: give it with stty rows 25 cols 80, or "
                                   "LINES and COLUMNS."),
           columns);
  // The 1 is the empty line between the two texts; the size is left out whole rather than cut.
  if (static_cast<int>(lines.size() + 1 + size.size()) <= rows) {
    lines.push_back("");
    lines.insert(lines.end(), size.begin(), size.end());
  }
  if (static_cast<int>(lines.size()) > rows) lines.resize(rows > 0 ? rows : 0);
  std::vector<NoticeLine> notice;
  const int top = (rows - static_cast<int>(lines.size())) / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The empty line is not drawn but keeps its row: three lines in 10 rows start at row 3, with
    // text on 3 and 5.
    if (lines[i].empty()) continue;
    const int column = (columns - static_cast<int>(lines[i].size())) / 2;
    notice.push_back(NoticeLine{top + static_cast<int>(i), column, lines[i]});
  }
  return notice;
}

}  // namespace zelk::detail
