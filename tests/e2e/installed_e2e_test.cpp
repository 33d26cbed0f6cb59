// The installed tree: this build installed with `cmake --install` under a staging folder
// (DESTDIR) and a prefix of its own, the installed installer started by its absolute path from an
// empty folder in a real terminal with a PATH that lacks its folder, binding to the library in
// its private library folder, printing through a stand-in lp and finding the installed help
// file, and the uninstall script removing what the install put.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/tmux_session.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// With a blank in it, as "My Programs" may have: the manual page must name it as it is.
const std::string kPrefix = "/opt/zelk test";
const std::string kSystemPath = "/usr/bin:/bin";
const std::string kCommandBar = "Add  Delete  Insert  Move  Print  Write  Quit  Help";

// The regular files below a folder, relative to it.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

CommandResult runWithDestdir(const std::vector<std::string>& argv, const fs::path& destdir) {
  return runProgram(argv, {"PATH=" + kSystemPath, "DESTDIR=" + destdir.string()});
}

TEST(InstalledTreeTest, RunsByItsPathWithItsLibraryAndHelpAndUninstallsWhole) {
  TempDir temp;
  const fs::path stage = temp / "stage";
  // A folder of the prefix that was there before the install, empty.
  fs::create_directories(stage / kPrefix.substr(1) / "share" / "man");
  const CommandResult installed =
      runWithDestdir({ZELK_CMAKE_COMMAND, "--install", ZELK_BUILD_DIR, "--prefix", kPrefix}, stage);
  ASSERT_EQ(installed.exitCode, 0) << installed.output << installed.errors;

  const fs::path root = stage / kPrefix.substr(1);
  // The library in the private library folder, not in bin/ where PATH would find it.
  const std::string library = "opt/zelk test/" ZELK_INSTALL_RUNTIMEDIR "/RUN_ZELK.EXE";
  EXPECT_THAT(filesBelow(stage),
              ElementsAre("opt/zelk test/bin/zelk-install", library,
                          "opt/zelk test/share/bash-completion/completions/zelk-install",
                          "opt/zelk test/share/doc/zelk-install/changelog.gz",
                          "opt/zelk test/share/doc/zelk-install/copyright",
                          "opt/zelk test/share/doc/zelk-install/examples/customers.json",
                          "opt/zelk test/share/man/man1/zelk-install.1.gz",
                          "opt/zelk test/share/zelk-install/HELPFILS/INSTALL.HLP",
                          "opt/zelk test/share/zelk-install/definition.schema.json"));
  ASSERT_FALSE(fs::exists(root / "bin" / "HELPFILS")) << "only the installed place holds help";

  // Its manual page, made as it was installed, names the places of this install: its prefix,
  // neither the prefix the build was configured for nor the staging folder.
  const CommandResult page = runProgram({"/bin/sh", "-c", "exec gzip -dc \"$0\"",
                                         (root / "share/man/man1/zelk-install.1.gz").string()},
                                        {"PATH=" + kSystemPath});
  ASSERT_EQ(page.exitCode, 0) << page.errors;
  // A path as a word of roff: a hyphen as "\-", a blank as "\ ", which does not end the word.
  const auto roff = [](const std::string& path) {
    std::string word;
    for (const char c : path) {
      if (c == '-' || c == ' ') word += '\\';
      word += c;
    }
    return word;
  };
  EXPECT_THAT(
      page.output,
      HasSubstr("\n.IR " + roff(kPrefix + "/share/zelk-install/HELPFILS/INSTALL.HLP") + " ,\n"));
  EXPECT_THAT(page.output, HasSubstr("\n.RI ( " + roff(kPrefix + "/bin") + " ),\n"));
  EXPECT_THAT(page.output, HasSubstr("\n.IR " + roff("/" + library) + " .\n"));
  EXPECT_EQ(page.output.find("/usr/"), std::string::npos);
  EXPECT_EQ(page.output.find(stage.string()), std::string::npos);

  // An empty current directory: neither the library nor the help file is there. PATH has the
  // system's folders and a stand-in lp that keeps what it is sent.
  const fs::path work = temp / "work";
  const fs::path tools = temp / "tools";
  const fs::path printed = temp / "printed";
  fs::create_directories(work);
  fs::create_directories(tools);
  writeScript(tools / "lp", "#!/bin/sh\ncat >> '" + printed.string() + "'\n");
  {
    SessionOptions options;
    options.command = "exec '" + (root / "bin" / "zelk-install").string() + "'";
    options.directory = work;
    options.path = tools.string() + ":" + kSystemPath;
    TmuxSession session(options);
    session.waitForText(23, 10, "YOU MAY:  1=DEFINE A NEW FILE", std::chrono::seconds(20));
    session.typeText("1");
    session.waitForText(23, 9, "WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?");
    session.typeText("1");
    session.waitForText(23, 15, kCommandBar);
    session.typeText("P");
    session.waitForText(23, 21, "MAP THE FILE TO THE PRINTER? 1=YES  2=NO");
    session.typeText("1");
    session.waitForText(23, 10, "MAKE THE PRINTER READY, AND PRESS ANY KEY TO BEGIN LISTING:");
    session.typeText(" ");
    session.waitForText(23, 15, kCommandBar);
    const std::string report = readFile(printed);
    EXPECT_NE(report.find("  1. ORG. NAME "), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with("\f")) << report;
    session.typeText("H");
    Screen screen =
        session.waitForText(3, 6, "INSTALL - HELP FOR THE DATAFILE INSTALLATION PROGRAM");
    EXPECT_EQ(screen.text(23, 26, 28), "PRESS ANY KEY FOR MORE HELP:") << screen.dump();
  }

  const CommandResult removed =
      runWithDestdir({ZELK_CMAKE_COMMAND, "-DRECORD=" ZELK_BUILD_DIR "/install_record.txt", "-P",
                      ZELK_SOURCE_DIR "/packaging/uninstall.cmake"},
                     stage);
  ASSERT_EQ(removed.exitCode, 0) << removed.output << removed.errors;
  EXPECT_THAT(filesBelow(stage), IsEmpty());
  // Every folder the install made went with its files; the one that was there stays.
  std::set<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(stage)) {
    folders.insert(fs::relative(entry.path(), stage).string());
  }
  EXPECT_THAT(folders, ElementsAre("opt", "opt/zelk test", "opt/zelk test/share",
                                   "opt/zelk test/share/man"));
}

}  // namespace
}  // namespace e2e
