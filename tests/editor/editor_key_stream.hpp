// Seeded random key streams for the layout editor. The mix is weighted so that its dialogs get
// completed: a command letter is mostly followed by a yes or no, a new field by a name, a class
// and its answers, and Return often ends whatever is being typed.
#pragma once

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "console/console.hpp"

namespace zelk::test {

class EditorKeyStream {
 public:
  explicit EditorKeyStream(unsigned seed) : random_(seed) {}

  // `count` keys, each as pollKey returns it.
  std::vector<std::string> keys(std::size_t count) {
    std::vector<std::string> out;
    while (out.size() < count) chunk(out);
    out.resize(count);
    return out;
  }

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int percent) { return below(100) < percent; }
  char pick(const std::string& from) {
    return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
  }
  static std::string ch(char c) { return std::string(1, c); }

  std::string cursorKey() {
    static const int kScans[] = {scan::kHome,   scan::kEnd,    scan::kPageUp, scan::kPageDown,
                                 scan::kUp,     scan::kUp,     scan::kDown,   scan::kDown,
                                 scan::kDown,   scan::kLeft,   scan::kRight,  scan::kInsert,
                                 scan::kDelete, scan::kUnknown};
    return extendedKey(kScans[below(static_cast<int>(std::size(kScans)))]);
  }

  // A short name; one in five from few letters, so that duplicates occur.
  void name(std::vector<std::string>& out) {
    const int letters = 1 + below(4);
    const std::string alphabet = chance(20) ? "ABab" : "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
    for (int i = 0; i < letters; ++i) out.push_back(ch(pick(alphabet)));
    out.push_back("\r");
  }

  // The answers after a name: a class, and for a string an index answer and a length.
  void fieldAnswers(std::vector<std::string>& out) {
    out.push_back(ch(pick("11123334")));
    if (chance(60)) out.push_back(ch(pick("12")));   // index or not, or a decimals digit
    if (chance(40)) out.push_back(ch(pick("123")));  // index type
    if (chance(70)) {
      static const char* const kLengths[] = {"1", "10", "35", "250", "250", "0", "251", "99"};
      for (char c : std::string(kLengths[below(8)])) out.push_back(ch(c));
      out.push_back("\r");
    }
  }

  void chunk(std::vector<std::string>& out) {
    const int kind = below(100);
    if (kind < 40) {
      out.push_back(cursorKey());
    } else if (kind < 66) {
      // A command letter in either case, mostly answered. Write is left out: it ends the run
      // after writing the definition and its record files to disk, which the write tests cover.
      char letter = pick("aaaaiiiddddmmmphq");
      if (chance(50)) letter = static_cast<char>(letter - 'a' + 'A');
      out.push_back(ch(letter));
      if (!chance(85)) return;
      const bool quit = letter == 'q' || letter == 'Q';
      const bool yes = chance(quit ? 30 : 65);
      out.push_back(yes ? "1" : "2");
      if (!yes) return;
      if (letter == 'a' || letter == 'A' || letter == 'i' || letter == 'I') {
        name(out);
        fieldAnswers(out);
        out.push_back(" ");  // the status panel
      } else if (letter == 'm' || letter == 'M') {
        for (int i = below(4); i > 0; --i) out.push_back(cursorKey());
        if (chance(80)) out.push_back("\r");
      } else if (letter == 'd' || letter == 'D') {
        out.push_back(" ");
      }
    } else if (kind < 76) {
      // Return: edit the field under the flasher, keep or extend its name.
      out.push_back("\r");
      if (chance(50)) out.push_back(ch(pick("XYZ")));
      out.push_back("\r");
      fieldAnswers(out);
    } else if (kind < 85) {
      fieldAnswers(out);
    } else if (kind < 90) {
      name(out);
    } else {
      static const std::string kStray = "xz09 \x1b\x08\"jkE5";
      out.push_back(ch(pick(kStray)));
    }
  }

  std::mt19937 random_;
};

// A key as a test message shows it.
inline std::string describeKey(const std::string& key) {
  if (key.size() == 2 && key[0] == '\0') {
    switch (static_cast<unsigned char>(key[1])) {
      case scan::kHome:
        return "<Home>";
      case scan::kEnd:
        return "<End>";
      case scan::kPageUp:
        return "<PgUp>";
      case scan::kPageDown:
        return "<PgDn>";
      case scan::kUp:
        return "<Up>";
      case scan::kDown:
        return "<Down>";
      case scan::kLeft:
        return "<Left>";
      case scan::kRight:
        return "<Right>";
      case scan::kInsert:
        return "<Ins>";
      case scan::kDelete:
        return "<Del>";
      default:
        return "<scan " + std::to_string(static_cast<unsigned char>(key[1])) + ">";
    }
  }
  if (key == "\r") return "<CR>";
  if (key == "\x1b") return "<Esc>";
  if (key == "\x08") return "<BS>";
  if (key == " ") return "<Sp>";
  return key;
}

}  // namespace zelk::test
