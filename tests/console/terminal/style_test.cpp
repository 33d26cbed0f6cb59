/*
 * Checks, with tables of inputs and expected answers, how PC text attributes, cursor shapes and
 * window sizes become something a terminal can show. The colour tests follow one path: the
 * terminal's capabilities choose a palette, the palette decides how colours and pairs are
 * numbered, and an attribute byte then becomes a cell style. The cursor tests cover visibility,
 * the terminal's reply about its cursor style, and the escape strings that recolour the cursor.
 * The window tests cover the size limit and the notice laid out below it. The tests compare
 * returned values only and share nothing but three constant palettes.
 */
#include "console/terminal/style.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zelk::detail {
namespace {

// The members are the colour depth, whether pair 0 serves as white on black, and whether the
// terminal can blink. The tests build palettes by position, so reordering the two flags would
// still compile and change what the cases mean.
const Palette kSixteen{ColourDepth::Sixteen, false, true};
const Palette kEightTight{ColourDepth::Eight, true, true};  // 8 colours, exactly 64 pairs
const Palette kMono{ColourDepth::Mono, false, true};

// PC colours hold blue in bit 0 and red in bit 2, and terminals the other way round, so the two
// bits swap: PC 3 (011) becomes 6 (110). With 16 colours the bright bit stays in the number, so 9
// (1001) becomes 12 (1100). With 8 colours it moves to the flag, so 9 becomes 4 and bright.
TEST(TerminalColours, PcColoursMapToTerminalColoursInPcOrder) {
  struct Case {
    int pc;
    ColourDepth depth;
    int number;
    bool bright;
  };
  const Case cases[] = {
      {0, ColourDepth::Sixteen, 0, false},   {1, ColourDepth::Sixteen, 4, false},
      {2, ColourDepth::Sixteen, 2, false},   {3, ColourDepth::Sixteen, 6, false},
      {4, ColourDepth::Sixteen, 1, false},   {5, ColourDepth::Sixteen, 5, false},
      {6, ColourDepth::Sixteen, 3, false},   {7, ColourDepth::Sixteen, 7, false},
      {8, ColourDepth::Sixteen, 8, false},   {9, ColourDepth::Sixteen, 12, false},
      {11, ColourDepth::Sixteen, 14, false}, {12, ColourDepth::Sixteen, 9, false},
      {14, ColourDepth::Sixteen, 11, false}, {15, ColourDepth::Sixteen, 15, false},
      {1, ColourDepth::Eight, 4, false},     {4, ColourDepth::Eight, 1, false},
      {9, ColourDepth::Eight, 4, true},      {12, ColourDepth::Eight, 1, true},
      {8, ColourDepth::Eight, 0, true},      {15, ColourDepth::Eight, 7, true},
  };
  for (const Case& c : cases) {
    const TerminalColour colour = terminalColour(c.pc, c.depth);
    EXPECT_EQ(colour.number, c.number) << "PC colour " << c.pc;
    EXPECT_EQ(colour.bright, c.bright) << "PC colour " << c.pc;
  }
}

TEST(TerminalColours, PaletteFollowsWhatTheTerminalOffers) {
  struct Case {
    // By position: colour support, number of colours, number of pairs, blink.
    TerminalCaps caps;
    ColourDepth depth;
    bool pairZero;
  };
  // Sixteen foregrounds on eight backgrounds need 128 pairs, and eight foregrounds need 64. One
  // pair more leaves pair 0 unused; with exactly 128 or 64, pair 0 has to serve as white on black.
  // Too few pairs drop the depth a step: 16 colours with 64 pairs give Eight, and 8 colours with
  // 32 pairs give Mono.
  const Case cases[] = {
      {{false, 256, 65536, true}, ColourDepth::Mono, false},
      {{true, 256, 65536, true}, ColourDepth::Sixteen, false},
      {{true, 16, 256, true}, ColourDepth::Sixteen, false},
      {{true, 16, 128, true}, ColourDepth::Sixteen, true},
      {{true, 16, 64, true}, ColourDepth::Eight, true},
      {{true, 8, 64, true}, ColourDepth::Eight, true},
      {{true, 8, 65, true}, ColourDepth::Eight, false},
      {{true, 8, 32, true}, ColourDepth::Mono, false},
  };
  for (const Case& c : cases) {
    const Palette palette = choosePalette(c.caps);
    EXPECT_EQ(palette.depth, c.depth) << c.caps.colours << " colours, " << c.caps.pairs;
    EXPECT_EQ(palette.pairZeroIsWhiteOnBlack, c.pairZero) << c.caps.colours << ", " << c.caps.pairs;
  }
  // Blink is carried over whatever the depth, even for a terminal without colours.
  EXPECT_FALSE(choosePalette({true, 8, 64, false}).blink);
  EXPECT_TRUE(choosePalette({false, 0, 0, true}).blink);
}

// Every (foreground, background) combo gets a pair of its own within what the terminal has.
TEST(TerminalColours, NoColourCountsOnlyWithAValue) {
  EXPECT_FALSE(noColourAsked(nullptr)) << "not set";
  EXPECT_FALSE(noColourAsked("")) << "set empty";
  // The value itself is not read: "0" and "no" ask for no colour just as "1" does.
  for (const char* value : {"1", "0", " ", "no"}) {
    EXPECT_TRUE(noColourAsked(value)) << "'" << value << "'";
  }
}

TEST(TerminalColours, PairsAreDistinctAndWithinTheTerminalsPairs) {
  struct Case {
    Palette palette;
    int pairs;
  };
  // The limits are 16 * 8 = 128 and 8 * 8 = 64, plus one where pair 0 is kept out of use.
  const Case cases[] = {{kSixteen, 129},
                        {{ColourDepth::Sixteen, true, true}, 128},
                        {kEightTight, 64},
                        {{ColourDepth::Eight, false, true}, 65}};
  for (const Case& c : cases) {
    std::set<int> used;
    const int foregrounds = foregroundCount(c.palette.depth);
    for (int background = 0; background < 8; ++background) {
      for (int foreground = 0; foreground < foregrounds; ++foreground) {
        const int pair = pairNumber(foreground, background, c.palette);
        // The insertion reports false when an earlier combination already took this pair number.
        EXPECT_TRUE(used.insert(pair).second) << foreground << " on " << background;
        EXPECT_GE(pair, 0);
        EXPECT_LT(pair, c.pairs);
        if (pair == 0) {
          EXPECT_TRUE(c.palette.pairZeroIsWhiteOnBlack);
          // Backgrounds stay below 8, so the sum is 70 only for foreground 7 on background 0.
          EXPECT_EQ(foreground * 10 + background, 70);  // only white on black uses pair 0
        }
      }
    }
  }
}

TEST(TerminalColours, AttributesBecomeCellStyles) {
  struct Case {
    // Kept as an int so that a failure prints a number; a std::uint8_t would be streamed as a
    // character.
    int attribute;
    Palette palette;
    CellStyle style;  // pair, bold, blink, underline, reverse, blank
  };
  // Without blink, a blinking attribute is shown bold and underlined instead, as the 0x89 cases
  // expect.
  const Palette noBlink16{ColourDepth::Sixteen, false, false};
  const Palette noBlinkMono{ColourDepth::Mono, false, false};
  // The low four bits are the foreground, the next three the background and the top bit blink.
  // Equal colours, as in 0x00 and 0x77, set the blank flag. With 64 pairs the numbering is uneven:
  // white on black takes pair 0, so light red on black is 1 + 1 = 2, yet black on white is 7 * 8 +
  // 0 = 56 with nothing added.
  const Case cases[] = {
      // 16 colours: pair 1 + background * 16 + foreground.
      {0x07, kSixteen, {8, false, false, false, false, false}},
      {0x0C, kSixteen, {10, false, false, false, false, false}},   // light red: colour 9
      {0x0B, kSixteen, {15, false, false, false, false, false}},   // light cyan: colour 14
      {0x70, kSixteen, {113, false, false, false, false, false}},  // black on white
      {0x03, kSixteen, {7, false, false, false, false, false}},    // cyan: colour 6
      {0x89, kSixteen, {13, false, true, false, false, false}},    // blinking light blue
      {0x89, noBlink16, {13, true, false, true, false, false}},
      {0x00, kSixteen, {1, false, false, false, false, true}},
      {0x77, kSixteen, {120, false, false, false, false, true}},
      // 8 colours and 64 pairs: white on black in pair 0, bright colours bold.
      {0x07, kEightTight, {0, false, false, false, false, false}},
      {0x0C, kEightTight, {2, true, false, false, false, false}},
      {0x09, kEightTight, {5, true, false, false, false, false}},
      {0x70, kEightTight, {56, false, false, false, false, false}},
      {0x08, kEightTight, {1, true, false, false, false, false}},  // grey on black stays visible
      // No colours: reverse for a light background, bold for a bright foreground.
      {0x07, kMono, {0, false, false, false, false, false}},
      {0x70, kMono, {0, false, false, false, true, false}},
      {0x0F, kMono, {0, true, false, false, false, false}},
      {0x89, noBlinkMono, {0, true, false, true, false, false}},
      {0x00, kMono, {0, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    const CellStyle got = styleFor(static_cast<std::uint8_t>(c.attribute), c.palette);
    EXPECT_EQ(got.pair, c.style.pair) << "attribute " << std::hex << c.attribute;
    EXPECT_EQ(got, c.style) << "attribute " << std::hex << c.attribute;
  }
}

TEST(TerminalCursor, ShapeChoosesVisibility) {
  struct Case {
    CursorShape shape;
    int visibility;
  };
  // The shapes of up to three scan lines answer 1 and those of four or more answer 2. A hidden
  // shape, or one whose first line lies below its last, answers 0.
  const Case cases[] = {
      {{6, 7, false}, 1}, {{7, 7, false}, 1}, {{5, 7, false}, 1}, {{0, 7, false}, 2},
      {{4, 7, false}, 2}, {{2, 5, false}, 2}, {{6, 7, true}, 0},  {{5, 3, false}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cursorVisibility(c.shape), c.visibility)
        << c.shape.first << "-" << c.shape.last << (c.shape.hidden ? " hidden" : "");
  }
}

// The arguments are rows, then columns, the reverse of the order in the notice's text. Either one
// falling short is enough.
TEST(TerminalWindow, TooSmallBelowEightyByTwentyFive) {
  EXPECT_FALSE(windowTooSmall(25, 80));
  EXPECT_FALSE(windowTooSmall(50, 200));
  EXPECT_TRUE(windowTooSmall(24, 80));
  EXPECT_TRUE(windowTooSmall(25, 79));
  EXPECT_TRUE(windowTooSmall(0, 0));
}

TEST(TerminalWindow, NoticeIsCentred) {
  const std::vector<NoticeLine> notice = smallWindowNotice(20, 60);
  ASSERT_EQ(notice.size(), 2u);
  EXPECT_EQ(notice[0].text, "The window must be at least 80 columns by 25 rows.");
  // The two lines and the empty row between them take three rows: (20 - 3) / 2 = 8. The first text
  // has 50 characters, so it starts at (60 - 50) / 2 = 5, and the second has 32, so it starts at
  // 14. Rows and columns count from 0 here.
  EXPECT_EQ(notice[0].row, 8);
  EXPECT_EQ(notice[0].column, 5);
  EXPECT_EQ(notice[1].text, "It is now 60 columns by 20 rows.");
  EXPECT_EQ(notice[1].row, 10);
  EXPECT_EQ(notice[1].column, 14);
}

TEST(TerminalWindow, NoticeWrapsInANarrowWindowAndStaysInside) {
  struct Case {
    int rows;
    int columns;
  };
  for (const Case& c : {Case{10, 20}, Case{3, 12}, Case{1, 5}, Case{24, 79}}) {
    const std::vector<NoticeLine> notice = smallWindowNotice(c.rows, c.columns);
    ASSERT_FALSE(notice.empty()) << c.rows << " x " << c.columns;
    // Even one row of five columns must show the start of the sentence.
    EXPECT_EQ(notice[0].text.substr(0, 3), "The");
    int previousRow = -1;
    for (const NoticeLine& line : notice) {
      // Rows must rise strictly, so that no wrapped line overwrites the one before it.
      EXPECT_GT(line.row, previousRow);
      EXPECT_GE(line.column, 0);
      EXPECT_LE(line.column + static_cast<int>(line.text.size()), c.columns);
      EXPECT_LT(line.row, c.rows);
      previousRow = line.row;
    }
  }
  const std::vector<NoticeLine> narrow = smallWindowNotice(10, 20);
  ASSERT_GE(narrow.size(), 3u);
  // These are 18 characters; " at" would make 21 in a window of 20 columns, so the line breaks
  // here.
  EXPECT_EQ(narrow[0].text, "The window must be");
  EXPECT_EQ(narrow[0].column, 1);
  EXPECT_EQ(narrow[1].text, "at least 80 columns");
  EXPECT_EQ(narrow[2].text, "by 25 rows.");
}

// A terminal whose size is 0 x 0 leaves curses with its description's 80 x 24: the notice
// says that the size is not known instead of naming that one.
TEST(TerminalWindow, NoticeOfASizeNotKnownSaysHowToGiveIt) {
  const std::vector<NoticeLine> notice = smallWindowNotice(24, 80, false);
  ASSERT_EQ(notice.size(), 2u);
  EXPECT_EQ(notice[0].row, 10);
  EXPECT_EQ(notice[0].column, 15);
  EXPECT_EQ(notice[0].text, "The window must be at least 80 columns by 25 rows.");
  EXPECT_EQ(notice[1].row, 12);
  // The text has 79 characters, so centring it in 80 columns leaves (80 - 79) / 2 = 0.
  EXPECT_EQ(notice[1].column, 0);
  EXPECT_EQ(notice[1].text,
            "Its size is not known: give it with stty rows 25 cols 80, or LINES and COLUMNS.");
}

// What terminals answer the question of the cursor's style (DECRQSS, then DA), typed keys
// around it: xterm's steady block, VTE's default, st's and rxvt-unicode's device attributes
// alone, the refusal of a terminal that knows the question but not the setting.
TEST(TerminalCursor, TheAnswerToTheStyleQuestionGivesTheStyleOrTellsThatNoneComes) {
  struct Case {
    const char* heard;
    // True once nothing more need be waited for: a finished style answer, a refusal, or device
    // attributes that came without a style.
    bool complete;
    int style;
  };
  // A style of -1 means that none was given, while an answer without a digit counts as style 0.
  // The style is kept when device attributes follow it. A sequence still lacking its end, a
  // four-digit style, or a "c" sequence without the question mark leaves the answer incomplete.
  const Case cases[] = {
      {"", false, -1},
      {"\x1bP1$r2 q\x1b\\\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", true, 2},
      {"\x1bP1$r0 q\x1b\\\x1b[?65;1;9c", true, 0},
      {"\x1bP1$r6 q\x1b\\", true, 6},
      {"ab\x1bP1$r5 q\x1b\\cd", true, 5},
      {"\x1bP1$r q\x1b\\", true, 0},
      {"\x1b[?6c", true, -1},
      {"\x1b[?1;2c", true, -1},
      {"\x1bP0$r\x1b\\", true, -1},
      {"\x1bP1$r2 q", false, -1},      // its end still to come
      {"\x1bP1$r2 q\x1b\\", true, 2},  // then come
      {"\x1bP1$r1234 q\x1b\\", false, -1},
      {"\x1bP1$r2 m\x1b\\", false, -1},  // an answer to another question
      {"\x1b[?6", false, -1},
      {"\x1b[1;5c", false, -1},
  };
  for (const Case& c : cases) {
    const CursorStyleAnswer answer = readCursorStyleAnswer(c.heard);
    // PrintToString writes control bytes as escapes, so a failure does not send the sequence to
    // the terminal running the tests.
    EXPECT_EQ(answer.complete, c.complete) << testing::PrintToString(std::string(c.heard));
    EXPECT_EQ(answer.style, c.style) << testing::PrintToString(std::string(c.heard));
  }
}

TEST(TerminalCursor, OnlyRxvtWithABlackForegroundGetsACursorColourAndItsOwnBack) {
  struct Case {
    const char* type;
    const char* colourFgBg;
    bool coloured;
  };
  // The foreground is the first field of COLORFGBG and has to be 0 as a whole: "10;0" does not
  // count. A missing type or value gives no colour.
  const Case cases[] = {
      {"rxvt-unicode-256color", "0;default;15", true},
      {"rxvt-unicode", "0;15", true},
      {"urxvt", "0", true},
      {"rxvt-unicode-256color", "15;default;0", false},  // white on black: the cursor shows
      {"rxvt-unicode-256color", "default;default", false},
      {"rxvt-unicode-256color", "10;0", false},
      {"rxvt-unicode-256color", nullptr, false},
      {"xterm-256color", "0;default;15", false},
      {"st-256color", "0;15", false},
      {nullptr, "0;15", false},
  };
  for (const Case& c : cases) {
    const CursorColour colour = cursorColourFor(c.type, c.colourFgBg);
    // A std::string may not be built from a null pointer, hence the words that stand in for one.
    const std::string what = std::string(c.type ? c.type : "(no TERM)") + " with COLORFGBG " +
                             (c.colourFgBg ? c.colourFgBg : "not set");
    if (c.coloured) {
      // OSC 12 sets the cursor's colour, here to white; the reset sets it to colour 0, the black
      // of the foreground.
      EXPECT_EQ(colour.set, "\x1b]12;rgb:ff/ff/ff\x07") << what;
      EXPECT_EQ(colour.reset, "\x1b]12;0\x07") << what;
    } else {
      EXPECT_EQ(colour.set, "") << what;
      EXPECT_EQ(colour.reset, "") << what;
    }
  }
}

}  // namespace
}  // namespace zelk::detail
