// The in-memory definition of one datafile: the field table, its entries, limits and counters,
// and the figures the status panel shows of it. No dialog and no console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

enum DataClass : std::int16_t { Date = 0, String = 1, Numeric = 2, Dollar = 3 };
enum IndexType : std::int16_t { NotIndexed = 0, Unique = 1, NonUnique = 2, CrossIndex = 3 };
enum DateFormat : std::int16_t { Unset = 0, MonthDayYear = 1, DayMonthYear = 2 };

inline constexpr int MaxFields = 200;
inline constexpr int MaxRecordBytes = 10240;
inline constexpr int MaxIndexedFields = 5;
inline constexpr int MaxStringLength = 250;
inline constexpr int MaxNameLength = 25;
inline constexpr int DateLength = 10;
inline constexpr int NumericLength = 8;
inline constexpr int NoDecimalLimit = 9;
inline constexpr int DollarDecimals = 2;
inline constexpr int MaxSerial = 32767;  // serials are 16-bit and never wrap

struct FieldEntry {
  std::string name;
  std::int16_t dataClass = 0;
  std::int16_t length = 0;
  std::int16_t detail = 0;
  std::int16_t serial = 0;
  bool operator==(const FieldEntry&) const = default;
};

// The form in which two field names are compared: trailing blanks removed and a-z as A-Z (the
// console's trimRight and upperCase, whose rules util/text.hpp holds). Leading blanks stay, so
// " NAME" and "NAME" are different names.
std::string nameComparisonKey(std::string_view name);

// The definition: fields at positions 1 to fieldCount, and the counters checked against the
// limits. The counters and every sum and comparison made with them are exact 64-bit values: a
// loaded definition may be far over a limit (its key file can hold millions of groups) and is kept
// as it is.
class FieldTable {
 public:
  int fieldCount() const { return static_cast<int>(entries_.size()); }
  std::int64_t lastSerial = 0;
  std::int64_t bytesUsed = 0;
  std::int64_t indexedCount = 0;
  int dateFormat = Unset;

  // Requires: 1 <= position <= fieldCount.
  FieldEntry& entryAt(int position) { return entries_.at(static_cast<std::size_t>(position - 1)); }
  const FieldEntry& entryAt(int position) const {
    return entries_.at(static_cast<std::size_t>(position - 1));
  }

  bool isFull() const { return fieldCount() > MaxFields - 1; }
  bool fitsLength(int length) const { return bytesUsed + length <= MaxRecordBytes; }
  bool serialsLeft() const { return lastSerial < MaxSerial; }
  int fieldsAvailable() const { return MaxFields - fieldCount(); }
  std::int64_t bytesAvailable() const { return MaxRecordBytes - bytesUsed; }
  std::int64_t indexSlotsLeft() const { return MaxIndexedFields - indexedCount; }

  // True when a field other than the one at `ownPosition` (0: none) has this name, compared by
  // nameComparisonKey.
  bool isDuplicateName(const std::string& name, int ownPosition = 0) const;

  // Requires (append, insertAt): not full, the length fits, a serial is left.
  void append(FieldEntry entry);                  // issues the serial; adds the length
  void insertAt(int position, FieldEntry entry);  // 1 <= position <= fieldCount
  void removeAt(int position);                    // lowers indexedCount for an indexed string
  void move(int source, int target);              // the field ends at target; no counter changes

  // Loading only: the field at the end, with its values and serial as read; no counter changes.
  void appendLoaded(FieldEntry entry) { entries_.push_back(std::move(entry)); }

 private:
  std::vector<FieldEntry> entries_;
};

// The status panel's two lines, each as the two texts centred together on its row: the fields
// used and available, then the bytes used and available. Every figure has its sign position and
// is the true one, past 16 bits too (a loaded definition may be far over the limits).
struct PanelLine {
  std::string first, second;
};
struct StatusPanelLines {
  PanelLine fields, bytes;
};
StatusPanelLines statusPanelLines(const FieldTable& table);

}  // namespace zelk
