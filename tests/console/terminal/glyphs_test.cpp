/*
 * Checks the mapping between code page 437 and Unicode in both directions, the substitutes drawn
 * where a Unicode glyph cannot be used, and the conversion of locale text to screen codes. Tables
 * pin down known values, while loops over the codes check properties such as uniqueness and
 * printability. A chosen glyph with unicode 0 means that its fallback is to be drawn, either as a
 * line-drawing piece or as plain ASCII. The screen text test switches the calling thread's locale
 * around each conversion.
 */
#include "console/terminal/glyphs.hpp"

#include <gtest/gtest.h>
#include <locale.h>

#include <set>
#include <string>

namespace zelk::detail {
namespace {

TEST(Cp437Glyphs, KnownCodesShowTheirPcGlyphs) {
  struct Case {
    // An int, so that failure messages print a number; a std::uint8_t would be streamed as a
    // character.
    int code;
    char32_t unicode;
  };
  const Case cases[] = {
      {0, 0x0020},   {1, 0x263A},   {3, 0x2665},   {24, 0x2191},  {31, 0x25BC},  {32, 0x0020},
      {65, 0x0041},  {126, 0x007E}, {127, 0x2302}, {128, 0x00C7}, {130, 0x00E9}, {156, 0x00A3},
      {176, 0x2591}, {179, 0x2502}, {185, 0x2563}, {186, 0x2551}, {187, 0x2557}, {188, 0x255D},
      {196, 0x2500}, {200, 0x255A}, {201, 0x2554}, {204, 0x2560}, {205, 0x2550}, {218, 0x250C},
      {219, 0x2588}, {223, 0x2580}, {224, 0x03B1}, {225, 0x00DF}, {254, 0x25A0}, {255, 0x00A0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(c.code)), c.unicode) << "code " << c.code;
  }
}

TEST(Cp437Glyphs, NoCodeBecomesAControlCharacter) {
  for (int code = 0; code < 256; ++code) {
    const char32_t u = cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_GE(u, 0x20u) << "code " << code;
    // DEL and the range 0x80 to 0x9F are control characters as well, which a terminal may act on
    // instead of showing.
    EXPECT_FALSE(u >= 0x7F && u <= 0x9F) << "code " << code;
  }
}

TEST(Cp437Glyphs, EveryCodeButNulHasAGlyphOfItsOwnAndComesBackFromIt) {
  std::set<char32_t> seen;
  // Code 0 is left out because it shows the same space as code 32, and U+0020 can lead back to
  // only one of them.
  for (int code = 1; code < 256; ++code) {
    const char32_t u = cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(seen.insert(u).second)
        << "code " << code << " repeats U+" << std::hex << static_cast<std::uint32_t>(u);
    EXPECT_EQ(unicodeToCp437(u), std::optional<std::uint8_t>(code)) << "code " << code;
  }
}

TEST(Cp437Glyphs, TypedCharactersMapToTheirCodes) {
  struct Case {
    char32_t unicode;
    std::optional<std::uint8_t> code;
  };
  // Several characters may share a code: sharp s and Greek beta both give 225, though 225 itself
  // is shown as sharp s. U+0000 has no code, even though code 0 has a glyph.
  const Case cases[] = {
      {0x00E9, 130},
      {0x00C7, 128},
      {0x00F1, 164},
      {0x00A3, 156},
      {0x00DF, 225},
      {0x03B2, 225},
      {0x03BC, 230},
      {0x2554, 201},
      {0x0041, 65},
      {0x0001, 1},
      {0x0000, std::nullopt},
      {0x4E00, std::nullopt},
      {0x1F600, std::nullopt},
      {0x00C0, std::nullopt},  // A grave is not in code page 437
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicodeToCp437(c.unicode), c.code)
        << "U+" << std::hex << static_cast<std::uint32_t>(c.unicode);
  }
}

TEST(Cp437Fallback, FrameCharactersUseLinePiecesAndTheRestReadableAscii) {
  struct Case {
    int code;
    char ascii;
    AcsPiece piece;
  };
  // ASCII keeps the difference between double and single horizontal lines, '=' for 205 and '-' for
  // 196, while both use the same Horizontal piece. Codes without a lookalike, such as 1 and 127,
  // become '?', and the blanks 0 and 255 become a space.
  const Case cases[] = {
      {201, '+', AcsPiece::UpperLeft},  {187, '+', AcsPiece::UpperRight},
      {200, '+', AcsPiece::LowerLeft},  {188, '+', AcsPiece::LowerRight},
      {205, '=', AcsPiece::Horizontal}, {186, '|', AcsPiece::Vertical},
      {204, '+', AcsPiece::LeftTee},    {185, '+', AcsPiece::RightTee},
      {196, '-', AcsPiece::Horizontal}, {179, '|', AcsPiece::Vertical},
      {197, '+', AcsPiece::Cross},      {219, '#', AcsPiece::Block},
      {65, 'A', AcsPiece::None},        {32, ' ', AcsPiece::None},
      {0, ' ', AcsPiece::None},         {255, ' ', AcsPiece::None},
      {130, 'e', AcsPiece::None},       {128, 'C', AcsPiece::None},
      {1, '?', AcsPiece::None},         {127, '?', AcsPiece::None},
      {26, '>', AcsPiece::ArrowRight},  {248, 'o', AcsPiece::Degree},
  };
  for (const Case& c : cases) {
    const Fallback fallback = fallbackGlyph(static_cast<std::uint8_t>(c.code));
    EXPECT_EQ(fallback.ascii, c.ascii) << "code " << c.code;
    EXPECT_EQ(fallback.piece, c.piece) << "code " << c.code;
  }
}

TEST(Cp437Fallback, EveryCodeFallsBackToPrintableAscii) {
  for (int code = 0; code < 256; ++code) {
    const char ascii = fallbackGlyph(static_cast<std::uint8_t>(code)).ascii;
    // Where char is signed, a byte above 0x7F is negative and fails the lower bound; where it is
    // unsigned, it fails the upper one.
    EXPECT_TRUE(ascii >= 0x20 && ascii <= 0x7E) << "code " << code << " gives " << int(ascii);
  }
}

TEST(Cp437Fallback, UnicodeOnlyInAUtf8LocaleAndForGlyphsOneColumnWide) {
  EXPECT_EQ(chooseGlyph(201, true, 1).unicode, 0x2554u);
  // A glyph two columns wide would shift the rest of its row, so the fallback is taken even in a
  // UTF-8 locale.
  const Glyph wide = chooseGlyph(201, true, 2);
  EXPECT_EQ(wide.unicode, 0u);
  EXPECT_EQ(wide.fallback.piece, AcsPiece::UpperLeft);
  // -1 is the width that wcwidth reports for a character it cannot print.
  EXPECT_EQ(chooseGlyph(1, true, -1).unicode, 0u);
  const Glyph plain = chooseGlyph(130, false, 1);
  EXPECT_EQ(plain.unicode, 0u);
  EXPECT_EQ(plain.fallback.ascii, 'e');
}

TEST(Cp437Fallback, RecognisesUtf8CodesetNames) {
  EXPECT_TRUE(isUtf8Codeset("UTF-8"));
  EXPECT_TRUE(isUtf8Codeset("utf8"));
  EXPECT_TRUE(isUtf8Codeset("Utf-8"));
  // The name glibc gives for the codeset of the plain C locale.
  EXPECT_FALSE(isUtf8Codeset("ANSI_X3.4-1968"));
  EXPECT_FALSE(isUtf8Codeset("ISO-8859-1"));
  EXPECT_FALSE(isUtf8Codeset("UTF-16"));
  EXPECT_FALSE(isUtf8Codeset(""));
  EXPECT_FALSE(isUtf8Codeset(nullptr));
}

// The spooler's error line in the locale's encoding, as the screen shows it.
TEST(ScreenText, LocaleTextBecomesCodePage437WithQuestionMarksForWhatItLacks) {
  struct Case {
    const char* locale;
    // A std::string and not a pointer, because one case holds a NUL in the middle.
    std::string text;
    std::string codes;
  };
  // A valid character that has no code gives one question mark however many bytes it takes, as the
  // three of the euro sign do; bytes that form no character give one each. A tab becomes a space,
  // and an ESC becomes '?', so that the rest of its sequence is plain text.
  const Case cases[] = {
      {"C.UTF-8", "lp: CAF\xc3\x89 \xe2\x94\x80", "lp: CAF\x90 \xc4"},  // É and the line piece
      {"C.UTF-8", "a\tb", "a b"},
      {"C.UTF-8", "\x01x\x7f\x1b[m", "?x??[m"},    // control characters
      {"C.UTF-8", "\xe2\x82\xac", "?"},            // the euro sign: not in code page 437
      {"C.UTF-8", "\xff\xc3", "??"},               // no character, and one cut short
      {"C.UTF-8", std::string("a\0b", 3), "a?b"},  // NUL
      {"C", "CAF\xc3\x89", "CAF??"},               // bytes that the C locale has no use for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.text);
    const locale_t locale = newlocale(LC_CTYPE_MASK, c.locale, nullptr);
    // newlocale returns null if the system lacks the locale, so C.UTF-8 has to be installed.
    ASSERT_NE(locale, nullptr);
    // uselocale affects only the calling thread; the process-wide locale stays as it is.
    const locale_t before = uselocale(locale);
    const std::string codes = screenText(c.text);
    // The previous locale goes back before freelocale, since a locale still in use must not be
    // freed, and before the comparison, so that gtest reports in the usual one.
    uselocale(before);
    freelocale(locale);
    EXPECT_EQ(codes, c.codes);
  }
}

}  // namespace
}  // namespace zelk::detail
