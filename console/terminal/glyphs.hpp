// Inside the library: how the 256 code page 437 characters look on a terminal, and how typed
// Unicode characters and the locale's text come back as code page 437 codes. Pure functions (of
// the locale, where they say so), no terminal needed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelk::detail {

// The Unicode glyph of a code page 437 code. 1-31 are the PC's symbols (smileys, card suits,
// arrows), 127 the house; 0 is a blank (U+0020) and 255 the no-break space. Never a control
// character.
char32_t cp437ToUnicode(std::uint8_t code);

// The code page 437 code (1-255) that shows this character, if there is one. Besides the exact
// inverse of cp437ToUnicode, a few look-alikes are accepted (Greek beta for 225, micro for 230).
std::optional<std::uint8_t> unicodeToCp437(char32_t character);

// Line-drawing and symbol pieces that curses can show through its alternate character set on a
// terminal without Unicode.
enum class AcsPiece {
  None,
  UpperLeft,
  UpperRight,
  LowerLeft,
  LowerRight,
  LeftTee,
  RightTee,
  BottomTee,
  TopTee,
  Cross,
  Horizontal,
  Vertical,
  Block,
  Board,
  Checker,
  Degree,
  PlusMinus,
  Bullet,
  Diamond,
  Pi,
  LessEqual,
  GreaterEqual,
  Sterling,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  ArrowDown,
};

// How a code is shown without Unicode: an alternate-character-set piece where one fits
// (with `ascii` for terminals that lack it), otherwise the printable ASCII character `ascii`
// ("?" where nothing fits).
struct Fallback {
  char ascii;
  AcsPiece piece;
};
Fallback fallbackGlyph(std::uint8_t code);

// What a code is drawn as in the chosen mode. `unicodeWidth` is the column width the locale
// gives cp437ToUnicode(code) (wcwidth); a glyph that does not take exactly one column falls back.
struct Glyph {
  char32_t unicode;  // 0 when the fallback is used
  Fallback fallback;
};
Glyph chooseGlyph(std::uint8_t code, bool utf8, int unicodeWidth);

// True for the names nl_langinfo(CODESET) gives a UTF-8 locale ("UTF-8", "utf8", any case).
bool isUtf8Codeset(const char* codeset);

// Text in the encoding of the current locale (LC_CTYPE) as code page 437 codes, for the screen:
// a character that has no code page 437 form, a control character or a byte that is no character
// of the locale becomes "?"; a tab becomes a blank.
std::string screenText(const std::string& text);

}  // namespace zelk::detail
