#include "console/channels/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "console/channels/paths.hpp"

namespace zelk::detail {
namespace {

// Consecutive records are gathered into blocks of this size before they go to the disk.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

off_t blockEnd(const RecordFile& file) {
  return file.blockStart + static_cast<off_t>(file.block.size());
}

// Cuts off whatever the block put past the bytes known to be on the disk, so that no part of a
// record is left behind.
void cutBackToKnownSize(RecordFile& file) {
  if (blockEnd(file) <= file.fileSize) return;
  while (::ftruncate(file.fd, file.fileSize) != 0 && errno == EINTR) {
  }
}

// Writes the gathered records. On a failure the whole records that reached the disk stay there and
// leave the block; the rest stays for the next attempt, and the file is cut back to the end of the
// last whole record.
void flushBlock(RecordFile& file) {
  if (file.block.empty()) return;
  std::size_t written = 0;
  int error = writeAt(file.fd, file.block.data(), file.block.size(), file.blockStart, written);
  if (error != 0) {
    // Moving the kept records out of the front of the block leaves its end where it is.
    const std::size_t kept = written / file.length * file.length;
    file.block.erase(0, kept);
    file.blockStart += static_cast<off_t>(kept);
    if (file.blockStart > file.fileSize) file.fileSize = file.blockStart;
    cutBackToKnownSize(file);
    file.flushFailed = true;
    failWith("Cannot write", file.path(), error);
  }
  file.fileSize = std::max(file.fileSize, blockEnd(file));
  file.block.clear();
  file.flushFailed = false;
}

void ensureOpen(RecordFile& file) {
  if (file.fd >= 0) return;
  file.fd = reopen(*file.directory, file.name, O_RDWR, file.identity);
  file.closed = false;
}

RecordField& fieldOf(RecordFile& file, int channel, int field) {
  if (field < 1 || static_cast<std::size_t>(field) > file.fields.size()) {
    throw DeviceFailure("No field " + std::to_string(field) + " on channel " +
                        std::to_string(channel));
  }
  return file.fields[static_cast<std::size_t>(field - 1)];
}

}  // namespace

RecordFile openRecords(SharedDirectory directory, const std::string& name, int length) {
  RecordFile file;
  file.directory = std::move(directory);
  const Directory& in = *file.directory;
  int flags = O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  file.name = name;
  if (in.madeByThisRun) {
    refuseTaken(in, name);
    flags |= O_EXCL | O_NOFOLLOW;
  } else {
    std::string found;
    switch (lookUpAt(in.fd, in.path, name, &found)) {
      case Presence::Exact:
      case Presence::Absent:
        break;
      case Presence::OtherCase:
        file.name = found;
        break;
      case Presence::Ambiguous:
        throw DeviceFailure("Ambiguous name: " + in.pathOf(name));
    }
  }
  file.fd = ::openat(in.fd, file.name.c_str(), flags, kNewFileMode);
  if (file.fd < 0) failWith("Cannot open", file.path(), errno);
  struct stat status {};
  try {
    refuseNonRegular(file.fd, file.path(), status);
  } catch (const DeviceFailure&) {
    // A file made just now goes again, so that the step can be performed again.
    if (in.madeByThisRun) ::unlinkat(in.fd, file.name.c_str(), 0);
    throw;
  }
  file.identity = identityOf(status);
  file.fileSize = status.st_size;
  file.length = static_cast<std::size_t>(length);
  file.buffer.assign(file.length, ' ');
  return file;
}

void defineFields(RecordFile& file, int channel, const std::vector<int>& widths) {
  std::vector<RecordField> fields;
  std::size_t offset = 0;
  for (int width : widths) {
    if (width < 0 || static_cast<std::size_t>(width) > file.length - offset) {
      throw DeviceFailure("Field overflow on channel " + std::to_string(channel));
    }
    fields.push_back(RecordField{offset, static_cast<std::size_t>(width)});
    offset += static_cast<std::size_t>(width);
  }
  file.fields = std::move(fields);
}

void fillFieldLeft(RecordFile& file, int channel, int field, const std::string& text) {
  const RecordField& f = fieldOf(file, channel, field);
  std::string value = text.substr(0, f.width);
  value.resize(f.width, ' ');
  file.buffer.replace(f.offset, f.width, value);
}

void fillFieldRight(RecordFile& file, int channel, int field, const std::string& text) {
  const RecordField& f = fieldOf(file, channel, field);
  // A longer text keeps its first characters, as the left-justified form does.
  std::string value = text.substr(0, f.width);
  value.insert(0, f.width - value.size(), ' ');
  file.buffer.replace(f.offset, f.width, value);
}

void takeRecord(RecordFile& file, long recordNumber) {
  const auto length = static_cast<off_t>(file.length);
  if (recordNumber < 1 ||
      static_cast<std::int64_t>(recordNumber) > std::numeric_limits<off_t>::max() / length) {
    throw DeviceFailure("Bad record number " + std::to_string(recordNumber));
  }
  ensureOpen(file);
  const off_t offset = static_cast<off_t>(recordNumber - 1) * length;
  if (!file.block.empty()) {
    bool follows = offset == file.blockStart + static_cast<off_t>(file.block.size());
    // The block goes out first; when that fails, this record was not taken.
    if (!follows || file.flushFailed || file.block.size() + file.length > kBlockBytes) {
      flushBlock(file);
    }
  }
  if (file.block.empty()) {
    file.blockStart = offset;
    file.block.reserve(kBlockBytes);
  }
  file.block += file.buffer;
}

void finishRecords(StepHook& steps, RecordFile& file, bool endOfRun) {
  if (file.closed) return;
  ensureOpen(file);
  if (endOfRun && file.flushFailed) {
    cutBackToKnownSize(file);
    file.block.clear();
    file.flushFailed = false;
  }
  flushBlock(file);
  syncFile(steps, file.fd, file.path());
  closeDescriptor(file.fd, file.path());
  file.closed = true;
}

void leaveRecords(RecordFile& file) {
  if (file.fd < 0) return;
  try {
    flushBlock(file);
  } catch (const DeviceFailure&) {
  }
  ::close(file.fd);
}

void dropRecords(RecordFile& file) {
  if (file.fd >= 0) ::close(file.fd);
}

}  // namespace zelk::detail
