/*
 * Feeds raw terminal bytes to a KeyDecoder and compares the TerminalInput items it gives with the
 * expected keys and pastes. Bytes go in one at a time through feedByte, finished items queue up
 * inside the decoder, and take hands them out until it returns nothing. An unfinished sequence
 * stays in the decoder across reads, so timeOut has to be called before the last items can be
 * collected. The final test takes its bytes from terminfo descriptions instead of literals, and
 * loading a description changes what the later terminfo calls return.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "console/console.hpp"
#include "console/terminal/keys.hpp"
#include "console/terminal/terminfo.hpp"

namespace zelk::detail {
namespace {

using Inputs = std::vector<TerminalInput>;

TerminalInput ext(int scanCode) {
  return {extendedKey(scanCode), false};
}
TerminalInput key(const std::string& text) {
  return {text, false};
}
TerminalInput paste(const std::string& text) {
  return {text, true};
}
// A sequence that is complete but has no PC key, and a character with no PC code, are both
// expected as this one key, never as nothing and never as their loose bytes.
const TerminalInput kUnknownKey = ext(scan::kUnknown);
const TerminalInput kEscapeKey = key("\x1b");

// Feeds each read of bytes in turn, then lets the escape delay pass, as the backend does when the
// terminal has gone quiet.
Inputs decode(const std::vector<std::string>& reads, bool utf8 = true, KeyTable table = {}) {
  // With the default empty table only the decoder's own sequences apply; a test that passes a
  // table gets that table's strings in addition.
  KeyDecoder decoder(utf8, std::move(table));
  Inputs inputs;
  auto collect = [&] {
    while (std::optional<TerminalInput> input = decoder.take()) inputs.push_back(*input);
  };
  for (const std::string& bytes : reads) {
    // The cast gives a value from 0 to 255 whether char is signed or not, so "\xc3" goes in as
    // 195.
    for (char byte : bytes) decoder.feedByte(static_cast<std::uint8_t>(byte));
    // Draining after each read, and before time runs out, leaves a half-read sequence in the
    // decoder for the next read to finish.
    collect();
  }
  // Without this a trailing Escape would still be waiting for a "[" or "O", and the lone Escape
  // case would collect nothing.
  decoder.timeOut();
  collect();
  return inputs;
}

// Writes each input as decimal byte codes, so that control bytes can be read in a failure message:
// the key "A" becomes "[65 ]" and the same text pasted becomes "paste[65 ]". An empty paste is
// "paste[]", which differs from the empty string that no input at all gives.
std::string show(const Inputs& inputs) {
  std::string text;
  for (const TerminalInput& input : inputs) {
    text += input.pasted ? "paste[" : "[";
    for (char c : input.text) text += std::to_string(static_cast<unsigned char>(c)) + " ";
    text += "]";
  }
  return text;
}

TEST(KeyDecoder, TerminalBytesBecomePcKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    Inputs keys;
  };
  // Literals with a NUL carry an explicit length, since the string would otherwise end there.
  // Where a hex escape is followed by a hex digit the literal is split: "\xc3" "A" is two bytes,
  // while "\xc3A" would be read as one escape. Characters are expected as their code page 437
  // bytes, so e acute, C3 A9 in UTF-8, comes out as 82.
  const Case cases[] = {
      {"lone Escape", "\x1b", {kEscapeKey}},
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
      {"unknown SS3 key", "\x1bOz", {kUnknownKey}},
      {"Home, End", "\x1b[H\x1b[F", {ext(scan::kHome), ext(scan::kEnd)}},
      {"Home, End as VT keys", "\x1b[1~\x1b[4~", {ext(scan::kHome), ext(scan::kEnd)}},
      {"Insert, Delete", "\x1b[2~\x1b[3~", {ext(scan::kInsert), ext(scan::kDelete)}},
      {"PageUp, PageDown", "\x1b[5~\x1b[6~", {ext(scan::kPageUp), ext(scan::kPageDown)}},
      {"F5, F10, F11, F12",
       "\x1b[15~\x1b[21~\x1b[23~\x1b[24~",
       {ext(63), ext(68), ext(133), ext(134)}},
      {"Linux console F1", "\x1b[[A", {ext(59)}},
      {"sequence then a letter", "\x1b[Ax", {ext(scan::kUp), key("x")}},
      {"NUL dropped", std::string("a\0b", 3), {key("a"), key("b")}},
      {"NUL inside a sequence dropped", std::string("\x1b[\0A", 4), {ext(scan::kUp)}},
      {"Backspace as DEL", "\x7f", {key("\x08")}},
      {"Backspace as BS", "\x08", {key("\x08")}},
      {"Return as CR", "\r", {key("\r")}},
      {"Return as LF", "\n", {key("\r")}},
      {"Ctrl-C, Ctrl-Z, Ctrl-S, Tab",
       "\x03\x1a\x13\t",
       {key("\x03"), key("\x1a"), key("\x13"), key("\t")}},
      {"digits and quote", "1\"", {key("1"), key("\"")}},
      {"e acute", "\xc3\xa9", {key("\x82")}},
      {"double corner", "\xe2\x95\x94", {key("\xc9")}},
      {"no-break space", "\xc2\xa0", {key("\xff")}},
      {"CJK unknown", "\xe4\xb8\x80", {kUnknownKey}},
      {"emoji unknown", "\xf0\x9f\x98\x80", {kUnknownKey}},
      {"bad lead byte", "\xff", {kUnknownKey}},
      {"broken UTF-8",
       "\xc3"
       "A",
       {kUnknownKey, key("A")}},
      {"a control byte cuts a sequence short", "\x1b[1\x03", {kUnknownKey, key("\x03")}},
      // After Escape, only "[" and "O" start a sequence: anything else is a key of its own.
      {"Escape then a letter", "\x1bx", {kEscapeKey, key("x")}},
      {"Escape then a digit",
       "\x1b"
       "2",
       {kEscapeKey, key("2")}},
      {"Escape Escape", "\x1b\x1b", {kEscapeKey, kEscapeKey}},
      {"Escape then a known sequence", "\x1b\x1b[A", {kEscapeKey, ext(scan::kUp)}},
      {"Escape then an unknown sequence", "\x1b\x1b[9;9y", {kEscapeKey, kUnknownKey}},
      {"Escape then an SS3 key", "\x1b\x1bOQ", {kEscapeKey, ext(60)}},
      {"Escape then e acute", "\x1b\xc3\xa9", {kEscapeKey, key("\x82")}},
      {"Escape then Return", "\x1b\r", {kEscapeKey, key("\r")}},
      {"text, Escape, text",
       "ABC\x1bXYZ",
       {key("A"), key("B"), key("C"), kEscapeKey, key("X"), key("Y"), key("Z")}},
  };
  for (const Case& c : cases) {
    // The bytes go in as a single read followed by the timeout, so each case also shows that the
    // timeout adds no extra key after a finished sequence.
    EXPECT_EQ(show(decode({c.bytes})), show(c.keys)) << c.name;
  }
}

TEST(KeyDecoder, PastedTextComesWholeBetweenItsMarkers) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    Inputs inputs;
  };
  // Between the markers, Escape sequences stay as their bytes but UTF-8 is still converted: e
  // acute becomes 82, while the CJK character, which gives an unknown key when typed, is left out
  // of the pasted text. Several reads in one case put the cuts inside the opening and closing
  // markers.
  const Case cases[] = {
      {"text", {"\x1b[200~abc\x1b[201~"}, {paste("abc")}},
      {"line ends and control bytes kept for the console to drop",
       {"\x1b[200~a\r\nb\tc\x7f\x03\x1b[201~"},
       {paste("a\r\nb\tc\x7f\x03")}},
      {"keys inside are their bytes", {"\x1b[200~\x1b[A\x1bx\x1b[201~"}, {paste("\x1b[A\x1bx")}},
      {"UTF-8 inside", {"\x1b[200~\xc3\xa9\xe4\xb8\x80!\x1b[201~"}, {paste("\x82!")}},
      {"keys before and after",
       {"1\x1b[200~xy\x1b[201~\x1b[B"},
       {key("1"), paste("xy"), ext(scan::kDown)}},
      {"split across reads", {"\x1b[2", "00~x", "y\x1b[2", "01~"}, {paste("xy")}},
      {"an empty paste", {"\x1b[200~\x1b[201~"}, {paste("")}},
      {"a closing marker alone is nothing", {"\x1b[201~a"}, {key("a")}},
      {"a paste that never closes ends when the terminal goes quiet",
       {"\x1b[200~ab\x1b"},
       {paste("ab\x1b")}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(true);
    Inputs inputs;
    for (const std::string& bytes : c.reads) {
      for (char byte : bytes) decoder.feedByte(static_cast<std::uint8_t>(byte));
    }
    // The last case ends in an Escape that could still begin a closing marker, so time runs out
    // before endPaste closes the paste, and the Escape is kept as text. For a paste closed by its
    // marker both calls must add nothing.
    decoder.timeOut();
    decoder.endPaste();
    while (std::optional<TerminalInput> input = decoder.take()) inputs.push_back(*input);
    EXPECT_EQ(show(inputs), show(c.inputs)) << c.name;
  }
}

TEST(KeyDecoder, APasteKeepsItsFirstCharactersOnly) {
  KeyDecoder decoder(true);
  for (char byte : std::string("\x1b[200~")) decoder.feedByte(static_cast<std::uint8_t>(byte));
  // Ten characters more than the limit are fed. They must be dropped without stopping the decoder
  // from seeing the closing marker that follows, or take would have no paste to give.
  for (std::size_t i = 0; i < KeyDecoder::kMaxPaste + 10; ++i) decoder.feedByte('a');
  for (char byte : std::string("\x1b[201~")) decoder.feedByte(static_cast<std::uint8_t>(byte));
  const std::optional<TerminalInput> input = decoder.take();
  ASSERT_TRUE(input.has_value());
  EXPECT_TRUE(input->pasted);
  EXPECT_EQ(input->text, std::string(KeyDecoder::kMaxPaste, 'a'));
}

// With UTF-8 off, every byte stands for one Latin-1 character and none waits for another: E9 E7 is
// two keys, 82 and 87. C0 has no counterpart in code page 437 and so becomes the unknown key.
TEST(KeyDecoder, WithoutUtf8EachHighByteIsLatin1) {
  EXPECT_EQ(show(decode({"\xe9"}, false)), show({key("\x82")}));
  EXPECT_EQ(show(decode({"\xa0"}, false)), show({key("\xff")}));
  EXPECT_EQ(show(decode({"\xc0"}, false)), show({kUnknownKey}));
  EXPECT_EQ(show(decode({"\xe9\xe7"}, false)), show({key("\x82"), key("\x87")}));
}

TEST(KeyDecoder, AnEscapeWaitsForWhatFollowsUntilTheDelayRunsOut) {
  KeyDecoder decoder(true);
  decoder.feedByte(0x1b);
  EXPECT_TRUE(decoder.waiting());
  EXPECT_FALSE(decoder.take().has_value());
  decoder.feedByte('[');
  decoder.feedByte('1');
  decoder.feedByte(';');
  EXPECT_TRUE(decoder.waiting());
  // The bytes "[1;" already read belong to the broken sequence and must not turn up as typed
  // characters.
  decoder.timeOut();  // the rest never came: one unknown key
  EXPECT_FALSE(decoder.waiting());
  EXPECT_EQ(decoder.take(), kUnknownKey);
  decoder.feedByte(0x1b);
  decoder.timeOut();
  EXPECT_EQ(decoder.take(), kEscapeKey);
  // An ordinary letter straight after the timeout shows that no part of the earlier Escape is left
  // in the decoder.
  decoder.feedByte('x');
  EXPECT_EQ(decoder.take(), key("x"));
  EXPECT_FALSE(decoder.take().has_value());
}

TEST(KeyDecoder, SequenceSplitAcrossReadsStillMakesOneKey) {
  EXPECT_EQ(show(decode({"\x1b[", "1", "5~"})), show({ext(63)}));
  EXPECT_EQ(show(decode({"\x1b", "[A"})), show({ext(scan::kUp)}));
  EXPECT_EQ(show(decode({"\xe2", "\x95\x94"})), show({key("\xc9")}));
}

TEST(KeyDecoder, TheTerminalsOwnKeyStringsComeFirst) {
  // vt100 sends ESC O t for F5, which the keypad's 4 sends in application mode elsewhere.
  const KeyTable table = {{"\x1bOt", extendedKey(63)}, {"\x1b[1~", extendedKey(scan::kHome)}};
  EXPECT_EQ(show(decode({"\x1bOt"}, true, table)), show({ext(63)}));
  EXPECT_EQ(show(decode({"\x1bOt"})), show({key("4")}));
  // ESC O u is missing from the table and still gives the keypad's 5, so a table adds to the
  // built-in sequences and does not replace them.
  EXPECT_EQ(show(decode({"\x1bOu\x1b[1~"}, true, table)), show({key("5"), ext(scan::kHome)}));
}

// The key strings of the terminal descriptions users have, as the backend reads them from
// terminfo, decode to the PC keys they stand for. The Find and Select keys of VT keyboards
// are where Home and End are on a PC keyboard.
TEST(TerminfoKeys, EveryDescriptionsKeysDecodeToTheirPcKeys) {
  struct Expected {
    std::vector<const char*> capabilities;  // the first the description has is used
    TerminalInput key;
  };
  const std::vector<Expected> expected = {
      {{"kcuu1"}, ext(scan::kUp)},
      {{"kcud1"}, ext(scan::kDown)},
      {{"kcub1"}, ext(scan::kLeft)},
      {{"kcuf1"}, ext(scan::kRight)},
      {{"khome", "kfnd"}, ext(scan::kHome)},
      {{"kend", "kslt"}, ext(scan::kEnd)},
      {{"kpp"}, ext(scan::kPageUp)},
      {{"knp"}, ext(scan::kPageDown)},
      {{"kich1"}, ext(scan::kInsert)},
      {{"kdch1"}, ext(scan::kDelete)},
      {{"kf1"}, ext(59)},
      {{"kf2"}, ext(60)},
      {{"kf3"}, ext(61)},
      {{"kf4"}, ext(62)},
      {{"kf5"}, ext(63)},
      {{"kf6"}, ext(64)},
      {{"kf7"}, ext(65)},
      {{"kf8"}, ext(66)},
      {{"kf9"}, ext(67)},
      {{"kf10"}, ext(68)},
  };
  const char* const terminals[] = {"xterm-256color",
                                   "xterm",
                                   "screen-256color",
                                   "tmux-256color",
                                   "linux",
                                   "vt100",
                                   "vt220",
                                   "vt320",
                                   "vt420",
                                   "vt520",
                                   "rxvt-unicode-256color",
                                   "putty"};
  // Loading a description takes a file descriptor; /dev/null serves, so the test needs no real
  // terminal.
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  for (const char* terminal : terminals) {
    ASSERT_TRUE(loadTerminalType(terminal, devNull))
        << "no terminfo description of " << terminal << " (Debian package ncurses-term)";
    // Neither this call nor terminfoBytes names a terminal: both answer for the description loaded
    // last, so they have to follow loadTerminalType in the same round.
    const KeyTable table = terminalKeyTable();
    int checked = 0;
    for (const Expected& wanted : expected) {
      for (const char* capability : wanted.capabilities) {
        const std::string bytes = terminfoBytes(capability);
        // An empty string means the description lacks this capability, and the next name is tried,
        // as from khome to kfnd.
        if (bytes.empty()) continue;
        EXPECT_EQ(show(decode({bytes}, true, table)), show({wanted.key}))
            << terminal << " " << capability;
        // Counted once per key, because the break skips the remaining names. Four arrows and F1 to
        // F4 make the 8 required below; without that minimum a description that gave no strings
        // would pass with nothing compared.
        ++checked;
        break;
      }
    }
    // Every one of them has the arrows and at least F1-F4.
    EXPECT_GE(checked, 8) << terminal;
  }
  close(devNull);
}

}  // namespace
}  // namespace zelk::detail
