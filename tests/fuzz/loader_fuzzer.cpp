// libFuzzer target for the definition loader. The input is a headings file, a byte 0 and a key
// file; an input without a byte 0 is a headings file whose key file is missing. Every input runs
// loadDefinition on the headless console, with "2" (ABORT) typed for the disk error dialog, and
// then the editor's uses of the counters: the byte limit and the status panel. Inputs of a few
// megabytes reach key files whose sums of lengths pass the int range.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "console/headless/headless.hpp"
#include "files/files.hpp"
#include "support/temp_dir.hpp"

namespace {

// One directory per process, emptied of the two files before each input.
const std::filesystem::path& workDirectory() {
  static const zelk::test::TempDir directory("zelk-fuzz");
  return directory.path();
}

void putFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ::abort();
}

// What every load must leave, whatever the files held.
void checkTable(const zelk::FieldTable& table, zelk::LoadResult result) {
  if (table.fieldCount() > zelk::MaxFields) ::abort();
  if (result == zelk::LoadResult::NotOpened && table.fieldCount() != 0) ::abort();
  for (int position = 1; position <= table.fieldCount(); ++position) {
    if (table.entryAt(position).name.size() > 255) ::abort();
  }
}

// The text of a figure in the status panel: the sign position and the digits.
std::string figure(std::int64_t value) {
  return (value < 0 ? "" : " ") + std::to_string(value);
}

// What the editor gets from the counters, whatever the key file held. Every value read takes at
// least one byte of the key file, which bounds the counts and the sum of lengths.
void checkCounters(const zelk::FieldTable& table, std::size_t keyBytes) {
  const auto values = static_cast<std::int64_t>(keyBytes);
  if (table.indexedCount < 0 || table.indexedCount > values) ::abort();
  if (table.lastSerial < 0 || table.lastSerial > std::max<std::int64_t>(32767, values)) ::abort();
  if (table.bytesUsed < -32768 * values || table.bytesUsed > 32767 * values) ::abort();
  if (table.bytesAvailable() != zelk::MaxRecordBytes - table.bytesUsed) ::abort();
  // A record already at the limit takes no more; one of no bytes takes any field.
  if (table.bytesUsed >= zelk::MaxRecordBytes && table.fitsLength(1)) ::abort();
  if (table.bytesUsed <= 0 && !table.fitsLength(zelk::MaxStringLength)) ::abort();

  auto headless = zelk::makeHeadless();
  headless->typeKeys(" ");
  zelk::Ui ui(headless->console());
  zelk::ShowStatusPanel(ui, table);
  const std::string bytesRow = headless->console().grid().rowText(16);
  for (const std::string& shown : {"BYTES USED:" + figure(table.bytesUsed),
                                   "BYTES AVAILABLE:" + figure(table.bytesAvailable())}) {
    if (bytesRow.find(shown + " ") == std::string::npos) ::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path& directory = workDirectory();
  std::error_code ignored;
  std::filesystem::remove(directory / "HEADINGS.SAD", ignored);
  std::filesystem::remove(directory / "KEY.SAD", ignored);

  const std::size_t split = input.find('\0');
  putFile(directory / "HEADINGS.SAD", input.substr(0, split));
  if (split != std::string_view::npos) putFile(directory / "KEY.SAD", input.substr(split + 1));

  auto headless = zelk::makeHeadless();
  headless->typeKeys("2");
  zelk::Ui ui(headless->console());
  zelk::FieldTable table;
  zelk::DefinitionPlace place{directory.string()};
  try {
    checkTable(table, zelk::loadDefinition(ui, table, place));
  } catch (const zelk::ProgramEnded& end) {
    if (end.chainedTo != "START") ::abort();  // only ABORT may end the run
    checkTable(table, zelk::LoadResult::Loaded);
  } catch (const zelk::ScriptEnded&) {
    ::abort();  // the dialog came again after ABORT
  }
  checkCounters(table, split == std::string_view::npos ? 0 : size - split - 1);
  return 0;
}
