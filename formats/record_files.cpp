// The new datafile's place and its record files: the name its directory may have, and the
// padding of CTRLFILE.RAD, FILEINDX.RAD and YOURDATA.RAD with empty records.
#include <string>
#include <vector>

#include "console/console.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

namespace zelk {

namespace {

constexpr int kRecordChannel = 5;

// One record file, created and filled with `records` copies of one record. The record's layout
// and contents are set by `fill` on the open channel. Every step is guarded: a failed step is
// performed again on RETRY, and padding goes on from there.
template <class Fill>
void padFile(Console& con, const std::string& name, int recordLength, long records, Fill&& fill) {
  guardedStep(con, [&] { con.openFile(name, FileMode::Records, kRecordChannel, recordLength); });
  guardedStep(con, [&] { fill(); });
  for (long record = 1; record <= records; ++record) {
    guardedStep(con, [&] { con.putRecord(kRecordChannel, record); });
  }
  guardedStep(con, [&] { con.closeFile(kRecordChannel); });
}

}  // namespace

int recordLengthOf(const FieldTable& table) {
  int total = 0;
  for (int position = 1; position <= table.fieldCount(); ++position) {
    total += table.entryAt(position).length;
  }
  return total;
}

const char* recordFileName(RecordFile file) {
  switch (file) {
    case RecordFile::Control:
      return "CTRLFILE.RAD";
    case RecordFile::Index:
      return "FILEINDX.RAD";
    default:
      return "YOURDATA.RAD";
  }
}

bool isPlainDirectoryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

void confirmMadeDirectory(Console& con, const TrapHandler& failures) {
  const TrapScope checking(con, failures);
  guardedStep(con, [&] { con.checkMadeDirectory(); });
}

void padRecordFiles(Console& con, const FieldTable& table, const DefinitionPlace& place,
                    long records, const TrapHandler& padFailures,
                    const std::function<void(RecordFile)>& starting) {
  const TrapScope padding(con, padFailures);

  // A record length no record channel takes would fail at the main file's opening, after the
  // other files were padded; it fails here instead, before any record file exists.
  const int recordLength = recordLengthOf(table);
  guardedStep(con, [&] {
    if (recordLength < 1 || recordLength > LongestRecord) {
      throw DeviceFailure("Bad record length " + std::to_string(recordLength));
    }
  });

  const std::string zero = con.integerBytes(0);

  starting(RecordFile::Control);
  padFile(con, place.fileIn(recordFileName(RecordFile::Control)), ControlRecordLength, records,
          [&] {
            con.defineRecord(kRecordChannel, {2});
            con.setFieldRight(kRecordChannel, 1, zero);
          });

  if (table.indexedCount != 0) {
    starting(RecordFile::Index);
    padFile(con, place.fileIn(recordFileName(RecordFile::Index)), IndexRecordLength, records, [&] {
      con.defineRecord(kRecordChannel, {2, 2, 2, 2, 2});
      for (int field = 1; field <= 5; ++field) con.setFieldRight(kRecordChannel, field, zero);
    });
  }

  starting(RecordFile::Main);
  padFile(con, place.fileIn(recordFileName(RecordFile::Main)), recordLength, records, [&] {
    con.defineRecord(kRecordChannel, {recordLength});
    con.setFieldLeft(kRecordChannel, 1, std::string(static_cast<std::size_t>(recordLength), ' '));
  });
}

}  // namespace zelk
