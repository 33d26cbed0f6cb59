// The checks of a definition that comes from outside: what the field definition dialog, the list
// operations and the description entry could not have given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/definition_rules_internal.hpp"
#include "json/json.hpp"
#include "model/model.hpp"
#include "util/text.hpp"

namespace zelk {

namespace rules {

namespace {

// The limit counts bytes of the source text. The escapes that the quoting adds do not count, so a
// result can be longer than this.
constexpr std::size_t kQuotedBytes = 40;

// In UTF-8 every byte after the first of a sequence has the bits 10xxxxxx; neither ASCII nor a
// lead byte has them.
bool continuationByte(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::string quotedText(std::string_view text) {
  std::size_t shown = text.size();
  if (shown > kQuotedBytes) {
    // text[shown] is the first byte left out. If it continues a sequence, the cut moves back to
    // that sequence's lead byte, so that no half character is shown: with a two-byte character at
    // offsets 39 and 40, shown goes from 40 to 39 and the whole character is dropped.
    shown = kQuotedBytes;
    while (shown > 0 && continuationByte(static_cast<unsigned char>(text[shown]))) --shown;
  }
  std::string result = "\"";
  for (const char c : text.substr(0, shown)) {
    // Where char is signed, a byte above 127 is negative and would pass for a control character in
    // the test below; as unsigned it is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      result += '\\';
      result += c;
    } else if (byte < 32 || byte == 127) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      result += escaped;
    } else {
      result += c;
    }
  }
  result += '"';
  // The dots stand outside the closing quote, so they cannot be taken for part of the text.
  if (shown < text.size()) result += "...";
  return result;
}

std::optional<std::string> classProblem(int dataClass) {
  // One range test is enough only while the four class codes are consecutive, with Date lowest and
  // Dollar highest.
  if (dataClass >= Date && dataClass <= Dollar) return std::nullopt;
  return "class " + std::to_string(dataClass) +
         " is none of 0 (date), 1 (string), 2 (numeric) and 3 (dollar)";
}

std::optional<std::string> detailProblem(int dataClass, int detail, int dateFormat) {
  const std::string value = std::to_string(detail);
  switch (dataClass) {
    case String:
      if (detail >= NotIndexed && detail <= CrossIndex) return std::nullopt;
      return "index type " + value +
             " is none of 0 (none), 1 (unique), 2 (non-unique) and 3 (cross)";
    case Numeric:
      if (detail >= 0 && detail <= NoDecimalLimit) return std::nullopt;
      return "decimals " + value + " are none of 0 to 8 and 9 (no limit)";
    case Dollar:
      if (detail == DollarDecimals) return std::nullopt;
      return "a dollar field has 2 decimals, not " + value;
    // Every class not named above is treated as a date, which is why classProblem has to pass
    // first.
    default:
      // Tested before the comparison with the table, so a detail that is no format is refused even
      // when the table's dateFormat holds the same value.
      if (detail != MonthDayYear && detail != DayMonthYear) {
        return "date format " + value + " is none of 1 (MM/DD/YY) and 2 (DD/MM/YY)";
      }
      if (detail == dateFormat) return std::nullopt;
      return "date format " + value + " is not the definition's date format " +
             std::to_string(dateFormat);
  }
}

}  // namespace rules

namespace {

constexpr std::size_t kDescriptionLength = 35;

// One character of a text: its code (a code page 437 byte, or a Unicode code point) and where it
// starts and ends.
struct Character {
  std::uint32_t code;
  // One past the character's last byte, which is where the next character starts.
  std::size_t end;
};

// The character at `at`: one byte, or in UTF-8 one sequence (the JSON parser has checked it).
Character characterAt(std::string_view text, std::size_t at, TextBytes bytes) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (bytes == TextBytes::CodePage437 || lead < 128) return {lead, at + 1};
  // The lead byte tells how many bytes follow, and the mask below keeps its payload bits. For C3
  // A9, more is 1, the mask is 1F, C3 gives 3, and 3 shifted by 6 with 29 (hex) added is E9, so
  // U+00E9.
  const std::size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  std::uint32_t code = lead & (0x3F >> more);
  std::size_t end = at + 1;
  // The bound on text.size() keeps a sequence at the very end from being read past the text. The
  // end returned is at least at + 1, so a caller's loop moves on.
  for (; end <= at + more && end < text.size(); ++end) {
    code = (code << 6) | (static_cast<unsigned char>(text[end]) & 0x3F);
  }
  return {code, end};
}

// A character the entry refuses, as a message shows it: "~" itself, a code page 437 byte by its
// code, a Unicode character as U+XXXX.
std::string shownCharacter(std::uint32_t code, TextBytes bytes) {
  // The blank is left out of this range because it would be hard to see in quotes; it is told by
  // its code, as control characters are.
  if (code > 32 && code < 127) return rules::quotedText(std::string(1, static_cast<char>(code)));
  if (bytes == TextBytes::Utf8 && code > 127) {
    char shown[16];
    std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(code));
    return shown;
  }
  return "code " + std::to_string(code);
}

// What keeps a text from being one the text entry of the "S" kind returns: a double quote, each
// other character it does not take (once each, in the order they first stand), more than
// maxLength characters, a trailing blank. `what` names the text ("the name").
std::vector<std::string> entryTextProblems(const std::string& what, std::string_view text,
                                           std::size_t maxLength, TextBytes bytes) {
  std::vector<std::string> problems;
  std::vector<std::uint32_t> refused;
  std::size_t characters = 0;
  // The count goes up once per character, not per byte, and includes refused and repeated ones, so
  // the length test below is in characters in both encodings.
  for (std::size_t at = 0; at < text.size(); ++characters) {
    const Character character = characterAt(text, at, bytes);
    at = character.end;
    const std::uint32_t code = character.code;
    // The test for code < 128 must come first: cut to a byte, U+0141 would become 41 (hex), the
    // letter A, and be taken.
    const bool taken = code < 128 && text::isTextEntryCharacter(static_cast<unsigned char>(code));
    if (taken || std::find(refused.begin(), refused.end(), code) != refused.end()) continue;
    refused.push_back(code);
    problems.push_back(code == '"' ? what + " holds a double quote"
                                   : what + " holds " + shownCharacter(code, bytes) +
                                         ", which cannot be typed");
  }
  if (characters > maxLength) {
    problems.push_back(what + " is " + std::to_string(characters) + " characters long, more than " +
                       std::to_string(maxLength));
  }
  // Looking at the last byte is enough in UTF-8 too, since the bytes of a longer sequence are all
  // above 127.
  if (!text.empty() && text.back() == ' ') problems.push_back(what + " ends in a blank");
  return problems;
}

// Empty or blank names are no names; every other problem of a name is told.
std::vector<std::string> nameProblems(std::string_view name, TextBytes bytes) {
  // An empty or blank name returns with one problem, so it is not also reported for its trailing
  // blank or its length.
  if (name.empty()) return {"the name is empty"};
  if (name.find_first_not_of(' ') == std::string_view::npos) return {"the name is blank"};
  return entryTextProblems("the name", name, MaxNameLength, bytes);
}

// Like detailProblem, this takes any class it does not name for a date, so it is meaningful only
// after classProblem has found nothing.
std::optional<std::string> lengthProblem(int dataClass, int length) {
  const std::string value = std::to_string(length);
  switch (dataClass) {
    case String:
      if (length >= 1 && length <= MaxStringLength) return std::nullopt;
      return "a string field's length is 1 to 250, not " + value;
    case Numeric:
    case Dollar:
      if (length == NumericLength) return std::nullopt;
      return std::string(dataClass == Numeric ? "a numeric" : "a dollar") +
             " field is 8 bytes long, not " + value;
    default:
      if (length == DateLength) return std::nullopt;
      return "a date field is 10 bytes long, not " + value;
  }
}

}  // namespace

// Goes through the description first and then each field once, adding problems as they are found,
// so the result needs no sorting. A problem does not end the pass: one field can give several, and
// later fields are still checked.
std::vector<DefinitionProblem> definitionProblems(const FieldTable& table,
                                                  std::string_view description, TextBytes bytes) {
  std::vector<DefinitionProblem> problems;
  auto add = [&problems](int position, DefinitionPart part, std::string what) {
    problems.push_back({position, part, std::move(what)});
  };
  for (std::string& problem :
       entryTextProblems("the description", description, kDescriptionLength, bytes)) {
    add(0, DefinitionPart::Description, std::move(problem));
  }
  if (table.fieldCount() == 0)
    add(0, DefinitionPart::Fields, "a definition has at least one field");

  // Both maps keep the first position that used a key, since emplace leaves an existing entry
  // alone. With one name on fields 2, 5 and 7, both 5 and 7 are reported against field 2.
  std::unordered_map<std::string, int> nameOwners;
  std::unordered_map<int, int> serialOwners;
  std::int64_t recordBytes = 0;
  bool recordPassed = false;
  int indexed = 0;
  for (int position = 1; position <= table.fieldCount(); ++position) {
    const FieldEntry& entry = table.entryAt(position);
    // Equality reports the excess once, at the first field too many, while the fields after it
    // still get their own checks.
    if (position == MaxFields + 1) {
      add(position, DefinitionPart::Field,
          "more than " + std::to_string(MaxFields) + " fields: a definition holds at most " +
              std::to_string(MaxFields));
    }
    for (std::string& problem : nameProblems(entry.name, bytes)) {
      add(position, DefinitionPart::Name, std::move(problem));
    }
    // Blank names are already reported by nameProblems; without this test a second one would also
    // be told as a clash.
    const bool aName = entry.name.find_first_not_of(' ') != std::string::npos;
    if (const auto [owner, fresh] = nameOwners.emplace(nameComparisonKey(entry.name), position);
        aName && !fresh) {
      add(position, DefinitionPart::Name,
          "the name " + rules::quotedText(entry.name) + " clashes with field " +
              std::to_string(owner->second) + "'s name " +
              rules::quotedText(table.entryAt(owner->second).name));
    }
    // The class decides which length and detail are valid, so both are checked only when the class
    // is.
    if (auto problem = rules::classProblem(entry.dataClass)) {
      add(position, DefinitionPart::Class, *problem);
    } else {
      if (auto length = lengthProblem(entry.dataClass, entry.length)) {
        add(position, DefinitionPart::Length, *length);
      }
      if (auto detail = rules::detailProblem(entry.dataClass, entry.detail, table.dateFormat)) {
        add(position, DefinitionPart::Detail, *detail);
      }
    }
    // A serial below 1 is not entered in serialOwners, so two fields with serial 0 are each told
    // as out of range and not as duplicates.
    if (entry.serial < 1) {
      add(position, DefinitionPart::Serial,
          "serial " + std::to_string(entry.serial) + " is outside 1 to " +
              std::to_string(MaxSerial));
    } else if (const auto [owner, fresh] = serialOwners.emplace(entry.serial, position); !fresh) {
      add(position, DefinitionPart::Serial,
          "serial " + std::to_string(entry.serial) + " is field " + std::to_string(owner->second) +
              "'s serial already");
    }
    // The counter goes up only when the first two conditions hold, and the equality lets just one
    // field be reported. A string field whose index type is invalid counts as indexed too.
    if (entry.dataClass == String && entry.detail != NotIndexed &&
        ++indexed == MaxIndexedFields + 1) {
      add(position, DefinitionPart::Detail,
          "a sixth indexed field: at most " + std::to_string(MaxIndexedFields) +
              " string fields can be indexed");
    }
    // Lengths are added as they stand, including those refused above, in 64 bits so that a long
    // list of fields does not overflow the sum.
    recordBytes += entry.length;
    // recordPassed limits this to the field that first takes the total over the limit; the bytes
    // in the message are the sum up to and including that field.
    if (recordBytes > MaxRecordBytes && !recordPassed) {
      recordPassed = true;
      add(position, DefinitionPart::Length,
          "the record passes " + std::to_string(MaxRecordBytes) + " bytes with this field (" +
              std::to_string(recordBytes) + " bytes)");
    }
  }
  return problems;
}

}  // namespace zelk
