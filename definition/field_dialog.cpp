// The field definition dialog: name, data class and, by class, index and length, decimals or
// the date format, asked in the message area. It cannot be cancelled; it ends with a complete
// field.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "console/console.hpp"
#include "definition/definition.hpp"
#include "definition/definition_internal.hpp"
#include "dialogs/dialogs.hpp"
#include "model/model.hpp"
#include "util/text.hpp"

namespace zelk {

namespace {

constexpr int kNamePromptColumn = 16;
constexpr int kDuplicateColumn = 24;
constexpr int kLengthPromptColumn = 12;
constexpr int kDecimalsPromptColumn = 14;
constexpr int kLengthFieldWidth = 3;

// The class menu offers the date class as choice 4; it is stored as Date (0) once defined.
constexpr int kDateChoice = 4;

class FieldDialog {
 public:
  // `field` is the table's entry at `position` for an existing field, the caller's new entry
  // (position 0) otherwise.
  FieldDialog(Ui& ui, FieldTable& table, FieldEntry& field, int position, bool newField)
      : ui_(ui),
        con_(ui.con),
        table_(table),
        field_(field),
        ownPosition_(newField ? 0 : position),
        newField_(newField),
        lengthAtStart_(field.length),
        atStart_(field),
        indexedAtStart_(table.indexedCount) {}

  void run() {
    askName();
    int dataClass = field_.dataClass;
    bool chosen = false;  // the class comes from the menu, not from the stored code
    if (newField_) {
      dataClass = askClass();
      chosen = true;
    }
    for (bool done = false; !done;) {
      done = true;
      switch (dataClass) {
        case Date:
          break;  // an existing date field: only its name changes
        case String:
          askIndex();
          askLength();
          break;
        case Numeric:
          field_.length = NumericLength;
          askDecimals();
          break;
        case Dollar:
          field_.dataClass = Dollar;
          field_.length = NumericLength;
          field_.detail = DollarDecimals;
          break;
        case kDateChoice:
          if (chosen) {
            defineDate();
            break;
          }
          [[fallthrough]];  // a stored code is 0-3: a stored 4 is as corrupt as any other
        default:
          // Only a corrupt stored definition gets here. The detail means nothing for an unknown
          // class, and such a field was never counted as indexed, so it starts from 0.
          con_.beep();
          field_.detail = 0;
          dataClass = askClass();
          chosen = true;
          done = false;
          break;
      }
    }
    if (ownPosition_ != 0) table_.bytesUsed += field_.length - lengthAtStart_;
  }

 private:
  void prompt(int column, const std::string& text) {
    con_.setColour(ui_.textColour, 0);
    con_.locate(kMessageRow, column);
    con_.write(text);
  }

  // Returns with a non-blank name that no other field has, stored in the entry.
  void askName() {
    for (;;) {
      bool retry = false;
      for (;;) {
        ClearMessageArea(ui_);
        prompt(kNamePromptColumn, "ENTER NAME OF FIELD:   ");
        // An existing field's name, or a rejected one, is offered for correction.
        const std::optional<std::string> start =
            !newField_ || retry ? std::optional(con_.trimRight(field_.name)) : std::nullopt;
        const std::string text =
            EnterText(ui_, MaxNameLength, ui_.textColour, EntryKind::Text, start);
        if (text.empty()) break;  // EnterText drops trailing blanks, so blanks only are empty
        if (!table_.isDuplicateName(text, ownPosition_)) {
          field_.name = text;
          return;
        }
        ClearMessageArea(ui_);
        con_.beep();
        con_.setColour(ui_.textColour, 0);
        WriteMessage(ui_, kMessageRow, kDuplicateColumn, "DUPLICATE  FIELD NAME - TRY AGAIN");
        field_.name = text;
        MessagePause(ui_);
        retry = true;
      }
      con_.beep();
    }
  }

  // Stores the choice (1-4) as the class at once; the date choice is turned into Date later.
  int askClass() {
    const int choice = ChooseFromMenu(
        ui_, "SELECT DATA CLASS:", {"1=STRING", "2=NUMERIC", "3=DOLLAR FIELD", "4=DATE"});
    field_.dataClass = static_cast<std::int16_t>(choice);
    newField_ = false;
    return choice;
  }

  void askIndex() {
    const bool wasIndexed = field_.detail != NotIndexed;
    const std::string question =
        "YOU MAY INDEX " + text::numberText(table_.indexSlotsLeft()) + " MORE FIELDS";
    if (ChooseFromMenu(ui_, question, {"1=INDEX THIS FIELD", "2=NO"}) == 2) {
      if (wasIndexed) --table_.indexedCount;
      field_.detail = NotIndexed;
      return;
    }
    if (!wasIndexed && table_.indexedCount > MaxIndexedFields - 1) {
      con_.beep();  // no index slot left: the field stays not indexed
      return;
    }
    const int type = ChooseFromMenu(
        ui_, "INDEX TYPE:", {"1=INDEX UNIQUE", "2=INDEX NON-UNIQUE", "3=CROSS-INDEX"});
    if (!wasIndexed) ++table_.indexedCount;
    field_.detail = static_cast<std::int16_t>(type);
  }

  // An existing field may grow only while the record stays within MaxRecordBytes; shortening is
  // always allowed, even in a loaded definition that is already over the limit. Requires: the
  // length is one a string field can have.
  bool lengthFits(int length) const {
    if (ownPosition_ == 0 || length <= lengthAtStart_) return true;
    return table_.bytesUsed - lengthAtStart_ + length <= MaxRecordBytes;
  }

  void askLength() {
    for (;;) {
      ClearMessageArea(ui_);
      prompt(kLengthPromptColumn, "ENTER LENGTH OF STRING FIELD, MAXIMUM IS 250 CHARATERS: ");
      const std::string text = EnterText(ui_, kLengthFieldWidth, ui_.textColour, EntryKind::Number);
      const double number = con_.numberValue(text);
      if (number == 0 && field_.length > 0) return;  // an existing length stays
      if (number >= 1 && number <= MaxStringLength && number == std::floor(number)) {
        if (!lengthFits(static_cast<int>(number))) {
          // The edit is aborted whole, as a new field that does not fit is dropped.
          ShowRecordLimitPassed(ui_);
          field_ = atStart_;
          table_.indexedCount = indexedAtStart_;
          return;
        }
        field_.length = static_cast<std::int16_t>(number);
        return;
      }
      con_.beep();
      ClearMessageArea(ui_);
      con_.setColour(ui_.textColour, 0);
      CentreMessage(ui_, kMessageRow,
                    "INVALID STRING LENGTH: ", con_.numberText(static_cast<float>(number)));
      MessagePause(ui_);
    }
  }

  void askDecimals() {
    ClearMessageArea(ui_);
    con_.setColour(ui_.textColour, 0);
    WriteMessage(ui_, kMessageRow, kDecimalsPromptColumn,
                 "PRESS 0-8 FOR DECIMALS TO RECORD, OR 9 FOR NO LIMIT:");
    for (;;) {
      const std::string key = WaitForKey(ui_);
      if (key[0] == kReturn) return;  // the decimals stay as they were
      if (key[0] >= '0' && key[0] <= '9') {
        field_.detail = static_cast<std::int16_t>(key[0] - '0');
        return;
      }
      con_.beep();
    }
  }

  // A new date field takes the one format of all date fields; the first one chooses it.
  void defineDate() {
    field_.dataClass = Date;
    field_.length = DateLength;
    if (table_.dateFormat <= Unset) {
      table_.dateFormat = ChooseFromMenu(
          ui_, "SELECT DATE FORMAT FOR ALL DATE FIELDS:", {"1=MM/DD/YY", "2=DD/MM/YY"});
    }
    field_.detail = static_cast<std::int16_t>(table_.dateFormat);
  }

  Ui& ui_;
  Console& con_;
  FieldTable& table_;
  FieldEntry& field_;
  const int ownPosition_;  // 0 for a new entry, which has no place in the table yet
  bool newField_;          // while set, the class is asked
  const int lengthAtStart_;
  const FieldEntry atStart_;  // an existing field as it was, for an edit that is aborted
  const std::int64_t indexedAtStart_;
};

}  // namespace

void defineField(Ui& ui, FieldTable& table, FieldEntry& entry, int position, bool newField) {
  FieldEntry& field = newField ? entry : table.entryAt(position);
  FieldDialog(ui, table, field, position, newField).run();
}

}  // namespace zelk
