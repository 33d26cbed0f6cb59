/*
 * Converts between numbers and their printed text, and does the string work around that: trimming,
 * searching, overwriting, fitting to a width and laying a number out in a format. The functions
 * share no state, and only replaceChars changes an argument. Integers take one path: numberItem
 * and formattedNumber widen the int and call numberText(long long), so both build on its sign
 * position. Floats are laid out here from the digits and exponent that std::to_chars delivers.
 */
#include "console/core/text_functions.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "util/text.hpp"

namespace zelk::detail {

std::string numberText(long long value) {
  return text::numberText(value);
}

std::string numberText(float value) {
  if (std::isnan(value)) return " 0";
  // Negative zero has its sign bit set too; the second test keeps it from getting a "-".
  const std::string sign = std::signbit(value) && value != 0.0f ? "-" : " ";
  double magnitude = std::fabs(static_cast<double>(value));
  if (magnitude == 0.0) return " 0";
  // to_chars would write an infinity as "inf", which has no exponent to split off below. It is
  // shown as the largest float instead, " 3.402823E+38".
  if (std::isinf(magnitude)) magnitude = FLT_MAX;

  // Seven significant digits, rounded: "d.ddddddE+nn".
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 6);
  const std::string scientific(buffer, result.ptr);
  const std::size_t e = scientific.find('e');
  // Joins the digit before the point with the six after it: 1234.5 gives "1234500" with exponent
  // 3, and dropping the zeros leaves "12345". Rounding is already done here, so the choice of form
  // below sees the rounded exponent.
  std::string digits = scientific.substr(0, 1) + scientific.substr(2, e - 2);
  const int exponent = std::stoi(scientific.substr(e + 1));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int count = static_cast<int>(digits.size());

  // Plain form with exponent + 1 digits before the point. For 1234.5 that is "1234" and the
  // fraction "5"; for 1200 the digits are only "12", so two zeros are appended.
  if (exponent >= 0 && exponent < 7) {
    std::string whole = digits.substr(0, std::min(count, exponent + 1));
    whole.append(static_cast<std::size_t>(std::max(0, exponent + 1 - count)), '0');
    const std::string fraction = count > exponent + 1 ? digits.substr(exponent + 1) : "";
    return sign + whole + (fraction.empty() ? "" : "." + fraction);
  }
  // The zeros after the point count towards the seven digits. 0.0000001 needs six zeros and one
  // digit and stays plain; 0.00000015 would need eight places and becomes " 1.5E-07".
  if (exponent < 0 && -exponent - 1 + count <= 7) {
    return sign + "." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  std::string mantissa = digits.substr(0, 1);
  if (count > 1) mantissa += "." + digits.substr(1);
  const int power = std::abs(exponent);
  return sign + mantissa + (exponent < 0 ? "E-" : "E+") + (power < 10 ? "0" : "") +
         std::to_string(power);
}

double numberValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // The first 18 significant digits make the mantissa; further digits before the point only
  // raise the exponent, further digits after it are dropped.
  constexpr int kMantissaDigits = 18;
  std::uint64_t mantissa = 0;
  int taken = 0;
  long exponent = 0;
  auto isDigit = [&](std::size_t at) {
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
  };
  for (; isDigit(i); ++i) {
    if (taken < kMantissaDigits) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
      // Leading zeros do not use up the digit allowance, so "0.00012" still keeps its significant
      // digits. Eighteen digits stay below 10^18, which fits the 64-bit mantissa.
      if (mantissa != 0) ++taken;
    } else if (exponent < 100000) {
      ++exponent;
    }
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; isDigit(i); ++i) {
      if (taken < kMantissaDigits) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (mantissa != 0) ++taken;
        // Each fraction digit taken lowers the exponent, zeros included: "12.5" ends as mantissa
        // 125 and exponent -1.
        if (exponent > -100000) --exponent;
      }
    }
  }
  double value = static_cast<double>(mantissa);
  if (mantissa != 0 && exponent > 0) {
    // A power of 400 is already infinite as a double, so a larger exponent could not change the
    // result. The infinity is brought down to DBL_MAX below.
    value *= std::pow(10.0, static_cast<double>(std::min(exponent, 400L)));
  } else if (mantissa != 0 && exponent < 0) {
    // Dividing keeps exact decimals exact: 125 / 10 is 12.5.
    value /= std::pow(10.0, static_cast<double>(std::min(-exponent, 400L)));
  }
  if (std::isinf(value)) value = DBL_MAX;
  return negative ? -value : value;
}

std::string trimRight(const std::string& text) {
  return text::trimRight(text);
}

std::string upperCase(const std::string& text) {
  return text::upperCase(text);
}

int findText(const std::string& text, const std::string& wanted) {
  if (text.empty()) return 0;
  const std::size_t at = text.find(wanted);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

void replaceChars(std::string& variable, int position, const std::string& text) {
  if (position < 1 || static_cast<std::size_t>(position) > variable.size()) return;
  const std::size_t from = static_cast<std::size_t>(position) - 1;
  // Text that would run past the end is cut: "XYZ" at position 4 of "HELLO" has room for two
  // characters and gives "HELXY".
  const std::size_t count = std::min(text.size(), variable.size() - from);
  variable.replace(from, count, text, 0, count);
}

std::string integerBytes(int value) {
  // The conversion wraps modulo 65536, so negative values come out in two's complement: -2 gives
  // the bytes FE FF, and 258 gives 02 01.
  const auto bits = static_cast<std::uint16_t>(value);
  std::string bytes(2, '\0');
  bytes[0] = static_cast<char>(bits & 0xFF);
  bytes[1] = static_cast<char>(bits >> 8);
  return bytes;
}

std::string fitLeft(const std::string& text, int width) {
  if (width <= 0) return std::string();
  std::string result = text.substr(0, static_cast<std::size_t>(width));
  result.resize(static_cast<std::size_t>(width), ' ');
  return result;
}

std::string numberItem(int value) {
  return numberText(static_cast<long long>(value)) + " ";
}

std::string formattedNumber(const std::string& format, int value) {
  std::string result;
  bool placed = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char ch = format[i];
    if (ch == '_') {
      // The character after "_" is consumed here, so "_#" writes a "#" and starts no digit run. A
      // "_" at the very end writes nothing.
      if (i + 1 < format.size()) result += format[++i];
      continue;
    }
    if (ch != '#') {
      result += ch;
      continue;
    }
    if (placed) break;
    std::size_t positions = 0;
    while (i + positions < format.size() && format[i + positions] == '#') ++positions;
    // Stops on the last "#" of the run, because the loop's own ++i steps past it.
    i += positions - 1;
    std::string digits = numberText(static_cast<long long>(value));
    // Only the blank sign position is removed; a "-" stays and counts as a digit. So "###" with 7
    // gives "  7", and "##" with -12 gives "-12".
    if (digits.front() == ' ') digits.erase(0, 1);
    if (digits.size() < positions) digits.insert(0, positions - digits.size(), ' ');
    result += digits;
    placed = true;
  }
  return result;
}

}  // namespace zelk::detail
