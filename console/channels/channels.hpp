// Inside the library: the file channels 1-15 and the directory service on the system's files.
//
// Paths: "\" and "/" both separate directories. Opening an existing file for reading tries the
// exact name first, then a unique case-insensitive match of each path component; created files
// get the names exactly as given. Only regular files are opened for reading. Every descriptor is
// close-on-exec. Every failure is thrown as DeviceFailure and leaves the operation undone.
//
// Output files are made, named and removed through a descriptor of their directory. The directory
// makeDirectory made last is held open: files opened under the path it was made with go into it
// even when it has been renamed since, only as new files, and are named without replacing
// anything. Text output is written into a file without a name (O_TMPFILE) that is linked under
// its name when it is finished, or where the file system has no such files, under a hidden partial
// name that is renamed. Every file is synced at its close, a text file before it is named; the
// directory made is synced once, with all the names the run gave in it, when checkMadeDirectory
// looks at it (or closeAll leaves the run), and any other directory at each close.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/core/file_channels.hpp"
#include "console/core/steps.hpp"

namespace zelk::detail {

class Channels final : public FileChannels {
 public:
  // The hook is called as every device step begins; it outlives the channels.
  explicit Channels(StepHook& steps = noStepHook());
  ~Channels() override;
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  void open(const std::string& name, FileMode mode, int channel, int recordLength) override;
  void close(int channel) override;
  bool holdsInput(int channel) const override;
  void closeAll() override;

  bool atEnd(int channel) override;
  std::string readItem(int channel) override;
  int readNumberItem(int channel) override;
  std::string readNumberText(int channel) override;
  std::string readLine(int channel) override;
  InputPlace inputPlace(int channel) override;

  void emit(int channel, const std::string& bytes) override;
  int column(int channel) const override;

  void defineRecord(int channel, const std::vector<int>& widths) override;
  void setFieldLeft(int channel, int field, const std::string& text) override;
  void setFieldRight(int channel, int field, const std::string& text) override;
  void putRecord(int channel, long recordNumber) override;

  void makeDirectory(const std::string& path) override;
  void removeMadeDirectory() override;
  void checkMadeDirectory() override;
  Absence absenceOf(const std::string& name) override;

  void beginStep() override;
  void abandonStep() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelk::detail
