// Surveys the bytes that real emulators send for the keys of a PC keyboard in the modes the
// installer runs the terminal in, under Xvfb with real key events, and writes the table that
// tests/console/terminal/emulator_keys.tsv keeps: for each emulator, its TERM, the NumLock state,
// the key, the bytes it sent and the PC key they must decode as.
//
//   key_survey KEY_RECORDER [EMULATOR...] > emulator_keys.tsv
//
// Run it again when an emulator's Debian package changes, and compare.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/tmux_session.hpp"
#include "emulators/x_display.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::readFile;
using emulators::EmulatorWindow;

constexpr char kMarker[] = "z";  // pressed after each key: its byte ends the key's bytes

// The bytes recorded since `from` lines, and how many lines there are.
std::string recordedBytes(const fs::path& file, std::size_t from, std::size_t* lines) {
  std::istringstream text(readFile(file));
  std::string line, bytes;
  std::size_t count = 0;
  while (std::getline(text, line)) {
    if (count++ < from || line == "ready") continue;
    std::istringstream hex(line);
    unsigned int byte = 0;
    while (hex >> std::hex >> byte) bytes += static_cast<char>(byte);
  }
  *lines = count;
  return bytes;
}

std::string escaped(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1b) {
      text += "\\e";
    } else if (byte > 0x20 && byte < 0x7f && byte != '\\') {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      text += hex;
    }
  }
  return text;
}

struct Key {
  std::string chord;
  bool keypad = false;
};

std::vector<Key> surveyedKeys() {
  std::vector<Key> keys;
  std::vector<std::string> bases = {"Insert", "Delete", "Home", "End",  "Prior",
                                    "Next",   "Up",     "Down", "Left", "Right"};
  for (int f = 1; f <= 12; ++f) bases.push_back("F" + std::to_string(f));
  for (const char* special : {"Tab", "BackSpace", "Return", "Escape", "space"}) {
    bases.emplace_back(special);
  }
  for (const std::string& base : bases) {
    for (const char* modifier : {"", "shift+", "ctrl+", "alt+"}) {
      if (base == "space" && std::string(modifier) == "ctrl+") continue;  // NUL, which is nothing
      keys.push_back({modifier + base});
    }
  }
  for (const char* chord : {"a", "shift+a", "ctrl+a", "alt+a", "alt+shift+a", "alt+q", "3",
                            "shift+3", "alt+3", "alt+1", "alt+comma", "alt+slash"}) {
    keys.push_back({chord});
  }
  for (const char* pad :
       {"KP_0", "KP_1", "KP_2", "KP_3", "KP_4", "KP_5", "KP_6", "KP_7", "KP_8", "KP_9", "KP_Delete",
        "KP_Add", "KP_Subtract", "KP_Multiply", "KP_Divide", "KP_Enter"}) {
    keys.push_back({pad, true});
  }
  return keys;
}

// The PC key a key must decode as, by the rules of the decoder: a key without modifiers is its PC
// key; Shift with a character that character; Ctrl with a letter its control code; any other
// combination, and Alt with anything, a key no dialog binds ("refused", one bell).
std::string expectedKey(const std::string& chord, bool numLock) {
  std::string base = chord;
  bool shift = false, ctrl = false, alt = false;
  for (std::size_t plus = base.find('+'); plus != std::string::npos; plus = base.find('+')) {
    const std::string modifier = base.substr(0, plus);
    shift = shift || modifier == "shift";
    ctrl = ctrl || modifier == "ctrl";
    alt = alt || modifier == "alt";
    base = base.substr(plus + 1);
  }
  static const std::map<std::string, std::string> plain = {
      {"Insert", "Insert"}, {"Delete", "Delete"},   {"Home", "Home"},
      {"End", "End"},       {"Prior", "PageUp"},    {"Next", "PageDown"},
      {"Up", "Up"},         {"Down", "Down"},       {"Left", "Left"},
      {"Right", "Right"},   {"Tab", "Tab"},         {"BackSpace", "Backspace"},
      {"Return", "Return"}, {"Escape", "Escape"},   {"space", "' '"},
      {"a", "'a'"},         {"q", "'q'"},           {"3", "'3'"},
      {"1", "'1'"},         {"comma", "','"},       {"slash", "'/'"},
      {"KP_Add", "'+'"},    {"KP_Subtract", "'-'"}, {"KP_Multiply", "'*'"},
      {"KP_Divide", "'/'"}, {"KP_Enter", "Return"}};
  static const char* const keypadOff[] = {"Insert", "End",   "Down", "PageDown", "Left",
                                          "Centre", "Right", "Home", "Up",       "PageUp"};
  std::string key;
  if (base.size() == 4 && base.rfind("KP_", 0) == 0) {
    const int digit = base[3] - '0';
    key = numLock ? "'" + std::string(1, base[3]) + "'" : keypadOff[digit];
  } else if (base == "KP_Delete") {
    key = numLock ? "'.'" : "Delete";  // the keypad's point: its Delete with NumLock off
  } else if (base[0] == 'F' && base.size() > 1) {
    key = base;
  } else {
    key = plain.at(base);
  }
  if (alt) return "refused";
  if (shift && ctrl) return "refused";
  if (shift) {
    if (base == "a") return "'A'";
    if (base == "3") return "'#'";
    if (base == "Tab") return "ShiftTab";
    if (base == "Return" || base == "BackSpace" || base == "Escape" || base == "space") return key;
    return "refused";
  }
  if (ctrl) {
    if (base == "a") return "^A";
    if (base == "BackSpace") return key;  // BS, the Backspace of the terminal's other form
    return "refused";
  }
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: key_survey KEY_RECORDER [EMULATOR...]\n";
    return 2;
  }
  const std::string recorder = fs::absolute(argv[1]).string();
  std::vector<std::string> names;
  for (int i = 2; i < argc; ++i) names.emplace_back(argv[i]);
  if (names.empty()) {
    for (const emulators::Emulator& emulator : emulators::allEmulators()) {
      names.push_back(emulator.name);
    }
  }
  try {
    emulators::XServer server;
    std::cout << "# emulator\tTERM\tNumLock\tkey\tbytes\tdecodes as\n";
    for (const std::string& name : names) {
      const emulators::Emulator& emulator = emulators::emulatorNamed(name);
      zelk::test::TempDir work;
      const fs::path log = work / "keys.log";
      EmulatorWindow window(server, emulator, {{recorder, log.string()}, work.path(), {}});
      emulators::waitFor([&] { return readFile(log).rfind("ready\n", 0) == 0; },
                         "the recorder in " + name);
      std::size_t lines = 1;
      for (const bool numLock : {false, true}) {
        window.setNumLock(numLock);
        std::vector<std::pair<std::string, std::string>> sent;  // each key and its bytes
        for (const Key& key : surveyedKeys()) {
          if (numLock && !key.keypad) continue;
          window.press(key.chord);
          window.type(kMarker);
          std::string bytes;
          std::size_t now = lines;
          emulators::waitFor(
              [&] {
                bytes = recordedBytes(log, lines, &now);
                return !bytes.empty() && bytes.back() == kMarker[0];
              },
              key.chord + " in " + name, std::chrono::milliseconds(5000));
          lines = now;
          bytes.pop_back();
          sent.emplace_back(key.chord, bytes);
        }
        // A key that comes as another key without modifiers comes (rxvt's Shift+F1 is its F11,
        // st's Alt+Home its Home) can only be that key: the terminal does not tell them apart.
        std::map<std::string, std::string> plainKeys;
        for (const auto& [chord, bytes] : sent) {
          if (chord.find('+') == std::string::npos && !bytes.empty()) {
            plainKeys.emplace(bytes, expectedKey(chord, numLock));
          }
        }
        for (const auto& [chord, bytes] : sent) {
          std::string expected = expectedKey(chord, numLock);
          if (bytes.empty()) {
            expected = "nothing";
          } else if (bytes == "\x1b\x1b") {
            expected = "Escape Escape";  // Alt+Escape as ESC ESC: Escape, then a lone ESC
          } else if (chord.find('+') != std::string::npos && plainKeys.count(bytes) != 0) {
            expected = plainKeys[bytes];
          } else if (chord.rfind("KP_", 0) == 0 && bytes.size() == 1 && bytes[0] > 0x20 &&
                     bytes[0] < 0x7f) {
            expected = "'" + bytes + "'";  // the keypad types what its key shows
          }
          std::cout << name << '\t' << emulator.terminal << '\t' << (numLock ? "on" : "off") << '\t'
                    << chord << '\t' << escaped(bytes) << '\t' << expected << '\n';
        }
      }
    }
  } catch (const emulators::Unavailable& missing) {
    std::cerr << "key_survey: " << missing.what() << "\n";
    return 77;
  } catch (const std::exception& failure) {
    std::cerr << "key_survey: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
