// --create with --reserve 32000 beside the full-screen Write's reservation of 32000 records, for
// the same definition: the preset one (eleven string fields, 264 bytes a record, so YOURDATA.RAD
// of 8448000 bytes and CTRLFILE.RAD of 64000 bytes).
//
// - --create: the whole run of the built installer, from its start to its end, with and without
//   --reserve 32000 (the difference is the reservation's share).
// - Write in a real terminal: from the Return that ends the record count to the moment START
//   runs (a stand-in that leaves a marker file), which is once every record file is on the disk.
// - Write's reservation step alone, in process on the headless console (reserveDiskSpace).
// Prints the times of each repetition and the medians; it never fails on a number.
//
// Usage: create_bench [repetitions]; it works in the current directory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "commands/commands_internal.hpp"
#include "console/headless/headless.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "json/json.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;

constexpr long kRecords = 32000;

const char* const kPresetJson = R"({
  "description": "MAILING LIST",
  "fields": [
    {"name": "ORG. NAME", "class": "string", "length": 35},
    {"name": "CONTACT", "class": "string", "length": 25},
    {"name": "TITLE", "class": "string", "length": 20},
    {"name": "ADDRESS", "class": "string", "length": 30},
    {"name": "CITY", "class": "string", "length": 20},
    {"name": "STATE/PROVINCE", "class": "string", "length": 2},
    {"name": "POSTAL CODE", "class": "string", "length": 10},
    {"name": "PHONE", "class": "string", "length": 17},
    {"name": "MAIL CODE 1", "class": "string", "length": 35},
    {"name": "MAIL CODE 2", "class": "string", "length": 35},
    {"name": "MAIL CODE 3", "class": "string", "length": 35}
  ]
}
)";

bool sizesRight(const fs::path& directory) {
  std::error_code error;
  return fs::file_size(directory / "YOURDATA.RAD", error) == 264u * kRecords &&
         fs::file_size(directory / "CTRLFILE.RAD", error) == 2u * kRecords;
}

// The installer's --create in the current directory; the time of the whole run.
double timeCreate(const std::string& directory, bool reserve, bool& ok) {
  std::vector<std::string> arguments = {"--create", directory, "--from", "preset.json"};
  if (reserve) {
    arguments.push_back("--reserve");
    arguments.push_back(std::to_string(kRecords));
  }
  const Clock::time_point start = Clock::now();
  const e2e::CommandResult result = e2e::runInstallerIn(fs::current_path(), arguments);
  const double elapsed = bench::millisecondsSince(start);
  ok = result.exitCode == 0 && (!reserve || sizesRight(directory));
  if (result.exitCode != 0) std::printf("  --create failed: %s", result.errors.c_str());
  return elapsed;
}

// The full-screen Write of the preset list into the directory, up to the record count typed;
// the time from its Return to START.
double timeWriteInTerminal(const std::string& directory, bool& ok) {
  e2e::TempDir tools("zelk-bench-tools");
  const fs::path marker = fs::current_path() / (directory + ".started");
  e2e::writeScript(tools / "START", "#!/bin/sh\n: > '" + marker.string() + "'\n");
  e2e::SessionOptions options;
  options.command = "exec zelk-install";
  options.directory = fs::current_path();
  options.path = tools.string() + ":" + e2e::binDir().string() + ":/usr/bin:/bin";
  e2e::TmuxSession session(options);
  const auto shows = [&](const std::string& text) {
    session.waitForScreen([&](const e2e::Screen& s) { return s.contains(text); },
                          "\"" + text + "\"", std::chrono::seconds(30));
  };
  shows("1=DEFINE A NEW FILE");
  session.typeText("1");
  shows("ACCESSED BY KORAPOST?");
  session.typeText("1");
  shows("Add  Delete  Insert  Move  Print  Write  Quit  Help");
  session.typeText("W");
  shows("RECORD THE DATAFILE TO DISK?");
  session.typeText("1");
  shows("ENTER DIRECTORY NAME:");
  session.typeText(directory);
  session.sendKeys({"Enter"});
  shows("ENTER A DESCRIPTION FOR THIS FILE:");
  session.typeText("MAILING LIST");
  session.sendKeys({"Enter"});
  shows("RESERVE DISK SPACE NOW?");
  session.typeText("1");
  shows("ENTER NUMBER OF RECORDS FOR FILE:");
  session.typeText(std::to_string(kRecords));
  session.waitForScreen([](const e2e::Screen& s) { return s.contains("32000"); },
                        "the record count typed");
  const Clock::time_point start = Clock::now();
  session.sendKeys({"Enter"});
  while (!fs::exists(marker) && Clock::now() - start < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double elapsed = bench::millisecondsSince(start);
  ok = fs::exists(marker) && sizesRight(directory);
  return elapsed;
}

// Write's reservation step on the headless console, in a directory the console made.
double timeReserveInProcess(const std::string& directory) {
  auto headless = zelk::makeHeadless();
  zelk::Ui ui(headless->console());
  const zelk::DefinitionPlace place{directory};
  const zelk::JsonDefinition preset = zelk::importJson(kPresetJson);
  ui.con.makeDirectory(directory);
  headless->typeKeys("1" + std::to_string(kRecords) + "\r");
  const Clock::time_point start = Clock::now();
  try {
    zelk::reserveDiskSpace(ui, preset.table, place);
  } catch (const zelk::ProgramEnded&) {
  }
  return bench::millisecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::ofstream("preset.json", std::ios::binary) << kPresetJson;
  std::printf("reserving %ld records of the preset definition (264 bytes) in %s\n", kRecords,
              fs::current_path().c_str());
  std::printf("%-4s %18s %18s %20s %18s\n", "rep", "--create ms", "--create -r ms",
              "Write terminal ms", "Write step ms");
  std::vector<double> create, createReserve, terminal, step;
  bool allRight = true;
  for (int rep = 1; rep <= repetitions; ++rep) {
    const std::string n = std::to_string(rep);
    bool ok[3] = {true, true, true};
    create.push_back(timeCreate("C" + n, false, ok[0]));
    createReserve.push_back(timeCreate("R" + n, true, ok[1]));
    terminal.push_back(timeWriteInTerminal("W" + n, ok[2]));
    step.push_back(timeReserveInProcess("S" + n));
    allRight = allRight && ok[0] && ok[1] && ok[2] && sizesRight("S" + n);
    std::printf("%-4d %18.1f %18.1f %20.1f %18.1f\n", rep, create.back(), createReserve.back(),
                terminal.back(), step.back());
    for (const char* prefix : {"C", "R", "W", "S"}) fs::remove_all(prefix + n);
    fs::remove("W" + n + ".started");
  }
  fs::remove("preset.json");
  std::printf(
      "median: --create %.1f ms, --create --reserve %ld %.1f ms (the reservation's share %.1f "
      "ms);\n        Write from the record count's Return to START %.1f ms, its reservation "
      "step in process %.1f ms\n",
      median(create), kRecords, median(createReserve), median(createReserve) - median(create),
      median(terminal), median(step));
  if (!allRight) std::printf("note: some runs failed or left files of the wrong size\n");
  return 0;
}
