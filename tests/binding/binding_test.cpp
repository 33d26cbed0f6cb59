// The binding to RUN_ZELK.EXE: the search through the current directory, PATH and the prompt, the
// loading, and the whole binding as a program sees it (exit code and exact lines), on pipes and
// on a pseudo-terminal. The marker check and the digest of the reader of library files have
// their own tests (image/).
#include "binding/binding.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "binding/binding_internal.hpp"
#include "binding/built_library.hpp"
#include "console/build_marker.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

using test::flipCode;
using test::kLibrary;
using test::libraryBytes;
using test::readBytes;
using test::writeBytes;

// The reasons of the line that names a file that was not loaded.
const std::string kNotElf = "not an ELF shared object";
const std::string kNoMarker = "not a run-time library of zelk-install (it has no build marker)";
const std::string kOtherVersion = "another version of the library";
const std::string kOtherBuild = "another build of the library";
const std::string kOtherBytes = "its bytes differ from this build's";
const std::string kNoEntry = "it has no entry point of this interface";
const std::string kOthersMayWrite = "its group or others may write it";
const std::string kOtherOwner = "owned by a user other than root or you";
const std::string kNeedsProc =
    "cannot be loaded without /proc: other users may change a folder on its path";

// A temporary directory of its own, with directories made below it on request.
class TempDir {
 public:
  const std::string& root() const { return root_; }
  // Makes the directory (and those above it) below the root; returns its path.
  std::string dir(const std::string& relative) const {
    std::string path = root_ + "/" + relative;
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  test::TempDir temp_{"binding"};
  std::string root_ = temp_.string();
};

// A copy that no other user can write, whatever the umask: the form the binding loads.
void place(const std::string& source, const std::string& directory) {
  const std::string file = directory + "/RUN_ZELK.EXE";
  std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
  ::chmod(file.c_str(), 0755);
}

// ---- The search.

TEST(BindingSearch, PathIsSplitOnColonsKeepingOrder) {
  const std::string longest = "/" + std::string(kMaxSearchEntry - 1, 'a');
  const std::string tooLong = "/" + std::string(kMaxSearchEntry, 'b');
  struct Case {
    std::string path;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}},
      {"/usr/bin", {"/usr/bin"}},
      {"/b:/a:lib:./x/", {"/b", "/a", "lib", "./x/"}},
      {"::/a:::/b:", {"/a", "/b"}},
      {"/a;/b", {"/a;/b"}},
      {"/x:" + longest + ":" + tooLong + ":/y", {"/x", longest, "/y"}},
  };
  ASSERT_EQ(longest.size(), 116u);
  for (const Case& c : cases) EXPECT_EQ(searchDirectories(c.path), c.expected) << c.path;
}

TEST(BindingSearch, FileNamesInDirectories) {
  struct Case {
    std::string directory, file;
  } cases[] = {
      {"", "RUN_ZELK.EXE"},
      {"/opt/zelk", "/opt/zelk/RUN_ZELK.EXE"},
      {"/opt/zelk/", "/opt/zelk/RUN_ZELK.EXE"},
      {"lib", "lib/RUN_ZELK.EXE"},
  };
  for (const Case& c : cases) EXPECT_EQ(runtimeFileIn(c.directory), c.file) << c.directory;
}

TEST(BindingSearch, TypedDirectoriesBecomePrefixes) {
  struct Case {
    std::string typed, prefix;
  } cases[] = {
      {"", ""},
      {"\\opt\\zelk", "/opt/zelk/"},
      {"\\opt\\zelk\\", "/opt/zelk/"},
      {"/opt/zelk/", "/opt/zelk/"},
      {"/opt/zelk", "/opt/zelk/"},
      {"C:", "C:"},
      {"C:\\ZELK", "C:/ZELK/"},
      {"lib", "lib/"},
  };
  for (const Case& c : cases) EXPECT_EQ(typedDirectoryPrefix(c.typed), c.prefix) << c.typed;
}

// A file system of the given files and a scripted user at the prompt; records every look-up
// and everything written.
struct ScriptedSearch {
  explicit ScriptedSearch(std::set<std::string> existing, bool onTerminals = false,
                          std::vector<TypedLine> script = {})
      : files(std::move(existing)), interactive(onTerminals), lines(std::move(script)) {}

  std::set<std::string> files;
  bool interactive;
  std::vector<TypedLine> lines;
  std::vector<std::string> programDirectories;
  std::vector<std::string> lookedAt;
  std::string written;
  std::size_t nextLine = 0;
  int readsAfterEnd = 0;

  std::optional<std::string> run(const std::string& pathVariable) {
    RuntimeSearch search;
    search.takes = [this](const std::string& file) {
      lookedAt.push_back(file);
      return files.count(file) > 0;
    };
    search.programDirectories = programDirectories;
    search.interactive = interactive;
    search.write = [this](const std::string& text) { written += text; };
    search.readLine = [this] {
      if (nextLine < lines.size()) return lines[nextLine++];
      if (++readsAfterEnd > 3) throw std::runtime_error("input read again and again after its end");
      return TypedLine{TypedLine::End, {}};
    };
    return locateRuntime(pathVariable, search);
  }
};

TypedLine typed(const std::string& text) {
  return TypedLine{TypedLine::Text, text};
}
const TypedLine kTooLong{TypedLine::TooLong, {}};
const TypedLine kEnd{TypedLine::End, {}};
const std::string kPrompt = "Input run-time module path: ";

TEST(BindingSearch, CurrentDirectoryComesFirstThenPathInOrder) {
  ScriptedSearch here{{"RUN_ZELK.EXE", "/a/RUN_ZELK.EXE"}};
  EXPECT_EQ(here.run("/a"), "RUN_ZELK.EXE");
  EXPECT_THAT(here.lookedAt, ElementsAre("RUN_ZELK.EXE"));

  ScriptedSearch later{{"/c/RUN_ZELK.EXE", "/b/RUN_ZELK.EXE"}};
  EXPECT_EQ(later.run("/a:/b:/c"), "/b/RUN_ZELK.EXE");
  EXPECT_THAT(later.lookedAt, ElementsAre("RUN_ZELK.EXE", "/a/RUN_ZELK.EXE", "/b/RUN_ZELK.EXE"));
}

TEST(BindingSearch, TheProgramsPlacesComeAfterPathAndBeforeThePrompt) {
  const std::vector<std::string> own = {"/app/../lib/zelk", "/app"};
  ScriptedSearch inPath{{"/app/RUN_ZELK.EXE", "/app/../lib/zelk/RUN_ZELK.EXE", "/b/RUN_ZELK.EXE"}};
  inPath.programDirectories = own;
  EXPECT_EQ(inPath.run("/a:/b"), "/b/RUN_ZELK.EXE");
  EXPECT_THAT(inPath.lookedAt, ElementsAre("RUN_ZELK.EXE", "/a/RUN_ZELK.EXE", "/b/RUN_ZELK.EXE"));

  ScriptedSearch installed{{"/app/RUN_ZELK.EXE", "/app/../lib/zelk/RUN_ZELK.EXE"}};
  installed.programDirectories = own;
  EXPECT_EQ(installed.run("/a"), "/app/../lib/zelk/RUN_ZELK.EXE");
  EXPECT_THAT(installed.lookedAt,
              ElementsAre("RUN_ZELK.EXE", "/a/RUN_ZELK.EXE", "/app/../lib/zelk/RUN_ZELK.EXE"));

  ScriptedSearch beside{{"/app/RUN_ZELK.EXE"}, true, {typed("/a")}};
  beside.programDirectories = own;
  EXPECT_EQ(beside.run("/a"), "/app/RUN_ZELK.EXE");
  EXPECT_THAT(beside.lookedAt, ElementsAre("RUN_ZELK.EXE", "/a/RUN_ZELK.EXE",
                                           "/app/../lib/zelk/RUN_ZELK.EXE", "/app/RUN_ZELK.EXE"));
  EXPECT_THAT(beside.written, IsEmpty());

  ScriptedSearch prompted{{"/opt/RUN_ZELK.EXE"}, true, {typed("/opt")}};
  prompted.programDirectories = {"/app/"};
  EXPECT_EQ(prompted.run("/a"), "/opt/RUN_ZELK.EXE");
  EXPECT_THAT(prompted.lookedAt, ElementsAre("RUN_ZELK.EXE", "/a/RUN_ZELK.EXE", "/app/RUN_ZELK.EXE",
                                             "/opt/RUN_ZELK.EXE"));
  EXPECT_EQ(prompted.written, kPrompt);
}

TEST(BindingSearch, TheProgramsPlacesAreTheInstalledLibraryFolderThenItsOwn) {
  const std::string installed = ZELK_INSTALLED_RUNTIME_DIR;
  ASSERT_NE(installed, ".") << "the build installs the library beside the installer";
  EXPECT_THAT(programDirectories("/opt/zelk/bin"),
              ElementsAre("/opt/zelk/bin/" + installed, "/opt/zelk/bin"));
  EXPECT_THAT(programDirectories("/"), ElementsAre("/" + installed, "/"));
  EXPECT_THAT(programDirectories(""), IsEmpty());
}

TEST(BindingSearch, WithoutTerminalsAMissingFileIsNotFoundAndNothingIsAsked) {
  ScriptedSearch search{{}, false, {typed("/a")}};
  EXPECT_EQ(search.run(":/x::/y:"), std::nullopt);
  EXPECT_THAT(search.lookedAt, ElementsAre("RUN_ZELK.EXE", "/x/RUN_ZELK.EXE", "/y/RUN_ZELK.EXE"));
  EXPECT_THAT(search.written, IsEmpty());
  EXPECT_EQ(search.nextLine, 0u);
}

TEST(BindingSearch, ThePromptRepeatsUntilTheTypedDirectoryHoldsTheFile) {
  ScriptedSearch search{
      {"/opt/zelk/RUN_ZELK.EXE"},
      true,
      {typed("\\nowhere"), kTooLong, typed(""), typed("\\opt\\zelk"), typed("never read")}};
  EXPECT_EQ(search.run("/x"), "/opt/zelk/RUN_ZELK.EXE");
  EXPECT_EQ(search.written, kPrompt + kPrompt + kPrompt + kPrompt);
  EXPECT_THAT(search.lookedAt,
              ElementsAre("RUN_ZELK.EXE", "/x/RUN_ZELK.EXE", "/nowhere/RUN_ZELK.EXE",
                          "RUN_ZELK.EXE", "/opt/zelk/RUN_ZELK.EXE"));
}

TEST(BindingSearch, EndOfInputAtThePromptIsNotFound) {
  ScriptedSearch search{{}, true, {typed("/a"), kEnd, typed("/b")}};
  EXPECT_EQ(search.run(""), std::nullopt);
  EXPECT_EQ(search.written, kPrompt + kPrompt);
  EXPECT_EQ(search.nextLine, 2u);
}

TEST(BindingSearch, TypedLinesAreReadUpTo115Characters) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string longest(kMaxTypedDirectory, 'x');
  const std::string input = "\\opt\\zelk\n\n" + longest + "\n" + longest + "y\n" +
                            std::string(300, 'y') + "\nafter\nno line end";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  struct Expected {
    TypedLine::Kind kind;
    std::string text;
  } expected[] = {{TypedLine::Text, "\\opt\\zelk"},
                  {TypedLine::Text, ""},
                  {TypedLine::Text, longest},
                  {TypedLine::TooLong, ""},
                  {TypedLine::TooLong, ""},
                  {TypedLine::Text, "after"},
                  {TypedLine::End, ""},
                  {TypedLine::End, ""}};
  for (const Expected& e : expected) {
    const TypedLine line = readTypedLine(fds[0]);
    EXPECT_EQ(line.kind, e.kind) << e.text;
    EXPECT_EQ(line.text, e.text);
  }
  ::close(fds[0]);
  EXPECT_EQ(readTypedLine(fds[0]).kind, TypedLine::End) << "a read error ends the input";
}

TEST(BindingSearch, OnlyRegularFilesAreFound) {
  TempDir temp;
  const std::string dir = temp.dir("lib");
  EXPECT_FALSE(isRegularFile(dir + "/RUN_ZELK.EXE"));
  temp.dir("lib/RUN_ZELK.EXE");
  EXPECT_FALSE(isRegularFile(dir + "/RUN_ZELK.EXE"));
  writeBytes(dir + "/file", "x");
  EXPECT_TRUE(isRegularFile(dir + "/file"));
  std::filesystem::create_symlink(dir + "/file", dir + "/link");
  EXPECT_TRUE(isRegularFile(dir + "/link"));
}

// ---- Failure lines.

TEST(BindingFailure, EachFailureHasItsLine) {
  struct Case {
    BindFailure failure;
    const char* line;
  } cases[] = {
      {BindFailure::CannotFind, "Error in loading RTM: RUN_ZELK.EXE - Cannot find file in PATH.\n"},
      {BindFailure::InvalidFormat, "Error in loading RTM: RUN_ZELK.EXE - Invalid format.\n"},
      {BindFailure::Incompatible,
       "Error in loading RTM: RUN_ZELK.EXE - Incompatible extended run-time module.\n"},
      {BindFailure::DiskIo, "Error in loading RTM: RUN_ZELK.EXE - Disk I/O error.\n"},
      {BindFailure::MemoryAllocation,
       "Error in loading RTM: RUN_ZELK.EXE - Memory allocation error.\n"},
      {BindFailure::OutOfMemory, "Error in loading RTM: RUN_ZELK.EXE - Out of memory.\n"},
      {BindFailure::TooManyFiles, "Error in loading RTM: RUN_ZELK.EXE - Too many open files.\n"},
      {BindFailure::MemoryArena, "Error in loading RTM: RUN_ZELK.EXE - DOS memory-arena error.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(bindFailureLine(c.failure), c.line);
}

// ---- Loading, in this process.

TEST(BindingLoad, TheBuiltLibraryLoadsAndGivesItsEntry) {
  const LoadedRuntime loaded = loadRuntime(kLibrary);
  ASSERT_NE(loaded.entry, nullptr);
  EXPECT_EQ(loaded.entry->interfaceVersion, kInterfaceVersion);
  EXPECT_NE(loaded.entry->openTerminalConsole, nullptr);
  EXPECT_NE(loaded.entry->openReportConsole, nullptr);
}

TEST(BindingLoad, FilesThatCannotBeReadAreDiskErrors) {
  TempDir temp;
  const LoadedRuntime missing = loadRuntime(temp.root() + "/RUN_ZELK.EXE");
  EXPECT_EQ(missing.failure, BindFailure::DiskIo);
  EXPECT_EQ(missing.refusal, Refusal::CannotRead);
  EXPECT_EQ(missing.error, ENOENT);
  const LoadedRuntime directory = loadRuntime(temp.dir("RUN_ZELK.EXE"));
  EXPECT_EQ(directory.entry, nullptr);
  EXPECT_EQ(directory.failure, BindFailure::DiskIo);
  EXPECT_EQ(directory.refusal, Refusal::NotRegularFile);
}

TEST(BindingLoad, TextAndOversizedFilesAreInvalid) {
  TempDir temp;
  const std::string text = temp.root() + "/text";
  writeBytes(text, "RUN_ZELK " ZELK_RUNTIME_VERSION " " ZELK_BUILD_TOKEN "\n");
  LoadedRuntime loaded = loadRuntime(text);
  EXPECT_EQ(loaded.entry, nullptr);
  EXPECT_EQ(loaded.failure, BindFailure::InvalidFormat);
  EXPECT_EQ(loaded.refusal, Refusal::NotSharedObject);

  // The library itself, padded to the limit: the padding is not loaded, so it is still the
  // built library; one byte over the limit it is refused unread.
  const std::string padded = temp.root() + "/padded";
  std::filesystem::copy_file(kLibrary, padded);
  ASSERT_EQ(::chmod(padded.c_str(), 0755), 0);
  std::filesystem::resize_file(padded, kMaxRuntimeImage);
  EXPECT_NE(loadRuntime(padded).entry, nullptr);
  std::filesystem::resize_file(padded, kMaxRuntimeImage + 1);
  loaded = loadRuntime(padded);
  EXPECT_EQ(loaded.entry, nullptr);
  EXPECT_EQ(loaded.failure, BindFailure::InvalidFormat);
  EXPECT_EQ(loaded.refusal, Refusal::TooLarge);

  // A library of another build, padded: at the limit it is still read and its marker found.
  const std::string other = temp.root() + "/other";
  std::filesystem::copy_file(RUNTIME_OTHER_BUILD, other);
  std::filesystem::resize_file(other, kMaxRuntimeImage);
  loaded = loadRuntime(other);
  EXPECT_EQ(loaded.failure, BindFailure::Incompatible);
  EXPECT_EQ(loaded.refusal, Refusal::OtherBuild);
}

// The library is loaded from the file its bytes were read from, so only a file that no other
// user can write is taken; its directory does not matter.
TEST(BindingLoad, OnlyAFileThatNoOtherUserCanWriteIsLoaded) {
  constexpr uid_t kOtherUser = 65534;
  const bool canGiveAway = ::geteuid() == 0;
  struct Case {
    const char* what;
    mode_t mode;
    bool otherOwner;
    mode_t directoryMode;
    bool loads;
    Refusal refusal = Refusal::None;
  } cases[] = {
      {"owner may write", 0755, false, 0755, true},
      {"nobody may write", 0555, false, 0755, true},
      {"in a directory that everyone may write", 0755, false, 0777, true},
      {"its group may write", 0775, false, 0755, false, Refusal::OthersMayWrite},
      {"others may write", 0757, false, 0755, false, Refusal::OthersMayWrite},
      {"another user owns it", 0755, true, 0755, false, Refusal::OtherOwner},
      {"another user owns it, and others may write it", 0757, true, 0755, false,
       Refusal::OthersMayWrite},
  };
  for (const Case& c : cases) {
    if (c.otherOwner && !canGiveAway) continue;
    TempDir temp;
    const std::string dir = temp.dir("lib");
    place(kLibrary, dir);
    const std::string file = dir + "/RUN_ZELK.EXE";
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0) << c.what;
    if (c.otherOwner) {
      ASSERT_EQ(::chown(file.c_str(), kOtherUser, static_cast<gid_t>(-1)), 0) << c.what;
    }
    ASSERT_EQ(::chmod(dir.c_str(), c.directoryMode), 0) << c.what;
    const LoadedRuntime loaded = loadRuntime(file);
    EXPECT_EQ(loaded.entry != nullptr, c.loads) << c.what;
    if (!c.loads) {
      EXPECT_EQ(loaded.failure, BindFailure::InvalidFormat) << c.what;
    }
    EXPECT_EQ(loaded.refusal, c.refusal) << c.what;
  }
}

// ---- The line that names a file that was not loaded.

TEST(BindingRefusal, EachRefusalIsNamedInWords) {
  TempDir temp;
  const std::string dir = std::filesystem::canonical(temp.dir("lib")).string();
  const std::string file = dir + "/RUN_ZELK.EXE";
  const auto lineFor = [&](Refusal refusal, int error = 0, std::string message = {}) {
    LoadedRuntime loaded;
    loaded.refusal = refusal;
    loaded.error = error;
    loaded.loaderMessage = std::move(message);
    return refusalLine(file, loaded);
  };
  const struct {
    Refusal refusal;
    std::string reason;
  } cases[] = {
      {Refusal::NotSharedObject, kNotElf},
      {Refusal::OtherMachine, "an ELF file for another kind of machine"},
      {Refusal::NoMarker, kNoMarker},
      {Refusal::OtherVersion, kOtherVersion},
      {Refusal::OtherBuild, kOtherBuild},
      {Refusal::OtherBytes, kOtherBytes},
      {Refusal::TooLarge, "larger than 64 MiB, too large for the library"},
      {Refusal::OthersMayWrite, kOthersMayWrite},
      {Refusal::OtherOwner, kOtherOwner},
      {Refusal::NotRegularFile, "not a regular file"},
      {Refusal::CutShort, "cannot be read: it ended before its size"},
      {Refusal::NeedsProc, kNeedsProc},
      {Refusal::Replaced, "it was replaced while it was loaded"},
      {Refusal::NoEntry, kNoEntry},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lineFor(c.refusal), "zelk-install: " + file + ": " + c.reason + "\n");
  }
  EXPECT_EQ(lineFor(Refusal::CannotRead, EACCES),
            "zelk-install: " + file + ": cannot be read: Permission denied\n");
  EXPECT_EQ(lineFor(Refusal::LoaderFailed, 0, "libncursesw.so.6: cannot open shared object file"),
            "zelk-install: " + file +
                ": the system cannot load it: libncursesw.so.6: cannot open shared object file\n");
  EXPECT_EQ(lineFor(Refusal::None), "") << "no line for a loaded library or a memory failure";
}

TEST(BindingRefusal, TheFileIsNamedByItsFullPath) {
  TempDir temp;
  const std::string root = std::filesystem::canonical(temp.root()).string();
  temp.dir("real/lib");
  std::filesystem::create_directory_symlink(root + "/real", root + "/link");
  temp.dir("bad\x1b[2Jname");
  LoadedRuntime loaded;
  loaded.refusal = Refusal::OtherBuild;
  const std::string tail = ": another build of the library\n";
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(root + "/real");
  const struct {
    std::string file, named;
  } cases[] = {
      {"RUN_ZELK.EXE", root + "/real/RUN_ZELK.EXE"},
      {"lib/RUN_ZELK.EXE", root + "/real/lib/RUN_ZELK.EXE"},
      {"./lib/../lib/RUN_ZELK.EXE", root + "/real/lib/RUN_ZELK.EXE"},
      {root + "/link/lib/RUN_ZELK.EXE", root + "/real/lib/RUN_ZELK.EXE"},
      {"/RUN_ZELK.EXE", "/RUN_ZELK.EXE"},
      {"C:RUN_ZELK.EXE", root + "/real/C:RUN_ZELK.EXE"},
      {"gone/RUN_ZELK.EXE", root + "/real/gone/RUN_ZELK.EXE"},
      {root + "/bad\x1b[2Jname/RUN_ZELK.EXE", root + "/bad?[2Jname/RUN_ZELK.EXE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusalLine(c.file, loaded), "zelk-install: " + c.named + tail) << c.file;
  }
  std::filesystem::current_path(before);
}

// ---- The binding as a program, in a child process with a chosen current directory and PATH and
// ---- no terminal on its standard streams: the probe binds as the installer does and reports;
// ---- the installer itself is run only where the binding fails, as it would start its screen.

const char* const kProbe = BIND_PROBE;
const std::string kInstaller = ZELK_BIN_DIR "/zelk-install";

// A copy of the program in the folder "app" below the temporary directory, where no library lies
// beside it until a test puts one there.
std::string copyOfProgram(const std::string& program, const TempDir& temp) {
  std::string copy = temp.dir("app") + "/" + std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, copy);
  return copy;
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string statusText(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A resource limit set in the child before it starts the program, as ulimit sets it.
struct Limit {
  int resource;  // RLIMIT_FSIZE, RLIMIT_AS, RLIMIT_NOFILE
  rlim_t bytes;  // or descriptors
};

void applyLimits(const std::vector<Limit>& limits) {
  for (const Limit& limit : limits) {
    const rlimit value{limit.bytes, limit.bytes};
    if (::setrlimit(limit.resource, &value) != 0) ::_exit(126);
  }
}

// Whether the program runs with /proc, or in a mount namespace of its own where /proc is
// unmounted, as in a minimal chroot or container.
enum class Proc { Mounted, Unmounted };

// The exit status of a child that cannot leave /proc behind: unshare or the unmount is not
// permitted here.
constexpr int kNoNamespace = 125;

bool unmountProc() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::umount2("/proc", MNT_DETACH) == 0 && ::access("/proc/self", F_OK) != 0;
}

// Whether the program runs with all of root's rights, or, when root starts it, as an ordinary
// user reads files: without the rights to read and search every file whatever its mode (where
// a container does not let root give them up, it keeps them, and reads as root does).
enum class Rights { All, OwnFilesOnly };

void dropReadingRights() {
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

// Runs the program with the arguments in the directory with PATH set to the value, or unset,
// and the limits; its environment holds nothing else.
Outcome runProgram(const std::string& program, const std::string& directory,
                   const std::optional<std::string>& path, const std::vector<Limit>& limits = {},
                   Proc proc = Proc::Mounted, const std::vector<std::string>& arguments = {},
                   Rights rights = Rights::All) {
  TempDir streams;
  const std::string outFile = streams.root() + "/out", errFile = streams.root() + "/err";
  const std::string pathEntry = "PATH=" + path.value_or("");
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char* withPath[] = {const_cast<char*>(pathEntry.c_str()), nullptr};
  char* withoutPath[] = {nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(directory.c_str()) != 0) {
      ::_exit(127);
    }
    if (proc == Proc::Unmounted && !unmountProc()) ::_exit(kNoNamespace);
    if (rights == Rights::OwnFilesOnly && ::geteuid() == 0) dropReadingRights();
    applyLimits(limits);
    ::execve(program.c_str(), argv.data(), path ? withPath : withoutPath);
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return outcome;
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = readBytes(outFile);
  outcome.err = readBytes(errFile);
  return outcome;
}

const std::string kBound = "bound, interface " + std::to_string(kInterfaceVersion) + "\n";
std::string failureLine(const char* reason) {
  return std::string("Error in loading RTM: RUN_ZELK.EXE - ") + reason + ".\n";
}

// The line after the failure line that names the file found below the temporary directory
// ("@ROOT@" until expanded) and why it was not loaded.
std::string refusedLine(const std::string& file, const std::string& reason) {
  return "zelk-install: @ROOT@/" + file + ": " + reason + "\n";
}

// The expected standard error for a temporary directory: "@ROOT@" becomes its absolute name,
// symbolic links resolved.
std::string expandRoot(std::string err, const TempDir& temp) {
  const std::string root = std::filesystem::canonical(temp.root()).string();
  for (std::size_t at = err.find("@ROOT@"); at != std::string::npos; at = err.find("@ROOT@", at)) {
    err.replace(at, 6, root);
    at += root.size();
  }
  return err;
}

// A library file arrangement: what goes where, relative to a fresh temporary directory.
struct Arrangement {
  const char* what;
  // Fills the temporary directory; answers the current directory and PATH for the probe.
  std::function<std::pair<std::string, std::optional<std::string>>(const TempDir&)> arrange;
  std::string out;
  std::string err;
  int exitCode;
  std::string probe = kProbe;  // the program that binds
};

// A text file that no other user can write, whatever the umask.
void placeText(const std::string& directory) {
  const std::string file = directory + "/RUN_ZELK.EXE";
  writeBytes(file, "This is not a library.\r\n");
  ::chmod(file.c_str(), 0644);
}

const Arrangement kArrangements[] = {
    {"found nowhere",
     [](const TempDir& t) {
       return std::pair{t.dir("cwd"), std::optional{t.dir("a") + ":" + t.dir("b")}};
     },
     "", failureLine("Cannot find file in PATH"), 1},
    {"PATH unset, nothing here",
     [](const TempDir& t) {
       return std::pair{t.dir("cwd"), std::optional<std::string>{}};
     },
     "", failureLine("Cannot find file in PATH"), 1},
    {"PATH unset, the library here",
     [](const TempDir& t) {
       place(kLibrary, t.dir("cwd"));
       return std::pair{t.dir("cwd"), std::optional<std::string>{}};
     },
     kBound, "", 0},
    {"the library in the second PATH directory",
     [](const TempDir& t) {
       place(kLibrary, t.dir("b"));
       return std::pair{t.dir("cwd"), std::optional{"::" + t.dir("a") + "::" + t.dir("b") + ":"}};
     },
     kBound, "", 0},
    {"a text file in an earlier PATH directory than the library",
     [](const TempDir& t) {
       placeText(t.dir("a"));
       place(kLibrary, t.dir("b"));
       return std::pair{t.dir("cwd"), std::optional{t.dir("a") + ":" + t.dir("b")}};
     },
     "", failureLine("Invalid format") + refusedLine("a/RUN_ZELK.EXE", kNotElf), 1},
    {"the library in an earlier PATH directory than a text file",
     [](const TempDir& t) {
       place(kLibrary, t.dir("a"));
       placeText(t.dir("b"));
       return std::pair{t.dir("cwd"), std::optional{t.dir("a") + ":" + t.dir("b")}};
     },
     kBound, "", 0},
    {"a text file here, the library in PATH",
     [](const TempDir& t) {
       placeText(t.dir("cwd"));
       place(kLibrary, t.dir("a"));
       return std::pair{t.dir("cwd"), std::optional{t.dir("a")}};
     },
     "", failureLine("Invalid format") + refusedLine("cwd/RUN_ZELK.EXE", kNotElf), 1},
    {"directories named RUN_ZELK.EXE here and in PATH are skipped",
     [](const TempDir& t) {
       t.dir("cwd/RUN_ZELK.EXE");
       t.dir("a/RUN_ZELK.EXE");
       place(kLibrary, t.dir("b"));
       return std::pair{t.dir("cwd"), std::optional{t.dir("a") + ":" + t.dir("b")}};
     },
     kBound, "", 0},
    {"the library in a PATH directory of 117 characters",
     [](const TempDir& t) {
       const std::string dir = t.dir(std::string(116 - t.root().size(), 'd'));
       place(kLibrary, dir);
       return std::pair{t.dir("cwd"), std::optional{dir}};
     },
     "", failureLine("Cannot find file in PATH"), 1},
    {"the library in a PATH directory of 116 characters",
     [](const TempDir& t) {
       const std::string dir = t.dir(std::string(115 - t.root().size(), 'd'));
       place(kLibrary, dir);
       return std::pair{t.dir("cwd"), std::optional{dir}};
     },
     kBound, "", 0},
    {"the library of another build",
     [](const TempDir& t) {
       place(RUNTIME_OTHER_BUILD, t.dir("cwd"));
       return std::pair{t.dir("cwd"), std::optional<std::string>{}};
     },
     "",
     failureLine("Incompatible extended run-time module") +
         refusedLine("cwd/RUN_ZELK.EXE", kOtherBuild),
     1},
    {"the library of another version",
     [](const TempDir& t) {
       place(RUNTIME_OTHER_VERSION, t.dir("cwd"));
       return std::pair{t.dir("cwd"), std::optional<std::string>{}};
     },
     "", failureLine("Invalid format") + refusedLine("cwd/RUN_ZELK.EXE", kOtherVersion), 1},
    {"a marked object with the right entry point, for this build's binding",
     [](const TempDir& t) {
       place(MARKED_STUB_ENTRY, t.dir("cwd"));
       return std::pair{t.dir("cwd"), std::optional<std::string>{}};
     },
     "", failureLine("Invalid format") + refusedLine("cwd/RUN_ZELK.EXE", kOtherBytes), 1},
    // The marked objects again, each for a binding built with its digest.
    {"a marked object without the entry point",
     [](const TempDir& t) {
       place(MARKED_STUB_NO_ENTRY, t.dir("cwd"));
       return std::pair{t.dir("cwd"), std::optional<std::string>{}};
     },
     "", failureLine("Invalid format") + refusedLine("cwd/RUN_ZELK.EXE", kNoEntry), 1,
     PROBE_NO_ENTRY},
    {"a marked object whose entry has another interface version",
     [](const TempDir& t) {
       place(MARKED_STUB_OLD_INTERFACE, t.dir("cwd"));
       return std::pair{t.dir("cwd"), std::optional<std::string>{}};
     },
     "", failureLine("Invalid format") + refusedLine("cwd/RUN_ZELK.EXE", kNoEntry), 1,
     PROBE_OLD_INTERFACE},
    {"a marked object with the right entry point",
     [](const TempDir& t) {
       place(MARKED_STUB_ENTRY, t.dir("cwd"));
       return std::pair{t.dir("cwd"), std::optional<std::string>{}};
     },
     kBound, "", 0, PROBE_ENTRY},
};

TEST(BindingProgram, ArrangementsOfLibraryFiles) {
  for (const Arrangement& a : kArrangements) {
    TempDir temp;
    const auto [directory, path] = a.arrange(temp);
    const Outcome outcome = runProgram(a.probe, directory, path);
    EXPECT_EQ(outcome.exitCode, a.exitCode) << a.what;
    EXPECT_EQ(outcome.out, a.out) << a.what;
    EXPECT_EQ(outcome.err, expandRoot(a.err, temp)) << a.what;
  }
}

TEST(BindingProgram, TheInstallerEndsOnTheSameFailures) {
  int failures = 0;
  for (const Arrangement& a : kArrangements) {
    if (a.exitCode == 0 || a.probe != kProbe) continue;
    ++failures;
    TempDir temp;
    const auto [directory, path] = a.arrange(temp);
    const Outcome outcome = runProgram(copyOfProgram(kInstaller, temp), directory, path);
    EXPECT_EQ(outcome.exitCode, 1) << a.what;
    EXPECT_EQ(outcome.out, "") << a.what;
    EXPECT_EQ(outcome.err, expandRoot(a.err, temp)) << a.what;
  }
  EXPECT_GT(failures, 5);
}

TEST(BindingProgram, TheLibraryBesideTheProgramIsFoundAfterPath) {
  for (const std::string& program : {std::string(kProbe), kInstaller}) {
    TempDir temp;
    const std::string copy = copyOfProgram(program, temp);
    place(kLibrary, temp.dir("app"));
    const std::string link = temp.dir("links") + "/program";
    std::filesystem::create_symlink(copy, link);
    const std::string path = temp.dir("a") + ":" + temp.dir("b");
    if (program == kProbe) {
      // Started through a symbolic link, the program looks beside its real file.
      for (const std::string& started : {copy, link}) {
        const Outcome outcome = runProgram(started, temp.dir("cwd"), path);
        EXPECT_EQ(outcome.exitCode, 0) << started;
        EXPECT_EQ(outcome.out, kBound) << started;
        EXPECT_EQ(outcome.err, "") << started;
      }
    }
    placeText(temp.dir("b"));
    const Outcome outcome = runProgram(link, temp.dir("cwd"), path);
    EXPECT_EQ(outcome.exitCode, 1) << program;
    EXPECT_EQ(outcome.out, "") << program;
    EXPECT_EQ(
        outcome.err,
        expandRoot(failureLine("Invalid format") + refusedLine("b/RUN_ZELK.EXE", kNotElf), temp))
        << program << ": PATH comes first";
  }
}

// An installed tree: the library in the installed library folder, relative to the program's.
TEST(BindingProgram, TheInstalledLibraryFolderComesBeforeTheProgramsOwn) {
  for (const std::string& program : {std::string(kProbe), kInstaller}) {
    TempDir temp;
    const std::string copy = copyOfProgram(program, temp);
    const std::string installed = temp.dir("app/" ZELK_INSTALLED_RUNTIME_DIR);
    const std::string named = std::filesystem::relative(std::filesystem::canonical(installed),
                                                        std::filesystem::canonical(temp.root()));
    const std::string path = temp.dir("a");
    if (program == kProbe) {
      place(kLibrary, installed);
      const Outcome outcome = runProgram(copy, temp.dir("cwd"), path);
      EXPECT_EQ(outcome.exitCode, 0) << named;
      EXPECT_EQ(outcome.out, kBound) << named;
      EXPECT_EQ(outcome.err, "") << named;
    }
    placeText(installed);
    place(kLibrary, temp.dir("app"));
    const Outcome outcome = runProgram(copy, temp.dir("cwd"), path);
    EXPECT_EQ(outcome.exitCode, 1) << program;
    EXPECT_EQ(outcome.out, "") << program;
    EXPECT_EQ(outcome.err, expandRoot(failureLine("Invalid format") +
                                          refusedLine(named + "/RUN_ZELK.EXE", kNotElf),
                                      temp))
        << program;
  }
}

// ---- Files in the current folder, one that everyone may write (mode 1777, as /tmp). A file
// ---- there that another user owns or may write, or a symbolic link that another user made, is
// ---- named on standard error, passed over unread, and the search goes on to PATH, also where
// ---- the user may not read it; a file the user may
// ---- trust is refused as anywhere else, whatever lies further on. The programs read files as
// ---- an ordinary user does, root's rights to read every file left behind.

constexpr uid_t kNobody = 65534;

struct SharedFolderCase {
  const char* what;
  // Puts RUN_ZELK.EXE into the shared folder.
  std::function<void(const std::string& folder)> plant;
  bool otherOwner;        // the planted file or link is given to the user nobody (as root only)
  bool libraryFurtherOn;  // the built library lies in the PATH directory
  std::string out;
  std::string err;
  int exitCode;
};

std::string passedOver(const std::string& file, const std::string& reason) {
  return refusedLine(file, "passed over: " + reason);
}

void placeWithMode(const char* source, const std::string& folder, mode_t mode) {
  place(source, folder);
  ::chmod((folder + "/RUN_ZELK.EXE").c_str(), mode);
}

// RUN_ZELK.EXE in the folder, a symbolic link to a text file of the user's own beside the folder.
void placeLinkToText(const std::string& folder) {
  const std::string target = folder + ".target";
  std::filesystem::create_directory(target);
  placeText(target);
  std::filesystem::create_symlink(target + "/RUN_ZELK.EXE", folder + "/RUN_ZELK.EXE");
}

const SharedFolderCase kSharedFolderCases[] = {
    {"another user's library", [](const std::string& d) { place(kLibrary, d); }, true, true, kBound,
     passedOver("shared/RUN_ZELK.EXE", kOtherOwner), 0},
    {"another user's file that is no library", placeText, true, true, kBound,
     passedOver("shared/RUN_ZELK.EXE", kOtherOwner), 0},
    {"another user's library of another build",
     [](const std::string& d) { place(RUNTIME_OTHER_BUILD, d); }, true, true, kBound,
     passedOver("shared/RUN_ZELK.EXE", kOtherOwner), 0},
    {"another user's file that only its owner may read",
     [](const std::string& d) { placeWithMode(kLibrary.c_str(), d, 0600); }, true, true, kBound,
     passedOver("shared/RUN_ZELK.EXE", kOtherOwner), 0},
    {"another user's symbolic link to the user's own text file", placeLinkToText, true, true,
     kBound, passedOver("shared/RUN_ZELK.EXE", kOtherOwner), 0},
    {"a library that others may write",
     [](const std::string& d) { placeWithMode(kLibrary.c_str(), d, 0757); }, false, true, kBound,
     passedOver("shared/RUN_ZELK.EXE", kOthersMayWrite), 0},
    {"a library of another build that its group may write",
     [](const std::string& d) { placeWithMode(RUNTIME_OTHER_BUILD, d, 0775); }, false, true, kBound,
     passedOver("shared/RUN_ZELK.EXE", kOthersMayWrite), 0},
    {"another user's library, and none further on",
     [](const std::string& d) { place(kLibrary, d); }, true, false, "",
     passedOver("shared/RUN_ZELK.EXE", kOtherOwner) + failureLine("Cannot find file in PATH"), 1},
    {"the user's own library of another build",
     [](const std::string& d) { place(RUNTIME_OTHER_BUILD, d); }, false, true, "",
     failureLine("Incompatible extended run-time module") +
         refusedLine("shared/RUN_ZELK.EXE", kOtherBuild),
     1},
    {"the user's own text file", placeText, false, true, "",
     failureLine("Invalid format") + refusedLine("shared/RUN_ZELK.EXE", kNotElf), 1},
};

TEST(BindingProgram, InASharedFolderFilesOthersMayWriteArePassedOver) {
  const bool canGiveAway = ::geteuid() == 0;
  int cases = 0;
  for (const SharedFolderCase& c : kSharedFolderCases) {
    if (c.otherOwner && !canGiveAway) continue;
    ++cases;
    // The installer only where the binding fails: past the binding it would start its screen.
    for (const std::string& program : {std::string(kProbe), kInstaller}) {
      if (program == kInstaller && c.exitCode == 0) continue;
      const std::string what = std::string(c.what) + ", " + program;
      TempDir temp;
      const std::string shared = temp.dir("shared");
      ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
      c.plant(shared);
      if (c.otherOwner) {
        ASSERT_EQ(::lchown((shared + "/RUN_ZELK.EXE").c_str(), kNobody, static_cast<gid_t>(-1)), 0);
      }
      if (c.libraryFurtherOn) place(kLibrary, temp.dir("lib"));
      const Outcome outcome = runProgram(copyOfProgram(program, temp), shared, temp.dir("lib"), {},
                                         Proc::Mounted, {}, Rights::OwnFilesOnly);
      EXPECT_EQ(outcome.exitCode, c.exitCode) << what;
      EXPECT_EQ(outcome.out, c.out) << what;
      EXPECT_EQ(outcome.err, expandRoot(c.err, temp)) << what;
    }
  }
  EXPECT_GE(cases, 5);
}

// ---- Without /proc, in a mount namespace of its own where /proc is unmounted: the program finds
// ---- its own folder, and loads its library with the same checks, by the library's name, where
// ---- only root and the user can change what that name leads to; elsewhere the line says that
// ---- /proc is needed.

// Other users may change what a name below the folder leads to: a folder above it is theirs, or
// they may write it and it is not sticky.
bool othersMayChangeBelow(const std::filesystem::path& folder) {
  for (std::filesystem::path at = std::filesystem::canonical(folder);; at = at.parent_path()) {
    struct stat status {};
    if (::stat(at.c_str(), &status) != 0) return true;
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) return true;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) return true;
    if (at == at.root_path()) return false;
  }
}

struct WithoutProcCase {
  const char* what;
  // Fills the temporary directory; answers the program to start from the folder "cwd" and PATH.
  std::function<std::pair<std::string, std::string>(const TempDir&)> arrange;
  std::string out;
  std::string err;
  int exitCode;
};

const WithoutProcCase kWithoutProcCases[] = {
    {"the library here",
     [](const TempDir& t) {
       place(kLibrary, t.dir("cwd"));
       return std::pair{std::string(kProbe), t.dir("path")};
     },
     kBound, "", 0},
    {"the library in PATH, in a sticky folder that everyone may write",
     [](const TempDir& t) {
       place(kLibrary, t.dir("shared"));
       ::chmod(t.dir("shared").c_str(), 01777);
       return std::pair{std::string(kProbe), t.dir("shared")};
     },
     kBound, "", 0},
    {"the library in the installed library folder beside the program's",
     [](const TempDir& t) {
       place(kLibrary, t.dir("app/" ZELK_INSTALLED_RUNTIME_DIR));
       return std::pair{copyOfProgram(kProbe, t), t.dir("path")};
     },
     kBound, "", 0},
    {"the library beside the program, started through a symbolic link",
     [](const TempDir& t) {
       const std::string copy = copyOfProgram(kProbe, t);
       place(kLibrary, t.dir("app"));
       const std::string link = t.dir("links") + "/program";
       std::filesystem::create_symlink(copy, link);
       return std::pair{link, t.dir("path")};
     },
     kBound, "", 0},
    {"the library of another build",
     [](const TempDir& t) {
       place(RUNTIME_OTHER_BUILD, t.dir("cwd"));
       return std::pair{std::string(kProbe), t.dir("path")};
     },
     "",
     failureLine("Incompatible extended run-time module") +
         refusedLine("cwd/RUN_ZELK.EXE", kOtherBuild),
     1},
    {"the library in a folder that everyone may write, not sticky",
     [](const TempDir& t) {
       place(kLibrary, t.dir("open"));
       ::chmod(t.dir("open").c_str(), 0777);
       return std::pair{std::string(kProbe), t.dir("open")};
     },
     "", failureLine("Invalid format") + refusedLine("open/RUN_ZELK.EXE", kNeedsProc), 1},
    {"the library below such a folder",
     [](const TempDir& t) {
       place(kLibrary, t.dir("open/lib"));
       ::chmod(t.dir("open").c_str(), 0777);
       return std::pair{std::string(kProbe), t.dir("open/lib")};
     },
     "", failureLine("Invalid format") + refusedLine("open/lib/RUN_ZELK.EXE", kNeedsProc), 1},
};

TEST(BindingProgram, WithoutProcTheLibraryLoadsWithTheSameChecks) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' own start reads /proc";
  {
    TempDir temp;
    if (othersMayChangeBelow(temp.root())) {
      GTEST_SKIP() << "the temporary folder lies below one that other users may change";
    }
  }
  for (const WithoutProcCase& c : kWithoutProcCases) {
    TempDir temp;
    const auto [program, path] = c.arrange(temp);
    const Outcome outcome = runProgram(program, temp.dir("cwd"), path, {}, Proc::Unmounted);
    if (outcome.exitCode == kNoNamespace) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(outcome.out, c.out) << c.what;
    EXPECT_EQ(outcome.err, expandRoot(c.err, temp)) << c.what;
  }
}

// The installer of an installed tree, started by its full name without /proc, binds to its
// library and writes the report; refused, it says that /proc is needed.
TEST(BindingProgram, WithoutProcTheInstalledInstallerReports) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' own start reads /proc";
  TempDir temp;
  if (othersMayChangeBelow(temp.root())) {
    GTEST_SKIP() << "the temporary folder lies below one that other users may change";
  }
  const std::string installer = copyOfProgram(kInstaller, temp);
  const std::string library = temp.dir("app/" ZELK_INSTALLED_RUNTIME_DIR);
  place(kLibrary, library);
  const std::string definition = temp.dir("DEFN");
  writeBytes(definition + "/HEADINGS.SAD", "NAME\r\n");
  writeBytes(definition + "/KEY.SAD", " 1             25            1             1 \r\n");
  Outcome outcome = runProgram(installer, temp.dir("cwd"), temp.dir("path"), {}, Proc::Unmounted,
                               {"--report", definition});
  if (outcome.exitCode == kNoNamespace) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_THAT(outcome.out, ::testing::HasSubstr("  1. NAME "));
  EXPECT_EQ(outcome.err, "");

  ASSERT_EQ(::chmod(library.c_str(), 0777), 0);
  outcome = runProgram(installer, temp.dir("cwd"), temp.dir("path"), {}, Proc::Unmounted,
                       {"--report", definition});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, "");
  const std::string named = std::filesystem::relative(std::filesystem::canonical(library),
                                                      std::filesystem::canonical(temp.root()));
  EXPECT_EQ(outcome.err, expandRoot(failureLine("Invalid format") +
                                        refusedLine(named + "/RUN_ZELK.EXE", kNeedsProc),
                                    temp));
}

// Library files that others may plant: foreign objects (their constructors leave a trace), one
// of them with a copy of the marker; the built library with a byte of its code changed; a
// library of another build; and the built library itself, for comparison.
struct Candidate {
  const char* what;
  std::function<void(const std::string& directory)> place;
  std::string out;
  std::string err;
  int exitCode;
};

const Candidate kCandidates[] = {
    {"a foreign object", [](const std::string& d) { place(FOREIGN_RUNTIME, d); }, "",
     failureLine("Invalid format") + refusedLine("cwd/RUN_ZELK.EXE", kNoMarker), 1},
    {"a foreign object with a copy of the marker",
     [](const std::string& d) { place(MARKED_FOREIGN_RUNTIME, d); }, "",
     failureLine("Invalid format") + refusedLine("cwd/RUN_ZELK.EXE", kOtherBytes), 1},
    {"the built library with a byte of its code changed",
     [](const std::string& d) {
       std::string bytes = libraryBytes();
       flipCode(bytes);
       writeBytes(d + "/RUN_ZELK.EXE", bytes);
       ::chmod((d + "/RUN_ZELK.EXE").c_str(), 0755);
     },
     "", failureLine("Invalid format") + refusedLine("cwd/RUN_ZELK.EXE", kOtherBytes), 1},
    {"the library of another build", [](const std::string& d) { place(RUNTIME_OTHER_BUILD, d); },
     "",
     failureLine("Incompatible extended run-time module") +
         refusedLine("cwd/RUN_ZELK.EXE", kOtherBuild),
     1},
    {"the built library", [](const std::string& d) { place(kLibrary, d); }, kBound, "", 0},
};

// Below the library file's size: copying the library anywhere would exceed it.
constexpr rlim_t kFileSizeLimit = 100000;

TEST(BindingProgram, PlantedLibrariesAreRefusedBeforeAnyOfTheirCodeRuns) {
  for (const bool limited : {false, true}) {
    const std::vector<Limit> limits =
        limited ? std::vector<Limit>{{RLIMIT_FSIZE, kFileSizeLimit}} : std::vector<Limit>{};
    for (const Candidate& c : kCandidates) {
      // The installer only where the binding fails: past the binding it would start its screen.
      for (const std::string& program : {std::string(kProbe), kInstaller}) {
        if (program == kInstaller && c.exitCode == 0) continue;
        const std::string what =
            std::string(c.what) + (limited ? ", file size limited, " : ", ") + program;
        TempDir temp;
        const std::string cwd = temp.dir("cwd");
        c.place(cwd);
        const Outcome outcome = runProgram(program, cwd, std::nullopt, limits);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << what;
        EXPECT_EQ(outcome.out, c.out) << what;
        EXPECT_EQ(outcome.err, expandRoot(c.err, temp)) << what;
        EXPECT_FALSE(std::filesystem::exists(cwd + "/LOADED.TRC")) << what;
      }
    }
  }
}

TEST(BindingProgram, TheForeignObjectsDoLeaveTheirTraceOnceLoaded) {
  for (const char* object : {FOREIGN_RUNTIME, MARKED_FOREIGN_RUNTIME}) {
    TempDir temp;
    const std::string cwd = temp.dir("cwd");
    place(object, cwd);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    void* handle = ::dlopen((cwd + "/RUN_ZELK.EXE").c_str(), RTLD_NOW | RTLD_LOCAL);
    std::filesystem::current_path(before);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    EXPECT_TRUE(std::filesystem::exists(cwd + "/LOADED.TRC")) << object;
  }
}

// Under the smallest limits the dynamic loader cannot even start the program, before any of its
// code runs.
bool refusedToStart(const Outcome& outcome) {
  return outcome.exitCode == 127 &&
         outcome.err.find("error while loading shared libraries") != std::string::npos;
}

const std::string kMemoryLines[] = {failureLine("Out of memory"),
                                    failureLine("Memory allocation error")};

// Address-space limits from 4 MB to 64 MB in steps of 512 kB.
std::vector<rlim_t> addressSpaceLimits() {
  std::vector<rlim_t> limits;
  for (rlim_t kb = 4096; kb <= 65536; kb += 512) limits.push_back(kb * 1024);
  return limits;
}

TEST(BindingProgram, UnderMemoryLimitsTheBindingGivesTheMemoryLinesOrBinds) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs more address space";
  const struct {
    const char* what;
    const char* library;
    const char* probe;
    std::optional<std::string> mustSee;
  } bindings[] = {
      {"the built library", ZELK_BIN_DIR "/RUN_ZELK.EXE", BIND_PROBE, std::nullopt},
      // Its file is small, its mapping large: the mapping is what fails.
      {"a marked object with 32 MB of zeroed bytes", MARKED_STUB_LARGE, PROBE_LARGE,
       failureLine("Out of memory")},
  };
  for (const auto& b : bindings) {
    TempDir temp;
    const std::string cwd = temp.dir("cwd");
    place(b.library, cwd);
    std::set<std::string> memoryLines;
    Outcome last;
    for (const rlim_t limit : addressSpaceLimits()) {
      const std::string what = std::string(b.what) + " at " + std::to_string(limit >> 10) + " kB";
      last = runProgram(b.probe, cwd, std::nullopt, {{RLIMIT_AS, limit}});
      if (refusedToStart(last)) continue;
      if (last.exitCode == 0) {
        EXPECT_EQ(last.out, kBound) << what;
        EXPECT_EQ(last.err, "") << what;
        continue;
      }
      EXPECT_EQ(last.exitCode, 1) << what << "\n" << last.err;
      EXPECT_EQ(last.out, "") << what;
      EXPECT_THAT(kMemoryLines, ::testing::Contains(last.err)) << what;
      memoryLines.insert(last.err);
    }
    EXPECT_EQ(last.out, kBound) << b.what << " under the largest limit";
    EXPECT_FALSE(memoryLines.empty()) << b.what;
    if (b.mustSee) {
      EXPECT_EQ(memoryLines.count(*b.mustSee), 1u) << b.what;
    }
  }
}

// The binding reads the file a range at a time: a library whose file is 64 MiB (debug
// information, or bytes after its sections) binds under the smallest address-space limit that
// its bare file binds under, give or take one step.
TEST(BindingProgram, TheFilesSizeCostsTheBindingNoMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs more address space";
  TempDir temp;
  const std::string bare = temp.dir("bare");
  place(kLibrary, bare);
  const std::string padded = temp.dir("padded");
  place(kLibrary, padded);
  std::filesystem::resize_file(padded + "/RUN_ZELK.EXE", kMaxRuntimeImage);
  const std::vector<rlim_t> limits = addressSpaceLimits();
  std::size_t lowest = 0;
  while (lowest < limits.size() &&
         runProgram(kProbe, bare, std::nullopt, {{RLIMIT_AS, limits[lowest]}}).exitCode != 0) {
    ++lowest;
  }
  ASSERT_LT(lowest, limits.size()) << "the bare library binds under no limit";
  const std::size_t within = std::min(lowest + 1, limits.size() - 1);
  const Outcome outcome = runProgram(kProbe, padded, std::nullopt, {{RLIMIT_AS, limits[within]}});
  EXPECT_EQ(outcome.exitCode, 0) << "at " << (limits[within] >> 10) << " kB: " << outcome.err;
  EXPECT_EQ(outcome.out, kBound);
}

// With few descriptors left the loader cannot open the library or those it needs: the line says
// so, at every limit between the dynamic loader's refusal and a binding that succeeds.
TEST(BindingProgram, UnderDescriptorLimitsTheBindingSaysSoOrBinds) {
  TempDir temp;
  const std::string cwd = temp.dir("cwd");
  place(kLibrary, cwd);
  int refusals = 0;
  Outcome last;
  for (rlim_t limit = 3; limit <= 12; ++limit) {
    const std::string what = std::to_string(limit) + " descriptors";
    last = runProgram(kProbe, cwd, std::nullopt, {{RLIMIT_NOFILE, limit}});
    if (refusedToStart(last) || last.exitCode == 0) continue;
    EXPECT_EQ(last.exitCode, 1) << what;
    EXPECT_EQ(last.out, "") << what;
    EXPECT_EQ(last.err, failureLine("Too many open files")) << what;
    ++refusals;
  }
  EXPECT_EQ(last.out, kBound) << "under the largest limit";
  EXPECT_GT(refusals, 0);
}

// ---- The prompt, on a pseudo-terminal.

// A program on a pseudo-terminal: everything it writes and echoes is kept in the transcript.
class PtySession {
 public:
  // The terminal is an xterm of 80 x 25.
  PtySession(const std::string& program, const std::string& directory, const std::string& path,
             const std::vector<Limit>& limits = {},
             const std::vector<std::string>& arguments = {}) {
    const std::string pathEntry = "PATH=" + path;
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    char term[] = "TERM=xterm";
    char* env[] = {const_cast<char*>(pathEntry.c_str()), term, nullptr};
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(directory.c_str()) != 0) ::_exit(127);
      applyLimits(limits);
      ::execve(program.c_str(), argv.data(), env);
      ::_exit(127);
    }
  }
  ~PtySession() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }
  const std::string& transcript() const { return transcript_; }

  // Reads until the transcript holds the text the given number of times. A minute of silence
  // ends the wait so that a broken binding fails the test instead of hanging it.
  bool waitFor(const std::string& text, int times = 1) {
    while (count(text) < times) {
      if (!readSome()) return false;
    }
    return true;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads to the end of the output; answers the exit status text. A probe still running after
  // a minute of silence is killed.
  std::string finish() {
    while (readSome()) {
    }
    if (silent_) ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return "not reaped";
    reaped_ = true;
    return statusText(status);
  }

 private:
  int count(const std::string& text) const {
    int n = 0;
    for (std::size_t at = transcript_.find(text); at != std::string::npos;
         at = transcript_.find(text, at + 1)) {
      ++n;
    }
    return n;
  }
  bool readSome() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) {
      silent_ = true;
      return false;
    }
    char buffer[512];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the child has closed its side
    transcript_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  bool silent_ = false;
  std::string transcript_;
};

// "/tmp/x/y" as a user of the original system types it: "\tmp\x\y".
std::string withBackslashes(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(BindingPrompt, ATypedDirectoryIsSearchedAfterRefusedAndWrongLines) {
  TempDir temp;
  const std::string lib = temp.dir("lib");
  place(kLibrary, lib);
  PtySession session(kProbe, temp.dir("cwd"), temp.dir("empty"));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitFor(kPrompt)) << session.transcript();

  const std::string tooLong = "/" + std::string(kMaxTypedDirectory, 'z');
  session.type(tooLong + "\r");
  ASSERT_TRUE(session.waitFor(kPrompt, 2)) << session.transcript();
  session.type(withBackslashes(temp.root()) + "\\nowhere\r");
  ASSERT_TRUE(session.waitFor(kPrompt, 3)) << session.transcript();
  session.type(withBackslashes(lib) + "\r");

  EXPECT_EQ(session.finish(), "exit 0");
  EXPECT_EQ(session.transcript(), kPrompt + tooLong + "\r\n" + kPrompt +
                                      withBackslashes(temp.root()) + "\\nowhere\r\n" + kPrompt +
                                      withBackslashes(lib) + "\r\n" + "bound, interface " +
                                      std::to_string(kInterfaceVersion) + "\r\n");
}

TEST(BindingPrompt, EndOfInputEndsWithTheNotFoundLine) {
  for (const std::string& program : {std::string(kProbe), kInstaller}) {
    TempDir temp;
    PtySession session(copyOfProgram(program, temp), temp.dir("cwd"), temp.dir("empty"));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.waitFor(kPrompt)) << program << "\n" << session.transcript();
    session.type(withBackslashes(temp.root()) + "\r");
    ASSERT_TRUE(session.waitFor(kPrompt, 2)) << program << "\n" << session.transcript();
    session.type("\x04");

    EXPECT_EQ(session.finish(), "exit 1") << program;
    EXPECT_EQ(session.transcript(),
              kPrompt + withBackslashes(temp.root()) + "\r\n" + kPrompt +
                  "Error in loading RTM: RUN_ZELK.EXE - Cannot find file in PATH.\r\n")
        << program;
  }
}

// ---- The installer's start on a terminal, under a user's limits.

const std::string kWelcome = "THE ZELK BIDS YOU WELCOME TO VERSION:  4.0";

// A line as it reaches the terminal: the line end is sent as CR LF.
std::string onTerminal(std::string line) {
  line.insert(line.size() - 1, "\r");
  return line;
}

TEST(BindingTerminal, TheInstallerStartsItsScreenUnderAFileSizeLimit) {
  TempDir temp;
  const std::string cwd = temp.dir("cwd");
  place(kLibrary, cwd);
  PtySession session(kInstaller, cwd, temp.dir("empty"), {{RLIMIT_FSIZE, kFileSizeLimit}});
  ASSERT_TRUE(session.started());
  EXPECT_TRUE(session.waitFor(kWelcome)) << session.transcript();
}

// Past the binding as well: the installer never aborts or crashes for want of memory before its
// screen shows; it ends with a memory line, the binding's or the console's.
TEST(BindingTerminal, UnderMemoryLimitsTheInstallerEndsWithAMemoryLineOrStartsItsScreen) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs more address space";
  TempDir temp;
  const std::string cwd = temp.dir("cwd");
  place(kLibrary, cwd);
  const std::string endings[] = {onTerminal(kMemoryLines[0]), onTerminal(kMemoryLines[1]),
                                 "RUN_ZELK: the console cannot start: out of memory.\r\n",
                                 "RUN_ZELK: Out of memory - program ended\r\n"};
  int screens = 0;
  for (const rlim_t limit : addressSpaceLimits()) {
    if (limit > 16u << 20) break;
    const std::string what = "at " + std::to_string(limit >> 10) + " kB";
    PtySession session(kInstaller, cwd, temp.dir("empty"), {{RLIMIT_AS, limit}});
    ASSERT_TRUE(session.started());
    if (session.waitFor(kWelcome)) {
      ++screens;
      continue;
    }
    const std::string status = session.finish();
    const std::string& transcript = session.transcript();
    if (status == "exit 127" &&
        transcript.find("error while loading shared libraries") != std::string::npos) {
      continue;
    }
    EXPECT_EQ(status, "exit 1") << what << "\n" << transcript;
    EXPECT_TRUE(std::any_of(std::begin(endings), std::end(endings),
                            [&](const std::string& e) { return transcript.ends_with(e); }))
        << what << "\n"
        << transcript;
  }
  EXPECT_GT(screens, 0);
}

TEST(BindingPrompt, TheReportNeverPromptsEvenAtATerminal) {
  TempDir temp;
  // A copy, away from the library beside the built installer.
  const std::string installer = copyOfProgram(kInstaller, temp);
  PtySession session(installer, temp.dir("cwd"), temp.dir("empty"), {},
                     {"--report", temp.dir("cwd")});
  ASSERT_TRUE(session.started());
  EXPECT_EQ(session.finish(), "exit 1");
  EXPECT_EQ(session.transcript(),
            "Error in loading RTM: RUN_ZELK.EXE - Cannot find file in PATH.\r\n");
}

}  // namespace
}  // namespace zelk
