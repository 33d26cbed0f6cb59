// The field table's list operations, its name comparison and the status panel's figures.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "model/model.hpp"
#include "util/text.hpp"

namespace zelk {

namespace {

// The class is tested first because only a string's detail is read as an index type; a nonzero
// detail of another class does not count.
bool isIndexedString(const FieldEntry& entry) {
  return entry.dataClass == String && entry.detail != NotIndexed;
}

std::ptrdiff_t offsetOf(int position) {
  return static_cast<std::ptrdiff_t>(position - 1);
}

}  // namespace

std::string nameComparisonKey(std::string_view name) {
  return text::upperCase(text::trimRight(name));
}

bool FieldTable::isDuplicateName(const std::string& name, int ownPosition) const {
  const std::string wanted = nameComparisonKey(name);
  for (int position = 1; position <= fieldCount(); ++position) {
    // Skipping the field's own position lets it keep its name; 0 skips nothing, since positions
    // start at 1.
    if (position == ownPosition) continue;
    if (nameComparisonKey(entryAt(position).name) == wanted) return true;
  }
  return false;
}

void FieldTable::append(FieldEntry entry) {
  // Removal never lowers lastSerial, so a removed field's serial is not issued again. indexedCount
  // is left to the caller.
  entry.serial = static_cast<std::int16_t>(++lastSerial);
  bytesUsed += entry.length;
  entries_.push_back(std::move(entry));
}

void FieldTable::insertAt(int position, FieldEntry entry) {
  entry.serial = static_cast<std::int16_t>(++lastSerial);
  bytesUsed += entry.length;
  entries_.insert(entries_.begin() + offsetOf(position), std::move(entry));
}

void FieldTable::removeAt(int position) {
  // This refers into the vector, so both counters must be lowered before the erase shifts or ends
  // that element.
  const FieldEntry& gone = entryAt(position);
  if (isIndexedString(gone)) --indexedCount;
  bytesUsed -= gone.length;
  entries_.erase(entries_.begin() + offsetOf(position));
}

void FieldTable::move(int source, int target) {
  // Taking the field out and putting it back at the target is a rotation of the range between.
  const auto from = entries_.begin() + offsetOf(source);
  const auto to = entries_.begin() + offsetOf(target);
  if (source < target) {
    // With A B C D E, moving 2 to 4 gives A C D B E.
    std::rotate(from, from + 1, to + 1);
  } else if (target < source) {
    // Moving 4 to 2 gives A D B C E instead; equal positions change nothing.
    std::rotate(to, from, from + 1);
  }
}

// Figures are not clamped: 203 loaded fields leave 200 - 203 = -3 available.
StatusPanelLines statusPanelLines(const FieldTable& table) {
  return StatusPanelLines{
      {"FIELDS USED:" + text::numberText(table.fieldCount()),
       "FIELDS AVAILABLE:" + text::numberText(table.fieldsAvailable())},
      {"BYTES USED:" + text::numberText(table.bytesUsed),
       "BYTES AVAILABLE:" + text::numberText(table.bytesAvailable())},
  };
}

}  // namespace zelk
