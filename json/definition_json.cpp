// The JSON form of a definition: writing it, and reading it back with the place of every problem
// (the parsed text and its places come from json_document.cpp).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "json/definition_rules_internal.hpp"
#include "json/json.hpp"
#include "json/json_document_internal.hpp"
#include "model/model.hpp"
#include "util/text.hpp"

namespace zelk {

namespace {

using json::Document;
using json::Json;
using json::Place;
using json::pointerStep;
using rules::quotedText;

// The names of the classes, index types and date formats, with their codes.
struct Named {
  std::string_view name;
  int code;
};
// Both directions use these three arrays: nameOf when writing, codeOf when reading. Changing a
// name therefore changes the format, and text written with the old name is refused on import.
constexpr std::array<Named, 4> kClasses{
    {{"string", String}, {"numeric", Numeric}, {"dollar", Dollar}, {"date", Date}}};
constexpr std::array<Named, 4> kIndexTypes{
    {{"none", NotIndexed}, {"unique", Unique}, {"non-unique", NonUnique}, {"cross", CrossIndex}}};
constexpr std::array<Named, 2> kDateFormats{
    {{"MM/DD/YY", MonthDayYear}, {"DD/MM/YY", DayMonthYear}}};

// Requires: the code has a name.
template <std::size_t N>
std::string_view nameOf(const std::array<Named, N>& names, int code) {
  // The result is dereferenced without a test for the end, so a code without a name must not get
  // here. exportJson checks the class and detail of every entry before it builds any text.
  return std::find_if(names.begin(), names.end(), [code](const Named& n) { return n.code == code; })
      ->name;
}

constexpr int kInt16Min = -32768;
constexpr int kInt16Max = 32767;

// dump adds the quotes and escapes, so a"b comes out as "a\"b". It throws on text that is not
// valid UTF-8, which is why exportJson first turns away names and descriptions with a byte above
// 127.
std::string jsonString(std::string_view text) {
  return Json(std::string(text)).dump();
}

// ---- Writing.

// A byte the JSON text cannot carry: the definition files hold code page 437, JSON UTF-8.
std::optional<std::string> unwritableByte(const std::string& what, std::string_view text) {
  // Stops at the first such byte, so a text gets at most one message. The cast matters where char
  // is signed: code 130 would otherwise read as -126 and pass the test.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 127) {
      return what + " holds code " + std::to_string(byte) + ", which the JSON form does not carry";
    }
  }
  return std::nullopt;
}

// Builds one object on one line, for example {"name": "CITY", "class": "string", "length": 20,
// "index": "none", "serial": 3}. Decimals are written for numeric fields and the index for string
// fields only, because the reader reports either member on another class.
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

// ---- Reading: the checks of the JSON form itself.

std::string typeName(const Json& value) {
  // The words are chosen to follow "not " in a message. A boolean is shown by its value, and the
  // default covers integers and floating-point numbers alike.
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

// Adds quotes without escaping, which is enough for the fixed member and choice names passed here.
// Text taken from the input goes through quotedText instead.
std::string member(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// Takes the number as text, so that an integer too large for a 64-bit value can still be shown
// digit for digit.
std::string outsideInt16(std::string_view name, const std::string& number) {
  return member(name) + " " + number + " is outside the 16-bit range of the key file (" +
         std::to_string(kInt16Min) + " to " + std::to_string(kInt16Max) + ")";
}

template <std::size_t N>
std::optional<int> codeOf(const std::array<Named, N>& names, const std::string& text) {
  // The match is exact, case included: "String" is not "string".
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
    // The separator before the last name is " or ", before the others a comma: two names give
    // "MM/DD/YY" or "DD/MM/YY", without a comma.
    if (k > 0) text += k + 1 == N ? " or " : ", ";
    text += member(names.at(k).name);
  }
  return text;
}

// A field as read, before the checks that need every field.
struct ReadField {
  FieldEntry entry;
  std::string pointer;
  // Means that the member is present, even when its value was refused, so that a bad serial is not
  // also reported as missing.
  bool serialGiven = false;
  bool classRead = false;  // its class is one of the names: the members of the class mean it
};

// Reads the parsed text into the result in two stages: first the form of each member, collected in
// fields_, then the checks that need every field and the table they make. Problems are added to
// the result and reading goes on, so one import reports as many as it can. An object serves for
// one read, since its members accumulate, and the root, document and result it refers to must
// outlive it.
class DefinitionReader {
 public:
  DefinitionReader(const Json& root, const Document& document, JsonDefinition& result)
      : root_(root), document_(document), result_(result) {}

  void read() {
    const Json& root = root_;
    // Without an object there is nothing further to check: the table stays as it was and this one
    // problem is added.
    if (!root.is_object()) {
      problemAt("", "a definition is a JSON object, not " + typeName(root));
      return;
    }
    unknownMembers("", root, {"description", "dateFormat", "fields"});
    if (const Json* description = stringMember("", root, "description", true)) {
      result_.description = description->get<std::string>();
    }
    readDateFormat(root);
    if (const Json* fields = requiredMember("", root, "fields")) {
      // Lets toldAlready tell an array that is really empty from a list that is missing or of the
      // wrong type, which already has its own message.
      fieldsRead_ = fields->is_array();
      if (!fields->is_array()) {
        problemAt("/fields", "\"fields\" must be an array, not " + typeName(*fields));
      } else {
        for (std::size_t index = 0; index < fields->size(); ++index) {
          // Only the first surplus element is reported and the rest are not read, so the table
          // never receives more than MaxFields fields.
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
    // This must run before checkTable, which leaves out rule problems at places where a problem of
    // the form is already known.
    checkAcrossFields();
    checkTable();
    std::stable_sort(result_.problems.begin(), result_.problems.end(),
                     [](const JsonProblem& a, const JsonProblem& b) {
                       return a.line != b.line ? a.line < b.line : a.column < b.column;
                     });
  }

 private:
  // A pointer without a recorded value, such as that of an absent member, gives a default Place.
  Place valuePlace(const std::string& pointer) const {
    const auto found = document_.values.find(pointer);
    return found == document_.values.end() ? Place{} : found->second;
  }
  const std::string* hugeInteger(const std::string& pointer) const {
    const auto found = document_.hugeIntegers.find(pointer);
    return found == document_.hugeIntegers.end() ? nullptr : &found->second;
  }
  void problemAt(const std::string& pointer, std::string what) {
    // Remembers the place, so that checkTable does not add a rule problem about a value already
    // reported here.
    told_.insert(pointer);
    const Place place = valuePlace(pointer);
    result_.problems.push_back({place.line, place.column, std::move(what)});
  }
  // Points at the member's name rather than its value, and leaves told_ alone: a member that
  // should not be there does not silence the rule checks at the same pointer.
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
    // An absent member has no place, so its object is reported. That also puts the object's
    // pointer in told_, and a later rule problem that pointerOf can only place at the object is
    // then left out.
    if (value == nullptr) problemAt(pointer, "missing member " + member(name));
    return value;
  }
  // A member that must be a string: nullptr when it is missing (a problem when `required`) or of
  // another type.
  const Json* stringMember(const std::string& pointer, const Json& object, std::string_view name,
                           bool required) {
    const Json* value =
        required ? requiredMember(pointer, object, name) : optionalMember(object, name);
    // A null result needs no further message from the caller: a required member that is missing
    // has been reported by requiredMember, and an optional one may be absent.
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
    // No code comes back for a member that is absent, not a string or not one of the names.
    // Callers that must tell absence from a wrong value look the member up themselves, as
    // readDateFormat does.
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
      // Unsigned values are compared as unsigned: 18446744073709551615 read as a signed 64-bit
      // number would become -1 and pass as in range.
      const bool inRange = value.is_number_unsigned() ? value.get<std::uint64_t>() <= kInt16Max
                                                      : value.get<std::int64_t>() >= kInt16Min &&
                                                            value.get<std::int64_t>() <= kInt16Max;
      if (inRange) return static_cast<std::int16_t>(value.get<std::int64_t>());
      problemAt(pointer, outsideInt16(name, value.dump()));
    } else if (const std::string* huge = hugeInteger(pointer)) {
      // The parser holds an integer beyond 64 bits as a floating-point number. This case must come
      // before the test for one, or a long whole number would be reported as not whole.
      problemAt(pointer, outsideInt16(name, *huge));
    } else if (value.is_number_float()) {
      // The written form decides, not the value: 3.0 and 2e1 are floating-point numbers to the
      // parser and are refused.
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
    // Presence is kept apart from the value. A wrong "dateFormat" leaves dateFormat_ at Unset but
    // counts as given, so checkAcrossFields does not call it missing as well.
    dateFormatGiven_ = optionalMember(root, "dateFormat") != nullptr;
  }

  // Every path adds exactly one entry to fields_, even for an element that is not an object. Entry
  // k thus stays the element /fields/k and position k + 1 of the table, on which toldAlready and
  // pointerOf rely.
  void readField(std::size_t index, const Json& object) {
    ReadField field;
    field.pointer = pointerStep("/fields", std::to_string(index));
    const std::string& at = field.pointer;
    if (!object.is_object()) {
      problemAt(at, "a field is a JSON object, not " + typeName(object));
      // Copies the first field's state so that checkAcrossFields does not also report a missing
      // serial for an element that is no object at all.
      field.serialGiven = !fields_.empty() && fields_.front().serialGiven;
      // The reference to the pointer held in the field must not be used after this move.
      fields_.push_back(std::move(field));
      return;
    }
    unknownMembers(at, object, {"name", "class", "decimals", "length", "index", "serial"});
    FieldEntry& entry = field.entry;
    if (const Json* name = stringMember(at, object, "name", true)) {
      entry.name = name->get<std::string>();
    }
    const std::optional<int> dataClass = namedMember(at, object, "class", true, kClasses);
    field.classRead = dataClass.has_value();
    // Without a known class it is unclear which members the field needs, so its length, index and
    // decimals are not examined.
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
    // Only a string field must give its length. A date, numeric or dollar field may leave it out
    // and takes the fixed length of its class, but a given length is read and later checked by the
    // rules.
    if (const Json* length =
            isString ? requiredMember(at, object, "length") : optionalMember(object, "length")) {
      if (const auto value = wholeNumber(at + "/length", *length, "length")) entry.length = *value;
    } else {
      entry.length =
          static_cast<std::int16_t>(entry.dataClass == Date ? DateLength : NumericLength);
    }
    if (isString) {
      // An absent index means not indexed. A wrong one is already reported and takes the same
      // code, so the rules have nothing to add about it.
      entry.detail = static_cast<std::int16_t>(
          namedMember(at, object, "index", false, kIndexTypes).value_or(NotIndexed));
    } else if (numeric) {
      if (const Json* decimals = requiredMember(at, object, "decimals")) {
        readDecimals(at + "/decimals", *decimals, entry);
      }
    } else if (entry.dataClass == Dollar) {
      // A dollar field's detail is fixed, so the text has no member for it. A date field's detail
      // is left for checkTable, which fills it from the definition's date format.
      entry.detail = DollarDecimals;
    }
  }

  void readDecimals(const std::string& pointer, const Json& decimals, FieldEntry& entry) {
    if (decimals.is_null()) {
      // Null is the only way to write "no limit": the number NoDecimalLimit itself is refused
      // below.
      entry.detail = NoDecimalLimit;
    } else if (decimals.is_number_integer() && decimals.get<std::int64_t>() >= 0 &&
               decimals.get<std::int64_t>() < NoDecimalLimit) {
      entry.detail = static_cast<std::int16_t>(decimals.get<std::int64_t>());  // -0 is 0 too
    } else if (decimals.is_number_integer()) {
      // Also takes unsigned values past the signed 64-bit range: they turn negative in the test
      // above and so fail it, while dump still shows them as written.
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
      // Reported once, at the first date field, however many there are.
      problemAt(firstDateClass_, "a date field needs \"dateFormat\" in the definition");
    }
    if (!dateField && dateFormatGiven_) {
      problemAt("/dateFormat", "\"dateFormat\" is given, but no field is a date field");
    }
    // The first field sets the rule and the others are compared with it. Starting at 1 also means
    // that front is not called on an empty list.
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

  // The table the fields make, and every problem of definitionProblems in it that the problems of
  // the form do not tell already: the values that could not be read are left at 0 in the table.
  void checkTable() {
    FieldTable& table = result_.table;
    // The first field decides for the whole table. Where the fields disagree, checkAcrossFields
    // has already reported it, and a field without a serial goes in with 0.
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
        // Given serials are kept as they are, so the counters are brought up here: serials 4, 9
        // and 2 raise lastSerial to 9, not to the last one read, and lengths 20 and 8 add 28 to
        // bytesUsed.
        table.lastSerial = std::max<std::int64_t>(table.lastSerial, entry.serial);
        table.bytesUsed += entry.length;
        table.appendLoaded(entry);
      } else {
        table.append(entry);
      }
    }
    // A format given without any date field does not reach the table; checkAcrossFields has
    // reported it.
    table.dateFormat = dateField ? dateFormat_ : Unset;
    // A copy, because problemAt adds to told_ during the loop. Testing against told_ itself would
    // drop the second of two rule problems about the same value.
    const std::unordered_set<std::string> toldByForm = told_;
    for (const DefinitionProblem& problem :
         definitionProblems(table, result_.description, TextBytes::Utf8)) {
      if (toldAlready(problem)) continue;
      const std::string pointer = pointerOf(problem);
      if (toldByForm.count(pointer) == 0) problemAt(pointer, problem.what);
    }
  }

  // A problem of the table that a value which could not be read makes: a field's values but its
  // name and serial when its class is none of the names, a date field's format when the
  // definition's is missing or wrong, the list when "fields" is no array.
  bool toldAlready(const DefinitionProblem& problem) const {
    // The parts that belong to the whole definition are settled first, since the lookup below
    // needs the position of a field.
    switch (problem.part) {
      case DefinitionPart::Fields:
        return !fieldsRead_;
      case DefinitionPart::Description:
        return false;
      default:
        break;
    }
    const ReadField& field = fields_.at(static_cast<std::size_t>(problem.position - 1));
    const bool classValue = problem.part == DefinitionPart::Class ||
                            problem.part == DefinitionPart::Length ||
                            problem.part == DefinitionPart::Detail;
    // The class was left unread, so the class, length and detail in the table are not what the
    // text says, and rules applied to them would only repeat the first mistake in other words.
    if (classValue && !field.classRead) return true;
    return problem.part == DefinitionPart::Detail && field.entry.dataClass == Date &&
           dateFormat_ == Unset;
  }

  // Where a problem of definitionProblems is shown: the value it is about, else its field.
  std::string pointerOf(const DefinitionProblem& problem) const {
    // These two parts have no field position, so they must return before the lookup.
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
        // The detail of a date field comes from the definition's "dateFormat", not from a member
        // of the field.
        if (field.entry.dataClass == Date) return "/dateFormat";
        step = field.entry.dataClass == String ? "/index" : "/decimals";
        break;
      default:
        break;
    }
    const std::string pointer = field.pointer + step;
    // A value that is not in the text, such as a date field's default length or the decimals of a
    // dollar field, has no place of its own, so the problem is shown at the field.
    return document_.values.count(pointer) > 0 ? pointer : field.pointer;
  }

  // References, not copies: importJson keeps all three alive while the reader runs.
  const Json& root_;
  const Document& document_;
  JsonDefinition& result_;
  std::vector<ReadField> fields_;
  int dateFormat_ = Unset;
  bool dateFormatGiven_ = false;
  bool fieldsRead_ = false;
  std::unordered_set<std::string> told_;  // the places of the problems found so far
  std::string firstDateClass_;            // the pointer of the first date field's class
};

}  // namespace

// Works in two passes. The first collects every reason for refusal, so that the caller can show
// them together; the second writes the text and runs only when there are none. A result therefore
// holds either refusals or text, not both.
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
      // The meaning of the detail depends on the class, so it is checked only when the class
      // itself is valid.
      refuse(position, DefinitionPart::Class, *problem);
    } else if (auto detail =
                   rules::detailProblem(entry.dataClass, entry.detail, table.dateFormat)) {
      refuse(position, DefinitionPart::Detail, *detail);
    }
    dateField = dateField || entry.dataClass == Date;
  }
  // Leaving here keeps the text empty and keeps codes without a name away from nameOf.
  if (!result.refused.empty()) return result;

  std::string& text = result.text;
  text = "{\n  \"description\": " + jsonString(description) + ",\n";
  // Written only when a date field exists, because the reader reports a "dateFormat" that no field
  // uses.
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
    // JSON allows no comma after the last element.
    text += position < table.fieldCount() ? ",\n" : "\n";
  }
  text += "  ]\n}\n";
  return result;
}

JsonDefinition importJson(std::string_view text) {
  Json root;
  Document document;
  JsonDefinition result;
  const bool parsed = json::parseDocument(text, root, document);
  // Moved before the reader runs, so that its sort puts the parser's problems and its own in one
  // order.
  result.problems = std::move(document.problems);
  // Text that could not be parsed gives the parser's problems alone, with the table untouched.
  if (!parsed) return result;
  DefinitionReader(root, document, result).read();
  return result;
}

std::string jsonProblemLine(std::string_view file, const JsonProblem& problem) {
  return "zelk-install: " + text::controlsShown(file) + ":" + std::to_string(problem.line) + ":" +
         std::to_string(problem.column) + ": " + problem.what;
}

}  // namespace zelk
