// Inside the dialogs: the cursor's shape, which the text entry sets while it is active.
#pragma once

#include "dialogs/dialogs.hpp"

namespace zelk {

// The cursor's shapes: an underline (scan lines 6-7), a full block (0-7), or none.
enum class Cursor { Underline, Block, Hidden };
void SetCursorShape(Ui& ui, Cursor shape);

}  // namespace zelk
