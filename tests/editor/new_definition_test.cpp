// The start of a new definition: the KORAPOST question, the preset list and field 1 defined first.
#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "editor_fixture.hpp"
#include "model/model.hpp"

namespace zelk::test {
namespace {

// Runs startNewDefinition against scripted keys, then checks the table, the view and the screen it
// leaves behind. The start helper feeds the keys and absorbs the exception that ends the run, so
// each test can inspect the state afterwards. A test that needs the screens in between calls
// recordScreens before start, because the callback sees just the keys taken after it is set.
class NewDefinitionTest : public EditorFixture {
 protected:
  // All keys are queued before the call. ScriptEnded leaves the state as it stood for the checks,
  // while ProgramEnded is also kept in ended.
  void start(const std::string& keys) {
    rig->typeKeys(keys);
    try {
      startNewDefinition(ui, table, view, place);
    } catch (const ScriptEnded&) {
    } catch (const ProgramEnded& end) {
      ended = end;
    }
  }
  // The screen's rows 1-25 as each key was taken, one entry per key.
  void recordScreens() {
    rig->onKey([this](const std::string&) {
      std::vector<std::string> rows;
      for (int r = 1; r <= kRows; ++r) rows.push_back(row(r));
      screens.push_back(rows);
    });
  }
  // Rows are numbered from 1 but the vector from 0, so row r is rows[r - 1]; rows 2 to 20 count as
  // the work area.
  static bool workAreaBlank(const std::vector<std::string>& rows) {
    for (int r = 2; r <= 20; ++r) {
      if (rows[static_cast<std::size_t>(r - 1)] != blankRow()) return false;
    }
    return true;
  }
  std::vector<std::vector<std::string>> screens;
};

TEST_F(NewDefinitionTest, AsksWhetherKorapostWillUseTheDatafile) {
  start("");
  const std::string line = "WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?  1=YES  2=NO";
  EXPECT_EQ(text(23, 9, static_cast<int>(line.size())), line);
  // The line starts at column 9 and 1=YES is its characters 54 to 58, which puts it at columns 62
  // to 66.
  EXPECT_TRUE(attrsAre(23, 62, 66, 0x70));
  EXPECT_EQ(table.fieldCount(), 0);
}

TEST_F(NewDefinitionTest, PresetGivesElevenFieldsAndTheListWithoutAStatusPanel) {
  view.topField = 5;  // whatever the view held, the editor starts from its start values
  view.flasherRow = 3;
  start("1");

  struct Preset {
    std::string name;
    int length;
  };
  const std::vector<Preset> preset = {
      {"ORG. NAME", 35},   {"CONTACT", 25},       {"TITLE", 20},       {"ADDRESS", 30},
      {"CITY", 20},        {"STATE/PROVINCE", 2}, {"POSTAL CODE", 10}, {"PHONE", 17},
      {"MAIL CODE 1", 35}, {"MAIL CODE 2", 35},   {"MAIL CODE 3", 35}};
  ASSERT_EQ(table.fieldCount(), 11);
  for (int position = 1; position <= 11; ++position) {
    const Preset& expected = preset[static_cast<std::size_t>(position - 1)];
    EXPECT_EQ(table.entryAt(position),
              (FieldEntry{expected.name, String, static_cast<std::int16_t>(expected.length),
                          NotIndexed, static_cast<std::int16_t>(position)}))
        << "field " << position;
  }
  EXPECT_EQ(table.lastSerial, 11);
  // The preset lengths add up to 264, and 264 + 9976 gives a capacity of 10240 bytes.
  EXPECT_EQ(table.bytesUsed, 264);
  EXPECT_EQ(table.bytesAvailable(), 9976);
  EXPECT_EQ(table.indexedCount, 0);
  EXPECT_EQ(table.dateFormat, Unset);

  // The editor waits with the list from field 1 and the bar: no panel came first.
  EXPECT_EQ(view.topField, 1);
  EXPECT_EQ(view.flasherRow, 0);
  EXPECT_EQ(row(3), listRowText("# 1 ", "ORG. NAME", "STRING:  NOT INDEXED", " BYTES: 35 "));
  // Each field takes two rows from row 3 on, so field 6 is at 3 + 2 * 5 = 13.
  EXPECT_EQ(row(13), listRowText("# 6 ", "STATE/PROVINCE", "STRING:  NOT INDEXED", " BYTES: 2 "));
  EXPECT_EQ(row(19), listRowText("# 9 ", "MAIL CODE 1", "STRING:  NOT INDEXED", " BYTES: 35 "));
  EXPECT_TRUE(attrsAre(3, 3, 6, kFlasherAttr));
  EXPECT_EQ(text(23, 15, static_cast<int>(kBar.size())), kBar);
  for (int r = 2; r <= 20; ++r) {
    EXPECT_EQ(row(r).find("FIELDS USED:"), std::string::npos) << "row " << r;
  }
}

TEST_F(NewDefinitionTest, NoOpensTheFieldDialogForFieldOneBeforeAnyList) {
  recordScreens();
  start("2" + std::string("FIRST\r") + "3" + "x");
  // One screen a key: 2, the five letters of FIRST, Return, 3 and x make nine. Each shows the
  // state before its key acts, so screens[1] is what the answer 2 brought up.
  ASSERT_EQ(screens.size(), 9u);

  // As the first letter of the name is typed: the name prompt, and no list yet.
  const std::vector<std::string>& naming = screens[1];
  EXPECT_EQ(naming[22].substr(15, 20), "ENTER NAME OF FIELD:");
  EXPECT_TRUE(workAreaBlank(naming));

  // The status panel takes the key after the dialog.
  const std::vector<std::string>& panel = screens[8];
  EXPECT_NE(panel[9].find("FIELDS USED: 1"), std::string::npos) << panel[9];
  EXPECT_NE(panel[15].find("BYTES USED: 8"), std::string::npos) << panel[15];

  ASSERT_EQ(table.fieldCount(), 1);
  // For a numeric field the fourth value is its decimals, 2 for a dollar amount, where a string
  // field holds its index state.
  EXPECT_EQ(table.entryAt(1), (FieldEntry{"FIRST", Dollar, 8, 2, 1}));
  EXPECT_EQ(row(3), listRowText("# 1 ", "FIRST", "NUMERIC: DOLLAR FMT", " BYTES: 8 "));
  for (int r = 4; r <= 20; ++r) EXPECT_EQ(row(r), blankRow()) << "row " << r;
  EXPECT_TRUE(attrsAre(3, 3, 6, kFlasherAttr));
  EXPECT_EQ(text(23, 15, static_cast<int>(kBar.size())), kBar);
  EXPECT_EQ(view.topField, 1);
  EXPECT_EQ(view.flasherRow, 0);
}

TEST_F(NewDefinitionTest, AFieldAddedAfterThePresetGetsSerial12) {
  start("1" + std::string("a1") + "EXTRA\r" + "2" + "\r" + " ");
  ASSERT_EQ(table.fieldCount(), 12);
  EXPECT_EQ(table.entryAt(12), (FieldEntry{"EXTRA", Numeric, 8, 0, 12}));
  EXPECT_EQ(table.lastSerial, 12);
  EXPECT_EQ(table.bytesUsed, 272);
  // The list shows nine fields, so it has to start at field 4 for field 12 to fit, on row 3 + 2 *
  // 8 = 19.
  EXPECT_EQ(view.topField, 4);
  EXPECT_EQ(row(19), listRowText("# 12 ", "EXTRA", "NUMERIC:  0 DECIMALS", " BYTES: 8 "));
}

}  // namespace
}  // namespace zelk::test
