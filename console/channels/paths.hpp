// Inside the library: how the installer's path names are found on the host file system.
//
// A path is taken as given after "\" has become "/": relative to the current directory, or
// absolute when it starts with a separator. Existing components are found by their exact name
// first, then by the one name that differs from it only in the case of the letters A-Z; two such
// names make the path ambiguous. Every failure is thrown as DeviceFailure.
#pragma once

#include <string>

namespace zelk::detail {

// The host path of an existing file or directory, every component found as described above.
std::string findExisting(const std::string& hostName);

// The host path under which a new entry of this name is made: the directories above it must
// exist and are found as above; the last component is kept exactly as given. Refuses a name whose
// last component is empty, "." or "..".
struct NewEntry {
  std::string directory;  // host path of the directory that holds it ("." or "/" at the top)
  std::string name;       // the last component, as given
  std::string path() const;
};
NewEntry placeNew(const std::string& hostName);

// Whether the directory holds an entry of exactly this name, or of one differing only in case.
enum class Presence { Absent, Exact, OtherCase, Ambiguous };
Presence lookUp(const std::string& directory, const std::string& name, std::string* found);

}  // namespace zelk::detail
