// Inside the library: the device steps of the console and the hook called as each one begins.
#pragma once

namespace zelk {

// The device steps, each of which can fail.
enum class Device {
  OpenRead,     // openFile for text input
  OpenWrite,    // openFile for text output
  OpenRecords,  // openFile for records
  Read,         // readItem, readNumberItem, readNumberText, readLine
  WriteText,    // one output item to a text file
  PutRecord,
  Close,  // closeFile, and each channel closeAll closes
  Sync,   // within a close: a written file is put on the disk
  MakeDirectory,
  SyncDirectory,   // a directory is put on the disk: after a mkdir, with the names given in it
  CheckDirectory,  // the directory made is still under its name once its files are written
  PrinterWrite,    // one output item to the printer
  PrinterEndJob,   // handing the job to the spooler
  Chain,
};

}  // namespace zelk

namespace zelk::detail {

// Called by the console and its channels as each device step begins, before the step touches
// anything. This one does nothing; a hook that throws DeviceFailure makes the step fail there.
class StepHook {
 public:
  virtual ~StepHook() = default;
  virtual void beforeStep(Device) {}
};

// The hook of the library's own consoles: does nothing.
StepHook& noStepHook();

}  // namespace zelk::detail
