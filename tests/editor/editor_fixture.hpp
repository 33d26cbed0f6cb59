// The layout editor on the headless console, inside a frame drawn as the installer draws it, so
// that a test sees anything written over the frame or the divider. Rows and columns count from 1.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/headless/headless.hpp"
#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "editor/editor.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"
#include "support/fields.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"

namespace zelk::test {

constexpr int kFlasherAttr = 0x89;  // colour 25: blinking light blue on black
constexpr int kTextAttr = 0x07;
constexpr int kBarAttr = 0x06;
constexpr char kVertical = static_cast<char>(186);

inline const std::string kBar = "Add  Delete  Insert  Move  Print  Write  Quit  Help";
inline const std::string kMovePrompt = "LOCATE THE FLASHER AND PRESS RETURN TO PLACE MOVE FIELD";

inline const std::string kHome = extendedKey(scan::kHome);
inline const std::string kEnd = extendedKey(scan::kEnd);
inline const std::string kPgUp = extendedKey(scan::kPageUp);
inline const std::string kPgDn = extendedKey(scan::kPageDown);
inline const std::string kUp = extendedKey(scan::kUp);
inline const std::string kDown = extendedKey(scan::kDown);
inline const std::string kRight = extendedKey(scan::kRight);

inline std::string times(int count, const std::string& key) {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += key;
  return keys;
}

// A table as a loaded definition holds it: the entries with serials 1.. and their counters.
inline void load(FieldTable& table, const std::vector<FieldEntry>& entries) {
  for (FieldEntry entry : entries) {
    entry.serial = static_cast<std::int16_t>(++table.lastSerial);
    table.bytesUsed += entry.length;
    if (entry.dataClass == String && entry.detail != NotIndexed) ++table.indexedCount;
    table.appendLoaded(entry);
  }
}

// `count` string fields named F1, F2, ... of 10 bytes each.
inline void loadNumbered(FieldTable& table, int count) {
  std::vector<FieldEntry> entries;
  for (int i = 1; i <= count; ++i) entries.push_back(stringField("F" + std::to_string(i), 10));
  load(table, entries);
}

// The row of a list entry as the frame shows it: the label from column 3, the name from 12, the
// class text from 40 and the bytes from 67. Texts are given as they stand on the screen.
inline std::string listRowText(const std::string& label, const std::string& name,
                               const std::string& classText, const std::string& bytes) {
  std::string row(kColumns, ' ');
  row[0] = kVertical;
  row[kColumns - 1] = kVertical;
  row.replace(2, label.size(), label);
  row.replace(11, name.size(), name);
  row.replace(39, classText.size(), classText);
  row.replace(66, bytes.size(), bytes);
  return row;
}
inline std::string blankRow() {
  return listRowText("", "", "", "");
}

class EditorFixture : public ::testing::Test {
 protected:
  // Each test runs in a directory of its own, which holds no help file and takes what Write
  // makes.
  void SetUp() override { drawFrame(); }
  void TearDown() override {
    if (HasFailure()) std::cout << rig->dump() << std::flush;
  }

  // The side borders of rows 2-24 and the divider of row 21, in the frame colour.
  void drawFrame() {
    Console& con = rig->console();
    con.setColour(3, 0);
    for (int row = 2; row <= 24; ++row) {
      con.locate(row, 1);
      con.write(std::string(1, kVertical));
      con.locate(row, kColumns);
      con.write(std::string(1, kVertical));
    }
    con.locate(21, 1);
    con.write(std::string(1, static_cast<char>(204)) + std::string(78, static_cast<char>(205)) +
              std::string(1, static_cast<char>(185)));
    con.setColour(7, 0);
  }

  // Runs the editor from `first` until the typed keys run out or the run ends.
  void run(const std::string& keys, EditorStep first = EditorStep::RedrawList) {
    rig->typeKeys(keys);
    try {
      EditorLoop(ui, table, view, place, first);
    } catch (const ScriptEnded&) {
    } catch (const ProgramEnded& end) {
      ended = end;
    }
  }
  // Goes on from the key wait where the last run stopped.
  void resume(const std::string& keys) { run(keys, EditorStep::AwaitKey); }

  // Calls `action` just before the n-th key (from 1) typed from now on is handed over.
  void beforeKey(int n, std::function<void()> action) {
    rig->onKey([n, action = std::move(action), count = 0](const std::string&) mutable {
      if (++count == n) action();
    });
  }
  // Writes a marker over the cells, so that a test can tell whether they were drawn again.
  void mark(int row, int column, const std::string& text) {
    Console& con = rig->console();
    con.setColour(14, 1);
    con.locate(row, column);
    con.write(text);
    con.setColour(7, 0);
  }

  std::string row(int r) const { return rowText(rig->console().grid(), r); }
  std::string text(int r, int c, int length) const {
    return textAt(rig->console().grid(), r, c, length);
  }
  int attr(int r, int c) const { return attrAt(rig->console().grid(), r, c); }
  ::testing::AssertionResult attrsAre(int r, int first, int last, int expected) const {
    return test::attrsAre(rig->console().grid(), r, first, last, expected);
  }
  // The label of the list row in the list's position, e.g. "# 12 ".
  std::string labelAt(int listRow) const { return text(2 * listRow + 3, 3, 5); }

  WorkDir work{"zelk-editor"};
  std::unique_ptr<Headless> rig = makeHeadless();
  Ui ui{rig->console()};
  FieldTable table;
  EditorView view;
  DefinitionPlace place;
  std::optional<ProgramEnded> ended;
};

}  // namespace zelk::test
