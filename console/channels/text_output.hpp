// Inside the channels: a text file written through a channel. It is made without a name where the
// file system makes such files, else under a hidden partial name beside its own. Its bytes are
// gathered in memory and go into it in one write when close() finishes it; it is put on the disk
// and only then takes its own name, so that an abandoned or killed run leaves no truncated file.
#pragma once

#include <string>

#include "console/channels/channel_files.hpp"
#include "console/core/output_end.hpp"

namespace zelk::detail {

struct TextOutput {
  int fd = -1;  // -1 only after a failed close of the named file; a later close opens it again
  SharedDirectory directory;
  std::string name;     // its own name in the directory
  std::string partial;  // the hidden name it is written under; empty for a file without a name
  Identity identity;
  bool named = false;    // finished under its own name: only its directory may be left to sync
  OutputEnd end;         // where the bytes end, and where they ended when the current step began
  std::string bytes;     // what the file is to hold
  bool written = false;  // the file holds the bytes as they are now
  off_t fileSize = 0;    // how far earlier writes may have filled the file

  std::string path() const { return directory->pathOf(name); }
};

// Opens the file the text is written into. In a directory this run made the name must be free
// and the file is new; elsewhere an existing file of the name is replaced at close.
TextOutput createText(SharedDirectory directory, const std::string& name);

// The bytes of one output item join the text.
void appendText(TextOutput& file, const std::string& bytes);
// The step that began at the mark of the file's end was abandoned: what it added goes.
void backToStepStart(TextOutput& file);

// The bytes go into the file, which is put on the disk, named and closed: no name ever holds part
// of the file, even after a power cut. Its name goes to the disk with its directory, which is the
// caller's to sync. A step performed again goes on from where the failed one stopped.
void finishText(StepHook& steps, TextOutput& file);

// An unfinished file goes: one without a name goes with its descriptor, a hidden one by its name
// in its directory. A file already named is whole and stays.
void discardText(TextOutput& file);

}  // namespace zelk::detail
