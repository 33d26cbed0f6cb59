// Reserving 32000 records of the preset layout (264 bytes): YOURDATA.RAD of 8448000 bytes and
// CTRLFILE.RAD of 64000, padded one putRecord per record through the console's record channel,
// side by side with dd writing the same bytes into the same directory. Prints the times of each
// repetition, the medians and their ratio; it never fails on a number.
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
#include <string>
#include <vector>

#include "console/headless/headless.hpp"
#include "files/files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kRecords = 32000;
constexpr long kMainBytes = kRecords * 264;
constexpr long kControlBytes = kRecords * 2;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

zelk::FieldTable presetTable() {
  zelk::FieldTable table;
  const std::pair<const char*, int> preset[] = {
      {"ORG. NAME", 35},   {"CONTACT", 25},       {"TITLE", 20},       {"ADDRESS", 30},
      {"CITY", 20},        {"STATE/PROVINCE", 2}, {"POSTAL CODE", 10}, {"PHONE", 17},
      {"MAIL CODE 1", 35}, {"MAIL CODE 2", 35},   {"MAIL CODE 3", 35}};
  for (const auto& [name, length] : preset) {
    table.append(zelk::FieldEntry{name, zelk::String, static_cast<std::int16_t>(length), 0, 0});
  }
  return table;
}

// The reservation dialog answered with 32000, on the headless console; the time of the padding.
double padThroughConsole(const std::string& directory) {
  auto headless = zelk::makeHeadless();
  zelk::Ui ui(headless->console());
  zelk::DefinitionPlace place{directory};
  const zelk::FieldTable table = presetTable();
  ui.con.armTrap(zelk::retryOrAbortHandler(ui, zelk::DeviceKind::Disk));
  headless->typeKeys("1" + std::to_string(kRecords) + "\r");
  const Clock::time_point start = Clock::now();
  try {
    zelk::reserveDiskSpace(ui, table, place);
  } catch (const zelk::ProgramEnded&) {
  }
  return millisecondsSince(start);
}

bool runDd(const std::string& file, long bytes, bool sync) {
  std::vector<std::string> args = {"dd",
                                   "if=/dev/zero",
                                   "of=" + file,
                                   "bs=1M",
                                   "count=" + std::to_string(bytes),
                                   "iflag=count_bytes",
                                   "status=none"};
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

// The same two files written by dd; the time of both runs.
double padWithDd(const std::string& directory, bool sync, bool& ok) {
  const Clock::time_point start = Clock::now();
  ok = runDd(directory + "/CTRLFILE.RAD", kControlBytes, sync) &&
       runDd(directory + "/YOURDATA.RAD", kMainBytes, sync);
  return millisecondsSince(start);
}

bool sizesRight(const std::string& directory) {
  std::error_code error;
  return fs::file_size(directory + "/YOURDATA.RAD", error) == kMainBytes &&
         fs::file_size(directory + "/CTRLFILE.RAD", error) == kControlBytes;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  std::string pattern = (base / "padding_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("padding_bench: no work directory");
    return 1;
  }
  const fs::path work = pattern;
  fs::current_path(work);

  std::printf("padding %ld records: YOURDATA.RAD %ld bytes, CTRLFILE.RAD %ld bytes, in %s\n",
              kRecords, kMainBytes, kControlBytes, work.c_str());
  std::printf("%-4s %12s %12s %16s\n", "rep", "console ms", "dd ms", "dd fsync ms");

  std::vector<double> console;
  std::vector<double> dd;
  std::vector<double> ddSync;
  bool allRight = true;
  for (int rep = 1; rep <= repetitions; ++rep) {
    const std::string mine = "R" + std::to_string(rep);
    const std::string plain = "D" + std::to_string(rep);
    const std::string synced = "S" + std::to_string(rep);
    for (const std::string& directory : {mine, plain, synced}) fs::create_directory(directory);

    // The order turns with each repetition, so that no writer always follows the same one.
    double times[3] = {0, 0, 0};
    bool ok[3] = {true, true, true};
    for (int k = 0; k < 3; ++k) {
      switch ((rep + k) % 3) {
        case 0:
          times[0] = padThroughConsole(mine);
          ok[0] = sizesRight(mine);
          break;
        case 1:
          times[1] = padWithDd(plain, false, ok[1]);
          ok[1] = ok[1] && sizesRight(plain);
          break;
        default:
          times[2] = padWithDd(synced, true, ok[2]);
          ok[2] = ok[2] && sizesRight(synced);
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

  const double mineMedian = median(console);
  const double ddMedian = median(dd);
  const double syncMedian = median(ddSync);
  std::printf("median: console %.2f ms, dd %.2f ms, dd conv=fsync %.2f ms\n", mineMedian, ddMedian,
              syncMedian);
  std::printf("ratio console / dd: %.2f; console / dd conv=fsync: %.2f (goal: within 1.10)\n",
              mineMedian / ddMedian, mineMedian / syncMedian);
  if (!allRight) std::printf("note: some files did not have the expected sizes\n");

  fs::current_path(base);
  fs::remove_all(work);
  return 0;
}
