// Inside the library: how the installer's path names are found on the host file system.
//
// A path is taken as given after "\" has become "/": relative to the current directory, or
// absolute when it starts with a separator. Existing components are found by their exact name
// first, then by the one name that differs from it only in the case of the letters A-Z; two such
// names make the path ambiguous. Every failure is thrown as DeviceFailure.
#pragma once

#include <string>

#include "console/console.hpp"

namespace zelk::detail {

// An installer's path name as a host path: "\" turned into "/", the rest as written.
std::string hostPath(const std::string& path);

// The host path of an existing file or directory, every component found as described above.
std::string findExisting(const std::string& hostName);

// A name split at its last separator: the directory part with its separators made single
// ("" when there is none, "/" for the root) and the last component as given. Refuses a name whose
// last component is empty, "." or "..".
struct PathParts {
  std::string directory;
  std::string name;
};
PathParts splitLast(const std::string& hostName);
// The name with its separators made single and no trailing one; "" for an empty name.
std::string normalised(const std::string& hostName);

// The host path of the entry of this name in the directory of this host path ("." for the current
// one): "KEY.SAD" in ".", "OUT/KEY.SAD" in "OUT", "/KEY.SAD" in "/".
std::string pathIn(const std::string& directory, const std::string& name);

// The host path under which a new entry of this name is made: the directories above it must
// exist and are found as above; the last component is kept exactly as given. Refuses what
// splitLast refuses.
struct NewEntry {
  std::string directory;  // host path of the directory that holds it ("." or "/" at the top)
  std::string name;       // the last component, as given
  std::string path() const;
};
NewEntry placeNew(const std::string& hostName);

// Whether the directory holds an entry of exactly this name, or of one differing only in case.
enum class Presence { Absent, Exact, OtherCase, Ambiguous };
Presence lookUp(const std::string& directory, const std::string& name, std::string* found);
// The same in a directory held open; `directory`, its host path as it was opened, names it in a
// failure.
Presence lookUpAt(int directoryFd, const std::string& directory, const std::string& name,
                  std::string* found);
// How many entries of the directory held open, named as above, differ from the name only in case,
// the name itself not counted.
int otherCaseEntries(int directoryFd, const std::string& directory, const std::string& name);

// The hidden name a text file is written under until it is finished, where the file system
// cannot make unnamed files: ".KEY.SAD.zelk-partial" for KEY.SAD.
std::string partialName(const std::string& name);

// Why findExisting finds no file of this name. Never fails: what cannot be read counts as
// missing.
Absence absenceOf(const std::string& hostName);

}  // namespace zelk::detail
