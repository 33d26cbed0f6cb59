// Inside the library: the terminal backend's drawing. The grid goes to the terminal through curses,
// its attributes in the terminal's colours and its code page 437 codes as the terminal's glyphs;
// the cursor takes its place and its shape, in the terminal's cursor styles where it has them;
// while the window is smaller than the screen, a notice shows in its place. The last frame is
// kept, so that it can be drawn whole again.
#pragma once

#include <array>
#include <string>

#include "console/core/backend.hpp"
#include "console/terminal/style.hpp"

namespace zelk::detail {

class Drawing {
 public:
  // For a locale whose encoding is UTF-8 or not, on the terminal that outputFd writes to.
  Drawing(bool utf8, int outputFd);

  // Once curses has started on the terminal: the colour pairs, the glyphs, and whether the cursor
  // has styles.
  void prepare();
  // The cursor hidden, as it is when the program starts.
  void hideCursor() { setVisibility(0); }
  // The first picture: cells never written (a window larger than the screen) are white on black
  // blanks, and the notice shows while the window is too small or its size is not known (curses
  // then took the size its description gives).
  void begin(bool sizeKnown);
  // The window's size is known from now on: the notice that it is not goes with the next resize.
  void sizeFound() { sizeKnown_ = true; }
  // The terminal no longer knows the window's size (it tells 0): the notice says so from the next
  // resize on, until a size comes.
  void sizeLost() { sizeKnown_ = false; }

  // Keeps the frame as the one to draw whole again.
  void keep(const Frame& frame);
  // Draws the frame kept: its changed cells (every cell after retaken), then the cursor.
  void draw(const Frame& frame);
  // After a change of the window's size, and at start: the notice while the window is too
  // small, otherwise the whole last frame again.
  void resized();
  // After the terminal was given back and taken again: the cursor shows in the terminal's own
  // style, and the next frame is drawn whole.
  void retaken();

  // While the window is too small, or its size is not known, the notice shows and keys act on
  // nothing.
  bool tooSmall() const { return tooSmall_; }
  // Whether the terminal's description has cursor styles (Ss).
  bool hasCursorStyles() const { return cursorStyles_; }
  // The terminal told its own cursor style (a DECSCUSR number): it is the one given back, and
  // given back always, since showing and hiding the cursor may change it (xterm's cnorm stops
  // it blinking). Otherwise style 0 is, the terminal's default, only once a style was sent.
  void takeOwnCursorStyle(int style);
  // True once a cursor style has been sent, or the terminal's own is known; styleReset() gives
  // the terminal's own style back.
  bool styled() const { return styled_; }
  // Empty when the terminal has no cursor styles.
  const std::string& styleReset() const { return styleReset_; }

 private:
  // A code page 437 code as curses draws it: one printable wide character, from the alternate
  // character set or not.
  struct DrawnGlyph {
    wchar_t character = L' ';
    bool alternate = false;
  };

  void startColours();
  void prepareGlyphs();
  void pushCells(int row, int first, int last);
  void setVisibility(int visibility);
  void showShape();
  void showCursorAndUpdate();

  bool utf8_;
  int outputFd_;
  Palette palette_;
  int whiteOnBlack_ = 0;
  std::array<DrawnGlyph, 256> glyphs_{};
  bool cursorStyles_ = false;
  std::string styleReset_;
  int cursorStyle_ = -1;  // the style last sent, -1 before the first
  bool styled_ = false;

  Grid shown_{};  // the last frame presented, for redrawing it whole
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  CursorShape shape_{};
  bool haveFrame_ = false;
  bool fullRedraw_ = true;
  bool tooSmall_ = false;
  bool sizeKnown_ = true;
  int visibility_ = -1;
};

}  // namespace zelk::detail
