// The lines of a stored definition's key and description files as the writer writes them, built
// from their formats, for tests that put such files in place or compare with them.
#pragma once

#include <string>

namespace zelk::test {

// A key file line: the four values, each a printed number (its sign position, the digits and a
// blank), the first three padded to the next multiple of 14 characters.
inline std::string keyLine(int dataClass, int length, int detail, int serial) {
  std::string line;
  for (const int value : {dataClass, length, detail, serial}) {
    if (!line.empty()) line.resize((line.size() / 14 + 1) * 14, ' ');
    line += (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value) + " ";
  }
  return line + "\r\n";
}

// A line of the older layout, three values a field: class, length, detail.
inline std::string olderKeyLine(int dataClass, int length, int detail) {
  return keyLine(dataClass, length, detail, 0).substr(0, 30) + " \r\n";
}

// The description file: the description in double quotes, padded with blanks to 35 characters.
inline std::string descriptionFile(const std::string& description) {
  return "\"" + description + std::string(35 - description.size(), ' ') + "\"\r\n";
}

}  // namespace zelk::test
