// Inside the library: what the console asks of its file channels 1-15 and of the directory
// service. The channels room implements it on the system's files.
#pragma once

#include <string>
#include <vector>

#include "console/console.hpp"

namespace zelk::detail {

inline constexpr int kChannels = 15;

// The channel number when it is one of 1-15; otherwise throws DeviceFailure.
int checkedChannel(int channel);

class FileChannels {
 public:
  virtual ~FileChannels() = default;

  virtual void open(const std::string& name, FileMode mode, int channel, int recordLength) = 0;
  virtual void close(int channel) = 0;
  // True when the channel holds a text file opened for reading, whose close puts nothing on the
  // disk.
  virtual bool holdsInput(int channel) const = 0;
  // Closes every channel, trying each even when one fails, flushes the files, and the names
  // checkMadeDirectory has not yet put there, to disk, and then throws the first failure. A text
  // output file not closed by close() is discarded, and so are the records whose write failed and
  // was not performed again: the run is being left.
  virtual void closeAll() = 0;

  // Text input, read from the file as it is asked for: the open only opens it, and a read of
  // the file that fails is a failure of the operation that needed it, atEnd included.
  virtual bool atEnd(int channel) = 0;
  virtual std::string readItem(int channel) = 0;
  virtual int readNumberItem(int channel) = 0;          // fails when the value does not fit 16 bits
  virtual std::string readNumberText(int channel) = 0;  // whatever its value
  virtual std::string readLine(int channel) = 0;
  virtual InputPlace inputPlace(int channel) = 0;  // no device step

  // Text output: the bytes of one output item, written whole or not at all.
  virtual void emit(int channel, const std::string& bytes) = 0;
  // Column (from 1) at which the next byte of the channel's current line goes.
  virtual int column(int channel) const = 0;

  // Record files.
  virtual void defineRecord(int channel, const std::vector<int>& widths) = 0;
  virtual void setFieldLeft(int channel, int field, const std::string& text) = 0;
  virtual void setFieldRight(int channel, int field, const std::string& text) = 0;
  virtual void putRecord(int channel, long recordNumber) = 0;

  virtual void makeDirectory(const std::string& path) = 0;
  virtual void removeMadeDirectory() = 0;
  virtual void checkMadeDirectory() = 0;
  virtual Absence absenceOf(const std::string& name) = 0;  // never fails

  // Step boundaries for the console's guarded steps: abandonStep cuts every output file back to
  // where it stood at beginStep.
  virtual void beginStep() = 0;
  virtual void abandonStep() = 0;
};

}  // namespace zelk::detail
