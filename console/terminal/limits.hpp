// Inside the library: the process's limits (open files, memory) as the terminal console meets
// them, and the end of a run that the terminal library gives up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::detail {

// The descriptors the full-screen run may hold at once beyond the standard three and those open
// when it starts: the wake pipe of the terminal, the print spooler's two pipes and the /dev/null
// it is given, a file and its directory; with room to spare.
inline constexpr int kRunDescriptors = 16;
// The memory the full-screen run may still need once the library is loaded: curses' screens
// (a window of about 400 x 120 takes 4 MB more than 80 x 25) and the run's own work.
inline constexpr std::size_t kRunMemory = std::size_t{4} << 20;

// The limit that an error number names, in the words of the console's lines: "too many open
// files" (EMFILE, ENFILE) or "out of memory" (ENOMEM); empty for any other error.
std::string limitReason(int error);

// Whether `descriptors` more descriptors (at most 64) and `memory` bytes of address space can be
// had now: the limit that stands in the way, in limitReason's words, or empty when there is room.
std::string missingRoom(int descriptors, std::size_t memory);

// From now until stopWatchingLibraryExit, what is written on stderr through stdio (where curses
// writes its complaints) is kept rather than shown, and when the process ends through exit()
// (curses ends it so when it runs out of memory), `restore` gives the terminal back first, and
// what curses said is shown as one line of the console's own. Called again, it changes only
// `restore`.
void watchLibraryExit(void (*restore)());
// stderr writes to the standard error again; an exit() after this ends the process as usual.
void stopWatchingLibraryExit();

// What curses said before it ended the process, as the reason in the console's line ("RUN_ZELK:
// <reason> - program ended", as when the program itself runs out of memory): "Out of memory" for
// its message of memory run out, else its first line with each byte outside
// printable ASCII as "?". Works in place and allocates nothing: memory may have run out.
std::string_view libraryExitReason(char* complaint, std::size_t length);

}  // namespace zelk::detail
