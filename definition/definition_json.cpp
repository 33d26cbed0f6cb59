// The JSON form of a definition: writing it, and reading it back with the place of every problem.
// The parser is nlohmann's, driven through its SAX interface so that each value and member name
// is placed: the parser reads the text through an iterator that counts the bytes it has taken,
// and each event knows that its token ends there and starts at the first byte after the previous
// token that is neither a blank, a line end, a tab nor a separator.
#include "definition/definition_json.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "definition/definition_rules_internal.hpp"

namespace zelk {

namespace {

using Json = nlohmann::json;
using rules::quotedText;

// The names of the classes, index types and date formats, with their codes.
struct Named {
  std::string_view name;
  int code;
};
constexpr std::array<Named, 4> kClasses{
    {{"string", String}, {"numeric", Numeric}, {"dollar", Dollar}, {"date", Date}}};
constexpr std::array<Named, 4> kIndexTypes{
    {{"none", NotIndexed}, {"unique", Unique}, {"non-unique", NonUnique}, {"cross", CrossIndex}}};
constexpr std::array<Named, 2> kDateFormats{
    {{"MM/DD/YY", MonthDayYear}, {"DD/MM/YY", DayMonthYear}}};

// Requires: the code has a name.
template <std::size_t N>
std::string_view nameOf(const std::array<Named, N>& names, int code) {
  return std::find_if(names.begin(), names.end(), [code](const Named& n) { return n.code == code; })
      ->name;
}

constexpr int kInt16Min = -32768;
constexpr int kInt16Max = 32767;

std::string jsonString(std::string_view text) {
  return Json(std::string(text)).dump();
}

// ---- Writing.

// A byte the JSON text cannot carry: the definition files hold code page 437, JSON UTF-8.
std::optional<std::string> unwritableByte(const std::string& what, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 127) {
      return what + " holds code " + std::to_string(byte) + ", which the JSON form does not carry";
    }
  }
  return std::nullopt;
}

std::string fieldLine(const FieldEntry& entry) {
  std::string line = "{\"name\": " + jsonString(entry.name) + ", \"class\": \"" +
                     std::string(nameOf(kClasses, entry.dataClass)) + "\"";
  if (entry.dataClass == Numeric) {
    line += ", \"decimals\": ";
    line += entry.detail == NoDecimalLimit ? "null" : std::to_string(entry.detail);
  }
  line += ", \"length\": " + std::to_string(entry.length);
  if (entry.dataClass == String) {
    line += ", \"index\": \"";
    line += nameOf(kIndexTypes, entry.detail);
    line += "\"";
  }
  return line + ", \"serial\": " + std::to_string(entry.serial) + "}";
}

// ---- Reading: the parsed text with the places of its values and member names.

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

constexpr std::size_t kKeptDepth = 3;  // the definition, its list of fields, a field

std::string pointerStep(const std::string& pointer, std::string_view key) {
  std::string step = pointer + "/";
  for (const char c : key) {
    if (c == '~') {
      step += "~0";
    } else if (c == '/') {
      step += "~1";
    } else {
      step += c;
    }
  }
  return step;
}

// Byte offsets as lines and columns; cheap when asked in increasing order.
class Locator {
 public:
  explicit Locator(std::string_view text) : text_(text) {}

  Place at(std::size_t offset) {
    if (offset < offset_) *this = Locator(text_);
    for (; offset_ < offset && offset_ < text_.size(); ++offset_) {
      const auto byte = static_cast<unsigned char>(text_[offset_]);
      if (byte == '\n') {
        ++place_.line;
        place_.column = 1;
      } else if ((byte & 0xC0) != 0x80) {  // a continuation byte belongs to the character before
        ++place_.column;
      }
    }
    return place_;
  }

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  Place place_;
};

// The parser's input: the text's bytes, counting in `taken` how many it has read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  std::size_t* taken_;
};

// Builds the parsed value and its Document from the parser's events. The value is kept to the
// depth of a field's members, a container below that empty, so that its type still shows; an
// array keeps one element more than a definition has fields, which is enough to refuse it.
class PlacingSax {
 public:
  PlacingSax(std::string_view text, const std::size_t& taken, Json& root, Document& document)
      : text_(text), taken_(taken), root_(root), document_(document), locator_(text) {}

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool flag) { return value(Json(flag)); }
  bool number_integer(Json::number_integer_t number) { return value(Json(number)); }
  bool number_unsigned(Json::number_unsigned_t number) { return value(Json(number)); }
  bool number_float(Json::number_float_t number, const Json::string_t& text) {
    const bool whole = text.find_first_of(".eE") == std::string::npos;
    return value(Json(number), whole ? &text : nullptr);
  }
  bool string(Json::string_t& text) { return value(Json(std::move(text))); }
  bool binary(Json::binary_t& /*bytes*/) { return value(Json(nullptr)); }  // not in JSON text
  bool start_object(std::size_t /*elements*/) { return open(Json::object()); }
  bool start_array(std::size_t /*elements*/) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    const Place place = locator_.at(tokenStart());
    if (skipped_ > 0) return true;
    Frame& top = frames_.back();
    if (top.node->contains(name)) {
      document_.problems.push_back(
          {place.line, place.column, "member " + quotedText(name) + " is given twice"});
      top.dropNext = true;
      return true;
    }
    top.nextPointer = pointerStep(top.pointer, name);
    top.nextKey = std::move(name);
    document_.members[top.nextPointer] = place;
    return true;
  }

  // The parse ends at the first error; `bytesRead` counts the bytes read up to and with the one at
  // fault (one past the end for an end that comes too early).
  bool parse_error(std::size_t bytesRead, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) {
    const Place place = locator_.at(bytesRead > 0 ? bytesRead - 1 : 0);
    // The text after nlohmann's "[json.exception.parse_error.101] parse error at line 1, column
    // 8: ", whose place counts bytes.
    std::string_view what = error.what();
    const std::size_t lead = what.find(": ", what.find("parse error"));
    if (lead != std::string_view::npos) what.remove_prefix(lead + 2);
    // What it quotes of the text may hold any byte: the line stays one line of ASCII.
    std::string shown(what);
    for (char& c : shown) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 32 || byte > 126) c = '?';
    }
    document_.problems = {{place.line, place.column, "the text is not JSON: " + shown}};
    return false;
  }

 private:
  struct Frame {
    Json* node;
    std::string pointer;
    std::string nextKey;      // objects: the member whose value comes next
    std::string nextPointer;  // and its pointer
    bool dropNext = false;    // its name was given before: the value is left out
  };

  // Where the token just read starts.
  std::size_t tokenStart() {
    std::size_t at = end_;
    if (at == 0 && text_.substr(0, 3) == "\xEF\xBB\xBF") at = 3;  // the parser skips a BOM
    while (at < text_.size() &&
           std::string_view(" \t\n\r:,").find(text_[at]) != std::string_view::npos) {
      ++at;
    }
    end_ = taken_;
    return at;
  }

  // The slot of the value that starts at `start`, placed; nullptr for a value left out.
  Json* slot(std::size_t start, std::string& pointer) {
    Json* target = nullptr;
    if (frames_.empty()) {
      pointer.clear();
      target = &root_;
    } else if (Frame& top = frames_.back(); top.node->is_array()) {
      if (top.node->size() > static_cast<std::size_t>(MaxFields)) return nullptr;
      pointer = pointerStep(top.pointer, std::to_string(top.node->size()));
      top.node->push_back(nullptr);
      target = &top.node->back();
    } else if (top.dropNext) {
      top.dropNext = false;
      return nullptr;
    } else {
      pointer = top.nextPointer;
      target = &(*top.node)[top.nextKey];
    }
    document_.values[pointer] = locator_.at(start);
    return target;
  }

  bool value(Json parsed, const std::string* hugeInteger = nullptr) {
    const std::size_t start = tokenStart();
    if (skipped_ > 0) return true;
    std::string pointer;
    if (Json* target = slot(start, pointer)) {
      *target = std::move(parsed);
      if (hugeInteger != nullptr) document_.hugeIntegers[pointer] = *hugeInteger;
    }
    return true;
  }

  bool open(Json container) {
    const std::size_t start = tokenStart();
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    std::string pointer;
    Json* target = slot(start, pointer);
    if (target == nullptr || frames_.size() >= kKeptDepth) {
      if (target != nullptr) *target = std::move(container);
      skipped_ = 1;
      return true;
    }
    *target = std::move(container);
    frames_.push_back({target, pointer, {}, {}, false});
    return true;
  }

  bool close() {
    tokenStart();
    if (skipped_ > 0) {
      --skipped_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  std::string_view text_;
  const std::size_t& taken_;
  Json& root_;
  Document& document_;
  Locator locator_;
  std::size_t end_ = 0;  // where the previous token ended
  std::vector<Frame> frames_;
  int skipped_ = 0;  // the depth inside a container whose contents are left out
};

// ---- Reading: the checks of the JSON form itself.

std::string typeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

std::string member(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

std::string outsideInt16(std::string_view name, const std::string& number) {
  return member(name) + " " + number + " is outside the 16-bit range of the key file (" +
         std::to_string(kInt16Min) + " to " + std::to_string(kInt16Max) + ")";
}

// The first character above U+007F, which no key types.
std::optional<std::string> nonAscii(const std::string& what, std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 128) continue;
    // The parser has checked the UTF-8.
    const std::size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    std::uint32_t code = lead & (0x3F >> more);
    for (std::size_t k = 1; k <= more && at + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    char shown[16];
    std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(code));
    return what + " holds " + shown + ", which cannot be typed";
  }
  return std::nullopt;
}

template <std::size_t N>
std::optional<int> codeOf(const std::array<Named, N>& names, const std::string& text) {
  for (const Named& named : names) {
    if (named.name == text) return named.code;
  }
  return std::nullopt;
}

// "\"a\", \"b\" or \"c\"".
template <std::size_t N>
std::string choices(const std::array<Named, N>& names) {
  std::string text;
  for (std::size_t k = 0; k < N; ++k) {
    if (k > 0) text += k + 1 == N ? " or " : ", ";
    text += member(names.at(k).name);
  }
  return text;
}

// A field as read, before the checks that need every field.
struct ReadField {
  FieldEntry entry;
  std::string pointer;
  bool serialGiven = false;
};

class DefinitionReader {
 public:
  DefinitionReader(const Json& root, const Document& document, JsonDefinition& result)
      : root_(root), document_(document), result_(result) {}

  void read() {
    const Json& root = root_;
    if (!root.is_object()) {
      problemAt("", "a definition is a JSON object, not " + typeName(root));
      return;
    }
    unknownMembers("", root, {"description", "dateFormat", "fields"});
    if (const Json* description = stringMember("", root, "description", true)) {
      result_.description = description->get<std::string>();
      if (auto problem = nonAscii("the description", result_.description)) {
        problemAt("/description", *problem);
      }
    }
    readDateFormat(root);
    if (const Json* fields = requiredMember("", root, "fields")) {
      if (!fields->is_array()) {
        problemAt("/fields", "\"fields\" must be an array, not " + typeName(*fields));
      } else {
        for (std::size_t index = 0; index < fields->size(); ++index) {
          if (index == MaxFields) {
            problemAt(pointerStep("/fields", std::to_string(index)),
                      "more than " + std::to_string(MaxFields) +
                          " fields: a definition holds at most " + std::to_string(MaxFields));
            break;
          }
          readField(index, fields->at(index));
        }
      }
    }
    checkAcrossFields();
    if (result_.problems.empty()) checkTable();
    std::stable_sort(result_.problems.begin(), result_.problems.end(),
                     [](const JsonProblem& a, const JsonProblem& b) {
                       return a.line != b.line ? a.line < b.line : a.column < b.column;
                     });
  }

 private:
  Place valuePlace(const std::string& pointer) const {
    const auto found = document_.values.find(pointer);
    return found == document_.values.end() ? Place{} : found->second;
  }
  const std::string* hugeInteger(const std::string& pointer) const {
    const auto found = document_.hugeIntegers.find(pointer);
    return found == document_.hugeIntegers.end() ? nullptr : &found->second;
  }
  void problemAt(const std::string& pointer, std::string what) {
    const Place place = valuePlace(pointer);
    result_.problems.push_back({place.line, place.column, std::move(what)});
  }
  void problemAtName(const std::string& pointer, std::string what) {
    const auto found = document_.members.find(pointer);
    const Place place = found == document_.members.end() ? Place{} : found->second;
    result_.problems.push_back({place.line, place.column, std::move(what)});
  }

  void unknownMembers(const std::string& pointer, const Json& object,
                      std::initializer_list<std::string_view> known) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (std::find(known.begin(), known.end(), it.key()) == known.end()) {
        problemAtName(pointerStep(pointer, it.key()), "unknown member " + quotedText(it.key()));
      }
    }
  }

  const Json* optionalMember(const Json& object, std::string_view name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
  }
  const Json* requiredMember(const std::string& pointer, const Json& object,
                             std::string_view name) {
    const Json* value = optionalMember(object, name);
    if (value == nullptr) problemAt(pointer, "missing member " + member(name));
    return value;
  }
  // A member that must be a string: nullptr when it is missing (a problem when `required`) or of
  // another type.
  const Json* stringMember(const std::string& pointer, const Json& object, std::string_view name,
                           bool required) {
    const Json* value =
        required ? requiredMember(pointer, object, name) : optionalMember(object, name);
    if (value == nullptr || value->is_string()) return value;
    problemAt(pointerStep(pointer, name),
              member(name) + " must be a string, not " + typeName(*value));
    return nullptr;
  }
  // A member of names, as the code of its name.
  template <std::size_t N>
  std::optional<int> namedMember(const std::string& pointer, const Json& object,
                                 std::string_view name, bool required,
                                 const std::array<Named, N>& names) {
    const Json* value = stringMember(pointer, object, name, required);
    if (value == nullptr) return std::nullopt;
    const std::string text = value->get<std::string>();
    const std::optional<int> code = codeOf(names, text);
    if (!code) {
      problemAt(pointerStep(pointer, name),
                member(name) + " must be " + choices(names) + ", not " + quotedText(text));
    }
    return code;
  }
  // A whole number in the key file's 16-bit range.
  std::optional<std::int16_t> wholeNumber(const std::string& pointer, const Json& value,
                                          std::string_view name) {
    if (value.is_number_integer()) {
      const bool inRange = value.is_number_unsigned() ? value.get<std::uint64_t>() <= kInt16Max
                                                      : value.get<std::int64_t>() >= kInt16Min &&
                                                            value.get<std::int64_t>() <= kInt16Max;
      if (inRange) return static_cast<std::int16_t>(value.get<std::int64_t>());
      problemAt(pointer, outsideInt16(name, value.dump()));
    } else if (const std::string* huge = hugeInteger(pointer)) {
      problemAt(pointer, outsideInt16(name, *huge));
    } else if (value.is_number_float()) {
      problemAt(pointer, member(name) + " must be a whole number");
    } else {
      problemAt(pointer, member(name) + " must be a whole number, not " + typeName(value));
    }
    return std::nullopt;
  }
  // A member that only fields of one class have.
  void onlyFor(const std::string& pointer, const Json& object, std::string_view name,
               std::string_view fields) {
    if (optionalMember(object, name) != nullptr) {
      problemAtName(pointerStep(pointer, name),
                    member(name) + " belongs to " + std::string(fields) + " fields only");
    }
  }

  void readDateFormat(const Json& root) {
    if (const auto code = namedMember("", root, "dateFormat", false, kDateFormats)) {
      dateFormat_ = *code;
    }
    dateFormatGiven_ = optionalMember(root, "dateFormat") != nullptr;
  }

  void readField(std::size_t index, const Json& object) {
    ReadField field;
    field.pointer = pointerStep("/fields", std::to_string(index));
    const std::string& at = field.pointer;
    if (!object.is_object()) {
      problemAt(at, "a field is a JSON object, not " + typeName(object));
      field.serialGiven = !fields_.empty() && fields_.front().serialGiven;
      fields_.push_back(std::move(field));
      return;
    }
    unknownMembers(at, object, {"name", "class", "decimals", "length", "index", "serial"});
    FieldEntry& entry = field.entry;
    if (const Json* name = stringMember(at, object, "name", true)) {
      entry.name = name->get<std::string>();
      if (auto problem = nonAscii("the name", entry.name)) problemAt(at + "/name", *problem);
    }
    const std::optional<int> dataClass = namedMember(at, object, "class", true, kClasses);
    if (dataClass) {
      entry.dataClass = static_cast<std::int16_t>(*dataClass);
      readClassMembers(field, object);
      if (*dataClass == Date && firstDateClass_.empty()) firstDateClass_ = at + "/class";
    }
    if (const Json* serial = optionalMember(object, "serial")) {
      field.serialGiven = true;
      if (const auto value = wholeNumber(at + "/serial", *serial, "serial")) entry.serial = *value;
    }
    fields_.push_back(std::move(field));
  }

  // The length and the detail, by class.
  void readClassMembers(ReadField& field, const Json& object) {
    const std::string& at = field.pointer;
    FieldEntry& entry = field.entry;
    const bool isString = entry.dataClass == String;
    const bool numeric = entry.dataClass == Numeric;
    if (!isString) onlyFor(at, object, "index", "string");
    if (!numeric) onlyFor(at, object, "decimals", "numeric");
    if (const Json* length =
            isString ? requiredMember(at, object, "length") : optionalMember(object, "length")) {
      if (const auto value = wholeNumber(at + "/length", *length, "length")) entry.length = *value;
    } else {
      entry.length =
          static_cast<std::int16_t>(entry.dataClass == Date ? DateLength : NumericLength);
    }
    if (isString) {
      entry.detail = static_cast<std::int16_t>(
          namedMember(at, object, "index", false, kIndexTypes).value_or(NotIndexed));
    } else if (numeric) {
      if (const Json* decimals = requiredMember(at, object, "decimals")) {
        readDecimals(at + "/decimals", *decimals, entry);
      }
    } else if (entry.dataClass == Dollar) {
      entry.detail = DollarDecimals;
    }
  }

  void readDecimals(const std::string& pointer, const Json& decimals, FieldEntry& entry) {
    if (decimals.is_null()) {
      entry.detail = NoDecimalLimit;
    } else if (decimals.is_number_unsigned() && decimals.get<std::uint64_t>() < NoDecimalLimit) {
      entry.detail = static_cast<std::int16_t>(decimals.get<std::uint64_t>());
    } else if (decimals.is_number_integer()) {
      problemAt(pointer, "\"decimals\" must be 0 to 8 or null, not " + decimals.dump());
    } else if (const std::string* huge = hugeInteger(pointer)) {
      problemAt(pointer, "\"decimals\" must be 0 to 8 or null, not " + *huge);
    } else if (decimals.is_number_float()) {
      problemAt(pointer, "\"decimals\" must be a whole number or null");
    } else {
      problemAt(pointer, "\"decimals\" must be a whole number or null, not " + typeName(decimals));
    }
  }

  // The date format and the serials, which take every field.
  void checkAcrossFields() {
    const bool dateField = !firstDateClass_.empty();
    if (dateField && !dateFormatGiven_) {
      problemAt(firstDateClass_, "a date field needs \"dateFormat\" in the definition");
    }
    if (!dateField && dateFormatGiven_) {
      problemAt("/dateFormat", "\"dateFormat\" is given, but no field is a date field");
    }
    for (std::size_t index = 1; index < fields_.size(); ++index) {
      const ReadField& field = fields_[index];
      if (field.serialGiven == fields_.front().serialGiven) continue;
      if (field.serialGiven) {
        problemAt(field.pointer + "/serial",
                  "\"serial\" is given, but field 1 has none: give it on every field or on none");
      } else {
        problemAt(field.pointer, "missing member \"serial\": field 1 has one, so every field must");
      }
    }
  }

  // The table the fields make, and every problem of definitionProblems in it.
  void checkTable() {
    FieldTable& table = result_.table;
    const bool serialsGiven = !fields_.empty() && fields_.front().serialGiven;
    bool dateField = false;
    for (ReadField& field : fields_) {
      FieldEntry& entry = field.entry;
      if (entry.dataClass == Date) {
        entry.detail = static_cast<std::int16_t>(dateFormat_);
        dateField = true;
      }
      if (entry.dataClass == String && entry.detail != NotIndexed) ++table.indexedCount;
      if (serialsGiven) {
        table.lastSerial = std::max<std::int64_t>(table.lastSerial, entry.serial);
        table.bytesUsed += entry.length;
        table.appendLoaded(entry);
      } else {
        table.append(entry);
      }
    }
    table.dateFormat = dateField ? dateFormat_ : Unset;
    for (const DefinitionProblem& problem : definitionProblems(table, result_.description)) {
      problemAt(pointerOf(problem), problem.what);
    }
  }

  // Where a problem of definitionProblems is shown: the value it is about, else its field.
  std::string pointerOf(const DefinitionProblem& problem) const {
    if (problem.part == DefinitionPart::Description) return "/description";
    if (problem.part == DefinitionPart::Fields) return "/fields";
    const ReadField& field = fields_.at(static_cast<std::size_t>(problem.position - 1));
    std::string step;
    switch (problem.part) {
      case DefinitionPart::Name:
        step = "/name";
        break;
      case DefinitionPart::Class:
        step = "/class";
        break;
      case DefinitionPart::Length:
        step = "/length";
        break;
      case DefinitionPart::Serial:
        step = "/serial";
        break;
      case DefinitionPart::Detail:
        if (field.entry.dataClass == Date) return "/dateFormat";
        step = field.entry.dataClass == String ? "/index" : "/decimals";
        break;
      default:
        break;
    }
    const std::string pointer = field.pointer + step;
    return document_.values.count(pointer) > 0 ? pointer : field.pointer;
  }

  const Json& root_;
  const Document& document_;
  JsonDefinition& result_;
  std::vector<ReadField> fields_;
  int dateFormat_ = Unset;
  bool dateFormatGiven_ = false;
  std::string firstDateClass_;  // the pointer of the first date field's class
};

}  // namespace

JsonExport exportJson(const FieldTable& table, std::string_view description) {
  JsonExport result;
  auto refuse = [&result](int position, DefinitionPart part, std::string what) {
    result.refused.push_back({position, part, std::move(what)});
  };
  if (auto problem = unwritableByte("the description", description)) {
    refuse(0, DefinitionPart::Description, *problem);
  }
  bool dateField = false;
  for (int position = 1; position <= table.fieldCount(); ++position) {
    const FieldEntry& entry = table.entryAt(position);
    if (auto problem = unwritableByte("the name", entry.name)) {
      refuse(position, DefinitionPart::Name, *problem);
    }
    if (auto problem = rules::classProblem(entry.dataClass)) {
      refuse(position, DefinitionPart::Class, *problem);
    } else if (auto detail =
                   rules::detailProblem(entry.dataClass, entry.detail, table.dateFormat)) {
      refuse(position, DefinitionPart::Detail, *detail);
    }
    dateField = dateField || entry.dataClass == Date;
  }
  if (!result.refused.empty()) return result;

  std::string& text = result.text;
  text = "{\n  \"description\": " + jsonString(description) + ",\n";
  if (dateField) {
    text += "  \"dateFormat\": \"";
    text += nameOf(kDateFormats, table.dateFormat);
    text += "\",\n";
  }
  if (table.fieldCount() == 0) {
    text += "  \"fields\": []\n}\n";
    return result;
  }
  text += "  \"fields\": [\n";
  for (int position = 1; position <= table.fieldCount(); ++position) {
    text += "    " + fieldLine(table.entryAt(position));
    text += position < table.fieldCount() ? ",\n" : "\n";
  }
  text += "  ]\n}\n";
  return result;
}

JsonDefinition importJson(std::string_view text) {
  Json root;
  Document document;
  std::size_t taken = 0;
  PlacingSax sax(text, taken, root, document);
  const CountingIterator first(text.data(), &taken);
  const CountingIterator last(text.data() + text.size(), &taken);
  JsonDefinition result;
  if (!Json::sax_parse(first, last, &sax)) {
    result.problems = std::move(document.problems);
    return result;
  }
  result.problems = std::move(document.problems);
  DefinitionReader(root, document, result).read();
  return result;
}

std::string jsonProblemLine(std::string_view file, const JsonProblem& problem) {
  std::string shown(file);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return "zelk-install: " + shown + ":" + std::to_string(problem.line) + ":" +
         std::to_string(problem.column) + ": " + problem.what;
}

}  // namespace zelk
