// Inside the definition: the message and the panel that the field dialog and the list commands
// share.
#pragma once

#include "dialogs/dialogs.hpp"
#include "model/model.hpp"

namespace zelk {

// A field that would take the record past MaxRecordBytes: "MAXIMUM FILE LENGTH OF 10 KBYTES
// EXCEEDED - FIELD ABORTED!" alone on row 23 of the message area, the bell and the pause.
void ShowRecordLimitPassed(Ui& ui);

// The status panel: fields and bytes used and available, then any key.
void ShowStatusPanel(Ui& ui, const FieldTable& table);

}  // namespace zelk
