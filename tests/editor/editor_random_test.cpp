// Long seeded random key streams into the layout editor. After every key the table's counters
// must agree with its entries, the flasher must stand on an existing field, and while the
// command bar is shown the list on the screen must be the table's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/headless/headless.hpp"
#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "editor/editor.hpp"
#include "editor/editor_internal.hpp"
#include "editor_key_stream.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"
#include "support/case_names.hpp"
#include "support/temp_dir.hpp"

namespace zelk::test {
namespace {

enum class Start { Preset, NewEmpty, LoadedEmpty };

struct RandomCase {
  Start start;
  unsigned seed;
  std::size_t keys;
};

std::string startName(Start start) {
  switch (start) {
    case Start::Preset:
      return "preset";
    case Start::NewEmpty:
      return "new-empty";
    case Start::LoadedEmpty:
      return "loaded-empty";
  }
  return "?";
}

// Ends a run from inside the key observer once a check has failed.
struct CheckFailed {};

class EditorRandomTest : public ::testing::TestWithParam<RandomCase> {
 protected:
  // The streams run in a directory of their own: nothing a command writes lands elsewhere.
  WorkDir work_{"zelk-random"};

  // One run from a fresh state with the keys from `first` on; answers how many of them were
  // taken, or -1 when a check failed.
  long runFrom(const std::vector<std::string>& keys, std::size_t first, bool& used_up) {
    std::unique_ptr<Headless> rig = makeHeadless();
    Ui ui(rig->console());
    FieldTable table;
    EditorView view;
    DefinitionPlace place;

    std::string prefix;
    if (GetParam().start == Start::Preset) prefix = "1";
    if (GetParam().start == Start::NewEmpty) prefix = "2";
    rig->typeKeys(prefix);
    for (std::size_t i = first; i < keys.size(); ++i) rig->typeKeys(keys[i]);

    long handed = 0;  // keys handed over, prefix included
    rig->onKey([&](const std::string&) {
      const std::string problem = check(rig->console(), table, view);
      if (!problem.empty()) {
        report(*rig, keys, first, handed - static_cast<long>(prefix.size()), problem);
        throw CheckFailed{};
      }
      ++handed;
    });

    used_up = false;
    try {
      if (GetParam().start == Start::LoadedEmpty) {
        EditorLoop(ui, table, view, place);
      } else {
        startNewDefinition(ui, table, view, place);
      }
    } catch (const ScriptEnded&) {
      used_up = true;
    } catch (const ProgramEnded& end) {
      if (end.chainedTo != "START") {
        ADD_FAILURE() << "the run ended otherwise than through START: " << end.failure;
        return -1;
      }
    } catch (const CheckFailed&) {
      return -1;
    }
    // The state the last key led to is checked as well.
    const std::string problem = check(rig->console(), table, view);
    if (!problem.empty()) {
      report(*rig, keys, first, handed - static_cast<long>(prefix.size()), problem);
      return -1;
    }
    return handed - static_cast<long>(prefix.size());
  }

  // What is wrong with the state, or empty.
  std::string check(const Console& con, const FieldTable& table, const EditorView& view) {
    std::ostringstream problem;
    const int count = table.fieldCount();
    int bytes = 0;
    int indexed = 0;
    std::set<int> serials;
    for (int position = 1; position <= count; ++position) {
      const FieldEntry& entry = table.entryAt(position);
      bytes += entry.length;
      if (entry.dataClass == String && entry.detail != NotIndexed) ++indexed;
      if (entry.serial < 1 || entry.serial > table.lastSerial) {
        problem << "field " << position << " has serial " << entry.serial << ", lastSerial "
                << table.lastSerial << "; ";
      }
      if (!serials.insert(entry.serial).second) {
        problem << "serial " << entry.serial << " twice; ";
      }
    }
    if (count > MaxFields) problem << count << " fields; ";
    if (table.bytesUsed != bytes) {
      problem << "bytesUsed " << table.bytesUsed << " of " << bytes << "; ";
    }
    if (table.bytesUsed > MaxRecordBytes) problem << "bytesUsed " << table.bytesUsed << "; ";
    // A new field's index counts from the index question on, before the field joins the table;
    // in the editor's own key wait no dialog is open.
    const bool editorWaits = view.commandBarShown || barShown(con, view);
    if (table.indexedCount < indexed || table.indexedCount > indexed + (editorWaits ? 0 : 1)) {
      problem << "indexedCount " << table.indexedCount << " with " << indexed << " indexed; ";
    }
    if (table.indexedCount > MaxIndexedFields) problem << "indexedCount above 5; ";

    if (count > 0) {
      if (view.topField < 1 || view.flasherRow < 0 || view.flasherRow > 8 ||
          view.flasherPosition() > count) {
        problem << "flasher at topField " << view.topField << " row " << view.flasherRow << " of "
                << count << " fields; ";
      }
    } else if (view.topField != 1 || view.flasherRow != 0) {
      problem << "empty table with topField " << view.topField << " row " << view.flasherRow
              << "; ";
    }
    mostFields = std::max(mostFields, count);
    if (problem.str().empty() && editorWaits) {
      ++screensCompared;
      problem << screenProblem(con, table, view);
    }
    return problem.str();
  }

  static std::string barText(const EditorView& view) {
    return view.moveMode ? "LOCATE THE FLASHER AND PRESS RETURN TO PLACE MOVE FIELD"
                         : "Add  Delete  Insert  Move  Print  Write  Quit  Help";
  }
  static int barColumn(const EditorView& view) { return view.moveMode ? 12 : 15; }
  // The bar (or the move prompt) on row 23 in brown: every dialog clears the message area
  // first, so the editor is waiting for a key, also after a refused character.
  static bool barShown(const Console& con, const EditorView& view) {
    const std::string text = barText(view);
    const int column = barColumn(view);
    return con.grid().rowText(23).substr(static_cast<std::size_t>(column - 1), text.size()) ==
               text &&
           con.grid().at(23, column).attr == 0x06;
  }

  // While the editor waits for a key the work area is what a full redraw gives, with the
  // flasher on its label; with commandBarShown the message area holds the bar or the prompt.
  std::string screenProblem(const Console& con, const FieldTable& table, const EditorView& view) {
    Ui refUi(reference->console());
    RedrawList(refUi, table, view);
    const Grid& shown = con.grid();
    const Grid& expected = reference->console().grid();
    const int flasherScreenRow = 2 * view.flasherRow + 3;
    const int labelEnd = 3 + static_cast<int>(std::to_string(view.flasherPosition()).size()) + 2;
    std::ostringstream problem;
    for (int r = 2; r <= 20; ++r) {
      for (int c = 2; c <= 79; ++c) {
        const Cell& got = shown.at(r, c);
        const Cell& want = expected.at(r, c);
        const bool flasherCell =
            table.fieldCount() > 0 && r == flasherScreenRow && c >= 3 && c <= labelEnd;
        if (got.ch != want.ch || (!flasherCell && got.attr != want.attr) ||
            (flasherCell && got.attr != 0x89)) {
          problem << "work area differs at row " << r << " column " << c << ": expected\n"
                  << expected.rowText(r) << "\n";
          return problem.str();
        }
      }
    }
    if (view.commandBarShown && !barShown(con, view)) {
      problem << "row 23 does not hold " << barText(view) << "; ";
    }
    return problem.str();
  }

  void report(Headless& rig, const std::vector<std::string>& keys, std::size_t first, long taken,
              const std::string& problem) {
    std::ostringstream typed;
    const std::size_t end = first + static_cast<std::size_t>(std::max(taken, 0L));
    for (std::size_t i = first; i < end && i < keys.size(); ++i) typed << describeKey(keys[i]);
    ADD_FAILURE() << "start " << startName(GetParam().start) << ", seed " << GetParam().seed
                  << ", key " << end << " of the stream: " << problem
                  << "\nkeys since the fresh start (after its prefix): " << typed.str() << "\n"
                  << rig.dump();
  }

  std::unique_ptr<Headless> reference = makeHeadless();
  int mostFields = 0;
  long screensCompared = 0;
};

TEST_P(EditorRandomTest, KeepsTheTableTheViewAndTheScreenInAgreement) {
  const RandomCase& param = GetParam();
  const std::vector<std::string> keys = EditorKeyStream(param.seed).keys(param.keys);
  std::size_t next = 0;
  int restarts = 0;
  for (;;) {
    bool usedUp = false;
    const long taken = runFrom(keys, next, usedUp);
    if (taken < 0) return;
    next += static_cast<std::size_t>(taken);
    if (usedUp || next >= keys.size()) break;
    ++restarts;
  }
  std::cout << "  " << startName(param.start) << " seed " << param.seed << ": " << keys.size()
            << " keys, " << restarts << " restarts after Quit, up to " << mostFields << " fields, "
            << screensCompared << " screens compared\n";
}

INSTANTIATE_TEST_SUITE_P(Streams, EditorRandomTest,
                         ::testing::Values(RandomCase{Start::Preset, 1, 20000},
                                           RandomCase{Start::NewEmpty, 2, 20000},
                                           RandomCase{Start::LoadedEmpty, 3, 20000}),
                         [](const ::testing::TestParamInfo<RandomCase>& tested) {
                           return testName(startName(tested.param.start) + " seed " +
                                           std::to_string(tested.param.seed));
                         });

}  // namespace
}  // namespace zelk::test
