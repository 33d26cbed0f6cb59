#include "console/terminal/keys.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
  explicit Script(bool utf8 = true, KeyTable table = {}, int escapeDelay = kDefaultEscapeDelay)
      : decoder_(utf8, std::move(table), escapeDelay) {}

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
Inputs decode(const std::vector<std::string>& reads, bool utf8 = true, KeyTable table = {}) {
  Script script(utf8, std::move(table));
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
      // After Escape, only "[" and "O" start a key, and "]", "P", "X", "^" and "_" a string
      // that is dropped: anything else is a key of its own.
      {"Escape then a letter", "\x1bx", {kEscapeKey, key("x")}},
      {"Escape then a digit",
       "\x1b"
       "2",
       {kEscapeKey, key("2")}},
      {"Escape Escape", "\x1b\x1b", {kEscapeKey, kEscapeKey}},
      {"Escape then a known sequence", "\x1b\x1b[A", {kEscapeKey, ext(scan::kUp)}},
      {"Escape then an unknown sequence", "\x1b\x1b[9;9y", {kEscapeKey, kRefused}},
      {"Escape then an SS3 key", "\x1b\x1bOQ", {kEscapeKey, ext(60)}},
      {"Escape then e acute", "\x1b\xc3\xa9", {kEscapeKey, key("\x82")}},
      {"Escape then Return", "\x1b\r", {kEscapeKey, key("\r")}},
      {"text, Escape, text",
       "ABC\x1bxyz",
       {key("A"), key("B"), key("C"), kEscapeKey, key("x"), key("y"), key("z")}},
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
  EXPECT_EQ(script.decoder().deadline(), -1);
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
      {"X10 mouse press", "\x1b[M !!"},
      {"X10 mouse report with high bytes", "\x1b[M#\xa1\x80"},
      {"X10 mouse report with control-free digits", "\x1b[M012"},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + visible(c.bytes));
    const Inputs expected = {key("1"), key("a")};
    // Whole, between two keys in the same read.
    EXPECT_EQ(show(decode({"1" + c.bytes + "a"})), show(expected));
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

TEST(KeyDecoder, AStringEndsWhereTheNextSequenceBegins) {
  // An OSC cut short by a key's ESC: the string is dropped, the key stays.
  EXPECT_EQ(show(decode({"\x1b]11;rgb:00\x1b[A"})), show({ext(scan::kUp)}));
  EXPECT_EQ(show(decode({"\x1bPxyz\x1bx"})), show({kEscapeKey, key("x")}));
  // A string that never ends is dropped once the terminal has been quiet for the sequence wait;
  // what comes after it is keys again.
  Script script;
  script.read("\x1b]11;rgb:0000/").read("1", kSequenceWait - 1);
  EXPECT_TRUE(script.inputs().empty());
  script.read("2", kSequenceWait).read("3");
  EXPECT_EQ(show(script.inputs()), show({key("2"), key("3")}));
  // A mouse report cut short as well, without a bell.
  Script mouse;
  mouse.read("\x1b[M ").read("x", kSequenceWait);
  EXPECT_EQ(show(mouse.inputs()), show({key("x")}));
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
      for (const long long gap : {0, 60, 300, 900}) {
        SCOPED_TRACE(std::string(description.terminal) + " " + visible(bytes) + "with " +
                     std::to_string(gap) + " ms between bytes");
        const Inputs expected = {key(pcKey), key("x")};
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
// came is a key. What comes later is keys of its own.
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
        script.read("", 1).read("x");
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
