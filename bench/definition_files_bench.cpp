// --create --from of a definition of 200 fields (about 14 KB of definition files) beside what the
// same three files take without the installer: mkdir, cp of the files and a sync of the files and
// the directory, as a shell runs them with the system's commands, and as one small program makes
// them (this one, run with --baseline: mkdir, each file read and written once and synced, the
// directory synced). Each is started through /bin/sh -c, the runs interleaved; for each it prints
// the median wall time and the system calls of one run, counted by strace -f -c where strace
// runs, the ratios, and the machine's load (a shared machine's disk makes the ratio move). It never
// fails on a number.
//
// Usage: definition_files_bench [repetitions] [installer]; the installer defaults to the one
// built beside it. It works in the current directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;

const char* const kFiles[] = {"CITYNAME.SAD", "HEADINGS.SAD", "KEY.SAD"};

// 200 fields of every class, with names of 23 characters.
std::string definitionJson() {
  std::ostringstream json;
  json << "{\"description\": \"TWO HUNDRED FIELDS\", \"dateFormat\": \"MM/DD/YY\", \"fields\": [\n";
  for (int k = 1; k <= 200; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "FIELD NUMBER %03d OF 200", k);
    json << "  {\"name\": \"" << name << "\", ";
    switch (k % 4) {
      case 0:
        json << "\"class\": \"string\", \"length\": 30"
             << (k <= 20 ? ", \"index\": \"cross\"" : "");
        break;
      case 1:
        json << "\"class\": \"numeric\", \"decimals\": 2";
        break;
      case 2:
        json << "\"class\": \"dollar\"";
        break;
      default:
        json << "\"class\": \"date\"";
        break;
    }
    json << "}" << (k < 200 ? "," : "") << "\n";
  }
  json << "]}\n";
  return json.str();
}

// The baseline as one program: the directory, each file copied with one read and one write and
// synced, then the directory synced. 0 when all of it worked.
int makeBaseline(const std::string& directory, const std::string& from) {
  if (::mkdir(directory.c_str(), 0777) != 0) return 1;
  for (const char* file : kFiles) {
    const int in = ::open((from + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 2;
    char bytes[65536];
    const ssize_t size = ::read(in, bytes, sizeof bytes);
    ::close(in);
    const int out =
        ::open((directory + "/" + file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (size < 0 || out < 0) return 3;
    const bool whole = ::write(out, bytes, static_cast<std::size_t>(size)) == size;
    if (!whole || ::fsync(out) != 0 || ::close(out) != 0) return 4;
  }
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) return 5;
  ::close(fd);
  return 0;
}

struct Way {
  const char* name;
  std::string command;  // for /bin/sh -c, "@" standing for the directory to make
  std::vector<double> times;
  long syscalls = -1;
  long fsyncs = -1;
};

std::string withDirectory(std::string command, const std::string& directory) {
  for (std::size_t at = command.find('@'); at != std::string::npos; at = command.find('@', at)) {
    command.replace(at, 1, directory);
    at += directory.size();
  }
  return command;
}

// The time of one run that makes the directory; negative when it failed.
double timeRun(const Way& way, const std::string& directory) {
  const Clock::time_point start = Clock::now();
  const e2e::CommandResult result = e2e::runProgram(
      {"/bin/sh", "-c", withDirectory(way.command, directory)}, {"PATH=/usr/bin:/bin"});
  const double elapsed = bench::millisecondsSince(start);
  bool same = result.exitCode == 0;
  for (const char* file : kFiles) {
    same =
        same && e2e::readFile(fs::path(directory) / file) == e2e::readFile(fs::path("REF") / file);
  }
  if (!same) std::printf("  %s failed: %s", way.name, result.errors.c_str());
  return same ? elapsed : -1;
}

// The calls of one name in a table of strace -c ("total" for all of them); -1 when it is not there.
long callsIn(const std::string& table, const std::string& name) {
  std::smatch row;
  const std::regex line(R"((^|\n)\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(\d+\s+)?)" + name + R"(\n)");
  return std::regex_search(table, row, line) ? std::stol(row[2]) : -1;
}

// The system calls and the fsyncs of one run, every process counted; -1 when strace cannot trace
// here.
void countSyscalls(Way& way, const std::string& directory) {
  const e2e::CommandResult result =
      e2e::runProgram({"/usr/bin/strace", "-f", "-c", "-o", "syscalls.txt", "/bin/sh", "-c",
                       withDirectory(way.command, directory)},
                      {"PATH=/usr/bin:/bin"});
  const std::string table = e2e::readFile("syscalls.txt");
  fs::remove("syscalls.txt");
  if (result.exitCode != 0) return;
  way.syscalls = callsIn(table, "total");
  way.fsyncs = std::max(0L, callsIn(table, "fsync"));
}

// The load average of the last minute; -1 when it is not known.
double loadAverage() {
  double load = -1;
  return ::getloadavg(&load, 1) == 1 ? load : -1;
}

int run(int repetitions, const std::string& installer, const std::string& self) {
  const double loadAtStart = loadAverage();
  std::ofstream("definition.json", std::ios::binary) << definitionJson();
  const e2e::CommandResult reference = e2e::runProgram(
      {installer, "--create", "REF", "--from", "definition.json"}, {"PATH=/usr/bin:/bin"});
  if (reference.exitCode != 0) {
    std::fprintf(stderr, "definition_files_bench: --create failed: %s", reference.errors.c_str());
    return 1;
  }
  long bytes = 0;
  for (const char* file : kFiles) bytes += bench::fileSize(fs::path("REF") / file);
  std::printf("--create --from of 200 fields (%ld bytes of definition files) in %s, %s\n", bytes,
              fs::current_path().c_str(), installer.c_str());

  const std::string files = "REF/CITYNAME.SAD REF/HEADINGS.SAD REF/KEY.SAD";
  std::vector<Way> ways = {
      {"--create", "exec '" + installer + "' --create @ --from definition.json", {}},
      {"mkdir+cp+sync",
       "mkdir @ && cp " + files +
           " @/ && sync @/CITYNAME.SAD @/HEADINGS.SAD "
           "@/KEY.SAD @",
       {}},
      {"one program", "exec '" + self + "' --baseline @ REF", {}},
  };
  for (Way& way : ways) {
    countSyscalls(way, "S");
    fs::remove_all("S");
  }
  // Each repetition runs every way once, one after the other, so that the ratio of a repetition
  // compares runs made under the same load of the machine and of its disk.
  std::vector<std::vector<double>> ratios(ways.size());
  long failed = 0;
  for (int rep = 1; rep <= repetitions; ++rep) {
    for (Way& way : ways) {
      const std::string directory = "D" + std::to_string(rep);
      way.times.push_back(timeRun(way, directory));
      fs::remove_all(directory);
    }
    bool made = true;
    for (const Way& way : ways) made = made && way.times.back() >= 0;
    if (!made) {
      ++failed;
      for (Way& way : ways) way.times.pop_back();
      continue;
    }
    for (std::size_t i = 0; i < ways.size(); ++i) {
      ratios[i].push_back(ways[0].times.back() / ways[i].times.back());
    }
  }
  fs::remove_all("REF");
  fs::remove("definition.json");
  if (ways[0].times.empty()) {
    std::printf("no repetition made every directory\n");
    return 0;
  }

  std::printf("%-16s %12s %10s %8s %16s\n", "", "median ms", "syscalls", "fsyncs", "--create / it");
  for (std::size_t i = 0; i < ways.size(); ++i) {
    const Way& way = ways[i];
    std::printf("%-16s %12.2f %10ld %8ld %16.2f\n", way.name, median(way.times), way.syscalls,
                way.fsyncs, median(ratios[i]));
  }
  std::printf(
      "(%d repetitions, %ld failed; system calls by strace -f -c of one run, the shell "
      "included, -1 where strace cannot trace; the ratio is the median of each "
      "repetition's; load average %.2f at the start, %.2f at the end)\n",
      repetitions, failed, loadAtStart, loadAverage());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--baseline") == 0) return makeBaseline(argv[2], argv[3]);
  return bench::runReporting("definition_files_bench", [&] {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    const std::string installer =
        argc > 2 ? fs::absolute(argv[2]).string() : (e2e::binDir() / "zelk-install").string();
    return run(repetitions, installer, fs::canonical("/proc/self/exe").string());
  });
}
