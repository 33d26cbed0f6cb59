#include "console/terminal_keys.hpp"

#include <gtest/gtest.h>

#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>

#include <vector>

#include "console/console.hpp"

namespace zelk::detail {
namespace {

using Keys = std::vector<std::string>;

std::string ext(int scanCode) {
  return extendedKey(scanCode);
}
const std::string kUnknownKey = extendedKey(scan::kUnknown);

// Feeds each burst of bytes and ends it, as the backend does after reading all that was there.
Keys decode(const std::vector<std::string>& bursts, bool utf8 = true) {
  KeyDecoder decoder(utf8);
  Keys keys;
  for (const std::string& burst : bursts) {
    for (char byte : burst) decoder.feedByte(static_cast<std::uint8_t>(byte));
    decoder.endOfBurst();
    while (std::optional<std::string> key = decoder.take()) keys.push_back(*key);
  }
  return keys;
}

std::string show(const Keys& keys) {
  std::string text;
  for (const std::string& key : keys) {
    text += "[";
    for (char c : key) text += std::to_string(static_cast<unsigned char>(c)) + " ";
    text += "]";
  }
  return text;
}

TEST(KeyDecoder, TerminalBytesBecomePcKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    Keys keys;
  };
  const Case cases[] = {
      {"lone Escape", "\x1b", {"\x1b"}},
      {"Up", "\x1b[A", {ext(scan::kUp)}},
      {"Down, Right, Left",
       "\x1b[B\x1b[C\x1b[D",
       {ext(scan::kDown), ext(scan::kRight), ext(scan::kLeft)}},
      {"Ctrl+F1 unknown", "\x1b[1;5P", {kUnknownKey}},
      {"Ctrl+Delete unknown", "\x1b[3;5~", {kUnknownKey}},
      {"unassigned tilde key", "\x1b[99~", {kUnknownKey}},
      {"F1 as SS3", "\x1bOP", {ext(59)}},
      {"F4 as SS3", "\x1bOS", {ext(62)}},
      {"Up as SS3", "\x1bOA", {ext(scan::kUp)}},
      {"Home, End", "\x1b[H\x1b[F", {ext(scan::kHome), ext(scan::kEnd)}},
      {"Home, End as VT keys", "\x1b[1~\x1b[4~", {ext(scan::kHome), ext(scan::kEnd)}},
      {"Insert, Delete", "\x1b[2~\x1b[3~", {ext(scan::kInsert), ext(scan::kDelete)}},
      {"PageUp, PageDown", "\x1b[5~\x1b[6~", {ext(scan::kPageUp), ext(scan::kPageDown)}},
      {"F5, F10, F11, F12",
       "\x1b[15~\x1b[21~\x1b[23~\x1b[24~",
       {ext(63), ext(68), ext(133), ext(134)}},
      {"Linux console F1", "\x1b[[A", {ext(59)}},
      {"Alt+x", "\x1bx", {kUnknownKey}},
      {"Alt+Up", "\x1b\x1b[A", {kUnknownKey}},
      {"Escape Escape", "\x1b\x1b", {kUnknownKey}},
      {"sequence then a letter", "\x1b[Ax", {ext(scan::kUp), "x"}},
      {"NUL dropped", std::string("a\0b", 3), {"a", "b"}},
      {"NUL inside a sequence dropped", std::string("\x1b[\0A", 4), {ext(scan::kUp)}},
      {"Backspace as DEL", "\x7f", {"\x08"}},
      {"Backspace as BS", "\x08", {"\x08"}},
      {"Return as CR", "\r", {"\r"}},
      {"Return as LF", "\n", {"\r"}},
      {"Ctrl-C, Ctrl-Z, Ctrl-S, Tab", "\x03\x1a\x13\t", {"\x03", "\x1a", "\x13", "\t"}},
      {"digits and quote", "1\"", {"1", "\""}},
      {"e acute", "\xc3\xa9", {"\x82"}},
      {"double corner", "\xe2\x95\x94", {"\xc9"}},
      {"no-break space", "\xc2\xa0", {"\xff"}},
      {"CJK unknown", "\xe4\xb8\x80", {kUnknownKey}},
      {"emoji unknown", "\xf0\x9f\x98\x80", {kUnknownKey}},
      {"bad lead byte", "\xff", {kUnknownKey}},
      {"broken UTF-8",
       "\xc3"
       "A",
       {kUnknownKey, "A"}},
      {"Alt+e acute", "\x1b\xc3\xa9", {kUnknownKey}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(decode({c.bytes})), show(c.keys)) << c.name;
  }
}

TEST(KeyDecoder, WithoutUtf8EachHighByteIsLatin1) {
  EXPECT_EQ(show(decode({"\xe9"}, false)), show({"\x82"}));
  EXPECT_EQ(show(decode({"\xa0"}, false)), show({"\xff"}));
  EXPECT_EQ(show(decode({"\xc0"}, false)), show({kUnknownKey}));
  EXPECT_EQ(show(decode({"\xe9\xe7"}, false)), show({"\x82", "\x87"}));
}

TEST(KeyDecoder, EscapeEndingABurstIsALoneEscape) {
  EXPECT_EQ(show(decode({"\x1b", "x"})), show({"\x1b", "x"}));
  EXPECT_EQ(show(decode({"\x1b", "\x1b"})), show({"\x1b", "\x1b"}));
}

TEST(KeyDecoder, SequenceSplitAcrossBurstsStillMakesOneKey) {
  EXPECT_EQ(show(decode({"\x1b[", "1", "5~"})), show({ext(63)}));
  EXPECT_EQ(show(decode({"\xe2", "\x95\x94"})), show({"\xc9"}));
}

TEST(KeyDecoder, AbandonedSequenceIsOneUnknownKey) {
  KeyDecoder decoder(true);
  for (char byte : std::string("\x1b[1;")) decoder.feedByte(static_cast<std::uint8_t>(byte));
  decoder.endOfBurst();
  EXPECT_TRUE(decoder.midSequence());
  EXPECT_FALSE(decoder.take().has_value());
  decoder.abandon();
  EXPECT_FALSE(decoder.midSequence());
  EXPECT_EQ(decoder.take(), kUnknownKey);
  decoder.feedByte('x');
  EXPECT_EQ(decoder.take(), "x");
  EXPECT_FALSE(decoder.take().has_value());
}

TEST(KeyDecoder, KeysFromCursesPassThroughUnlessAfterAnEscape) {
  KeyDecoder decoder(true);
  decoder.feedKey(ext(scan::kUp));
  decoder.feedByte(0x1b);
  decoder.feedKey(ext(scan::kDown));  // Alt+Down
  decoder.feedByte(0xc3);
  decoder.feedKey(ext(scan::kLeft));  // cuts a UTF-8 character short
  decoder.endOfBurst();
  Keys keys;
  while (std::optional<std::string> key = decoder.take()) keys.push_back(*key);
  EXPECT_EQ(show(keys), show({ext(scan::kUp), kUnknownKey, kUnknownKey, ext(scan::kLeft)}));
}

TEST(CursesKeys, MapToPcKeys) {
  struct Case {
    int code;
    std::string key;
  };
  const Case cases[] = {
      {KEY_BACKSPACE, "\x08"},
      {KEY_ENTER, "\r"},
      {KEY_HOME, ext(scan::kHome)},
      {KEY_UP, ext(scan::kUp)},
      {KEY_PPAGE, ext(scan::kPageUp)},
      {KEY_LEFT, ext(scan::kLeft)},
      {KEY_RIGHT, ext(scan::kRight)},
      {KEY_END, ext(scan::kEnd)},
      {KEY_DOWN, ext(scan::kDown)},
      {KEY_NPAGE, ext(scan::kPageDown)},
      {KEY_IC, ext(scan::kInsert)},
      {KEY_DC, ext(scan::kDelete)},
      {KEY_A1, ext(scan::kHome)},
      {KEY_C3, ext(scan::kPageDown)},
      {KEY_F(1), ext(59)},
      {KEY_F(10), ext(68)},
      {KEY_F(11), ext(133)},
      {KEY_F(12), ext(134)},
      {KEY_F(13), kUnknownKey},
      {KEY_MOUSE, kUnknownKey},
      {KEY_SLEFT, kUnknownKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show({pcKeyForCursesKey(c.code)}), show({c.key})) << "curses key " << c.code;
  }
}

}  // namespace
}  // namespace zelk::detail
