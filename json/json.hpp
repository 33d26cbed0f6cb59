// The JSON form of a definition, for scripts and other tools: a field table and its description
// written as JSON, a JSON text read back into a field table with every check that the field
// definition dialog, the list operations and the description entry make, and those checks on a
// definition that comes from its files. Nothing here touches a file, the screen or the console.
//
// The form (one field a line, members in this order; "decimals" only for numeric fields, "index"
// only for string fields, "dateFormat" only when a field is a date field):
//   {
//     "description": "CUSTOMER FILE",
//     "dateFormat": "MM/DD/YY",
//     "fields": [
//       {"name": "ORG. NAME", "class": "string", "length": 35, "index": "unique", "serial": 1},
//       {"name": "QUANTITY", "class": "numeric", "decimals": 2, "length": 8, "serial": 2},
//       {"name": "PRICE", "class": "dollar", "length": 8, "serial": 3},
//       {"name": "DELIVERED", "class": "date", "length": 10, "serial": 4}
//     ]
//   }
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/model.hpp"

namespace zelk {

// The value of a definition that a problem is about.
enum class DefinitionPart {
  Fields,       // the list of fields as a whole (position 0)
  Description,  // position 0
  Field,        // the field at the position as a whole
  Name,
  Class,
  Length,
  Detail,  // the index type, the decimals or the date format, by class
  Serial,
};

// What is wrong, with the field it is found at (positions from 1; 0 for Fields and Description).
// `what` is one line, without the place: "the name is 26 characters long, more than 25".
struct DefinitionProblem {
  int position = 0;
  DefinitionPart part = DefinitionPart::Fields;
  std::string what;
  bool operator==(const DefinitionProblem&) const = default;
};

// How the bytes of the names and the description stand for characters: one byte each (code page
// 437), as the definition files hold them; or UTF-8, as the JSON form holds them.
enum class TextBytes { CodePage437, Utf8 };

// Everything in the entries, the table's dateFormat and the description that the dialogs could
// not have given, in the order of the fields, every problem of a value on a line of its own: no
// field or more than MaxFields (at field 201); per field a name that is empty or blank, or else
// that holds a double quote, each character the text entry refuses (once each; in UTF-8 one
// above U+007F as "U+00E9"), is longer than MaxNameLength characters or ends in a blank, and a
// name that clashes with an earlier field's name as the dialog compares names; a class code
// outside 0-3; a length, index type, decimals or date format that the class cannot have (a date
// field's format must be the table's dateFormat, 1 or 2); a serial outside 1 to MaxSerial or an
// earlier field's; the sixth indexed string field; the field with which the record passes
// MaxRecordBytes; a description with the text problems of a name, longer than 35 characters.
// The counters are not read but dateFormat: the entries are what a definition's files hold.
// Empty when the definition is one Write could write.
std::vector<DefinitionProblem> definitionProblems(const FieldTable& table,
                                                  std::string_view description,
                                                  TextBytes bytes = TextBytes::CodePage437);

// The JSON form of the table's entries in list order, with their serials as stored, and the
// description; `text` ends in a line end. Values the form has no place for (a class code outside
// 0-3, an index type, decimals or date format the class cannot have, a name or description byte
// above 127) are refused: `text` is then empty and `refused` names each. Every other value is
// written as it stands, also where definitionProblems finds it wrong (a length of 300, a serial
// of 0, a 201st field), so that the JSON shows the definition as it is.
struct JsonExport {
  std::string text;
  std::vector<DefinitionProblem> refused;
};
JsonExport exportJson(const FieldTable& table, std::string_view description);

// A place in a JSON text, lines and columns from 1; columns count characters (UTF-8 sequences),
// a tab as one.
struct JsonProblem {
  int line = 1;
  int column = 1;
  std::string what;
  bool operator==(const JsonProblem&) const = default;
};

// A definition read from JSON: the table as a new definition holds it (entries in order; the
// serials given, or 1 to fieldCount when no field gives one; lastSerial the highest; bytesUsed,
// indexedCount and dateFormat (Unset without a date field) as the entries make them) and its
// description. `problems`, sorted by place, is empty when the JSON is accepted; otherwise the
// table and the description mean nothing.
struct JsonDefinition {
  FieldTable table;
  std::string description;
  std::vector<JsonProblem> problems;
};

// Reads a definition from its JSON form. Accepted: the form exportJson writes, members in any
// order, "length" left out where the class fixes it, "index" left out as "none", "serial" left
// out on every field, "dateFormat" left out when no field is a date field. Refused, each at the
// place of the value or member that is wrong (a missing member at its object's "{"): text that
// is not JSON; a definition that is not an object; an unknown member, one given twice, a missing
// one or one of the wrong type, a member of another class; a class, index type or date format
// that is none of the names; decimals outside 0-8 (null: no limit); a number outside the 16-bit
// range of the key file; a name or description character above U+007F; "dateFormat" without a
// date field or a date field without it; "serial" on some fields only; and, once all of that is
// right, every problem of definitionProblems. When the text does not parse, that is the only
// problem.
JsonDefinition importJson(std::string_view text);

// The line that reports a problem: "zelk-install: FILE:LINE:COLUMN: what", without a line end.
// FILE is the name as given ("-" for standard input), each control character in it shown as "?".
std::string jsonProblemLine(std::string_view file, const JsonProblem& problem);

}  // namespace zelk
