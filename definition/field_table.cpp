// The field table's list operations and its name comparison.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "definition/definition.hpp"

namespace zelk {

namespace {

// The form in which two names are compared: trailing blanks removed, a-z as A-Z. Leading blanks
// stay, so " NAME" and "NAME" are different names.
std::string comparisonKey(const std::string& name) {
  const std::size_t end = name.find_last_not_of(' ');
  std::string key = end == std::string::npos ? std::string() : name.substr(0, end + 1);
  for (char& ch : key) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return key;
}

// The class must be tested too: a dollar field's detail is 2, which would read as a non-unique
// index.
bool isIndexedString(const FieldEntry& entry) {
  return entry.dataClass == String && entry.detail != NotIndexed;
}

// Positions start at 1, iterator offsets at 0.
std::ptrdiff_t offsetOf(int position) {
  return static_cast<std::ptrdiff_t>(position - 1);
}

}  // namespace

bool FieldTable::isDuplicateName(const std::string& name, int ownPosition) const {
  const std::string wanted = comparisonKey(name);
  for (int position = 1; position <= fieldCount(); ++position) {
    if (position == ownPosition) continue;
    if (comparisonKey(entryAt(position).name) == wanted) return true;
  }
  return false;
}

// Only lastSerial and bytesUsed change here; indexedCount was already raised by the field dialog
// when the index was chosen.
void FieldTable::append(FieldEntry entry) {
  entry.serial = static_cast<std::int16_t>(++lastSerial);
  bytesUsed += entry.length;
  entries_.push_back(std::move(entry));
}

// The field now at position and those after it move up by one, but keep their serials, so serials
// need not follow list order.
void FieldTable::insertAt(int position, FieldEntry entry) {
  entry.serial = static_cast<std::int16_t>(++lastSerial);
  bytesUsed += entry.length;
  entries_.insert(entries_.begin() + offsetOf(position), std::move(entry));
}

void FieldTable::removeAt(int position) {
  // A reference into the list, so the counters must be lowered before erase destroys the entry.
  // lastSerial stays, and a removed field's serial is not issued again.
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
    // Moving 1 to 3 turns A B C D into B C A D.
    std::rotate(from, from + 1, to + 1);
  } else if (target < source) {
    // Moving 4 to 2 turns A B C D into A D B C.
    std::rotate(to, from, from + 1);
  }
}

}  // namespace zelk
