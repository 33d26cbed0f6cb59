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

KeyDecoder::KeyDecoder(bool utf8, KeyTable table, int escapeDelay)
    : utf8_(utf8),
      table_(std::move(table)),
      escapeDelay_(std::max(0, escapeDelay)),
      sequenceWait_(std::max(kSequenceWait, escapeDelay_)) {}

void KeyDecoder::reset() {
  raw_.clear();
  params_.clear();
  intermediate_ = false;
  remaining_ = 0;
  state_ = State::Ground;
}

// A whole key. Inside a paste it is the text it came as; its ESC is a control code like any other.
void KeyDecoder::key(std::string pcKey) {
  if (pasting_) {
    for (char byte : raw_) character(static_cast<std::uint8_t>(byte));
  } else {
    inputs_.push_back(TerminalInput{std::move(pcKey), false});
  }
  reset();
}

void KeyDecoder::character(std::uint8_t code) {
  if (!pasting_) {
    inputs_.push_back(TerminalInput{characterKey(code), false});
  } else if (pasted_.size() < kMaxPaste) {
    pasted_ += static_cast<char>(code);
  }
}

// A character that code page 437 lacks: one key that every dialog refuses; pasted text simply
// loses it.
void KeyDecoder::unknownCharacter() {
  if (!pasting_) inputs_.push_back(TerminalInput{extendedKey(scan::kUnknown), false});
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
  if (pasting_ || known != table_.end()) {
    key(pasting_ ? std::string() : known->second);
  } else if (generalKey) {
    key(std::move(*generalKey));
  } else {
    refuse();
  }
}

void KeyDecoder::refuse() {
  if (pasting_) {
    key({});
    return;
  }
  ++refused_;
  reset();
}

// A byte that cannot belong to the sequence ends it unfinished and stands on its own.
void KeyDecoder::cutShort(std::uint8_t byte) {
  raw_.pop_back();
  refuse();
  ground(byte);
}

void KeyDecoder::feedByte(std::uint8_t byte, long long now) {
  lastByte_ = now;
  if (byte == 0) return;  // a NUL from the terminal carries nothing
  switch (state_) {
    case State::Ground:
      ground(byte);
      return;
    case State::Escape:
      escape(byte);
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
      if (--remaining_ == 0) reset();
      return;
    case State::String:
    case State::StringEscape:
      inString(byte);
      return;
    case State::Utf8:
      continueUtf8(byte);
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
  } else if (!pasting_ && opensString(byte)) {
    raw_.clear();
    osc_ = byte == ']';
    state_ = State::String;
  } else {
    // Escape, then the byte as a key of its own (another ESC starts anew).
    key(characterKey(kEscape));
    ground(byte);
  }
}

void KeyDecoder::csi(std::uint8_t byte) {
  raw_ += static_cast<char>(byte);
  if (isParameterByte(byte)) {
    params_ += static_cast<char>(byte);
  } else if (isIntermediateByte(byte)) {
    if (byte == '$' && !intermediate_ && allDigits(params_)) {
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

// Inside a string every byte is dropped up to its end: ST (ESC \), or BEL for an OSC. An ESC
// followed by anything else ends the string where it stands and begins what follows.
void KeyDecoder::inString(std::uint8_t byte) {
  if (state_ == State::StringEscape) {
    if (byte == '\\') {
      reset();
    } else {
      raw_.assign(1, static_cast<char>(kEscape));
      state_ = State::Escape;
      escape(byte);
    }
  } else if (byte == kEscape) {
    state_ = State::StringEscape;
  } else if (osc_ && byte == kBell) {
    reset();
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
  if (std::optional<std::uint8_t> code = unicodeToCp437(value)) {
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

void KeyDecoder::finishCsi(std::uint8_t final) {
  if (final == '~' && (params_ == kPasteStart || params_ == kPasteEnd)) {
    const bool opens = params_ == kPasteStart;
    reset();
    if (opens && !pasting_) {
      pasting_ = true;
      pasted_.clear();
    } else if (!opens && pasting_) {
      endPaste();
    }
    return;
  }
  if (pasting_ || table_.count(raw_) != 0) {
    complete(std::nullopt);
    return;
  }
  if (final == '[' && params_.empty()) {
    state_ = State::LinuxFunction;  // the Linux console's F1-F5: ESC [ [ A to E
    return;
  }
  if (final == 'M' && params_.empty()) {
    remaining_ = 3;  // an X10 mouse report: button, column and row, one byte each
    state_ = State::Mouse;
    return;
  }
  // Replies and reports, which no key sends: a private marker first (SGR mouse "<", device
  // attributes "?" and ">"), an intermediate byte, rxvt's mouse report, focus in and out.
  if ((!params_.empty() && std::string_view("<=>?").find(params_[0]) != std::string_view::npos) ||
      intermediate_ || (final == 'M' && threeNumbers(params_)) ||
      (params_.empty() && (final == 'I' || final == 'O'))) {
    reset();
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
  } else {
    complete(std::nullopt);
  }
}

void KeyDecoder::finishSs3(std::uint8_t final) {
  complete(params_.empty() ? ss3Key(final) : std::nullopt);
}

long long KeyDecoder::deadline() const {
  if (state_ == State::Ground) return pasting_ ? lastByte_ + kPasteQuiet : -1;
  // A lone Escape is Escape after the escape delay, and so may a lone Latin-1 character be that
  // could begin a UTF-8 one; inside a paste nothing needs to be quick.
  if (!pasting_ && (state_ == State::Escape || (state_ == State::Utf8 && !utf8_))) {
    return lastByte_ + escapeDelay_;
  }
  return lastByte_ + sequenceWait_;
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
      return;
    case State::Csi:
    case State::Ss3:
    case State::LinuxFunction:
      refuse();
      return;
    case State::Mouse:
    case State::String:
    case State::StringEscape:
      reset();  // a report or a string cut short is dropped as a whole one is
      return;
    case State::Utf8:
      brokenUtf8();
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
