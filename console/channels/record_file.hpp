// Inside the channels: a record file. The record is laid out in fields and filled, then put at
// its number; consecutive records are gathered into blocks that go to the disk in one write, and
// a write that fails leaves no part of a record behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "console/channels/channel_files.hpp"

namespace zelk::detail {

inline constexpr int kLongestRecord = 32767;

struct RecordField {
  std::size_t offset;
  std::size_t width;
};

struct RecordFile {
  int fd = -1;  // -1 after a failed close; close() opens the file again
  SharedDirectory directory;
  std::string name;
  Identity identity;
  bool closed = false;  // on the disk and closed: only its directory may be left to sync
  std::size_t length = 0;
  std::string buffer;  // one record; starts as blanks
  std::vector<RecordField> fields;
  off_t fileSize = 0;  // bytes known to be on the disk
  // Records accepted by putRecord but not yet written: consecutive bytes from blockStart.
  std::string block;
  off_t blockStart = 0;
  bool flushFailed = false;  // the last write of the block failed: the next put tries it first

  std::string path() const { return directory->pathOf(name); }
};

// Opens the record file, of records of `length` bytes (1 to kLongestRecord). In a directory this
// run made the name must be free and the file is new; elsewhere an existing file, found by its
// name in any case, is opened as it is.
RecordFile openRecords(SharedDirectory directory, const std::string& name, int length);

// The record's fields, of these widths from its first byte on; the channel names it in a failure.
void defineFields(RecordFile& file, int channel, const std::vector<int>& widths);
// The text into the field (from 1), cut to its width or filled with blanks after it (left) or
// before it (right).
void fillFieldLeft(RecordFile& file, int channel, int field, const std::string& text);
void fillFieldRight(RecordFile& file, int channel, int field, const std::string& text);
// Takes the record as it stands, whole or not at all, as record `recordNumber` (from 1).
void takeRecord(RecordFile& file, long recordNumber);

// Every pending record is written, and checked, and the file is put on the disk before it counts
// as closed; its name goes to the disk with its directory, which is the caller's to sync. At the
// end of the run the records whose write failed and was not performed again are given up (the
// file ends at its last whole record), so that they cannot keep the launcher from starting.
void finishRecords(StepHook& steps, RecordFile& file, bool endOfRun);
// The channels go away: what is gathered is written as far as it goes, and the file is closed.
void leaveRecords(RecordFile& file);
// The file is given up: closed, with nothing more written.
void dropRecords(RecordFile& file);

}  // namespace zelk::detail
