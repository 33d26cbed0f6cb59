// Inside the library: the file channels 1-15, the directory service and the path rules.
//
// Paths: "\" and "/" both separate directories. Opening an existing file for reading tries the
// exact name first, then a unique case-insensitive match of each path component; created files
// get the names exactly as given. Only regular files are opened for reading. Every descriptor is
// close-on-exec. Every failure is thrown as DeviceFailure and leaves the operation undone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/backend.hpp"

namespace zelk::detail {

class Channels {
 public:
  // The backend is asked before every device step whether a failure is injected.
  explicit Channels(Backend& backend);
  ~Channels();
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  void open(const std::string& name, FileMode mode, int channel, int recordLength);
  void close(int channel);
  // Closes every channel, trying each even when one fails, flushes the files to disk, and then
  // throws the first failure. A text output file not closed by close() is discarded, and so are
  // the records whose write failed and was not performed again: the run is being left.
  void closeAll();

  // Text input, read from the file as it is asked for: the open only opens it, and a read of
  // the file that fails is a failure of the operation that needed it, atEnd included.
  bool atEnd(int channel);
  std::string readItem(int channel);
  int readNumberItem(int channel);  // fails when the value does not fit 16 bits
  std::string readLine(int channel);

  // Text output: the bytes of one output item, written whole or not at all.
  void emit(int channel, const std::string& bytes);
  // Column (from 1) at which the next byte of the channel's current line goes.
  int column(int channel) const;

  // Record files.
  void defineRecord(int channel, const std::vector<int>& widths);
  void setFieldLeft(int channel, int field, const std::string& text);
  void setFieldRight(int channel, int field, const std::string& text);
  void putRecord(int channel, long recordNumber);

  void makeDirectory(const std::string& path);

  // Step boundaries for the console's guarded steps: abandonStep cuts every output file back to
  // where it stood at beginStep.
  void beginStep();
  void abandonStep();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Turns "\" into "/"; the rest of the path stays as written.
std::string hostPath(const std::string& path);

}  // namespace zelk::detail
