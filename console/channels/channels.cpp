#include "console/channels/channels.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "console/channels/paths.hpp"
#include "console/channels/reader.hpp"
#include "console/core/output_end.hpp"

namespace zelk::detail {
namespace {

constexpr int kLongestRecord = 32767;
constexpr off_t kLargestTextInput = off_t{16} << 20;
// Consecutive records are gathered into blocks of this size before they go to the disk.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

[[noreturn]] void failWith(const std::string& what, const std::string& name, int error) {
  throw DeviceFailure(what + " " + name + ": " + std::strerror(error));
}

// Writes all of the bytes at the offset, retrying short writes; 0 or the errno of the failure.
// `written` tells how far it got.
int writeAt(int fd, const char* bytes, std::size_t count, off_t offset, std::size_t& written) {
  written = 0;
  while (written < count) {
    ssize_t n =
        ::pwrite(fd, bytes + written, count - written, offset + static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// Makes a rename in the directory durable; the file itself was synced before.
void syncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A text output file is written under a hidden partial name beside its own and takes its own
// name only when close() has finished it, so that an abandoned run leaves no truncated file.
struct TextOutput {
  int fd = -1;  // -1 after a failed close; close() opens the partial file again
  std::string directory;
  std::string finalPath;
  std::string partialPath;
  OutputEnd end;  // the bytes that belong to the file; anything past them is cut off at close
};

struct Field {
  std::size_t offset;
  std::size_t width;
};

struct RecordFile {
  int fd = -1;  // -1 after a failed close; close() opens the file again
  std::string path;
  std::size_t length = 0;
  std::string buffer;  // one record; starts as blanks
  std::vector<Field> fields;
  off_t fileSize = 0;  // bytes known to be on the disk
  // Records accepted by putRecord but not yet written: consecutive bytes from blockStart.
  std::string block;
  off_t blockStart = 0;
  bool flushFailed = false;  // the last write of the block failed: the next put tries it first
};

// A text input file, read as its items are asked for.
struct TextInput {
  int fd = -1;
  TextReader reader;
};

using Channel = std::variant<std::monostate, TextInput, TextOutput, RecordFile>;

int openChecked(const std::string& path, int flags, const char* what) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) failWith(what, path, errno);
  return fd;
}

void refuseNonRegular(int fd, const std::string& path, struct stat& status) {
  if (::fstat(fd, &status) != 0) {
    int error = errno;
    ::close(fd);
    failWith("Cannot open", path, error);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    throw DeviceFailure("Not a file: " + path);
  }
}

// The reader's source: the bytes of the open file, at most kLargestTextInput of them in all.
TextReader::Source fileSource(int fd, const std::string& path) {
  return [fd, path, taken = off_t{0}](char* room, std::size_t size) mutable {
    for (;;) {
      const ssize_t n = ::read(fd, room, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        failWith("Cannot read", path, errno);
      }
      // The file may have grown since it was opened; past the limit every read fails.
      taken += n;
      if (taken > kLargestTextInput) throw DeviceFailure("File too large: " + path);
      return static_cast<std::size_t>(n);
    }
  };
}

void openInput(Channel& slot, const std::string& path) {
  const int fd = openChecked(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, "Cannot open");
  struct stat status {};
  refuseNonRegular(fd, path, status);
  if (status.st_size > kLargestTextInput) {
    ::close(fd);
    throw DeviceFailure("File too large: " + path);
  }
  slot.emplace<TextInput>(TextInput{fd, TextReader(fileSource(fd, path))});
}

void closeInput(TextInput& file) {
  ::close(file.fd);  // read-only: nothing can be lost
}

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
    failWith("Cannot write", file.path, error);
  }
  file.fileSize = std::max(file.fileSize, blockEnd(file));
  file.block.clear();
  file.flushFailed = false;
}

void reopenIfClosed(int& fd, const std::string& path, int flags) {
  if (fd < 0) fd = openChecked(path, flags, "Cannot open");
}

// Ends a close step with the descriptor closed whatever the outcome, as close(2) does.
void closeDescriptor(int& fd, const std::string& path) {
  int result = ::close(fd);
  fd = -1;
  if (result != 0 && errno != EINTR) failWith("Cannot close", path, errno);
}

void finishText(TextOutput& file) {
  reopenIfClosed(file.fd, file.partialPath, O_WRONLY | O_NOFOLLOW);
  if (::ftruncate(file.fd, static_cast<off_t>(file.end.size())) != 0) {
    failWith("Cannot write", file.finalPath, errno);
  }
  if (::fsync(file.fd) != 0) failWith("Cannot write", file.finalPath, errno);
  closeDescriptor(file.fd, file.finalPath);
  if (::rename(file.partialPath.c_str(), file.finalPath.c_str()) != 0) {
    failWith("Cannot write", file.finalPath, errno);
  }
  syncDirectory(file.directory);
}

void discardText(TextOutput& file) {
  if (file.fd >= 0) {
    ::close(file.fd);
    file.fd = -1;
  }
  if (::unlink(file.partialPath.c_str()) != 0 && errno != ENOENT) {
    failWith("Cannot remove", file.partialPath, errno);
  }
}

// Every pending record is written, and checked, before the file counts as closed. closeFile
// leaves the write-back to the system, as any write does. closeAll ends the run: it also flushes
// the file to disk, and it gives up the records whose write failed and was not performed again
// (the file ends at its last whole record), so that they cannot keep the launcher from starting.
void finishRecords(RecordFile& file, bool endOfRun) {
  reopenIfClosed(file.fd, file.path, O_RDWR);
  if (endOfRun && file.flushFailed) {
    cutBackToKnownSize(file);
    file.block.clear();
    file.flushFailed = false;
  }
  flushBlock(file);
  if (endOfRun && ::fsync(file.fd) != 0) failWith("Cannot write", file.path, errno);
  closeDescriptor(file.fd, file.path);
}

}  // namespace

struct Channels::State {
  explicit State(StepHook& hook) : steps(hook) {}
  StepHook& steps;
  std::array<Channel, kChannels> channels;

  Channel& at(int channel) {
    return channels[static_cast<std::size_t>(checkedChannel(channel) - 1)];
  }
  Channel& open(int channel) {
    Channel& slot = at(channel);
    if (std::holds_alternative<std::monostate>(slot)) {
      throw DeviceFailure("File not open on channel " + std::to_string(channel));
    }
    return slot;
  }
  template <class Kind>
  Kind& as(int channel, const char* mode) {
    Channel& slot = open(channel);
    if (auto* kind = std::get_if<Kind>(&slot)) return *kind;
    throw DeviceFailure("Channel " + std::to_string(channel) + " is not open for " + mode);
  }
};

Channels::Channels(StepHook& steps) : state_(std::make_unique<State>(steps)) {}

Channels::~Channels() {
  for (Channel& slot : state_->channels) {
    if (auto* input = std::get_if<TextInput>(&slot)) {
      closeInput(*input);
    } else if (auto* text = std::get_if<TextOutput>(&slot)) {
      try {
        discardText(*text);
      } catch (const DeviceFailure&) {
      }
    } else if (auto* records = std::get_if<RecordFile>(&slot)) {
      if (records->fd >= 0) {
        try {
          flushBlock(*records);
        } catch (const DeviceFailure&) {
        }
        ::close(records->fd);
      }
    }
  }
}

void Channels::open(const std::string& name, FileMode mode, int channel, int recordLength) {
  switch (mode) {
    case FileMode::TextInput:
      state_->steps.beforeStep(Device::OpenRead);
      break;
    case FileMode::TextOutput:
      state_->steps.beforeStep(Device::OpenWrite);
      break;
    case FileMode::Records:
      state_->steps.beforeStep(Device::OpenRecords);
      break;
  }
  Channel& slot = state_->at(channel);
  if (!std::holds_alternative<std::monostate>(slot)) {
    throw DeviceFailure("File already open on channel " + std::to_string(channel));
  }
  const std::string host = hostPath(name);

  if (mode == FileMode::TextInput) {
    openInput(slot, findExisting(host));
    return;
  }

  if (mode == FileMode::TextOutput) {
    NewEntry entry = placeNew(host);
    TextOutput file;
    file.directory = entry.directory;
    file.finalPath = entry.path();
    file.partialPath = NewEntry{entry.directory, "." + entry.name + ".zelk-partial"}.path();
    struct stat status {};
    if (::stat(file.finalPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      throw DeviceFailure("Not a file: " + file.finalPath);
    }
    file.fd = openChecked(file.partialPath,
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                          "Cannot create");
    try {
      refuseNonRegular(file.fd, file.partialPath, status);
    } catch (const DeviceFailure&) {
      ::unlink(file.partialPath.c_str());
      throw;
    }
    slot.emplace<TextOutput>(std::move(file));
    return;
  }

  if (recordLength < 1 || recordLength > kLongestRecord) {
    throw DeviceFailure("Bad record length " + std::to_string(recordLength));
  }
  NewEntry entry = placeNew(host);
  std::string found;
  RecordFile file;
  switch (lookUp(entry.directory, entry.name, &found)) {
    case Presence::Exact:
    case Presence::Absent:
      file.path = entry.path();
      break;
    case Presence::OtherCase:
      file.path = NewEntry{entry.directory, found}.path();
      break;
    case Presence::Ambiguous:
      throw DeviceFailure("Ambiguous name: " + entry.path());
  }
  file.fd = openChecked(file.path, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY, "Cannot open");
  struct stat status {};
  refuseNonRegular(file.fd, file.path, status);
  file.fileSize = status.st_size;
  file.length = static_cast<std::size_t>(recordLength);
  file.buffer.assign(file.length, ' ');
  slot.emplace<RecordFile>(std::move(file));
}

void Channels::close(int channel) {
  state_->steps.beforeStep(Device::Close);
  Channel& slot = state_->open(channel);
  if (auto* input = std::get_if<TextInput>(&slot)) {
    closeInput(*input);
  } else if (auto* text = std::get_if<TextOutput>(&slot)) {
    finishText(*text);
  } else if (auto* records = std::get_if<RecordFile>(&slot)) {
    finishRecords(*records, false);
  }
  slot.emplace<std::monostate>();
}

void Channels::closeAll() {
  std::optional<DeviceFailure> first;
  for (Channel& slot : state_->channels) {
    if (std::holds_alternative<std::monostate>(slot)) continue;
    try {
      state_->steps.beforeStep(Device::Close);
      if (auto* input = std::get_if<TextInput>(&slot)) {
        closeInput(*input);
      } else if (auto* text = std::get_if<TextOutput>(&slot)) {
        discardText(*text);
      } else if (auto* records = std::get_if<RecordFile>(&slot)) {
        finishRecords(*records, true);
      }
      slot.emplace<std::monostate>();
    } catch (const DeviceFailure& failure) {
      if (!first) first = failure;
    }
  }
  if (first) throw *first;
}

bool Channels::atEnd(int channel) {
  return state_->as<TextInput>(channel, "input").reader.atEnd();
}

std::string Channels::readItem(int channel) {
  state_->steps.beforeStep(Device::Read);
  return state_->as<TextInput>(channel, "input").reader.item();
}

int Channels::readNumberItem(int channel) {
  state_->steps.beforeStep(Device::Read);
  return state_->as<TextInput>(channel, "input").reader.numberItem();
}

std::string Channels::readLine(int channel) {
  state_->steps.beforeStep(Device::Read);
  return state_->as<TextInput>(channel, "input").reader.line();
}

void Channels::emit(int channel, const std::string& bytes) {
  state_->steps.beforeStep(Device::WriteText);
  TextOutput& file = state_->as<TextOutput>(channel, "output");
  reopenIfClosed(file.fd, file.partialPath, O_WRONLY | O_NOFOLLOW);
  std::size_t written = 0;
  const auto size = static_cast<off_t>(file.end.size());
  int error = writeAt(file.fd, bytes.data(), bytes.size(), size, written);
  if (error != 0) {
    // Whatever part got out is cut off now, or at the latest when the file is finished.
    while (::ftruncate(file.fd, size) != 0 && errno == EINTR) {
    }
    failWith("Cannot write", file.finalPath, error);
  }
  file.end.advance(bytes);
}

int Channels::column(int channel) const {
  const auto* file = std::get_if<TextOutput>(&state_->at(channel));
  return file != nullptr ? file->end.column() : 1;
}

void Channels::defineRecord(int channel, const std::vector<int>& widths) {
  RecordFile& file = state_->as<RecordFile>(channel, "records");
  std::vector<Field> fields;
  std::size_t offset = 0;
  for (int width : widths) {
    if (width < 0 || static_cast<std::size_t>(width) > file.length - offset) {
      throw DeviceFailure("Field overflow on channel " + std::to_string(channel));
    }
    fields.push_back(Field{offset, static_cast<std::size_t>(width)});
    offset += static_cast<std::size_t>(width);
  }
  file.fields = std::move(fields);
}

namespace {

Field& fieldOf(RecordFile& file, int channel, int field) {
  if (field < 1 || static_cast<std::size_t>(field) > file.fields.size()) {
    throw DeviceFailure("No field " + std::to_string(field) + " on channel " +
                        std::to_string(channel));
  }
  return file.fields[static_cast<std::size_t>(field - 1)];
}

}  // namespace

void Channels::setFieldLeft(int channel, int field, const std::string& text) {
  RecordFile& file = state_->as<RecordFile>(channel, "records");
  const Field& f = fieldOf(file, channel, field);
  std::string value = text.substr(0, f.width);
  value.resize(f.width, ' ');
  file.buffer.replace(f.offset, f.width, value);
}

void Channels::setFieldRight(int channel, int field, const std::string& text) {
  RecordFile& file = state_->as<RecordFile>(channel, "records");
  const Field& f = fieldOf(file, channel, field);
  // A longer text keeps its first characters, as the left-justified form does.
  std::string value = text.substr(0, f.width);
  value.insert(0, f.width - value.size(), ' ');
  file.buffer.replace(f.offset, f.width, value);
}

void Channels::putRecord(int channel, long recordNumber) {
  state_->steps.beforeStep(Device::PutRecord);
  RecordFile& file = state_->as<RecordFile>(channel, "records");
  const auto length = static_cast<off_t>(file.length);
  if (recordNumber < 1 ||
      static_cast<std::int64_t>(recordNumber) > std::numeric_limits<off_t>::max() / length) {
    throw DeviceFailure("Bad record number " + std::to_string(recordNumber));
  }
  reopenIfClosed(file.fd, file.path, O_RDWR);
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

void Channels::makeDirectory(const std::string& path) {
  state_->steps.beforeStep(Device::MakeDirectory);
  std::string host = hostPath(path);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (host.empty() || host == "/") throw DeviceFailure("Bad directory name: \"" + path + "\"");
  NewEntry entry = placeNew(host);
  // A name differing only in case counts as taken: later lookups would find two.
  if (lookUp(entry.directory, entry.name, nullptr) != Presence::Absent) {
    throw DeviceFailure("Path/file access error: " + entry.path() + " exists");
  }
  if (::mkdir(entry.path().c_str(), 0777) != 0)
    failWith("Cannot make directory", entry.path(), errno);
}

void Channels::beginStep() {
  for (Channel& slot : state_->channels) {
    if (auto* file = std::get_if<TextOutput>(&slot)) file->end.mark();
  }
}

void Channels::abandonStep() {
  for (Channel& slot : state_->channels) {
    auto* file = std::get_if<TextOutput>(&slot);
    if (file == nullptr || !file->end.backToMark()) continue;
    // A failure here leaves bytes past the end, which the next write or the close cuts off.
    if (file->fd >= 0 && ::ftruncate(file->fd, static_cast<off_t>(file->end.size())) != 0) {
    }
  }
  // Record channels hold no partial state: putRecord takes a record whole or not at all.
}

std::string hostPath(const std::string& path) {
  std::string host = path;
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

std::unique_ptr<Console> makeConsole(std::unique_ptr<Backend> backend, StepHook& steps) {
  return makeCoreConsole(std::move(backend), std::make_unique<Channels>(steps), steps);
}

}  // namespace zelk::detail
