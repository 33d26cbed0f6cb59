/*
 * Converts between code page 437 codes and Unicode through one 256-entry table, and finds a
 * plainer form for codes whose Unicode glyph cannot be used. On the way to the screen, chooseGlyph
 * picks either the table's character or the result of fallbackGlyph. In the other direction
 * unicodeToCp437 searches the same table backwards, and screenText relies on it after decoding the
 * locale's bytes. Nothing is kept between calls, though screenText decodes by whatever LC_CTYPE is
 * set when it runs.
 */
#include "console/terminal/glyphs.hpp"

#include <array>
#include <cctype>
#include <cwchar>
#include <string>
#include <string_view>

namespace zelk::detail {
namespace {

// Code page 437, code by code.
// clang-format off
constexpr std::array<char32_t, 256> kUnicode = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0-7
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 8-15
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16-23
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24-31
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 32-39
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 120-127
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128-135
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144-151
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160-167
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176-183
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192-199
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208-215
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224-231
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240-247
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

// ASCII stand-ins for 0-31, 127 and 128-255 (printable ASCII 32-126 stands for itself).
constexpr std::string_view kLowAscii = " \?\?\?\?\?\?*\?o\?\?\?\?!*><|!\?\?-|^v><L-^v";
// Indexed by code - 128, so each row must stay exactly 16 characters long or every later code
// shifts. The question marks are escaped because two in a row can begin a trigraph: an unescaped
// pair before the slash in the last row would be read as a backslash by a compiler that honours
// trigraphs.
constexpr std::string_view kHighAscii =
    "CueaaaaceeeiiiAA"      // 128-143
    "E\?\?ooouuyOUc\?Y\?f"  // 144-159
    "aiounNao\?--\?\?!<>"   // 160-175
    "###|++++++|+++++"      // 176-191
    "++++-++++++++=++"      // 192-207
    "+++++++++++#####"      // 208-223
    "aBGpSsutOOOd\?oen"     // 224-239
    "=+><\?\?/~o..vn2* ";   // 240-255

struct PieceOf {
  std::uint8_t code;
  AcsPiece piece;
};
// Double and mixed lines share the single-line pieces, so 196 and 205 are both Horizontal. A code
// missing here, such as the half blocks 220-223, is shown by its ASCII character alone. Each code
// is listed once; with a duplicate, the later entry would win in fallbackGlyph.
constexpr PieceOf kPieces[] = {
    {4, AcsPiece::Diamond},      {7, AcsPiece::Bullet},       {24, AcsPiece::ArrowUp},
    {25, AcsPiece::ArrowDown},   {26, AcsPiece::ArrowRight},  {27, AcsPiece::ArrowLeft},
    {156, AcsPiece::Sterling},   {176, AcsPiece::Board},      {177, AcsPiece::Checker},
    {178, AcsPiece::Checker},    {179, AcsPiece::Vertical},   {180, AcsPiece::RightTee},
    {181, AcsPiece::RightTee},   {182, AcsPiece::RightTee},   {183, AcsPiece::UpperRight},
    {184, AcsPiece::UpperRight}, {185, AcsPiece::RightTee},   {186, AcsPiece::Vertical},
    {187, AcsPiece::UpperRight}, {188, AcsPiece::LowerRight}, {189, AcsPiece::LowerRight},
    {190, AcsPiece::LowerRight}, {191, AcsPiece::UpperRight}, {192, AcsPiece::LowerLeft},
    {193, AcsPiece::BottomTee},  {194, AcsPiece::TopTee},     {195, AcsPiece::LeftTee},
    {196, AcsPiece::Horizontal}, {197, AcsPiece::Cross},      {198, AcsPiece::LeftTee},
    {199, AcsPiece::LeftTee},    {200, AcsPiece::LowerLeft},  {201, AcsPiece::UpperLeft},
    {202, AcsPiece::BottomTee},  {203, AcsPiece::TopTee},     {204, AcsPiece::LeftTee},
    {205, AcsPiece::Horizontal}, {206, AcsPiece::Cross},      {207, AcsPiece::BottomTee},
    {208, AcsPiece::BottomTee},  {209, AcsPiece::TopTee},     {210, AcsPiece::TopTee},
    {211, AcsPiece::LowerLeft},  {212, AcsPiece::LowerLeft},  {213, AcsPiece::UpperLeft},
    {214, AcsPiece::UpperLeft},  {215, AcsPiece::Cross},      {216, AcsPiece::Cross},
    {217, AcsPiece::LowerRight}, {218, AcsPiece::UpperLeft},  {219, AcsPiece::Block},
    {227, AcsPiece::Pi},         {241, AcsPiece::PlusMinus},  {242, AcsPiece::GreaterEqual},
    {243, AcsPiece::LessEqual},  {248, AcsPiece::Degree},     {249, AcsPiece::Bullet},
    {250, AcsPiece::Bullet},
};

struct LookAlike {
  char32_t character;
  std::uint8_t code;
};
// Tried only after the exact table has failed, so an entry can add a character but never redirect
// one the table already holds.
constexpr LookAlike kLookAlikes[] = {
    {0x03B2, 225},  // Greek small beta for the sharp s
    {0x03BC, 230},  // Greek small mu for the micro sign
    {0x2211, 228},  // n-ary summation for capital sigma
    {0x2126, 234},  // ohm sign for capital omega
    {0x2205, 237},  // empty set for small phi
    {0x2208, 238},  // element of for small epsilon
};

}  // namespace

char32_t cp437ToUnicode(std::uint8_t code) {
  return kUnicode[code];
}

// Goes from the cheapest test to the loosest: ASCII as it stands, then the upper half, the symbols
// 1-31, the house, and last the look-alikes. U+00E9, for example, is found at index 2 of the upper
// half and gives 130.
std::optional<std::uint8_t> unicodeToCp437(char32_t character) {
  if (character == 0) return std::nullopt;
  // Control characters pass unchanged too: 13 stays 13 and does not become the musical note's
  // code. A caller that wants no control codes must filter them beforehand, as screenText does.
  if (character < 0x80) return static_cast<std::uint8_t>(character);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int code = 128; code < 256; ++code) {
    if (kUnicode[code] == character) return static_cast<std::uint8_t>(code);
  }
  for (int code = 1; code < 32; ++code) {
    if (kUnicode[code] == character) return static_cast<std::uint8_t>(code);
  }
  if (character == kUnicode[127]) return 127;
  for (const LookAlike& look : kLookAlikes) {
    if (look.character == character) return look.code;
  }
  return std::nullopt;
}

Fallback fallbackGlyph(std::uint8_t code) {
  // Code 127 matches none of the branches below and keeps this question mark.
  Fallback fallback{'?', AcsPiece::None};
  if (code < 32) {
    fallback.ascii = kLowAscii[code];
  } else if (code < 127) {
    fallback.ascii = static_cast<char>(code);
  } else if (code > 127) {
    fallback.ascii = kHighAscii[code - 128];
  }
  // The piece is added beside the ASCII character, not instead of it: 205 ends up with both '='
  // and Horizontal.
  for (const PieceOf& entry : kPieces) {
    if (entry.code == code) fallback.piece = entry.piece;
  }
  return fallback;
}

Glyph chooseGlyph(std::uint8_t code, bool utf8, int unicodeWidth) {
  // A width of 2 would push the rest of the row out of its columns, and wcwidth gives -1 for what
  // the locale cannot print; both take the fallback. The table holds no zero, so a `unicode` of 0
  // is free to mark the fallback, and the Fallback given here is only filler.
  if (utf8 && unicodeWidth == 1) return Glyph{cp437ToUnicode(code), Fallback{' ', AcsPiece::None}};
  return Glyph{0, fallbackGlyph(code)};
}

bool isUtf8Codeset(const char* codeset) {
  if (codeset == nullptr) return false;
  std::string_view name(codeset);
  std::string letters;
  for (char c : name) {
    // Dropping the separators and lowering the case turns "UTF-8", "utf_8" and "UTF8" into the
    // same "utf8". The cast to unsigned char is needed because std::tolower is undefined for
    // negative values other than EOF.
    if (c != '-' && c != '_')
      letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return letters == "utf8";
}

std::string screenText(const std::string& text) {
  std::string codes;
  std::mbstate_t state{};
  std::size_t at = 0;
  while (at < text.size()) {
    wchar_t character = 0;
    const std::size_t used = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
    // -1 means an invalid sequence, -2 a character that the end of the text cuts off. Either way
    // one byte is skipped and decoding starts afresh from a cleared state, so a UTF-8 text ending
    // in the two bytes E2 94 gives two question marks.
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      codes += '?';
      state = std::mbstate_t{};
      ++at;
      continue;
    }
    // mbrtowc returns 0 for a NUL character; without counting it as one byte the loop would stay
    // on it forever.
    at += used == 0 ? 1 : used;
    if (character == L'\t') {
      // Must come before the control-character test, which would turn the tab into a question
      // mark.
      codes += ' ';
    } else if (character < 32 || character == 127) {
      codes += '?';
    } else {
      const std::optional<std::uint8_t> code = unicodeToCp437(static_cast<char32_t>(character));
      // Codes from 128 up may be negative as char, so convert them to std::uint8_t before using
      // them as an index.
      codes += code ? static_cast<char>(*code) : '?';
    }
  }
  return codes;
}

}  // namespace zelk::detail
