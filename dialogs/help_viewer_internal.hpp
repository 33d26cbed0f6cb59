// Inside the dialogs: the help viewer with the program's directory given, so that the places
// of the installed copy can be chosen.
#pragma once

#include <string>

#include "dialogs/dialogs.hpp"

namespace zelk {

// ShowHelp, with the help file looked for first under the current directory
// (HELPFILS\INSTALL.HLP), then at programDir/HELPFILS/INSTALL.HLP, then at the installed place
// relative to programDir (ZELK_INSTALLED_HELP_FILE, ../share/zelk-install/HELPFILS/INSTALL.HLP
// by default). An empty programDir leaves only the first place. The not-found message comes
// when none of them opens.
void ShowHelpFrom(Ui& ui, const std::string& programDir);

}  // namespace zelk
