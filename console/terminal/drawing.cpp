#include "console/terminal/drawing.hpp"

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <vector>

#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "console/terminal/glyphs.hpp"
#include "console/terminal/signals.hpp"
#include "console/terminal/terminfo.hpp"
#include "util/posix.hpp"

namespace zelk::detail {
namespace {

// The cursor styles of the DECSCUSR sequence (the terminfo Ss capability): blinking, as a PC
// cursor blinks.
constexpr int kBlinkingBlock = 1;
constexpr int kBlinkingUnderline = 3;

const cchar_t* wideAcs(AcsPiece piece) {
  switch (piece) {
    case AcsPiece::UpperLeft:
      return WACS_ULCORNER;
    case AcsPiece::UpperRight:
      return WACS_URCORNER;
    case AcsPiece::LowerLeft:
      return WACS_LLCORNER;
    case AcsPiece::LowerRight:
      return WACS_LRCORNER;
    case AcsPiece::LeftTee:
      return WACS_LTEE;
    case AcsPiece::RightTee:
      return WACS_RTEE;
    case AcsPiece::BottomTee:
      return WACS_BTEE;
    case AcsPiece::TopTee:
      return WACS_TTEE;
    case AcsPiece::Cross:
      return WACS_PLUS;
    case AcsPiece::Horizontal:
      return WACS_HLINE;
    case AcsPiece::Vertical:
      return WACS_VLINE;
    case AcsPiece::Block:
      return WACS_BLOCK;
    case AcsPiece::Board:
      return WACS_BOARD;
    case AcsPiece::Checker:
      return WACS_CKBOARD;
    case AcsPiece::Degree:
      return WACS_DEGREE;
    case AcsPiece::PlusMinus:
      return WACS_PLMINUS;
    case AcsPiece::Bullet:
      return WACS_BULLET;
    case AcsPiece::Diamond:
      return WACS_DIAMOND;
    case AcsPiece::Pi:
      return WACS_PI;
    case AcsPiece::LessEqual:
      return WACS_LEQUAL;
    case AcsPiece::GreaterEqual:
      return WACS_GEQUAL;
    case AcsPiece::Sterling:
      return WACS_STERLING;
    case AcsPiece::ArrowLeft:
      return WACS_LARROW;
    case AcsPiece::ArrowRight:
      return WACS_RARROW;
    case AcsPiece::ArrowUp:
      return WACS_UARROW;
    case AcsPiece::ArrowDown:
      return WACS_DARROW;
    case AcsPiece::None:
      break;
  }
  return nullptr;
}

}  // namespace

Drawing::Drawing(bool utf8, int outputFd) : utf8_(utf8), outputFd_(outputFd) {}

void Drawing::prepare() {
  startColours();
  prepareGlyphs();
  // Style 0 gives back the terminal's own cursor, the one its user chose; Se would set the
  // style its description names (a steady block in xterm's).
  cursorStyles_ = hasTerminfoString("Ss");
  if (cursorStyles_) styleReset_ = terminfoBytes("Ss", 0);
}

void Drawing::takeOwnCursorStyle(int style) {
  styleReset_ = terminfoBytes("Ss", style);
  styled_ = true;
}

void Drawing::begin(bool sizeKnown) {
  sizeKnown_ = sizeKnown;
  cchar_t background;
  const wchar_t blank[2] = {L' ', 0};
  setcchar(&background, blank, A_NORMAL, static_cast<short>(whiteOnBlack_), nullptr);
  wbkgrndset(stdscr, &background);
  resized();
}

void Drawing::keep(const Frame& frame) {
  shown_ = frame.grid;
  cursorRow_ = frame.cursorRow;
  cursorColumn_ = frame.cursorColumn;
  shape_ = frame.shape;
  haveFrame_ = true;
}

void Drawing::draw(const Frame& frame) {
  for (int row = 0; row < kRows; ++row) {
    DirtySpan span = frame.dirty[row];
    if (fullRedraw_) span = DirtySpan{0, kColumns - 1};
    if (!span.empty()) pushCells(row, span.first, span.last);
  }
  fullRedraw_ = false;
  showCursorAndUpdate();
}

void Drawing::resized() {
  int rows = 0;
  int columns = 0;
  getmaxyx(stdscr, rows, columns);
  tooSmall_ = !sizeKnown_ || windowTooSmall(rows, columns);
  werase(stdscr);
  clearok(curscr, TRUE);
  if (tooSmall_) {
    setVisibility(0);
    const std::vector<NoticeLine> notice = smallWindowNotice(rows, columns, sizeKnown_);
    for (const NoticeLine& line : notice) {
      mvwaddnstr(stdscr, line.row, line.column, line.text.c_str(),
                 static_cast<int>(line.text.size()));
    }
    // The hidden cursor rests on the notice's first character, where a screen reader finds it.
    if (!notice.empty()) wmove(stdscr, notice.front().row, notice.front().column);
    wnoutrefresh(stdscr);
    doupdate();
    fullRedraw_ = true;
    return;
  }
  if (!haveFrame_) {
    fullRedraw_ = true;
    wnoutrefresh(stdscr);
    doupdate();
    return;
  }
  for (int row = 0; row < kRows; ++row) pushCells(row, 0, kColumns - 1);
  fullRedraw_ = false;
  showCursorAndUpdate();
}

// The reset that gave the terminal back showed the cursor in the terminal's own style; curses
// learns that it shows, and the cursor's shape is sent again with the next frame. Curses keeps
// the attributes normal between updates, as the reset left them.
void Drawing::retaken() {
  curs_set(1);
  visibility_ = 1;
  cursorStyle_ = -1;
  clearok(curscr, TRUE);
  fullRedraw_ = true;
}

void Drawing::startColours() {
  TerminalCaps caps;
  caps.hasColours = has_colors() && !noColourAsked(std::getenv("NO_COLOR"));
  caps.blink = hasTerminfoString("blink");
  if (caps.hasColours && start_color() == OK) {
    caps.colours = COLORS;
    caps.pairs = COLOR_PAIRS;
  } else {
    caps.hasColours = false;
  }
  palette_ = choosePalette(caps);
  if (palette_.depth == ColourDepth::Mono) return;
  // Where the screen's colours take all the terminal's pairs, pair 0 is white on black;
  // otherwise it is the terminal's own colours, which no cell uses. Knowing them, curses clears
  // the screen with the terminal's clear where the terminal has no back colour erase
  // (tmux-256color) and draws the cells over it; taking pair 0 for a white on black of its own,
  // it would write every blank of the screen first.
  if (palette_.pairZeroIsWhiteOnBlack) {
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  } else {
    use_default_colors();
  }
  const int foregrounds = foregroundCount(palette_.depth);
  for (int background = 0; background < 8; ++background) {
    for (int foreground = 0; foreground < foregrounds; ++foreground) {
      const int pair = pairNumber(foreground, background, palette_);
      if (pair != 0)
        init_pair(static_cast<short>(pair), static_cast<short>(foreground),
                  static_cast<short>(background));
    }
  }
  whiteOnBlack_ = pairNumber(COLOR_WHITE, COLOR_BLACK, palette_);
}

void Drawing::prepareGlyphs() {
  for (int code = 0; code < 256; ++code) {
    const auto byte = static_cast<std::uint8_t>(code);
    const int width = utf8_ ? wcwidth(static_cast<wchar_t>(cp437ToUnicode(byte))) : 0;
    const Glyph glyph = chooseGlyph(byte, utf8_, width);
    DrawnGlyph& drawn = glyphs_[code];
    if (glyph.unicode != 0) {
      drawn.character = static_cast<wchar_t>(glyph.unicode);
      continue;
    }
    drawn.character = static_cast<wchar_t>(glyph.fallback.ascii);
    if (const cchar_t* acs = wideAcs(glyph.fallback.piece)) {
      wchar_t text[CCHARW_MAX + 1] = {};
      attr_t attributes = A_NORMAL;
      short pair = 0;
      if (getcchar(acs, text, &attributes, &pair, nullptr) != ERR && text[0] > 32 &&
          (text[0] < 127 || (utf8_ && text[0] > 159))) {
        drawn.character = text[0];
        drawn.alternate = (attributes & A_ALTCHARSET) != 0;
      }
    }
  }
}

void Drawing::pushCells(int row, int first, int last) {
  std::array<cchar_t, kColumns> cells;
  for (int column = first; column <= last; ++column) {
    const Cell& cell = shown_.cells[row][column];
    // A blank on black shows only the black: drawn as white on black, the terminal's own
    // blank, runs of them can be sent as line clears and scrolls instead of cell by cell.
    // Blanks on other backgrounds and inside blinking text keep their style, so that a
    // highlighted choice or a blinking label is still sent in one run.
    const bool plainBlank = (cell.ch == ' ' || cell.ch == 0) && (cell.attr & 0xF0) == 0;
    const CellStyle style = styleFor(plainBlank ? std::uint8_t{0x07} : cell.attr, palette_);
    attr_t attributes = A_NORMAL;
    if (style.bold) attributes |= A_BOLD;
    if (style.blink) attributes |= A_BLINK;
    if (style.underline) attributes |= A_UNDERLINE;
    if (style.reverse) attributes |= A_REVERSE;
    wchar_t text[2] = {L' ', 0};
    if (!style.blank) {
      text[0] = glyphs_[cell.ch].character;
      if (glyphs_[cell.ch].alternate) attributes |= A_ALTCHARSET;
    }
    setcchar(&cells[column - first], text, attributes, static_cast<short>(style.pair), nullptr);
  }
  // Writes without moving the cursor or wrapping, so the last cell of the screen never scrolls.
  mvwadd_wchnstr(stdscr, row, first, cells.data(), last - first + 1);
}

void Drawing::setVisibility(int visibility) {
  if (visibility == visibility_) return;
  if (curs_set(visibility) == ERR && visibility == 2) curs_set(1);
  visibility_ = visibility;
}

// The cursor's shape: hidden, or shown as an underline or a block. With cursor styles the
// terminal's normal cursor takes the style; without, its normal and its very visible cursor
// stand for the two.
void Drawing::showShape() {
  const int visibility = cursorVisibility(shape_);
  if (visibility == 0 || !cursorStyles_) {
    setVisibility(visibility);
    return;
  }
  // Showing the cursor may reset its style (xterm's cnorm stops it blinking): the style
  // follows every time the cursor comes back.
  const bool wasShown = visibility_ == 1;
  setVisibility(1);
  const int style = visibility == 1 ? kBlinkingUnderline : kBlinkingBlock;
  if (!wasShown || style != cursorStyle_) {
    // Before the style goes out: a signal that comes meanwhile gives the terminal's own back.
    styled_ = true;
    noteCursorStyled();
    util::writeAll(outputFd_, terminfoBytes("Ss", style));
    cursorStyle_ = style;
  }
}

void Drawing::showCursorAndUpdate() {
  if (cursorVisibility(shape_) == 0) setVisibility(0);
  wmove(stdscr, cursorRow_ - 1, cursorColumn_ - 1);
  wnoutrefresh(stdscr);
  doupdate();
  showShape();
}

}  // namespace zelk::detail
