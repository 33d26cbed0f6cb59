#include "console/terminal/keys.hpp"

#include "console/console.hpp"
#include "console/terminal/glyphs.hpp"

namespace zelk::detail {
namespace {

constexpr std::uint8_t kEscape = 27;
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

bool isParameterByte(std::uint8_t byte) {
  return byte >= 0x20 && byte <= 0x3F;
}
bool isFinalByte(std::uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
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
        {"ka1", extendedKey(scan::kHome)},
        {"ka3", extendedKey(scan::kPageUp)},
        {"kb2", extendedKey(scan_extra::kCentre)},
        {"kc1", extendedKey(scan::kEnd)},
        {"kc3", extendedKey(scan::kPageDown)},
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

void KeyDecoder::key(std::string pcKey) {
  if (pasting_) {
    // Inside a paste a key is the text it came as; its ESC is a control code like any other.
    for (char byte : raw_) character(static_cast<std::uint8_t>(byte));
  } else {
    inputs_.push_back(TerminalInput{std::move(pcKey), false});
  }
  raw_.clear();
  params_.clear();
  state_ = State::Ground;
}

void KeyDecoder::character(std::uint8_t code) {
  if (!pasting_) {
    inputs_.push_back(TerminalInput{characterKey(code), false});
  } else if (pasted_.size() < kMaxPaste) {
    pasted_ += static_cast<char>(code);
  }
}

// A complete escape sequence: the terminal's own key string when the table has it, otherwise
// the key the general rules give.
void KeyDecoder::sequence(std::string generalKey) {
  const auto known = table_.find(raw_);
  key(known != table_.end() ? known->second : std::move(generalKey));
}

void KeyDecoder::unknownSequence() {
  sequence(extendedKey(scan::kUnknown));
}

void KeyDecoder::feedByte(std::uint8_t byte) {
  if (byte == 0) return;  // a NUL from the terminal carries nothing
  switch (state_) {
    case State::Ground:
      ground(byte);
      return;
    case State::Escape:
      if (byte == '[' || byte == 'O') {
        raw_ += static_cast<char>(byte);
        state_ = byte == '[' ? State::Csi : State::Ss3;
      } else {
        // Escape, then the byte as a key of its own (another ESC starts anew).
        key(characterKey(kEscape));
        ground(byte);
      }
      return;
    case State::Csi:
    case State::Ss3:
      raw_ += static_cast<char>(byte);
      if (isParameterByte(byte)) {
        params_ += static_cast<char>(byte);
      } else if (isFinalByte(byte)) {
        if (state_ == State::Csi) {
          finishCsi(byte);
        } else {
          finishSs3(byte);
        }
      } else {
        // A byte that cannot belong to a sequence cuts it short and stands on its own.
        raw_.pop_back();
        unknownSequence();
        ground(byte);
      }
      return;
    case State::LinuxFunction:
      raw_ += static_cast<char>(byte);
      if (byte >= 'A' && byte <= 'E') {
        sequence(extendedKey(scan_extra::kF1 + byte - 'A'));
      } else if (isFinalByte(byte)) {
        unknownSequence();
      } else {
        raw_.pop_back();
        unknownSequence();
        ground(byte);
      }
      return;
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::Ground;
        if (!pasting_) key(extendedKey(scan::kUnknown));
        ground(byte);
        return;
      }
      character_ = (character_ << 6) | (byte & 0x3F);
      if (--remaining_ == 0) {
        state_ = State::Ground;
        std::optional<std::uint8_t> code;
        if (character_ >= 0x80) code = unicodeToCp437(character_);
        if (code) {
          character(*code);
        } else if (!pasting_) {
          key(extendedKey(scan::kUnknown));  // a character that pasted text simply loses
        }
      }
      return;
  }
}

void KeyDecoder::ground(std::uint8_t byte) {
  if (byte == 0) return;
  if (byte == kEscape) {
    raw_ = characterKey(kEscape);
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
  } else if (utf8_) {
    startUtf8(byte);
  } else if (std::optional<std::uint8_t> code = unicodeToCp437(byte)) {
    character(*code);
  } else if (!pasting_) {
    key(extendedKey(scan::kUnknown));
  }
}

void KeyDecoder::startUtf8(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    remaining_ = 1;
    character_ = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    remaining_ = 2;
    character_ = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    remaining_ = 3;
    character_ = lead & 0x07;
  } else {
    if (!pasting_) key(extendedKey(scan::kUnknown));
    return;
  }
  state_ = State::Utf8;
}

void KeyDecoder::finishCsi(std::uint8_t final) {
  const bool plain = params_.empty() || params_ == "1";
  if (final == '~' && (params_ == kPasteStart || params_ == kPasteEnd)) {
    const bool opens = params_ == kPasteStart;
    raw_.clear();
    params_.clear();
    state_ = State::Ground;
    if (opens && !pasting_) {
      pasting_ = true;
      pasted_.clear();
    } else if (!opens && pasting_) {
      endPaste();
    }
    return;
  }
  if (final == '[' && params_.empty()) {
    state_ = State::LinuxFunction;  // the Linux console's F1-F5: ESC [ [ A to E
    return;
  }
  if (plain && scanForCursorFinal(final) != 0) {
    sequence(extendedKey(scanForCursorFinal(final)));
    return;
  }
  if (plain && final == 'Z') {
    sequence(extendedKey(scan_extra::kShiftTab));
    return;
  }
  if (final == '~' && !params_.empty() &&
      params_.find_first_not_of("0123456789") == std::string::npos && params_.size() <= 3) {
    if (const int code = scanForTilde(std::stoi(params_)); code != 0) {
      sequence(extendedKey(code));
      return;
    }
  }
  unknownSequence();
}

void KeyDecoder::finishSs3(std::uint8_t final) {
  if (!params_.empty()) {
    unknownSequence();
    return;
  }
  if (const int code = scanForCursorFinal(final); code != 0) {
    sequence(extendedKey(code));
  } else if (final >= 'P' && final <= 'S') {
    sequence(extendedKey(scan_extra::kF1 + final - 'P'));
  } else if (final == 'M') {
    sequence(characterKey(13));  // keypad Enter
  } else if (final >= 'p' && final <= 'y') {
    sequence(characterKey('0' + final - 'p'));  // keypad digits in application mode
  } else if (final >= 'j' && final <= 'o') {
    static constexpr char kKeypad[] = "*+,-./";  // keypad j k l m n o
    sequence(characterKey(kKeypad[final - 'j']));
  } else {
    unknownSequence();
  }
}

void KeyDecoder::timeOut() {
  switch (state_) {
    case State::Ground:
      return;
    case State::Escape:
      key(characterKey(kEscape));
      return;
    case State::Utf8:
      state_ = State::Ground;
      if (!pasting_) key(extendedKey(scan::kUnknown));
      return;
    default:
      unknownSequence();
      return;
  }
}

void KeyDecoder::endPaste() {
  if (!pasting_) return;
  timeOut();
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

}  // namespace zelk::detail
