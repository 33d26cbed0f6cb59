// Reserving 32000 records, padded one putRecord per record through the console's record channel
// into a directory the console made, side by side with dd writing the same bytes into the same
// directory, with and without conv=fsync. Two layouts: the preset one (264 bytes: YOURDATA.RAD of
// 8448000 bytes) and the longest record (10240 bytes: YOURDATA.RAD of 327680000 bytes), each with
// CTRLFILE.RAD of 64000 bytes. The console puts every file on the disk before its close counts as
// done, so dd conv=fsync is the measure. Prints the times of each repetition, the medians and
// their ratios; it never fails on a number.
//
// Usage: padding_bench [repetitions] [directory]; the directory defaults to the current one,
// so that both writers use the file system under test.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/commands_internal.hpp"
#include "console/headless/headless.hpp"
#include "dialogs/dialogs.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kRecords = 32000;
constexpr long kControlBytes = kRecords * 2;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Layout {
  const char* name;
  std::vector<int> lengths;  // of the string fields
  long mainBytes() const {
    long record = 0;
    for (int length : lengths) record += length;
    return record * kRecords;
  }
};

zelk::FieldTable tableOf(const Layout& layout) {
  zelk::FieldTable table;
  for (int length : layout.lengths) {
    table.append(zelk::FieldEntry{"F" + std::to_string(table.fieldCount() + 1), zelk::String,
                                  static_cast<std::int16_t>(length), 0, 0});
  }
  return table;
}

// The directory made through the console and the reservation dialog answered with 32000, on the
// headless console; the time of the padding.
double padThroughConsole(const std::string& directory, const Layout& layout) {
  auto headless = zelk::makeHeadless();
  zelk::Ui ui(headless->console());
  zelk::DefinitionPlace place{directory};
  const zelk::FieldTable table = tableOf(layout);
  ui.con.makeDirectory(directory);
  headless->typeKeys("1" + std::to_string(kRecords) + "\r");
  const Clock::time_point start = Clock::now();
  try {
    zelk::reserveDiskSpace(ui, table, place);
  } catch (const zelk::ProgramEnded&) {
  }
  return millisecondsSince(start);
}

bool runDd(const std::string& source, const std::string& file, bool sync) {
  std::vector<std::string> args = {"dd", "if=" + source, "of=" + file, "bs=1M", "status=none"};
  if (sync) args.push_back("conv=fsync");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The files' bytes, for dd to copy: zeros for the control file, blanks for the main file.
struct Sources {
  std::string control = "source-control";
  std::string main;
};

Sources writeSources(const Layout& layout) {
  Sources sources;
  sources.main = std::string("source-main-") + layout.name;
  std::ofstream(sources.control, std::ios::binary) << std::string(kControlBytes, '\0');
  std::ofstream main(sources.main, std::ios::binary);
  const std::string block(std::size_t{1} << 20, ' ');
  for (long left = layout.mainBytes(); left > 0; left -= static_cast<long>(block.size())) {
    main.write(block.data(), std::min(left, static_cast<long>(block.size())));
  }
  return sources;
}

// The same two files written by dd; the time of both runs.
double padWithDd(const std::string& directory, const Sources& sources, bool sync, bool& ok) {
  fs::create_directory(directory);
  const Clock::time_point start = Clock::now();
  ok = runDd(sources.control, directory + "/CTRLFILE.RAD", sync) &&
       runDd(sources.main, directory + "/YOURDATA.RAD", sync);
  return millisecondsSince(start);
}

bool sizesRight(const std::string& directory, const Layout& layout) {
  std::error_code error;
  return fs::file_size(directory + "/YOURDATA.RAD", error) ==
             static_cast<std::uintmax_t>(layout.mainBytes()) &&
         fs::file_size(directory + "/CTRLFILE.RAD", error) == kControlBytes;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The repetitions of one layout, with their table and medians; false when a file had the wrong
// size.
bool measure(const Layout& layout, int repetitions) {
  const Sources sources = writeSources(layout);
  std::printf("\n%s: YOURDATA.RAD %ld bytes, CTRLFILE.RAD %ld bytes\n", layout.name,
              layout.mainBytes(), kControlBytes);
  std::printf("%-4s %12s %12s %16s\n", "rep", "console ms", "dd ms", "dd fsync ms");
  std::vector<double> console;
  std::vector<double> dd;
  std::vector<double> ddSync;
  bool allRight = true;
  for (int rep = 1; rep <= repetitions; ++rep) {
    const std::string mine = "R" + std::to_string(rep);
    const std::string plain = "D" + std::to_string(rep);
    const std::string synced = "S" + std::to_string(rep);

    // The order turns with each repetition, so that no writer always follows the same one.
    double times[3] = {0, 0, 0};
    bool ok[3] = {true, true, true};
    for (int k = 0; k < 3; ++k) {
      switch ((rep + k) % 3) {
        case 0:
          times[0] = padThroughConsole(mine, layout);
          ok[0] = sizesRight(mine, layout);
          break;
        case 1:
          times[1] = padWithDd(plain, sources, false, ok[1]);
          ok[1] = ok[1] && sizesRight(plain, layout);
          break;
        default:
          times[2] = padWithDd(synced, sources, true, ok[2]);
          ok[2] = ok[2] && sizesRight(synced, layout);
          break;
      }
    }
    allRight = allRight && ok[0] && ok[1] && ok[2];
    console.push_back(times[0]);
    dd.push_back(times[1]);
    ddSync.push_back(times[2]);
    std::printf("%-4d %12.2f %12.2f %16.2f%s\n", rep, times[0], times[1], times[2],
                ok[0] && ok[1] && ok[2] ? "" : "  (a file has the wrong size)");
    for (const std::string& directory : {mine, plain, synced}) fs::remove_all(directory);
  }
  fs::remove(sources.main);

  const double mineMedian = median(console);
  const double ddMedian = median(dd);
  const double syncMedian = median(ddSync);
  std::printf("median: console %.2f ms, dd %.2f ms, dd conv=fsync %.2f ms\n", mineMedian, ddMedian,
              syncMedian);
  std::printf("ratio console / dd conv=fsync: %.2f (goal: within 1.10); console / dd: %.2f\n",
              mineMedian / syncMedian, mineMedian / ddMedian);
  return allRight;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  std::string pattern = (base / "padding_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("padding_bench: no work directory");
    return 1;
  }
  const fs::path work = pattern;
  fs::current_path(work);

  std::printf("padding %ld records in %s\n", kRecords, work.c_str());
  std::vector<int> longest(40, 250);
  longest.push_back(240);
  const Layout layouts[] = {{"preset, 264 bytes", {35, 25, 20, 30, 20, 2, 10, 17, 35, 35, 35}},
                            {"longest record, 10240 bytes", longest}};
  bool allRight = true;
  for (const Layout& layout : layouts) allRight = measure(layout, repetitions) && allRight;
  if (!allRight) std::printf("note: some files did not have the expected sizes\n");

  fs::current_path(base);
  fs::remove_all(work);
  return 0;
}
