// Inside the channels: the directory makeDirectory made last, held open with the files made in it,
// and the putting of every directory's names on the disk. Files opened under the path it was made
// with go into it even when it has been renamed since. It is synced once, with all the names the
// run gave in it, when it is checked (or the run is left); any other directory at each close.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "console/channels/channel_files.hpp"

namespace zelk::detail {

class MadeDirectory {
 public:
  explicit MadeDirectory(StepHook& steps);
  ~MadeDirectory();
  MadeDirectory(const MadeDirectory&) = delete;
  MadeDirectory& operator=(const MadeDirectory&) = delete;

  bool exists() const { return made_ != nullptr; }

  // Makes the directory of the installer's path name, as a new one; it takes the place of the one
  // made before.
  void make(const std::string& path);
  // Gives the directory up, once its channels are closed: every file this run made in it goes,
  // while it is still the file made, and then the directory, while it is still under its name.
  // Fails, having removed what it could, when something of it is left.
  void giveUp();
  // Puts every name given on the disk, then fails when the directory is no longer under its name.
  void check();

  // The directory a new file of this host path goes into, and its name there.
  std::pair<SharedDirectory, std::string> placeFor(const std::string& host) const;
  // A file has its name in the directory, and is on the disk: so must its name be before the run
  // counts as done. The directory made goes to the disk once, with every name the run gave in
  // it, when it is checked or the run is left (syncNames); any other directory at once.
  void settle(const SharedDirectory& directory);
  // Puts every directory that settle left on the disk; one that fails stays for the next call.
  void syncNames();
  // A file that has its name in the directory: one in the directory made is kept among its files.
  void noteNamed(const SharedDirectory& directory, const std::string& name, Identity identity);

 private:
  class File;

  StepHook& steps_;
  // The directory made, and the path it was made under (separators made single): output files
  // opened under that path are made in it.
  SharedDirectory made_;
  std::string madePath_;
  // The directory it was made in and its name there, and the files made in it that have a name.
  SharedDirectory madeIn_;
  std::string madeName_;
  std::vector<File> files_;
  // Directories this run made that were given names since they were last put on the disk, in the
  // order of their first new name.
  std::vector<SharedDirectory> unsynced_;
};

}  // namespace zelk::detail
