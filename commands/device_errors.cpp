// The device error dialog: the one question every disk and printer phase asks when a step fails.
#include "commands/commands.hpp"
#include "commands/commands_internal.hpp"
#include "console/console.hpp"
#include "dialogs/dialogs.hpp"

namespace zelk {

namespace {

constexpr int kRetry = 1;
constexpr int kAbandonedExitCode = 1;  // when no launcher takes over

}  // namespace

void askRetryOrAbort(Ui& ui, DeviceKind device) {
  const char* question = device == DeviceKind::Disk ? "DISK ERROR:" : "PRINTER ERROR:";
  // The spooler's own words on why it failed, under the question.
  const std::string note = device == DeviceKind::Printer ? ui.con.spoolerMessage() : "";
  if (ChooseFromMenu(ui, question, {"1=RETRY", "2=ABORT PROGRAM"}, note) != kRetry) {
    ExitToLauncher(ui, kAbandonedExitCode);
  }
}

TrapHandler retryOrAbortHandler(Ui& ui, DeviceKind device) {
  return [&ui, device] { askRetryOrAbort(ui, device); };
}

}  // namespace zelk
