// Names of the cases of parameterised suites, built from the cases' own descriptions, so that a
// test keeps its name from build to build and reads in `ctest -N`.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace zelk::test {

// A description as a gtest name: each run of letters and digits becomes a word with its first
// letter in upper case, everything else goes ("cross-index, the fifth" -> "CrossIndexTheFifth",
// "SIGTERM" stays). Requires: the description holds a letter or a digit.
inline std::string testName(std::string_view description) {
  std::string name;
  bool wordStart = true;
  for (const char c : description) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) == 0) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(byte)) : c;
    wordStart = false;
  }
  return name;
}

// The name generator of a suite whose cases carry their description in `name`.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& tested) const {
    return testName(tested.param.name);
  }
};

}  // namespace zelk::test
