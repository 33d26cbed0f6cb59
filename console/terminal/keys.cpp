#include "console/terminal/keys.hpp"

#include <algorithm>
#include <climits>
#include <string_view>

#include "console/console.hpp"
#include "console/terminal/glyphs.hpp"

namespace zelk::detail {
namespace {

constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kBell = 7;
constexpr char kPasteStart[] = "200";
constexpr char kPasteEnd[] = "201";
// Of a stalled sequence's tail, this many parameter bytes are kept: enough for every key's.
constexpr std::size_t kHeldParameters = 32;

std::string characterKey(int code) {
  return std::string(1, static_cast<char>(code));
}

// The key of a VT "CSI n ~" sequence, 0 when there is none.
int scanForTilde(int n) {
  switch (n) {
    case 1:
    case 7:
      return scan::kHome;
    case 2:
      return scan::kInsert;
    case 3:
      return scan::kDelete;
    case 4:
    case 8:
      return scan::kEnd;
    case 5:
      return scan::kPageUp;
    case 6:
      return scan::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return scan_extra::kF1 + n - 11;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return scan_extra::kF1 + 5 + n - 17;
    case 23:
      return scan_extra::kF11;
    case 24:
      return scan_extra::kF12;
    default:
      return 0;
  }
}

// Cursor keys shared by CSI and SS3 sequences; 0 when the final byte is none of them.
int scanForCursorFinal(std::uint8_t final) {
  switch (final) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'E':
      return scan_extra::kCentre;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    default:
      return 0;
  }
}

// The key of an SS3 sequence without parameters: the cursor keys, F1-F4, and the keypad's keys
// in application mode as the characters of the main keyboard. Nothing for any other final byte.
std::optional<std::string> ss3Key(std::uint8_t final) {
  if (const int code = scanForCursorFinal(final); code != 0) return extendedKey(code);
  if (final >= 'P' && final <= 'S') return extendedKey(scan_extra::kF1 + final - 'P');
  if (final == 'M') return characterKey(13);  // keypad Enter
  if (final >= 'p' && final <= 'y') return characterKey('0' + final - 'p');
  if (final >= 'j' && final <= 'o') {
    static constexpr char kKeypad[] = "*+,-./";  // keypad j k l m n o
    return characterKey(kKeypad[final - 'j']);
  }
  if (final == 'X') return characterKey('=');  // keypad =
  return std::nullopt;
}

// Parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F and final bytes 0x40-0x7E of a CSI or
// SS3 sequence.
bool isParameterByte(std::uint8_t byte) {
  return byte >= 0x30 && byte <= 0x3F;
}
bool isIntermediateByte(std::uint8_t byte) {
  return byte >= 0x20 && byte <= 0x2F;
}
bool isFinalByte(std::uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

// The byte after ESC that opens a terminal's string: OSC, DCS, SOS, PM, APC.
bool opensString(std::uint8_t byte) {
  return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Three numbers split by semicolons: the parameters of rxvt's mouse report ESC [ b ; x ; y M.
bool threeNumbers(const std::string& text) {
  const std::size_t first = text.find(';');
  if (first == std::string::npos) return false;
  const std::size_t second = text.find(';', first + 1);
  if (second == std::string::npos) return false;
  return allDigits(text.substr(0, first)) &&
         allDigits(text.substr(first + 1, second - first - 1)) &&
         allDigits(text.substr(second + 1));
}

// How many bytes follow a UTF-8 lead byte; 0 for a byte that leads no character.
int utf8Followers(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

// Whether the byte can stand at this place (from 1) of the UTF-8 character that `lead` begins.
// The second byte is narrower after E0, ED, F0 and F4: the bytes left out would make an overlong
// form, a surrogate or a number past U+10FFFF.
bool fitsUtf8(std::uint8_t lead, std::size_t place, std::uint8_t byte) {
  if ((byte & 0xC0) != 0x80) return false;
  if (place != 1) return true;
  switch (lead) {
    case 0xE0:
      return byte >= 0xA0;
    case 0xED:
      return byte < 0xA0;
    case 0xF0:
      return byte >= 0x90;
    case 0xF4:
      return byte < 0x90;
    default:
      return true;
  }
}

// The character of a whole, well-formed UTF-8 sequence.
char32_t utf8Value(const std::string& bytes) {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  char32_t value = lead & (0x7F >> bytes.size());  // 110xxxxx, 1110xxxx, 11110xxx
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    value = (value << 6) | (static_cast<std::uint8_t>(bytes[i]) & 0x3F);
  }
  return value;
}

// The final byte of the 7-bit form (ESC and that byte) of an 8-bit control that begins or ends a
// sequence or a string: CSI, SS3, DCS, SOS, ST, OSC, PM and APC. 0 for any other code.
std::uint8_t sevenBitFinal(char32_t code) {
  switch (code) {
    case 0x8F:
    case 0x90:
    case 0x98:
    case 0x9B:
    case 0x9C:
    case 0x9D:
    case 0x9E:
    case 0x9F:
      return static_cast<std::uint8_t>(code - 0x40);
    default:
      return 0;
  }
}

// A key string with its 8-bit controls in their 7-bit forms, as the decoder reads them.
std::string sevenBitForm(const std::string& bytes) {
  std::string form;
  for (char byte : bytes) {
    if (const std::uint8_t final = sevenBitFinal(static_cast<std::uint8_t>(byte)); final != 0) {
      form += static_cast<char>(kEscape);
      form += static_cast<char>(final);
    } else {
      form += byte;
    }
  }
  return form;
}

// The numbers of a CSI sequence's parameters: fields split by ";", each of numbers split by ":"
// (an empty one is 0). Nothing when a byte is neither a digit nor a separator.
std::optional<std::vector<std::vector<long>>> parameterFields(const std::string& params) {
  std::vector<std::vector<long>> fields(1, std::vector<long>(1, 0));
  for (char byte : params) {
    if (byte == ';') {
      fields.emplace_back(1, 0);
    } else if (byte == ':') {
      fields.back().push_back(0);
    } else if (byte >= '0' && byte <= '9' && fields.back().back() < 0x110000) {
      fields.back().back() = fields.back().back() * 10 + (byte - '0');
    } else {
      return std::nullopt;
    }
  }
  return fields;
}

// The modifiers of xterm's and the fixterms sequences, once 1 is taken off: Shift 1, Alt 2,
// Ctrl 4, the rest (Meta, Super, Hyper) above; Caps Lock and Num Lock are no modifiers here.
constexpr long kShift = 1, kAlt = 2, kCtrl = 4, kLocks = 64 | 128;

// The PC key of a character that came as a number with Shift or without modifiers: the control
// keys as on a PC keyboard (Shift+Tab its own key), any other character its code page 437 code.
// An empty key for a number that is no character.
std::string characterOfCode(long code, bool shift) {
  switch (code) {
    case 8:
    case 127:
      return characterKey(8);
    case 9:
      return shift ? extendedKey(scan_extra::kShiftTab) : characterKey(9);
    case 10:
    case 13:
      return characterKey(13);
    default:
      break;
  }
  if (code <= 0 || code > 0x10FFFF) return {};
  if (code < 32) return characterKey(static_cast<int>(code));
  if (std::optional<std::uint8_t> cp437 = unicodeToCp437(static_cast<char32_t>(code))) {
    return characterKey(*cp437);
  }
  return extendedKey(scan::kUnknown);
}

}  // namespace

const std::vector<KeyCapability>& keyCapabilities() {
  static const std::vector<KeyCapability> capabilities = [] {
    std::vector<KeyCapability> list = {
        {"kcuu1", extendedKey(scan::kUp)},
        {"kcud1", extendedKey(scan::kDown)},
        {"kcub1", extendedKey(scan::kLeft)},
        {"kcuf1", extendedKey(scan::kRight)},
        {"khome", extendedKey(scan::kHome)},
        {"kend", extendedKey(scan::kEnd)},
        {"kfnd", extendedKey(scan::kHome)},
        {"kslt", extendedKey(scan::kEnd)},
        {"kpp", extendedKey(scan::kPageUp)},
        {"knp", extendedKey(scan::kPageDown)},
        {"kich1", extendedKey(scan::kInsert)},
        {"kdch1", extendedKey(scan::kDelete)},
        {"ka1", extendedKey(scan::kHome), true},
        {"ka3", extendedKey(scan::kPageUp), true},
        {"kb2", extendedKey(scan_extra::kCentre), true},
        {"kc1", extendedKey(scan::kEnd), true},
        {"kc3", extendedKey(scan::kPageDown), true},
        {"kcbt", extendedKey(scan_extra::kShiftTab)},
        {"kent", characterKey(13)},
        {"kbs", characterKey(8)},
        {"kf11", extendedKey(scan_extra::kF11)},
        {"kf12", extendedKey(scan_extra::kF12)},
    };
    static const char* const functionKeys[] = {"kf1", "kf2", "kf3", "kf4", "kf5",
                                               "kf6", "kf7", "kf8", "kf9", "kf10"};
    for (int i = 0; i < 10; ++i) {
      list.push_back({functionKeys[i], extendedKey(scan_extra::kF1 + i)});
    }
    return list;
  }();
  return capabilities;
}

// The SS3 strings that the decoder reads as characters of the main keyboard.
bool isApplicationKeypadKey(const std::string& bytes) {
  if (bytes.size() != 3 || bytes[0] != '\x1b' || bytes[1] != 'O') return false;
  const std::optional<std::string> key = ss3Key(static_cast<std::uint8_t>(bytes[2]));
  return key && key->size() == 1;  // an extended key is two bytes, NUL and its scan code
}

int escapeDelayFrom(const char* value) {
  if (value == nullptr || *value == '\0') return kDefaultEscapeDelay;
  long long delay = 0;
  for (const char* at = value; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return kDefaultEscapeDelay;
    delay = delay * 10 + (*at - '0');
    if (delay > INT_MAX) return kDefaultEscapeDelay;
  }
  return static_cast<int>(delay);
}

KeyDecoder::KeyDecoder(bool utf8, const KeyTable& table, int escapeDelay)
    : utf8_(utf8),
      escapeDelay_(std::max(0, escapeDelay)),
      sequenceWait_(std::max(kSequenceWait, escapeDelay_)) {
  for (const auto& [bytes, pcKey] : table) table_.emplace(sevenBitForm(bytes), pcKey);
}

void KeyDecoder::reset() {
  raw_.clear();
  params_.clear();
  intermediate_ = false;
  remaining_ = 0;
  tailBegun_ = false;
  state_ = State::Ground;
}

// Every decoded key goes out here: a key that came right after an ESC is Alt with it, which no
// dialog binds, and is refused instead.
void KeyDecoder::push(std::string pcKey) {
  if (alt_) {
    alt_ = false;
    ++refused_;
    return;
  }
  inputs_.push_back(TerminalInput{std::move(pcKey), false});
}

// A whole key; an empty one is a key that no PC key stands for, refused. Inside a paste it is
// the text it came as; its ESC is a control code like any other.
void KeyDecoder::key(std::string pcKey) {
  if (pasting_) {
    for (char byte : raw_) character(static_cast<std::uint8_t>(byte));
  } else if (pcKey.empty()) {
    alt_ = false;
    ++refused_;
  } else {
    push(std::move(pcKey));
  }
  reset();
}

void KeyDecoder::character(std::uint8_t code) {
  if (!pasting_) {
    push(characterKey(code));
  } else if (pasted_.size() < kMaxPaste) {
    pasted_ += static_cast<char>(code);
  }
}

// A character that code page 437 lacks: one key that every dialog refuses; pasted text simply
// loses it.
void KeyDecoder::unknownCharacter() {
  if (!pasting_) push(extendedKey(scan::kUnknown));
}

void KeyDecoder::latin1(std::uint8_t byte) {
  if (std::optional<std::uint8_t> code = unicodeToCp437(byte)) {
    character(*code);
  } else {
    unknownCharacter();
  }
}

// A complete escape sequence: the terminal's own key string when the table has it, otherwise
// the key the general rules give, otherwise refused.
void KeyDecoder::complete(std::optional<std::string> generalKey) {
  const auto known = table_.find(raw_);
  if (known != table_.end() && !known->second.empty()) {
    key(known->second);
  } else {
    key(std::move(generalKey).value_or(std::string()));
  }
}

void KeyDecoder::refuse() {
  key({});
}

// A reply or a report, dropped without a bell. When it came right after an ESC, that ESC was
// Escape.
void KeyDecoder::dropSilently() {
  if (alt_) {
    alt_ = false;
    push(characterKey(kEscape));
  }
  reset();
}

// A byte that cannot belong to the sequence ends it unfinished and stands on its own.
void KeyDecoder::cutShort(std::uint8_t byte) {
  raw_.pop_back();
  refuse();
  ground(byte);
}

// A sequence whose next byte did not come within the wait is refused; the rest of it, when it
// still comes, is dropped with it. Inside a paste it is the closing marker, held up by a slow
// link: the paste ends before it, and none of its bytes is pasted text.
void KeyDecoder::giveUp() {
  std::string sequence = raw_;
  std::string params = std::move(params_);
  const bool intermediate = intermediate_;
  if (pasting_) {
    reset();
    endPaste();
  } else {
    refuse();
  }
  state_ = State::Stalled;
  raw_ = std::move(sequence);
  params_ = std::move(params);
  intermediate_ = intermediate;
}

bool KeyDecoder::endsRxvtKey(std::uint8_t byte) const {
  return byte == '$' && !intermediate_ && allDigits(params_);
}

// Bytes held back that turned out to be keys, decoded in order.
void KeyDecoder::replay(const std::string& bytes) {
  for (char byte : bytes) {
    if (byte != 0) dispatch(static_cast<std::uint8_t>(byte));
  }
}

// A string that did not reach its end was typed: its opening was Alt with a key (ESC P is
// Alt+P), and the bytes held since are keys. One too long to have been typed was a terminal's
// string cut short, dropped as a whole one is.
void KeyDecoder::stringTyped() {
  const std::string held = std::move(held_);
  const bool typed = heldAll_;
  held_.clear();
  heldAll_ = true;
  if (!typed) {
    dropSilently();
    return;
  }
  refuse();
  replay(held);
}

void KeyDecoder::feedByte(std::uint8_t byte, long long now) {
  lastByte_ = now;
  if (state_ == State::Mouse) {
    mouse(byte, now);
    return;
  }
  if (byte == 0) return;  // a NUL from the terminal carries nothing
  dispatch(byte);
}

void KeyDecoder::dispatch(std::uint8_t byte) {
  // An 8-bit control is its 7-bit form, except as the continuation of a UTF-8 character.
  const bool continuation =
      state_ == State::Utf8 ||
      ((state_ == State::String || state_ == State::Stalled) && remaining_ > 0);
  if (const std::uint8_t final = sevenBitFinal(byte); final != 0 && !continuation) {
    dispatch(kEscape);
    dispatch(final);
    return;
  }
  switch (state_) {
    case State::Ground:
      ground(byte);
      return;
    case State::Escape:
      escape(byte);
      return;
    case State::EscapeEscape:
      escapeEscape(byte);
      return;
    case State::Csi:
      csi(byte);
      return;
    case State::Ss3:
      ss3(byte);
      return;
    case State::LinuxFunction:
      linuxFunction(byte);
      return;
    case State::Mouse:
      return;  // feedByte hands the report's bytes over
    case State::String:
    case State::StringEscape:
      inString(byte);
      return;
    case State::Utf8:
      continueUtf8(byte);
      return;
    case State::Stalled:
      stalled(byte);
      return;
  }
}

void KeyDecoder::ground(std::uint8_t byte) {
  if (byte == kEscape) {
    raw_.assign(1, static_cast<char>(kEscape));
    state_ = State::Escape;
  } else if (byte < 0x80) {
    // Typed, Delete and Backspace are the PC's Backspace and either line end is Return; pasted
    // text keeps its control codes for the console to drop.
    if (!pasting_ && (byte == 127 || byte == 8)) {
      byte = 8;
    } else if (!pasting_ && byte == 10) {
      byte = 13;
    }
    character(byte);
  } else {
    startUtf8(byte);
  }
}

void KeyDecoder::escape(std::uint8_t byte) {
  if (const auto known = table_.find(raw_ + static_cast<char>(byte));
      !pasting_ && known != table_.end()) {
    key(known->second);  // a key of two bytes, such as the Linux console's ESC Tab
  } else if (byte == '[' || byte == 'O') {
    raw_ += static_cast<char>(byte);
    state_ = byte == '[' ? State::Csi : State::Ss3;
  } else if (pasting_) {
    key(characterKey(kEscape));  // the ESC as pasted text, then the byte
    ground(byte);
  } else if (byte == kEscape) {
    state_ = State::EscapeEscape;
  } else if (opensString(byte)) {
    raw_.clear();
    held_.clear();
    heldAll_ = true;
    osc_ = byte == ']';
    state_ = State::String;
  } else {
    // Alt with this key: it is decoded as it stands, and refused when it is whole.
    reset();
    alt_ = true;
    ground(byte);
  }
}

// The first of two ESCs is Escape, unless a key's sequence follows at once: then the two are
// Alt with that key (rxvt's Alt+Up is ESC ESC [ A).
void KeyDecoder::escapeEscape(std::uint8_t byte) {
  if (byte == '[' || byte == 'O') {
    alt_ = true;
    raw_ += static_cast<char>(byte);
    state_ = byte == '[' ? State::Csi : State::Ss3;
    return;
  }
  push(characterKey(kEscape));
  state_ = State::Escape;
  escape(byte);
}

void KeyDecoder::csi(std::uint8_t byte) {
  raw_ += static_cast<char>(byte);
  if (isParameterByte(byte)) {
    params_ += static_cast<char>(byte);
  } else if (isIntermediateByte(byte)) {
    if (endsRxvtKey(byte)) {
      complete(std::nullopt);  // rxvt's shifted editing keys end in "$": no PC key
      return;
    }
    params_ += static_cast<char>(byte);
    intermediate_ = true;
  } else if (isFinalByte(byte)) {
    finishCsi(byte);
  } else {
    cutShort(byte);
  }
}

void KeyDecoder::ss3(std::uint8_t byte) {
  raw_ += static_cast<char>(byte);
  if (isParameterByte(byte) || isIntermediateByte(byte)) {
    params_ += static_cast<char>(byte);
  } else if (isFinalByte(byte)) {
    finishSs3(byte);
  } else {
    cutShort(byte);
  }
}

void KeyDecoder::linuxFunction(std::uint8_t byte) {
  raw_ += static_cast<char>(byte);
  if (byte >= 'A' && byte <= 'E') {
    complete(extendedKey(scan_extra::kF1 + byte - 'A'));
  } else if (isFinalByte(byte)) {
    complete(std::nullopt);
  } else {
    cutShort(byte);
  }
}

// An X10 mouse report is ESC [ M and three bytes, which the terminal writes at once: they come
// in the same read, each a code from 32 up (32 added to the button, the column and the row) or
// NUL (a place past 223). When they do not, ESC [ M was no report but a sequence that is no key,
// and what came after it are keys.
void KeyDecoder::mouse(std::uint8_t byte, long long now) {
  if (now != reportTime_ || (byte != 0 && byte < 0x20)) {
    timeOut();
    if (byte != 0) dispatch(byte);
    return;
  }
  held_ += static_cast<char>(byte);
  if (--remaining_ == 0) {
    held_.clear();
    dropSilently();
  }
}

// Inside a string every byte is held up to its end: ST (ESC \), or BEL for an OSC, and then
// dropped. The string's UTF-8 characters are followed so that a continuation byte is never
// taken for an 8-bit control. An ESC followed by anything else ends the string unfinished, as
// typed, and begins what follows.
void KeyDecoder::inString(std::uint8_t byte) {
  if (state_ == State::StringEscape) {
    if (byte == '\\') {
      held_.clear();
      dropSilently();
      return;
    }
    stringTyped();
    dispatch(kEscape);
    dispatch(byte);
    return;
  }
  bool continuation = false;
  if (remaining_ > 0) {
    const std::uint8_t final = sevenBitFinal(byte);
    if (final != 0 && utf8Lead_ == 0xC2) {
      // An 8-bit control in UTF-8 (C2 9C is ST): not the string's text.
      held_.pop_back();
      remaining_ = 0;
      dispatch(kEscape);
      dispatch(final);
      return;
    }
    continuation = (byte & 0xC0) == 0x80;
    remaining_ = continuation ? remaining_ - 1 : 0;
  }
  if (!continuation) {
    if (byte == kEscape) {
      state_ = State::StringEscape;
      return;
    }
    if (osc_ && byte == kBell) {
      held_.clear();
      dropSilently();
      return;
    }
    remaining_ = utf8Followers(byte);
    utf8Lead_ = byte;
  }
  if (held_.size() < kMaxPaste) {
    held_ += static_cast<char>(byte);
  } else {
    heldAll_ = false;
  }
}

void KeyDecoder::startUtf8(std::uint8_t lead) {
  remaining_ = utf8Followers(lead);
  if (remaining_ == 0) {
    if (utf8_) {
      unknownCharacter();
    } else {
      latin1(lead);
    }
    return;
  }
  raw_.assign(1, static_cast<char>(lead));
  state_ = State::Utf8;
}

void KeyDecoder::continueUtf8(std::uint8_t byte) {
  if (!fitsUtf8(static_cast<std::uint8_t>(raw_[0]), raw_.size(), byte)) {
    brokenUtf8();
    ground(byte);
    return;
  }
  raw_ += static_cast<char>(byte);
  if (--remaining_ > 0) return;
  const char32_t value = utf8Value(raw_);
  reset();
  if (const std::uint8_t final = sevenBitFinal(value); final != 0) {
    dispatch(kEscape);  // an 8-bit control written in UTF-8
    dispatch(final);
  } else if (std::optional<std::uint8_t> code = unicodeToCp437(value)) {
    character(*code);
  } else {
    unknownCharacter();
  }
}

// The bytes held for a UTF-8 character that did not come whole: one unknown character where the
// locale is UTF-8, otherwise the Latin-1 characters they are.
void KeyDecoder::brokenUtf8() {
  const std::string held = raw_;
  reset();
  if (utf8_) {
    unknownCharacter();
  } else {
    for (char byte : held) latin1(static_cast<std::uint8_t>(byte));
  }
}

// After a sequence given up: the parameter and intermediate bytes and one final byte that come
// are its tail (after a UTF-8 character, its continuation bytes; after a paste's last ESC, the
// "[" of its closing marker first); the first other byte begins anew. A tail that makes the
// opening marker of a paste opens it: what follows is pasted text, as the terminal meant.
void KeyDecoder::stalled(std::uint8_t byte) {
  tailBegun_ = true;  // a byte that ends the tail resets it
  if (raw_.size() == 1 && raw_[0] == static_cast<char>(kEscape)) {
    if (byte == '[') {
      raw_ += static_cast<char>(byte);
      return;
    }
  } else if (remaining_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      const std::uint8_t final = utf8Lead_ == 0xC2 ? sevenBitFinal(byte) : 0;
      if (final == '[' || final == 'O') {
        remaining_ = 0;  // the character was an 8-bit CSI or SS3: its tail follows
      } else if (final != 0) {
        reset();
        dispatch(kEscape);
        dispatch(final);
      } else if (--remaining_ == 0) {
        reset();
      }
      return;
    }
  } else if (raw_ == "\x1b[" && byte == '[') {
    raw_ += static_cast<char>(byte);  // the Linux console's F1-F5 go on after ESC [ [
    return;
  } else if (isFinalByte(byte) || endsRxvtKey(byte)) {
    const bool opensPaste = byte == '~' && raw_.rfind("\x1b[", 0) == 0 && params_ == kPasteStart;
    reset();
    if (opensPaste) {
      pasting_ = true;
      pasted_.clear();
    }
    return;
  } else if (isParameterByte(byte) || isIntermediateByte(byte)) {
    if (params_.size() < kHeldParameters) params_ += static_cast<char>(byte);
    intermediate_ = intermediate_ || isIntermediateByte(byte);
    return;
  }
  reset();
  ground(byte);
}

void KeyDecoder::finishCsi(std::uint8_t final) {
  if (final == '~' && (params_ == kPasteStart || params_ == kPasteEnd)) {
    const bool opens = params_ == kPasteStart;
    if (pasting_) {
      reset();
      if (!opens) endPaste();
    } else {
      dropSilently();
      if (opens) {
        pasting_ = true;
        pasted_.clear();
      }
    }
    return;
  }
  const auto known = table_.find(raw_);
  if (pasting_ || (known != table_.end() && !known->second.empty())) {
    complete(std::nullopt);
    return;
  }
  // A key of this terminal that no PC key stands for is never a report.
  const bool keyString = known != table_.end();
  if (final == '[' && params_.empty()) {
    state_ = State::LinuxFunction;  // the Linux console's F1-F5: ESC [ [ A to E
    return;
  }
  if (final == 'M' && params_.empty() && !keyString) {
    remaining_ = 3;  // an X10 mouse report: button, column and row, one byte each
    reportTime_ = lastByte_;
    held_.clear();
    state_ = State::Mouse;
    return;
  }
  // Replies and reports, which no key sends: a private marker first (SGR mouse "<", device
  // attributes "?" and ">"), an intermediate byte, rxvt's mouse report, focus in and out.
  if (!keyString &&
      ((!params_.empty() && std::string_view("<=>?").find(params_[0]) != std::string_view::npos) ||
       intermediate_ || (final == 'M' && threeNumbers(params_)) ||
       (params_.empty() && (final == 'I' || final == 'O')))) {
    dropSilently();
    return;
  }
  const bool plain = params_.empty() || params_ == "1";
  if (plain && scanForCursorFinal(final) != 0) {
    complete(extendedKey(scanForCursorFinal(final)));
  } else if (plain && final == 'Z') {
    complete(extendedKey(scan_extra::kShiftTab));
  } else if (final == '~' && allDigits(params_) && params_.size() <= 3 &&
             scanForTilde(std::stoi(params_)) != 0) {
    complete(extendedKey(scanForTilde(std::stoi(params_))));
  } else if (final == 'h' && params_ == "4") {
    // st's Insert and Delete with the keypad numeric: insert mode on, delete a character.
    complete(extendedKey(scan::kInsert));
  } else if (final == 'P' && params_.empty()) {
    complete(extendedKey(scan::kDelete));
  } else {
    complete(modifiedCharacter(final));
  }
}

// xterm's modifyOtherKeys form ESC [ 27 ; m ; code ~ and the fixterms form ESC [ code ; m u (with
// kitty's code:shifted-code): the character with its modifiers. Nothing for any other sequence;
// an empty key for a combination that no dialog binds.
std::optional<std::string> KeyDecoder::modifiedCharacter(std::uint8_t final) const {
  if (final != '~' && final != 'u') return std::nullopt;
  const std::optional<std::vector<std::vector<long>>> fields = parameterFields(params_);
  if (!fields) return std::nullopt;
  std::vector<long> code;
  long modifiers = 1;
  if (final == '~') {
    if (fields->size() != 3 || (*fields)[0] != std::vector<long>{27}) return std::nullopt;
    modifiers = (*fields)[1][0];
    code = (*fields)[2];
  } else {
    if (fields->size() > 3) return std::nullopt;
    code = (*fields)[0];
    if (fields->size() > 1) modifiers = (*fields)[1][0];
  }
  const long pressed = (modifiers - 1) & ~kLocks;
  if (modifiers < 1 || pressed == kAlt) return std::string();  // Alt with a key: bound nowhere
  if (pressed == kCtrl) {
    const long letter = code[0] | 0x20;
    return letter >= 'a' && letter <= 'z' ? characterKey(static_cast<int>(letter & 0x1F))
                                          : std::string();
  }
  if (pressed != 0 && pressed != kShift) return std::string();
  const bool shift = pressed == kShift;
  long character = code[0];
  if (shift && code.size() > 1 && code[1] != 0) {
    character = code[1];  // the shifted key, as kitty gives it
  } else if (shift && character >= 'a' && character <= 'z') {
    character -= 'a' - 'A';
  }
  return characterOfCode(character, shift);
}

void KeyDecoder::finishSs3(std::uint8_t final) {
  complete(params_.empty() ? ss3Key(final) : std::nullopt);
}

long long KeyDecoder::deadline() const {
  switch (state_) {
    case State::Ground:
      return pasting_ ? lastByte_ + kPasteQuiet : -1;
    case State::Stalled:
      // The tail of a key held up comes at once once it comes.
      return lastByte_ + (tailBegun_ ? sequenceWait_ : kStalledTailWait);
    case State::Mouse:
      return reportTime_;  // its bytes come in the same read, or not at all
    case State::Escape:
    case State::EscapeEscape:
      // A lone Escape is Escape after the escape delay; inside a paste nothing needs to be quick.
      return lastByte_ + (pasting_ ? sequenceWait_ : escapeDelay_);
    case State::Utf8:
      // So may a lone Latin-1 character be that could begin a UTF-8 one.
      if (!pasting_ && !utf8_) return lastByte_ + escapeDelay_;
      return lastByte_ + sequenceWait_;
    default:
      return lastByte_ + sequenceWait_;
  }
}

void KeyDecoder::expire(long long now) {
  for (long long due = deadline(); due >= 0 && now >= due; due = deadline()) timeOut();
}

void KeyDecoder::timeOut() {
  switch (state_) {
    case State::Ground:
      endPaste();
      return;
    case State::Escape:
      key(characterKey(kEscape));
      if (pasting_) {
        // A paste's last ESC may begin its closing marker, whose tail is dropped when it comes.
        endPaste();
        state_ = State::Stalled;
        raw_.assign(1, static_cast<char>(kEscape));
      }
      return;
    case State::EscapeEscape:
      push(characterKey(kEscape));  // the first of two; the second waits on its own
      state_ = State::Escape;
      return;
    case State::Csi:
    case State::Ss3:
    case State::LinuxFunction:
      giveUp();
      return;
    case State::Mouse: {
      const std::string held = std::move(held_);
      held_.clear();
      refuse();
      replay(held);
      return;
    }
    case State::String:
    case State::StringEscape: {
      const bool escapeLast = state_ == State::StringEscape;
      stringTyped();
      if (escapeLast) dispatch(kEscape);
      return;
    }
    case State::Utf8: {
      const int tail = remaining_;
      utf8Lead_ = static_cast<std::uint8_t>(raw_[0]);
      brokenUtf8();
      if (utf8_ && !pasting_) {
        remaining_ = tail;
        state_ = State::Stalled;
      }
      return;
    }
    case State::Stalled:
      reset();
      return;
  }
}

void KeyDecoder::endPaste() {
  if (!pasting_) return;
  pasting_ = false;
  inputs_.push_back(TerminalInput{std::move(pasted_), true});
  pasted_.clear();
}

std::optional<TerminalInput> KeyDecoder::take() {
  if (inputs_.empty()) return std::nullopt;
  TerminalInput input = std::move(inputs_.front());
  inputs_.pop_front();
  return input;
}

int KeyDecoder::takeRefused() {
  const int refused = refused_;
  refused_ = 0;
  return refused;
}

}  // namespace zelk::detail
