// The in-memory definition of one datafile, the dialog that defines one field, and the commands
// of the layout editor that change the list of fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/dialogs.hpp"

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

  // True when a field other than the one at `ownPosition` (0: none) has this name, compared with
  // trailing blanks removed and a-z as A-Z (the console's trimRight and upperCase); leading blanks
  // count.
  bool isDuplicateName(const Console& con, const std::string& name, int ownPosition = 0) const;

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

// The field definition dialog in the message area. For an existing field (newField false) it
// changes the entry at `position`; for a new entry (newField true, position 0) it fills `entry`.
// Changes indexedCount and dateFormat as the answers ask; for an existing field also bytesUsed.
void defineField(Ui& ui, FieldTable& table, FieldEntry& entry, int position, bool newField);

// What the layout editor does next after a key or a command.
enum class EditorStep { RedrawList, ShowCommandBar, AwaitKey };

// The layout editor's list shows this many fields at a time, one per list row.
inline constexpr int kListRows = 9;

// The layout editor's state; lives for the whole run. The flasher's field is at
// topField + flasherRow, which never exceeds fieldCount while the table holds fields.
struct EditorView {
  int topField = 1;
  int flasherRow = 0;  // 0-8
  bool moveMode = false;
  int moveSource = 0;
  bool commandBarShown = false;
  int flasherPosition() const { return topField + flasherRow; }
};

// The status panel: fields and bytes used and available, then any key.
void ShowStatusPanel(Ui& ui, const FieldTable& table);

// The commands that change the list.
EditorStep addField(Ui& ui, FieldTable& table, EditorView& view);
EditorStep deleteField(Ui& ui, FieldTable& table, EditorView& view);
EditorStep insertField(Ui& ui, FieldTable& table, EditorView& view);
EditorStep beginMove(Ui& ui, FieldTable& table, EditorView& view);
EditorStep quitWithoutSaving(Ui& ui, FieldTable& table, EditorView& view);  // yes: ends the run
// Defines a new field and appends it when it fits; then the status panel.
EditorStep defineAndAppend(Ui& ui, FieldTable& table, EditorView& view);
// Puts the field picked up by Move at the flasher's position.
void placeMovedField(FieldTable& table, const EditorView& view);

}  // namespace zelk
