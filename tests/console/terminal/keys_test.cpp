#include "console/terminal/keys.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/console.hpp"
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
const TerminalInput kUnknownKey = ext(scan::kUnknown);
const TerminalInput kEscapeKey = key("\x1b");
// Stands in the decoder's output for a sequence it refused, which the backend answers with one
// bell; no key is this long.
const TerminalInput kRefused = key("(refused)");

// The backend's side of the decoder on a scripted clock: the terminal's bytes come in reads at
// given times, and when the decoder's deadline comes before the next read, its wait runs out at
// the deadline, as the backend's poll times out there. Nothing sleeps.
class Script {
 public:
  explicit Script(bool utf8 = true, const KeyTable& table = {},
                  int escapeDelay = kDefaultEscapeDelay)
      : decoder_(utf8, table, escapeDelay) {}

  // One read of these bytes, `gap` milliseconds after the last.
  Script& read(const std::string& bytes, long long gap = 0) {
    advance(gap);
    for (char byte : bytes) {
      decoder_.feedByte(static_cast<std::uint8_t>(byte), now_);
      collect();
    }
    return *this;
  }
  // Each byte a read of its own, `gap` apart; the first `gap` after the last read.
  Script& readApart(const std::string& bytes, long long gap) {
    for (char byte : bytes) read(std::string(1, byte), gap);
    return *this;
  }
  // The terminal stays quiet for so long that every wait runs out.
  Script& quiet() {
    advance(1'000'000);
    return *this;
  }

  const Inputs& inputs() const { return inputs_; }
  KeyDecoder& decoder() { return decoder_; }
  long long now() const { return now_; }

 private:
  void advance(long long gap) {
    const long long then = now_ + gap;
    for (long long due = decoder_.deadline(); due >= 0 && due <= then; due = decoder_.deadline()) {
      decoder_.expire(due);
      collect();
    }
    now_ = then;
  }
  void collect() {
    for (int refused = decoder_.takeRefused(); refused > 0; --refused) inputs_.push_back(kRefused);
    while (std::optional<TerminalInput> input = decoder_.take()) inputs_.push_back(*input);
  }

  KeyDecoder decoder_;
  long long now_ = 0;
  Inputs inputs_;
};

// Feeds each read of bytes in turn at once, then lets the terminal go quiet.
Inputs decode(const std::vector<std::string>& reads, bool utf8 = true, const KeyTable& table = {}) {
  Script script(utf8, table);
  for (const std::string& bytes : reads) script.read(bytes);
  return script.quiet().inputs();
}

std::string show(const Inputs& inputs) {
  std::string text;
  for (const TerminalInput& input : inputs) {
    if (input == kRefused) {
      text += "(refused)";
      continue;
    }
    text += input.pasted ? "paste[" : "[";
    for (char c : input.text) text += std::to_string(static_cast<unsigned char>(c)) + " ";
    text += "]";
  }
  return text;
}

std::string visible(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1b) {
      text += "ESC ";
    } else if (byte < 0x20 || byte >= 0x7f) {
      text += "\\x" + std::to_string(byte) + " ";
    } else {
      text += std::string(1, c) + " ";
    }
  }
  return text;
}

TEST(KeyDecoder, TerminalBytesBecomePcKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    Inputs keys;
  };
  const Case cases[] = {
      {"lone Escape", "\x1b", {kEscapeKey}},
      {"Up", "\x1b[A", {ext(scan::kUp)}},
      {"Down, Right, Left",
       "\x1b[B\x1b[C\x1b[D",
       {ext(scan::kDown), ext(scan::kRight), ext(scan::kLeft)}},
      {"Ctrl+F1 refused", "\x1b[1;5P", {kRefused}},
      {"Ctrl+Delete refused", "\x1b[3;5~", {kRefused}},
      {"unassigned tilde key refused", "\x1b[99~", {kRefused}},
      {"rxvt's Shift+Insert refused whole", "\x1b[2$x", {kRefused, key("x")}},
      {"rxvt's Ctrl+Home refused", "\x1b[7^", {kRefused}},
      {"F1 as SS3", "\x1bOP", {ext(59)}},
      {"F4 as SS3", "\x1bOS", {ext(62)}},
      {"Up as SS3", "\x1bOA", {ext(scan::kUp)}},
      {"unknown SS3 key refused", "\x1bOz", {kRefused}},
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
      {"CJK from a high lead byte unknown", "\xe8\x80\x90", {kUnknownKey}},
      {"Cyrillic unknown", "\xd0\x90", {kUnknownKey}},
      {"Greek small beta", "\xce\xb2", {key("\xe1")}},
      {"Greek capital sigma", "\xce\xa3", {key("\xe4")}},
      {"emoji unknown", "\xf0\x9f\x98\x80", {kUnknownKey}},
      {"bad lead byte", "\xff", {kUnknownKey}},
      {"broken UTF-8",
       "\xc3"
       "A",
       {kUnknownKey, key("A")}},
      {"a surrogate is no character", "\xed\xa0\x80", {kUnknownKey, kUnknownKey, kUnknownKey}},
      {"a control byte cuts a sequence short", "\x1b[1\x03", {kRefused, key("\x03")}},
      {"an ESC cuts a sequence short", "\x1b[1\x1b[B", {kRefused, ext(scan::kDown)}},
      // After Escape, "[" and "O" start a key and "]", "P", "X", "^" and "_" a string that is
      // dropped: anything else that follows at once is Alt with that key, which nothing binds.
      {"Escape then a letter is Alt+letter", "\x1bx", {kRefused}},
      {"Escape then a digit is Alt+digit",
       "\x1b"
       "2",
       {kRefused}},
      {"Escape Escape", "\x1b\x1b", {kEscapeKey, kEscapeKey}},
      {"Escape then a known sequence is Alt with that key (rxvt's Alt+Up)",
       "\x1b\x1b[A",
       {kRefused}},
      {"Escape then an unknown sequence", "\x1b\x1b[9;9y", {kRefused}},
      {"Escape then an SS3 key is Alt with that key", "\x1b\x1bOQ", {kRefused}},
      {"Escape then e acute is Alt+e acute", "\x1b\xc3\xa9", {kRefused}},
      {"Escape then Return is Alt+Return", "\x1b\r", {kRefused}},
      {"text, Escape, text",
       "ABC\x1bxyz",
       {key("A"), key("B"), key("C"), kRefused, key("y"), key("z")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(decode({c.bytes})), show(c.keys)) << c.name;
  }
}

TEST(KeyDecoder, PastedTextComesWholeBetweenItsMarkers) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    Inputs inputs;
  };
  const Case cases[] = {
      {"text", {"\x1b[200~abc\x1b[201~"}, {paste("abc")}},
      {"line ends and control bytes kept for the console to drop",
       {"\x1b[200~a\r\nb\tc\x7f\x03\x1b[201~"},
       {paste("a\r\nb\tc\x7f\x03")}},
      {"keys inside are their bytes", {"\x1b[200~\x1b[A\x1bx\x1b[201~"}, {paste("\x1b[A\x1bx")}},
      {"unknown sequences and strings inside are their bytes",
       {"\x1b[200~\x1b[1;5P\x1b]0;t\x07\x1b[201~"},
       {paste("\x1b[1;5P\x1b]0;t\x07")}},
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
    EXPECT_EQ(show(decode(c.reads)), show(c.inputs)) << c.name;
  }
}

TEST(KeyDecoder, APasteKeepsItsFirstCharactersOnly) {
  Script script;
  script.read("\x1b[200~" + std::string(KeyDecoder::kMaxPaste + 10, 'a') + "\x1b[201~");
  EXPECT_EQ(show(script.inputs()), show({paste(std::string(KeyDecoder::kMaxPaste, 'a'))}));
}

// A slow link splits a paste's closing marker: the paste still ends at it, and nothing of the
// marker is pasted text.
TEST(KeyDecoder, APasteEndsAtItsClosingMarkerHoweverItsBytesTravel) {
  for (const long long gap : {60, 300, 900}) {
    Script script;
    script.read("\x1b[200~ab").readApart("\x1b[201~", gap).read("c");
    EXPECT_EQ(show(script.inputs()), show({paste("ab"), key("c")})) << gap << " ms apart";
  }
  // A paste whose marker never comes ends when the terminal has been quiet for a second.
  Script script;
  script.read("\x1b[200~ab").read("c", kPasteQuiet - 1);
  EXPECT_TRUE(script.decoder().inPaste());
  script.read("d", kPasteQuiet);
  EXPECT_EQ(show(script.inputs()), show({paste("abc"), key("d")}));
}

// A marker that stalls for longer than the wait, a slow link holding up its tail: nothing of it is
// typed, the text between the markers is pasted text all the same, and the key after it acts.
TEST(KeyDecoder, APasteWhoseMarkerStallsIsPastedAndNoneOfTheMarkerIsTyped) {
  struct Case {
    const char* name;
    std::string before;  // then the wait runs out
    std::string after;
    Inputs inputs;
  };
  const Case cases[] = {
      {"closing marker after ESC [ 2", "\x1b[200~ab\x1b[2", "01~c", {paste("ab"), key("c")}},
      {"closing marker after its ESC", "\x1b[200~ab\x1b", "[201~c", {paste("ab\x1b"), key("c")}},
      {"an ESC at a paste's end, then a key", "\x1b[200~ab\x1b", "c", {paste("ab\x1b"), key("c")}},
      {"opening marker after ESC [ 2",
       "\x1b[2",
       "00~x3\x1b[201~c",
       {kRefused, paste("x3"), key("c")}},
  };
  for (const Case& c : cases) {
    Script script;
    script.read(c.before).read(c.after, kSequenceWait + 300).quiet();
    EXPECT_EQ(show(script.inputs()), show(c.inputs)) << c.name;
  }
}

TEST(KeyDecoder, WithoutUtf8EachHighByteIsLatin1) {
  EXPECT_EQ(show(decode({"\xe9"}, false)), show({key("\x82")}));
  EXPECT_EQ(show(decode({"\xa0"}, false)), show({key("\xff")}));
  EXPECT_EQ(show(decode({"\xc0"}, false)), show({kUnknownKey}));
  EXPECT_EQ(show(decode({"\xe9\xe7"}, false)), show({key("\x82"), key("\x87")}));
  EXPECT_EQ(show(decode({"\xe9x"}, false)), show({key("\x82"), key("x")}));
}

// A UTF-8 terminal in the C locale: the bytes that form one UTF-8 character are that character,
// one key, so a character that code page 437 lacks rings the bell once, not once a byte.
TEST(KeyDecoder, WithoutUtf8AUtf8CharacterIsStillOneCharacter) {
  struct Case {
    const char* name;
    std::string bytes;
    Inputs keys;
  };
  const Case cases[] = {
      {"e acute", "\xc3\xa9", {key("\x82")}},
      {"n tilde", "\xc3\xb1", {key("\xa4")}},
      {"double corner", "\xe2\x95\x94", {key("\xc9")}},
      {"euro sign", "\xe2\x82\xac", {kUnknownKey}},
      {"CJK", "\xe4\xb8\x80", {kUnknownKey}},
      {"emoji", "\xf0\x9f\x98\x80", {kUnknownKey}},
      {"two characters", "\xe2\x82\xac\xc3\xa9", {kUnknownKey, key("\x82")}},
      {"an overlong form is Latin-1", "\xe0\x80\xaf", {key("\x85"), kUnknownKey, kUnknownKey}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(decode({c.bytes}, false)), show(c.keys)) << c.name;
    // Split over reads that come within the escape delay, it is still one character.
    Script script(false);
    script.readApart(c.bytes, kDefaultEscapeDelay - 1).quiet();
    EXPECT_EQ(show(script.inputs()), show(c.keys)) << c.name << ", split";
  }
  // A lone Latin-1 letter that could begin a UTF-8 character is that letter once the escape
  // delay has passed.
  Script script(false);
  script.read("\xe9");
  EXPECT_EQ(script.decoder().deadline(), kDefaultEscapeDelay);
  script.read("", kDefaultEscapeDelay);
  EXPECT_EQ(show(script.inputs()), show({key("\x82")}));
}

TEST(KeyDecoder, AnEscapeWaitsForWhatFollowsUntilTheDelayRunsOut) {
  Script script;
  script.read("\x1b");
  EXPECT_TRUE(script.decoder().waiting());
  EXPECT_EQ(script.decoder().deadline(), kDefaultEscapeDelay);
  script.read("[1;", 50);
  EXPECT_TRUE(script.decoder().waiting());
  EXPECT_EQ(script.decoder().deadline(), 50 + kSequenceWait);
  script.read("", kSequenceWait);  // the rest never came: refused
  EXPECT_FALSE(script.decoder().waiting());
  // Its tail is still dropped when a held-up link sends it, for half a minute.
  EXPECT_EQ(script.decoder().deadline(), 50 + kStalledTailWait);
  script.read("\x1b").read("", kDefaultEscapeDelay).read("x");
  EXPECT_EQ(show(script.inputs()), show({kRefused, kEscapeKey, key("x")}));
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
  EXPECT_EQ(show(decode({"\x1bOu\x1b[1~"}, true, table)), show({key("5"), ext(scan::kHome)}));
  // A terminal whose F1 is ESC [ M has no mouse report of that form.
  EXPECT_EQ(show(decode({"\x1b[Mab"}, true, {{"\x1b[M", extendedKey(59)}})),
            show({ext(59), key("a"), key("b")}));
}

// ---- The escape delay: ESCDELAY, in milliseconds, as ncurses reads it.

TEST(EscapeDelay, ComesFromTheEnvironmentValue) {
  struct Case {
    const char* value;
    int delay;
  };
  const Case cases[] = {{nullptr, 100},
                        {"", 100},
                        {"0", 0},
                        {"25", 25},
                        {"100", 100},
                        {"1000", 1000},
                        {"2500", 2500},
                        {"007", 7},
                        {"abc", 100},
                        {"-5", 100},
                        {" 50", 100},
                        {"50 ", 100},
                        {"50ms", 100},
                        {"+50", 100},
                        {"1.5", 100},
                        {"99999999999", 100},
                        {"2147483647", 2147483647}};
  for (const Case& c : cases) {
    EXPECT_EQ(escapeDelayFrom(c.value), c.delay) << (c.value == nullptr ? "(unset)" : c.value);
  }
}

TEST(EscapeDelay, DecidesHowLongALoneEscapeWaits) {
  for (const int delay : {0, 25, 100, 400, 1000, 2500}) {
    SCOPED_TRACE("escape delay " + std::to_string(delay));
    // The bracket within the delay makes a key; at the delay the Escape has already been taken.
    if (delay > 0) {
      Script inTime(true, {}, delay);
      inTime.read("\x1b").read("[", delay - 1).read("A", delay - 1);
      EXPECT_EQ(show(inTime.inputs()), show({ext(scan::kUp)}));
    }
    Script late(true, {}, delay);
    late.read("\x1b").read("[A", delay);
    EXPECT_EQ(show(late.inputs()), show({kEscapeKey, key("["), key("A")}));
    // A lone Escape is handed over when the delay has passed, not before.
    Script lone(true, {}, delay);
    lone.read("\x1b");
    EXPECT_EQ(lone.decoder().deadline(), delay);
    if (delay > 0) {
      lone.read("", delay - 1);
      EXPECT_TRUE(lone.inputs().empty());
    }
    lone.read("", 1);
    EXPECT_EQ(show(lone.inputs()), show({kEscapeKey}));
    // Once ESC [ has come, the rest is awaited a second, or the escape delay when that is longer.
    Script sequence(true, {}, delay);
    sequence.read("\x1b[");
    EXPECT_EQ(sequence.decoder().deadline(), std::max(kSequenceWait, delay));
  }
}

// ---- Replies and strings that terminals send unasked: dropped whole, without a bell, however
// ---- their bytes are split over reads, and the keys around them stay keys.

TEST(KeyDecoder, TerminalRepliesAreDroppedWholeWithoutABell) {
  struct Case {
    const char* name;
    std::string bytes;
    bool oneRead = false;  // an X10 mouse report is one only when its bytes come in one read
  };
  const Case cases[] = {
      {"OSC 11 colour reply ended by ST", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
      {"OSC 11 colour reply ended by BEL", "\x1b]11;rgb:ffff/ffff/ffff\x07"},
      {"OSC 10 colour reply", "\x1b]10;rgb:c7c7/c7c7/c7c7\x1b\\"},
      {"OSC 52 clipboard", "\x1b]52;c;SGVsbG8=\x07"},
      {"DCS status reply", "\x1bP1$r0;1m\x1b\\"},
      {"DCS version reply", "\x1bP>|XTerm(379)\x1b\\"},
      {"DCS that holds a BEL",
       "\x1bPab\x07"
       "cd\x1b\\"},
      {"APC graphics reply", "\x1b_Gi=31;OK\x1b\\"},
      {"PM", "\x1b^private message\x1b\\"},
      {"SOS", "\x1bXstart of string\x1b\\"},
      {"X10 mouse press", "\x1b[M !!", true},
      {"X10 mouse report with high bytes", "\x1b[M#\xa1\x80", true},
      {"X10 mouse report with control-free digits", "\x1b[M012", true},
      {"X10 mouse report of a column past 223", std::string("\x1b[M \0!", 6), true},
      {"SGR mouse press", "\x1b[<0;12;5M"},
      {"SGR mouse release", "\x1b[<0;12;5m"},
      {"SGR mouse wheel", "\x1b[<64;80;25M"},
      {"rxvt mouse report", "\x1b[32;12;5M"},
      {"focus in", "\x1b[I"},
      {"focus out", "\x1b[O"},
      {"primary device attributes", "\x1b[?64;1;2;6;9;15;18;21;22c"},
      {"secondary device attributes", "\x1b[>41;379;0c"},
      {"mode report", "\x1b[?2004;2$y"},
      {"ANSI mode report", "\x1b[4;2$y"},
      {"8-bit OSC colour reply ended by 8-bit ST",
       "\x9d"
       "11;rgb:0000/0000/0000\x9c"},
      {"8-bit OSC colour reply in UTF-8",
       "\xc2\x9d"
       "11;rgb:0000/0000/0000\xc2\x9c"},
      {"8-bit OSC ended by BEL",
       "\x9d"
       "10;rgb:ffff/ffff/ffff\x07"},
      {"OSC ended by 8-bit ST", "\x1b]11;rgb:0000/0000/0000\x9c"},
      {"OSC title with a UTF-8 character whose bytes hold 9C", "\x1b]0;\xe2\x9c\x9c \xc5\x93\x07"},
      {"8-bit DCS status reply",
       "\x90"
       "1$r0;1m\x9c"},
      {"8-bit APC, PM and SOS",
       "\x9f"
       "G\x9c\x9e"
       "p\x9c\x98s\x9c"},
      {"8-bit primary device attributes", "\x9b?64;1;2c"},
      {"8-bit device attributes in UTF-8", "\xc2\x9b>41;379;0c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + visible(c.bytes));
    const Inputs expected = {key("1"), key("a")};
    // Whole, between two keys in the same read.
    EXPECT_EQ(show(decode({"1" + c.bytes + "a"})), show(expected));
    if (c.oneRead) continue;
    // Split into two reads at every place, 300 ms apart (the ESC and the byte that opens the
    // reply within the escape delay).
    for (std::size_t at = 1; at < c.bytes.size(); ++at) {
      Script script;
      script.read("1" + c.bytes.substr(0, at))
          .read(c.bytes.substr(at) + "a", at == 1 ? 60 : 300)
          .quiet();
      EXPECT_EQ(show(script.inputs()), show(expected)) << "split after " << at << " bytes";
    }
    // Byte by byte, 60 ms apart.
    Script script;
    script.read("1").readApart(c.bytes, 60).read("a").quiet();
    EXPECT_EQ(show(script.inputs()), show(expected)) << "60 ms apart";
  }
}

// A string whose end does not come was typed: its ESC and opening byte are Alt with that key,
// one bell, and what came after them are keys, in order.
TEST(KeyDecoder, AStringEndsWhereTheNextSequenceBegins) {
  // An OSC cut short by a key's ESC: Alt+], the string's bytes as keys, and the key.
  EXPECT_EQ(show(decode({"\x1b]11;rgb:0\x1b[A"})),
            show({kRefused, key("1"), key("1"), key(";"), key("r"), key("g"), key("b"), key(":"),
                  key("0"), ext(scan::kUp)}));
  EXPECT_EQ(show(decode({"\x1bPxyz\x1b[B"})),
            show({kRefused, key("x"), key("y"), key("z"), ext(scan::kDown)}));
  // A string that never ends was typed once the terminal has been quiet for the sequence wait;
  // what comes after it is keys as well.
  Script script;
  script.read("\x1b]1/").read("1", kSequenceWait - 1);
  EXPECT_TRUE(script.inputs().empty());
  script.read("2", kSequenceWait).read("3");
  EXPECT_EQ(show(script.inputs()),
            show({kRefused, key("1"), key("/"), key("1"), key("2"), key("3")}));
  // An ESC [ M whose three bytes do not come with it is no mouse report: one bell, and the bytes
  // after it are keys.
  Script mouse;
  mouse.read("\x1b[M ").read("x", kSequenceWait);
  EXPECT_EQ(show(mouse.inputs()), show({kRefused, key(" "), key("x")}));
}

// Escape then a key typed fast, or Alt with the key: the opening of a string within the escape
// delay, with and without the string's end.
TEST(KeyDecoder, StringIntroducersAreStringsOnlyWhenTheirEndComes) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    Inputs inputs;
  };
  const Case cases[] = {
      {"Alt+] alone", {"\x1b]"}, {kRefused}},
      {"Alt+P alone", {"\x1bP"}, {kRefused}},
      {"Alt+X alone", {"\x1bX"}, {kRefused}},
      {"Alt+^ alone", {"\x1b^"}, {kRefused}},
      {"Alt+_ alone", {"\x1b_"}, {kRefused}},
      {"Escape and XYZ in one write after ABC",
       {"ABC\x1bXYZ"},
       {key("A"), key("B"), key("C"), kRefused, key("Y"), key("Z")}},
      {"Alt+P then Return", {"\x1bP", "\r"}, {kRefused, key("\r")}},
      {"Alt+_ then Alt+x", {"\x1b_", "\x1bx"}, {kRefused, kRefused}},
      {"Alt+] then e acute and a digit", {"\x1b]\xc3\xa9", "1"}, {kRefused, key("\x82"), key("1")}},
      {"Alt+^ then Up", {"\x1b^q\x1b[A"}, {kRefused, key("q"), ext(scan::kUp)}},
      {"Alt+X then Escape", {"\x1bXq\x1b"}, {kRefused, key("q"), kEscapeKey}},
      {"a DCS with its ST", {"\x1bPq\x1b\\", "1"}, {key("1")}},
      {"an OSC with its BEL", {"\x1b]2;t\x07", "1"}, {key("1")}},
      {"a PM with its 8-bit ST", {"\x1b^abc\x9c", "1"}, {key("1")}},
      {"a BEL ends no DCS", {"\x1bPab\x07"}, {kRefused, key("a"), key("b"), key("\x07")}},
      {"a string too long to have been typed is dropped without a bell",
       {"\x1b]52;c;" + std::string(KeyDecoder::kMaxPaste + 1, 'A'), "1"},
       {}},
  };
  for (const Case& c : cases) {
    Script script;
    for (const std::string& bytes : c.reads) script.read(bytes);
    EXPECT_EQ(show(script.quiet().inputs()), show(c.inputs)) << c.name;
  }
}

// ---- Alt. Emulators send Alt with a key as ESC and the key in one write: a key that no dialog
// ---- binds, refused with one bell whatever the key. A lone Escape stays Escape.

TEST(KeyDecoder, AltWithAnyKeyIsOneRefusedKey) {
  struct Case {
    const char* name;
    std::string bytes;
    Inputs inputs;
  };
  const Case cases[] = {
      {"Alt+3",
       "\x1b"
       "3",
       {kRefused}},
      {"Alt+1, Alt+0",
       "\x1b"
       "1\x1b"
       "0",
       {kRefused, kRefused}},
      {"Alt+q", "\x1bq", {kRefused}},
      {"Alt+Shift+Q", "\x1bQ", {kRefused}},
      {"Alt+A, Alt+D and Alt+M",
       "\x1b"
       "A\x1b"
       "D\x1bM",
       {kRefused, kRefused, kRefused}},
      {"Alt+comma, point, slash", "\x1b,\x1b.\x1b/", {kRefused, kRefused, kRefused}},
      {"Alt+quote and Alt+backslash", "\x1b\"\x1b\\", {kRefused, kRefused}},
      {"Alt+space", "\x1b ", {kRefused}},
      {"Alt+Tab, Alt+Backspace", "\x1b\t\x1b\x7f", {kRefused, kRefused}},
      {"Alt+pound sign in UTF-8", "\x1b\xc2\xa3", {kRefused}},
      {"Alt+a character code page 437 lacks", "\x1b\xe2\x82\xac", {kRefused}},
      {"Alt+Escape: Escape, Escape", "\x1b\x1b", {kEscapeKey, kEscapeKey}},
      // (The script lists what one byte refuses before the keys it makes.)
      {"Escape, then Alt+x", "\x1b\x1bx", {kRefused, kEscapeKey}},
      {"Escape, Escape, then Alt+Up", "\x1b\x1b\x1b\x1b[A", {kEscapeKey, kEscapeKey, kRefused}},
      {"Alt+F1 as rxvt sends it", "\x1b\x1b[11~", {kRefused}},
      {"Alt+Up as xterm sends it", "\x1b[1;3A", {kRefused}},
      {"Escape before a reply: the reply is dropped, the Escape stays", "\x1b\x1b[I", {kEscapeKey}},
      {"Escape before a paste", "\x1b\x1b[200~ab\x1b[201~", {kEscapeKey, paste("ab")}},
      {"keys after Alt are keys", "\x1bx12", {kRefused, key("1"), key("2")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(decode({c.bytes})), show(c.inputs)) << c.name;
  }
  // In a locale without UTF-8, Alt with a Latin-1 letter.
  EXPECT_EQ(show(decode({"\x1b\xe9", "1"}, false)), show({kRefused, key("1")}));
}

// The key must follow the ESC within the escape delay to be Alt with it; later, the ESC was
// Escape and the key is a key of its own.
TEST(KeyDecoder, AltIsAKeyWithinTheEscapeDelayAndEscapeAfterIt) {
  for (const int delay : {25, 100, 500}) {
    for (const std::string& tail : {std::string("3"), std::string("q"), std::string("\xc3\xa9")}) {
      SCOPED_TRACE("escape delay " + std::to_string(delay) + ", " + visible(tail));
      Script fast(true, {}, delay);
      fast.read("\x1b").read(tail, delay - 1).quiet();
      EXPECT_EQ(show(fast.inputs()), show({kRefused}));
      Script slow(true, {}, delay);
      slow.read("\x1b").read(tail, delay).quiet();
      EXPECT_EQ(show(slow.inputs()), show({kEscapeKey, key(tail == "\xc3\xa9" ? "\x82" : tail)}));
    }
  }
}

// ---- 8-bit controls: CSI, SS3, DCS, SOS, ST, OSC, PM and APC, raw or in UTF-8, are their 7-bit
// ---- forms in every locale.

// The bytes with each ESC and the byte after it that has an 8-bit form written in that form.
std::string eightBit(const std::string& sevenBit, bool utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < sevenBit.size(); ++i) {
    const char next = i + 1 < sevenBit.size() ? sevenBit[i + 1] : '\0';
    if (sevenBit[i] == '\x1b' && next != '\0' &&
        std::string("[OP\\]^_X").find(next) != std::string::npos) {
      if (utf8) bytes += '\xc2';
      bytes += static_cast<char>(next + 0x40);
      ++i;
    } else {
      bytes += sevenBit[i];
    }
  }
  return bytes;
}

TEST(KeyDecoder, EightBitControlsAreTheirSevenBitForms) {
  struct Case {
    const char* name;
    std::string sevenBit;
    Inputs inputs;
  };
  const Case cases[] = {
      {"CSI Up", "\x1b[A", {ext(scan::kUp)}},
      {"CSI Insert", "\x1b[2~", {ext(scan::kInsert)}},
      {"CSI Delete, then a digit", "\x1b[3~3", {ext(scan::kDelete), key("3")}},
      {"CSI F5", "\x1b[15~", {ext(63)}},
      {"SS3 F1", "\x1bOP", {ext(59)}},
      {"SS3 keypad 3", "\x1bOs", {key("3")}},
      {"CSI that is no key", "\x1b[9;9y", {kRefused}},
      {"CSI device attributes", "\x1b[?64;1;2c2", {key("2")}},
      {"CSI focus in", "\x1b[I1", {key("1")}},
      {"OSC colour reply", "\x1b]11;rgb:0000/0000/0000\x1b\\2", {key("2")}},
      {"DCS reply", "\x1bP1$r0;1m\x1b\\2", {key("2")}},
      {"SOS, PM and APC", "\x1bXa\x1b\\\x1b^b\x1b\\\x1b_c\x1b\\3", {key("3")}},
      {"a stray ST is Alt+backslash", "\x1b\\", {kRefused}},
      {"an OSC without its end", "\x1b]2", {kRefused, key("2")}},
      {"a paste", "\x1b[200~ab\x1b[201~", {paste("ab")}},
  };
  for (const Case& c : cases) {
    for (const bool locale : {true, false}) {
      for (const bool inUtf8 : {false, true}) {
        const std::string bytes = eightBit(c.sevenBit, inUtf8);
        SCOPED_TRACE(std::string(c.name) + ": " + visible(bytes) +
                     (locale ? "in a UTF-8 locale" : "in the C locale"));
        EXPECT_EQ(show(decode({bytes}, locale)), show(c.inputs));
        // Split after its first byte, and after the control, a little later.
        Script script(locale);
        script.read(bytes.substr(0, 1)).read(bytes.substr(1, 1), 60);
        if (bytes.size() > 2) script.read(bytes.substr(2), 60);
        EXPECT_EQ(show(script.quiet().inputs()), show(c.inputs)) << "split";
      }
    }
  }
}

// ---- Stalls: a key whose bytes stop for longer than the wait is refused with one bell; its
// ---- tail, when it comes after all, is dropped with it, and the key after it acts.

TEST(KeyDecoder, AStalledKeysTailIsDroppedWithItAtEverySplitPoint) {
  struct Kind {
    const char* name;
    std::string bytes;
    // The first split point that the wait decides (before it the escape delay does), and how
    // long the UTF-8 character is that it begins with: a stall inside it gives an unknown
    // character.
    std::size_t first = 2;
    std::size_t utf8Length = 0;
  };
  const Kind kinds[] = {
      {"Home as screen, tmux, linux and PuTTY send it", "\x1b[1~"},
      {"Shift+Left", "\x1b[1;2D"},
      {"Up", "\x1b[A"},
      {"Up in application mode", "\x1bOA"},
      {"F5", "\x1b[15~"},
      {"the Linux console's F1", "\x1b[[A"},
      {"rxvt's Shift+Insert", "\x1b[2$"},
      {"rxvt's Ctrl+Home", "\x1b[7^"},
      {"modifyOtherKeys Shift+A", "\x1b[27;2;65~"},
      {"fixterms Ctrl+a", "\x1b[97;5u"},
      {"device attributes", "\x1b[?64;1;2;6;9;15;18;21;22c"},
      {"an SGR mouse report", "\x1b[<0;12;5M"},
      {"a mode report", "\x1b[?2004;2$y"},
      {"an 8-bit Delete",
       "\x9b"
       "3~",
       1},
      {"an 8-bit Delete in UTF-8",
       "\xc2\x9b"
       "3~",
       1, 2},
      {"an 8-bit SS3 F1 in UTF-8", "\xc2\x8fP", 1, 2},
      {"Alt+Up as rxvt sends it", "\x1b\x1b[A", 3},
      {"a box-drawing character", "\xe2\x95\x94", 1, 3},
  };
  for (const Kind& kind : kinds) {
    for (std::size_t stop = kind.first; stop < kind.bytes.size(); ++stop) {
      const TerminalInput refused = stop < kind.utf8Length ? kUnknownKey : kRefused;
      for (const std::string& after : {std::string("x"), std::string("1"), std::string("\r")}) {
        SCOPED_TRACE(std::string(kind.name) + " " + visible(kind.bytes) + "stopped after " +
                     std::to_string(stop) + " bytes, then " + visible(after));
        Script script;
        script.read(kind.bytes.substr(0, stop)).read("", kSequenceWait - 1);
        EXPECT_TRUE(script.inputs().empty());
        script.read("", 1);
        EXPECT_EQ(show(script.inputs()), show({refused}));
        // The tail 50 ms later, with the key after it in the same read, or apart.
        Script same = script;
        same.read(kind.bytes.substr(stop) + after, 50).quiet();
        EXPECT_EQ(show(same.inputs()), show({refused, key(after)}));
        script.readApart(kind.bytes.substr(stop), 300).read(after, 300).quiet();
        EXPECT_EQ(show(script.inputs()), show({refused, key(after)}));
      }
      // When the tail never comes, a key that cannot continue it acts: Return, or another key.
      Script lost;
      lost.read(kind.bytes.substr(0, stop)).read("\r", kSequenceWait + 5).read("\x1b[B").quiet();
      EXPECT_EQ(show(lost.inputs()), show({refused, key("\r"), ext(scan::kDown)}))
          << kind.name << " stopped after " << stop << " bytes, its tail lost";
    }
  }
}

// A link holds a key's tail up for seconds, not minutes, and then sends it whole: a byte that
// comes later than that, or apart from the tail's bytes before it, is a key typed (after Alt+[,
// say), and acts.
TEST(KeyDecoder, AStalledKeysTailIsAwaitedForHalfAMinuteAndThenAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, long long>> reads;  // bytes, ms after the one before
    Inputs inputs;
  };
  const Case cases[] = {
      {"the tail just within the wait",
       {{"\x1b[", 0}, {"1~", kStalledTailWait - 10}, {"x", 10}},
       {kRefused, key("x")}},
      {"a digit after the wait",
       {{"\x1b[", 0}, {"1", kStalledTailWait + 10}},
       {kRefused, key("1")}},
      {"the tail's final byte a second and a half after its digit",
       {{"\x1b[", 0}, {"1", 2000}, {"~", 1500}},
       {kRefused, key("~")}},
      {"a digit typed again and again after Alt+[",
       {{"\x1b[", 0}, {"1", 2000}, {"1", 2000}, {"1", 2000}},
       {kRefused, key("1"), key("1")}},
  };
  for (const Case& c : cases) {
    Script script;
    for (const auto& [bytes, gap] : c.reads) script.read(bytes, gap);
    script.quiet();
    EXPECT_EQ(show(script.inputs()), show(c.inputs)) << c.name;
  }
}

// An X10 mouse report is ESC [ M and three bytes that the terminal writes at once. Without them
// ESC [ M is a sequence that is no key (st's Ctrl+Delete): what comes after it stays whole.
TEST(KeyDecoder, AnX10MouseReportIsDroppedOnlyWhenItsThreeBytesComeWithIt) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    Inputs inputs;
  };
  const Case cases[] = {
      {"whole", {"\x1b[M !!1"}, {key("1")}},
      {"its bytes in the next read", {"\x1b[M", " !!"}, {kRefused, key(" "), key("!"), key("!")}},
      {"its last byte in the next read",
       {"\x1b[M !", "!"},
       {kRefused, key(" "), key("!"), key("!")}},
      {"st's Ctrl+Delete, then a paste",
       {"\x1b[M", "\x1b[200~x3\x1b[201~"},
       {kRefused, paste("x3")}},
      {"st's Ctrl+Delete, then Up", {"\x1b[M", "\x1b[A"}, {kRefused, ext(scan::kUp)}},
      // A report's bytes are codes from 32 up (NUL for a place past 223): a link that joins
      // Ctrl+Delete and the keys after it into one read still leaves them whole.
      {"st's Ctrl+Delete and a paste in one read",
       {"\x1b[M\x1b[200~x3\x1b[201~"},
       {kRefused, paste("x3")}},
      {"st's Ctrl+Delete, x, Return and 3 in one read",
       {"\x1b[Mx\r3"},
       {kRefused, key("x"), key("\r"), key("3")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(decode(c.reads)), show(c.inputs)) << c.name;
  }
}

// ---- Modifiers in xterm's modifyOtherKeys form (ESC [ 27 ; m ; code ~) and the fixterms form
// ---- (ESC [ code ; m u), m being 1 and Shift 1, Alt 2, Ctrl 4 (Meta 8, Caps Lock 64, Num Lock
// 128).

TEST(KeyDecoder, ModifiedCharactersAreTheirCharactersOrRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    TerminalInput key;
  };
  const Case cases[] = {
      {"Shift+A", "\x1b[27;2;65~", key("A")},
      {"Shift+a as a lower-case code", "\x1b[27;2;97~", key("A")},
      {"Shift+a as fixterms", "\x1b[97;2u", key("A")},
      {"Shift+1 as xterm sends it", "\x1b[27;2;33~", key("!")},
      {"Shift+1 with kitty's shifted code", "\x1b[49:33;2u", key("!")},
      {"Shift+1 with kitty's shifted and base codes", "\x1b[49:33:49;2u", key("!")},
      {"a without modifiers", "\x1b[97u", key("a")},
      {"a with no modifier given", "\x1b[27;1;97~", key("a")},
      {"Shift+E acute", "\x1b[27;2;201~", key("\x90")},
      {"Shift+Return", "\x1b[27;2;13~", key("\r")},
      {"Shift+Tab", "\x1b[27;2;9~", ext(scan_extra::kShiftTab)},
      {"Tab", "\x1b[9u", key("\t")},
      {"Shift+Backspace", "\x1b[27;2;127~", key("\x08")},
      {"Escape as kitty sends it", "\x1b[27u", kEscapeKey},
      {"Shift with Caps Lock", "\x1b[97;66u", key("A")},
      {"Shift with Num Lock", "\x1b[27;130;65~", key("A")},
      {"Ctrl+a", "\x1b[27;5;97~", key("\x01")},
      {"Ctrl+Z as fixterms", "\x1b[122;5u", key("\x1a")},
      {"Ctrl+Shift+a", "\x1b[27;6;65~", kRefused},
      {"Ctrl+1", "\x1b[27;5;49~", kRefused},
      {"Ctrl+Return", "\x1b[27;5;13~", kRefused},
      {"Alt+a", "\x1b[27;3;97~", kRefused},
      {"Alt+3 as fixterms", "\x1b[51;3u", kRefused},
      {"Alt+Shift+A", "\x1b[27;4;65~", kRefused},
      {"Meta+a", "\x1b[27;9;97~", kRefused},
      {"a character code page 437 lacks", "\x1b[27;2;8364~", kUnknownKey},
      {"no character", "\x1b[27;2;0~", kRefused},
      {"past the last character", "\x1b[1114112;2u", kRefused},
      {"a modifier of 0", "\x1b[97;0u", kRefused},
      {"four fields", "\x1b[97;2;1;1u", kRefused},
      {"two fields after 27", "\x1b[27;2~", kRefused},
      {"a private marker", "\x1b[>97;2u", TerminalInput{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + visible(c.bytes));
    const Inputs expected = c.key.text.empty() ? Inputs{key("b")} : Inputs{c.key, key("b")};
    EXPECT_EQ(show(decode({c.bytes + "b"})), show(expected));
    // Over a slow link as well.
    Script script;
    script.read(c.bytes.substr(0, 2)).readApart(c.bytes.substr(2), 300).read("b").quiet();
    EXPECT_EQ(show(script.inputs()), show(expected)) << "300 ms between bytes";
  }
}

// ---- Slow links: every key string of the terminal descriptions users have, its bytes fed with
// ---- gaps between them, is still that key and nothing else.

struct Description {
  const char* terminal;
  KeyTable table;
};

// The key tables of these terminal types as the backend reads them from terminfo.
std::vector<Description> descriptions(const std::vector<const char*>& terminals) {
  std::vector<Description> loaded;
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (const char* terminal : terminals) {
    EXPECT_TRUE(loadTerminalType(terminal, devNull))
        << "no terminfo description of " << terminal << " (Debian package ncurses-term)";
    loaded.push_back({terminal, terminalKeyTable()});
  }
  close(devNull);
  return loaded;
}

const std::vector<const char*> kTerminals = {"xterm-256color",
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
                                             "putty",
                                             "putty-256color"};

TEST(SlowLink, EveryKeyStringDecodesToItsKeyWhateverTheGapsBetweenItsBytes) {
  for (const Description& description : descriptions(kTerminals)) {
    for (const auto& [bytes, pcKey] : description.table) {
      // A key string that no PC key stands for is refused, unless the general rules give it a
      // PC key (xterm's kbeg, ESC O E, is the keypad's centre).
      const Inputs whole = decode({bytes}, true, description.table);
      if (!pcKey.empty()) {
        EXPECT_EQ(show(whole), show({key(pcKey)})) << description.terminal << " " << visible(bytes);
      }
      Inputs expected = whole;
      expected.push_back(key("x"));
      for (const long long gap : {0, 60, 300, 900}) {
        SCOPED_TRACE(std::string(description.terminal) + " " + visible(bytes) + "with " +
                     std::to_string(gap) + " ms between bytes");
        // With the default escape delay the [ or O follows the ESC within it; after them the
        // bytes may take up to a second each.
        Script script(true, description.table);
        script.read(bytes.substr(0, 1))
            .read(bytes.substr(1, 1), std::min(gap, 60LL))
            .readApart(bytes.substr(2), gap)
            .read("x", gap)
            .quiet();
        EXPECT_EQ(show(script.inputs()), show(expected));
        // A user on a slow link sets ESCDELAY=1000: then the ESC may wait as long.
        Script patient(true, description.table, 1000);
        patient.readApart(bytes, gap).read("x", gap).quiet();
        EXPECT_EQ(show(patient.inputs()), show(expected)) << "ESCDELAY=1000";
      }
    }
  }
}

// A sequence that stops for a whole second is refused with one bell: none of the bytes that
// came is a key, nor is any of its tail when that comes after all. The key after it is a key.
TEST(SlowLink, ASequenceThatStopsForASecondIsRefusedWithOneBell) {
  for (const Description& description : descriptions(kTerminals)) {
    for (const auto& [bytes, pcKey] : description.table) {
      if (bytes.size() < 3) continue;
      for (std::size_t stop = 2; stop < bytes.size(); ++stop) {
        SCOPED_TRACE(std::string(description.terminal) + " " + visible(bytes) + "stopped after " +
                     std::to_string(stop) + " bytes");
        Script script(true, description.table);
        script.read(bytes.substr(0, stop)).read("", kSequenceWait - 1);
        EXPECT_TRUE(script.inputs().empty());
        script.read("", 1).read(bytes.substr(stop), 50).read("x");
        EXPECT_EQ(show(script.inputs()), show({kRefused, key("x")}));
      }
    }
  }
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
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  for (const char* terminal : kTerminals) {
    ASSERT_TRUE(loadTerminalType(terminal, devNull))
        << "no terminfo description of " << terminal << " (Debian package ncurses-term)";
    const KeyTable table = terminalKeyTable();
    int checked = 0;
    for (const Expected& wanted : expected) {
      for (const char* capability : wanted.capabilities) {
        const std::string bytes = terminfoBytes(capability);
        if (bytes.empty()) continue;
        EXPECT_EQ(show(decode({bytes}, true, table)), show({wanted.key}))
            << terminal << " " << capability;
        ++checked;
        break;
      }
    }
    // Every one of them has the arrows and at least F1-F4.
    EXPECT_GE(checked, 8) << terminal;
  }
  close(devNull);
}

// A key string of the terminal's description that no PC key stands for is refused with one bell,
// never taken for a reply or a mouse report; where the general rules make a PC key of it, that
// key stays.
TEST(TerminfoKeys, KeyStringsThatNoPcKeyStandsForAreRefusedNeverDropped) {
  const KeyTable st = descriptions({"st-256color"}).front().table;
  EXPECT_EQ(st.count("\x1b[M"), 0U) << "kmous is no key";
  ASSERT_EQ(st.count("\x1b[1;2P"), 1U) << "kf13, Shift+F1";
  EXPECT_EQ(st.at("\x1b[1;2P"), "");
  EXPECT_EQ(show(decode({"\x1b[1;2P", "1"}, true, st)), show({kRefused, key("1")}));
  // PuTTY's kri and kind are ESC [ A and ESC [ B, its arrows in normal mode.
  const KeyTable putty = descriptions({"putty-256color"}).front().table;
  EXPECT_EQ(show(decode({"\x1b[A\x1b[B"}, true, putty)), show({ext(scan::kUp), ext(scan::kDown)}));
  // Key strings of the forms of replies and reports.
  const KeyTable odd = {{"\x1b[I", ""}, {"\x1b[?5~", ""}, {"\x1b[M", ""}};
  EXPECT_EQ(show(decode({"\x1b[I\x1b[?5~\x1b[M", " !!"}, true, odd)),
            show({kRefused, kRefused, kRefused, key(" "), key("!"), key("!")}));
}

// ---- What xterm, rxvt-unicode, st and VTE send for the keys of a PC keyboard in the program's
// ---- modes, surveyed under Xvfb with real key events (tests/emulators/key_survey.cpp): each row
// ---- decodes, with the table of the TERM the emulator sets, as the PC key it names.

// The inputs a row's last column names: a PC key's name, a character in quotes, a control code
// (^A), "refused" (one bell), "nothing"; several with blanks between them.
Inputs namedInputs(const std::string& names) {
  static const std::map<std::string, TerminalInput> named = {
      {"Up", ext(scan::kUp)},
      {"Down", ext(scan::kDown)},
      {"Left", ext(scan::kLeft)},
      {"Right", ext(scan::kRight)},
      {"Home", ext(scan::kHome)},
      {"End", ext(scan::kEnd)},
      {"PageUp", ext(scan::kPageUp)},
      {"PageDown", ext(scan::kPageDown)},
      {"Insert", ext(scan::kInsert)},
      {"Delete", ext(scan::kDelete)},
      {"Centre", ext(scan_extra::kCentre)},
      {"ShiftTab", ext(scan_extra::kShiftTab)},
      {"F11", ext(scan_extra::kF11)},
      {"F12", ext(scan_extra::kF12)},
      {"Return", key("\r")},
      {"Tab", key("\t")},
      {"Backspace", key("\x08")},
      {"Escape", kEscapeKey},
      {"refused", kRefused},
  };
  Inputs inputs;
  for (std::size_t at = 0; at < names.size();) {
    std::size_t end = names[at] == '\'' ? names.find('\'', at + 1) + 1 : names.find(' ', at);
    if (end == std::string::npos || end == 0) end = names.size();
    const std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name == "nothing") continue;
    if (name.size() == 3 && name[0] == '\'') {
      inputs.push_back(key(name.substr(1, 1)));
    } else if (name.size() == 2 && name[0] == '^') {
      inputs.push_back(key(std::string(1, static_cast<char>(name[1] & 0x1F))));
    } else if (name[0] == 'F' && name.size() > 1 && std::isdigit(name[1]) &&
               std::stoi(name.substr(1)) <= 10) {
      inputs.push_back(ext(scan_extra::kF1 + std::stoi(name.substr(1)) - 1));
    } else {
      const auto known = named.find(name);
      EXPECT_NE(known, named.end()) << "no input named " << name;
      if (known != named.end()) inputs.push_back(known->second);
    }
  }
  return inputs;
}

// The bytes of a row: \e, \xHH and the characters as they stand.
std::string surveyedBytes(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'e') {
      bytes += '\x1b';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

TEST(EmulatorKeys, EverySurveyedKeyDecodesAsItsPcKey) {
  std::ifstream table(ZELK_SOURCE_DIR "/tests/console/terminal/emulator_keys.tsv");
  ASSERT_TRUE(table.is_open());
  std::map<std::string, KeyTable> keyTables;
  std::set<std::string> emulators;
  int rows = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    ASSERT_EQ(fields.size(), 6U) << line;
    const std::string& terminal = fields[1];
    if (keyTables.count(terminal) == 0) {
      keyTables[terminal] = descriptions({terminal.c_str()}).front().table;
    }
    const std::string bytes = surveyedBytes(fields[4]);
    const Inputs expected = namedInputs(fields[5]);
    SCOPED_TRACE(fields[0] + " (TERM=" + terminal + ", NumLock " + fields[2] + ") " + fields[3] +
                 ": " + visible(bytes));
    EXPECT_EQ(show(decode({bytes}, true, keyTables[terminal])), show(expected));
    // Over a slow link too.
    Script script(true, keyTables[terminal]);
    script.readApart(bytes, 60).quiet();
    EXPECT_EQ(show(script.inputs()), show(expected)) << "60 ms between bytes";
    emulators.insert(fields[0]);
    ++rows;
  }
  EXPECT_EQ(emulators,
            (std::set<std::string>{"st", "urxvt", "vte", "xterm", "xterm-modifyOtherKeys"}));
  EXPECT_GE(rows, 500);
}

// ---- The numeric keypad. The program puts it in numeric mode (smkx with ESC > for ESC =) and
// ---- the cursor keys in application mode; the strings are those that xterm, rxvt-unicode and
// ---- tmux send then (and in application mode, where another program left the keypad so).

TEST(Keypad, TheKeysAreSetUpWithTheKeypadNumericAndTheCursorKeysInApplicationMode) {
  struct Case {
    const char* terminal;
    std::string smkx;  // as the description has it
    std::string sent;
  };
  const Case cases[] = {{"xterm-256color", "\x1b[?1h\x1b=", "\x1b[?1h\x1b>"},
                        {"tmux-256color", "\x1b[?1h\x1b=", "\x1b[?1h\x1b>"},
                        {"putty-256color", "\x1b[?1h\x1b=", "\x1b[?1h\x1b>"},
                        {"rxvt-unicode-256color", "\x1b=", "\x1b>"},
                        {"vt220", "", ""}};
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (const Case& c : cases) {
    ASSERT_TRUE(loadTerminalType(c.terminal, devNull)) << c.terminal;
    EXPECT_EQ(visible(terminfoBytes("smkx")), visible(c.smkx)) << c.terminal;
    EXPECT_EQ(visible(keypadTransmitBytes()), visible(c.sent)) << c.terminal;
  }
  close(devNull);
}

TEST(Keypad, KeysDecodeAsOnTheMainKeyboardOnEveryEmulator) {
  struct Press {
    const char* name;
    std::string bytes;
    TerminalInput key;
  };
  // NumLock on: the characters of the main keyboard, in numeric mode and in application mode.
  const std::vector<Press> numLockOn = {
      {"0", "0", key("0")},
      {"9", "9", key("9")},
      {".", ".", key(".")},
      {"+", "+", key("+")},
      {"-", "-", key("-")},
      {"*", "*", key("*")},
      {"/", "/", key("/")},
      {"Enter", "\r", key("\r")},
      {"tmux Enter", "\n", key("\r")},
      {"application 0", "\x1bOp", key("0")},
      {"application 1", "\x1bOq", key("1")},
      {"application 2", "\x1bOr", key("2")},
      {"application 3", "\x1bOs", key("3")},
      {"application 4", "\x1bOt", key("4")},
      {"application 5", "\x1bOu", key("5")},
      {"application 6", "\x1bOv", key("6")},
      {"application 7", "\x1bOw", key("7")},
      {"application 8", "\x1bOx", key("8")},
      {"application 9", "\x1bOy", key("9")},
      {"application .", "\x1bOn", key(".")},
      {"application +", "\x1bOk", key("+")},
      {"application -", "\x1bOm", key("-")},
      {"application *", "\x1bOj", key("*")},
      {"application /", "\x1bOo", key("/")},
      {"application Enter", "\x1bOM", key("\r")},
  };
  // NumLock off, numeric mode: the editing keys.
  const std::vector<Press> xtermNumLockOff = {
      {"Insert", "\x1b[2~", ext(scan::kInsert)}, {"End", "\x1bOF", ext(scan::kEnd)},
      {"Down", "\x1bOB", ext(scan::kDown)},      {"PageDown", "\x1b[6~", ext(scan::kPageDown)},
      {"Left", "\x1bOD", ext(scan::kLeft)},      {"centre", "\x1bOE", ext(scan_extra::kCentre)},
      {"Right", "\x1bOC", ext(scan::kRight)},    {"Home", "\x1bOH", ext(scan::kHome)},
      {"Up", "\x1bOA", ext(scan::kUp)},          {"PageUp", "\x1b[5~", ext(scan::kPageUp)},
      {"Delete", "\x1b[3~", ext(scan::kDelete)},
  };
  const std::vector<Press> rxvtNumLockOff = {
      {"Insert", "\x1b[2~", ext(scan::kInsert)}, {"End", "\x1b[8~", ext(scan::kEnd)},
      {"Down", "\x1bOB", ext(scan::kDown)},      {"PageDown", "\x1b[6~", ext(scan::kPageDown)},
      {"Left", "\x1bOD", ext(scan::kLeft)},      {"Right", "\x1bOC", ext(scan::kRight)},
      {"Home", "\x1b[7~", ext(scan::kHome)},     {"Up", "\x1bOA", ext(scan::kUp)},
      {"PageUp", "\x1b[5~", ext(scan::kPageUp)}, {"Delete", "\x1b[3~", ext(scan::kDelete)},
  };
  struct Emulator {
    const char* name;
    const char* terminal;
    std::vector<Press> presses;
  };
  std::vector<Emulator> emulators = {
      {"xterm", "xterm-256color", numLockOn},
      {"xterm NumLock off", "xterm-256color", xtermNumLockOff},
      {"rxvt-unicode", "rxvt-unicode-256color", numLockOn},
      {"rxvt-unicode NumLock off", "rxvt-unicode-256color", rxvtNumLockOff},
      {"tmux", "tmux-256color", numLockOn},
      {"tmux as xterm-256color", "xterm-256color", numLockOn},
      {"GNU screen", "screen-256color", numLockOn},
      {"PuTTY", "putty-256color", numLockOn},
      {"PuTTY as putty", "putty", numLockOn},
  };
  for (const Emulator& emulator : emulators) {
    const KeyTable table = descriptions({emulator.terminal}).front().table;
    for (const Press& press : emulator.presses) {
      SCOPED_TRACE(std::string(emulator.name) + " keypad " + press.name + ": " +
                   visible(press.bytes));
      EXPECT_EQ(show(decode({press.bytes}, true, table)), show({press.key}));
    }
  }
}

}  // namespace
}  // namespace zelk::detail
