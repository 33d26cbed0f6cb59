// Field entries as the tests write them: the values stand as given, unchecked, so that a test can
// also build entries no dialog would make. Also the preset table, and a table's entries as a list.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/model.hpp"

namespace zelk::test {

// A serial of 0 is an entry not yet numbered, as the dialogs hand them to the table.
inline FieldEntry field(const std::string& name, int dataClass = String, int length = 10,
                        int detail = 0, int serial = 0) {
  FieldEntry entry;
  entry.name = name;
  entry.dataClass = static_cast<std::int16_t>(dataClass);
  entry.length = static_cast<std::int16_t>(length);
  entry.detail = static_cast<std::int16_t>(detail);
  entry.serial = static_cast<std::int16_t>(serial);
  return entry;
}

// `index` is the string field's index type.
inline FieldEntry stringField(const std::string& name, int length, int index = NotIndexed) {
  return field(name, String, length, index);
}

// The eleven fields of the mailing program, as the start of a new definition appends them.
inline FieldTable presetTable() {
  FieldTable table;
  const std::pair<const char*, int> preset[] = {
      {"ORG. NAME", 35},   {"CONTACT", 25},       {"TITLE", 20},       {"ADDRESS", 30},
      {"CITY", 20},        {"STATE/PROVINCE", 2}, {"POSTAL CODE", 10}, {"PHONE", 17},
      {"MAIL CODE 1", 35}, {"MAIL CODE 2", 35},   {"MAIL CODE 3", 35}};
  for (const auto& [name, length] : preset) table.append(stringField(name, length));
  return table;
}

// The table's entries in their order.
inline std::vector<FieldEntry> entriesOf(const FieldTable& table) {
  std::vector<FieldEntry> entries;
  for (int position = 1; position <= table.fieldCount(); ++position) {
    entries.push_back(table.entryAt(position));
  }
  return entries;
}

}  // namespace zelk::test
