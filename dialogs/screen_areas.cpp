// Placeholder until the dialogs land.
#include "dialogs/dialogs.hpp"
