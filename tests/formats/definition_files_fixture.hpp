// The definition files on the headless console, in a directory of their own below a fresh
// temporary directory that is also the current one while a test runs. Rows and columns count
// from 1.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/commands_internal.hpp"
#include "dialogs/dialogs_fixture.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"
#include "support/fields.hpp"
#include "support/temp_dir.hpp"

namespace zelk::test {

// The counters of a table, compared as one value.
struct Counters {
  int fieldCount = 0;
  std::int64_t lastSerial = 0;
  std::int64_t bytesUsed = 0;
  std::int64_t indexedCount = 0;
  int dateFormat = 0;
  bool operator==(const Counters&) const = default;
};
inline Counters countersOf(const FieldTable& table) {
  return Counters{table.fieldCount(), table.lastSerial, table.bytesUsed, table.indexedCount,
                  table.dateFormat};
}
inline std::ostream& operator<<(std::ostream& out, const Counters& c) {
  return out << "{fields " << c.fieldCount << ", lastSerial " << c.lastSerial << ", bytes "
             << c.bytesUsed << ", indexed " << c.indexedCount << ", dateFormat " << c.dateFormat
             << "}";
}
inline std::ostream& operator<<(std::ostream& out, const FieldEntry& e) {
  return out << "{\"" << e.name << "\", " << e.dataClass << ", " << e.length << ", " << e.detail
             << ", " << e.serial << "}";
}

template <class Base>
class WithDefinitionDir : public WithConsole<Base> {
 protected:
  void SetUp() override {
    WithConsole<Base>::SetUp();
    work_.emplace("zelk-definition");
    root_ = work_->path();
    std::filesystem::create_directory(root_ / kDir);
    place.definitionDir = kDir;
  }
  void TearDown() override {
    WithConsole<Base>::TearDown();
    work_.reset();
  }

  std::filesystem::path pathOf(const std::string& name) const { return root_ / kDir / name; }
  void putFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(pathOf(name), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::optional<std::string> fileBytes(const std::string& name) const {
    std::ifstream in(pathOf(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every entry of the definition directory, hidden ones included.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(root_ / kDir)) {
      names.insert(item.path().filename().string());
    }
    return names;
  }

  // Runs a call that may end the program or wait for keys that never come.
  template <class Call>
  void run(Call&& call) {
    try {
      call();
    } catch (const ProgramEnded& end) {
      ended = end;
    } catch (const ScriptEnded&) {
      scriptEnded = true;
    }
  }
  bool abortedToStart() const { return ended.has_value() && ended->chainedTo == "START"; }

  // The loader under the disk error dialog, as the edit prompt runs it, with the typed keys;
  // nullopt when it did not return.
  std::optional<LoadResult> load(const std::string& keys = "") {
    this->h().typeKeys(keys);
    std::optional<LoadResult> result;
    run([&] {
      result = loadDefinition(this->con(), table, place,
                              retryOrAbortHandler(this->ui(), DeviceKind::Disk));
    });
    return result;
  }
  // The writer with the description typed, then the keys.
  void record(const FieldTable& source, const std::string& description,
              const std::string& keys = "") {
    this->h().typeKeys(description + "\r" + keys);
    run([&] { recordDefinition(this->ui(), source, place); });
  }

  static constexpr const char* kDir = "DATA";
  std::optional<WorkDir> work_;
  std::filesystem::path root_;
  DefinitionPlace place;
  FieldTable table;
  std::optional<ProgramEnded> ended;
  bool scriptEnded = false;
};

using DefinitionFilesTest = WithDefinitionDir<::testing::Test>;
template <class Param>
using DefinitionFilesParamTest = WithDefinitionDir<::testing::TestWithParam<Param>>;

}  // namespace zelk::test
