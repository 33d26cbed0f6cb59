// Inside the definition's JSON form: a JSON text parsed with the place of each of its values and
// member names, which the reading of a definition reports its problems at.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/json.hpp"

namespace zelk::json {

using Json = nlohmann::json;

struct Place {
  int line = 1;
  int column = 1;
};

// Where the parsed values are, by JSON pointer ("" the whole text, "/fields/0/name").
struct Document {
  std::unordered_map<std::string, Place> values;   // where each value starts
  std::unordered_map<std::string, Place> members;  // where each member's name starts
  // The text of each whole number too large for 64 bits, which the parser holds as a double.
  std::unordered_map<std::string, std::string> hugeIntegers;
  std::vector<JsonProblem> problems;  // members given twice, or the parse error
};

// The pointer of a member or element of the value at `pointer` ("~" and "/" escaped).
std::string pointerStep(const std::string& pointer, std::string_view key);

// Parses the text into `root`, kept to the depth of a field's members (a container below that
// empty, so that its type still shows; an array one element longer than a definition can be),
// and places its values and member names in `document`, with a problem for each member given
// twice (its value left out). False when the text is not JSON: the document's only problem then
// says why, at the place of the fault.
bool parseDocument(std::string_view text, Json& root, Document& document);

}  // namespace zelk::json
