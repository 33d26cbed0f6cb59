// Field entries as the tests write them: the values stand as given, unchecked, so that a test can
// also build entries no dialog would make.
#pragma once

#include <cstdint>
#include <string>

#include "definition/field_table.hpp"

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

}  // namespace zelk::test
