/*
 * Tests whether descriptors and address space can be had by taking them and giving them straight
 * back, and catches what is written to stderr while a watch runs. A watch swaps stderr for a
 * stream that fills a fixed buffer; the exit handler then puts stderr back, restores the terminal
 * and writes one line made from that buffer. The handler stays registered once installed and does
 * nothing when no watch is running.
 */
#include "console/terminal/limits.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/posix.hpp"

namespace zelk::detail {
namespace {

constexpr int kMostProbed = 64;

// The standard error stream as the program had it, while curses' complaints are kept.
FILE* shownStderr = nullptr;
FILE* keepingStderr = nullptr;
bool watching = false;
bool handlerInstalled = false;
void (*restoreTerminal)() = nullptr;

char complaint[512];
std::size_t complaintLength = 0;

ssize_t keepComplaint(void* /*cookie*/, const char* bytes, std::size_t size) {
  // With 500 bytes held, 20 more find room for 12; 20 is still returned, since stdio takes a short
  // count for a write error.
  const std::size_t room = sizeof complaint - complaintLength;
  const std::size_t kept = std::min(room, size);
  std::memcpy(complaint + complaintLength, bytes, kept);
  complaintLength += kept;
  return static_cast<ssize_t>(size);  // the rest is dropped, not refused
}

// Installed with atexit: runs when anything ends the process through exit() while the console
// has the terminal, which the program itself never does.
void endAfterLibraryExit() {
  if (!watching) return;
  // Copied first, because stopWatchingLibraryExit clears the pointer.
  void (*restore)() = restoreTerminal;
  stopWatchingLibraryExit();
  if (restore != nullptr) restore();
  if (complaintLength == 0) return;
  const std::string_view reason = libraryExitReason(complaint, complaintLength);
  for (std::string_view piece :
       {std::string_view("RUN_ZELK: "), reason, std::string_view(" - program ended\n")}) {
    util::writeAll(STDERR_FILENO, piece);
  }
}

}  // namespace

std::string limitReason(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
      return "too many open files";
    case ENOMEM:
      return "out of memory";
    default:
      return {};
  }
}

std::string missingRoom(int descriptors, std::size_t memory) {
  int opened[kMostProbed];
  int count = 0;
  int error = 0;
  // On a failure count is the index that failed, so the loop below closes just the descriptors
  // that opened; errno is saved before close can change it.
  for (; count < std::min(descriptors, kMostProbed); ++count) {
    opened[count] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (opened[count] < 0) {
      error = errno;
      break;
    }
  }
  for (int i = 0; i < count; ++i) ::close(opened[i]);
  if (error != 0) {
    const std::string reason = limitReason(error);
    return reason.empty() ? "/dev/null cannot be opened: " + std::string(std::strerror(error))
                          : reason;
  }
  // mmap refuses a length of zero, so a request for no memory ends here as met.
  if (memory == 0) return {};
  // Address space only: the pages are never touched.
  void* room = ::mmap(nullptr, memory, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return limitReason(ENOMEM);
  ::munmap(room, memory);
  return {};
}

void watchLibraryExit(void (*restore)()) {
  // Set ahead of the early return, so that a call during a watch still replaces it.
  restoreTerminal = restore;
  if (watching) return;
  if (!handlerInstalled) {
    if (std::atexit(endAfterLibraryExit) != 0) return;
    handlerInstalled = true;
  }
  if (keepingStderr == nullptr) {
    cookie_io_functions_t functions{};
    functions.write = keepComplaint;
    keepingStderr = ::fopencookie(nullptr, "w", functions);
    if (keepingStderr == nullptr) return;
    // Unbuffered, so that a complaint is in the buffer before the exit handler reads it.
    std::setvbuf(keepingStderr, nullptr, _IONBF, 0);
  }
  complaintLength = 0;
  shownStderr = stderr;
  stderr = keepingStderr;
  watching = true;
}

void stopWatchingLibraryExit() {
  // Before the first watch shownStderr is null and must not be put into stderr.
  if (!watching) return;
  watching = false;
  stderr = shownStderr;
  restoreTerminal = nullptr;
}

std::string_view libraryExitReason(char* text, std::size_t length) {
  const std::string_view said(text, length);
  if (said.find("Out of memory") != std::string_view::npos) return "Out of memory";
  std::size_t end = said.find('\n');
  if (end == std::string_view::npos) end = length;
  // A line ending in CR LF loses both: with the newline at 4, end drops to 3.
  if (end > 0 && text[end - 1] == '\r') --end;
  if (end == 0) return "the terminal library gave up";
  for (std::size_t i = 0; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 32 || byte > 126) text[i] = '?';
  }
  return std::string_view(text, end);
}

}  // namespace zelk::detail
