// Whether a process has ended, from /proc, for tests of programs that start others.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace zelk::test {

// Gone: no longer there, or a zombie that nobody waits for.
inline bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // pid (comm) state ...: comm may hold blanks and parentheses.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

// Polls for the end of the process for at most this long.
inline bool processEndsWithin(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (processEnded(pid)) return true;
    usleep(20000);
  }
  return processEnded(pid);
}

// The process number written in the file; 0 when there is none.
inline pid_t pidInFile(const std::string& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

}  // namespace zelk::test
