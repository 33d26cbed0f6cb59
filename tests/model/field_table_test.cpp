// The field table: its list operations, counters, serials, limits and name comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "support/case_names.hpp"
#include "support/fields.hpp"

namespace zelk {
namespace {

using test::CaseName;
using test::field;

// Positions in the table count from 1, so the loop runs from 1 up to and including fieldCount();
// an empty table gives an empty vector. The order of the result is the table's order, which is
// what the insert, remove and move tests compare.
std::vector<std::string> names(const FieldTable& table) {
  std::vector<std::string> result;
  for (int position = 1; position <= table.fieldCount(); ++position) {
    result.push_back(table.entryAt(position).name);
  }
  return result;
}

// Walks the same positions as names(), so element i of both vectors belongs to one field.
// Comparing the two together shows that a serial travelled with its name instead of staying at its
// position.
std::vector<int> serials(const FieldTable& table) {
  std::vector<int> result;
  for (int position = 1; position <= table.fieldCount(); ++position) {
    result.push_back(table.entryAt(position).serial);
  }
  return result;
}

// A snapshot of the table's totals, compared as one value, so a test that changes one total also
// proves that the other four kept theirs.
struct Counters {
  int fieldCount;
  std::int64_t lastSerial;
  std::int64_t bytesUsed;
  std::int64_t indexedCount;
  int dateFormat;
  // Compares memberwise, so a member added here takes part in the existing comparisons at once;
  // counters(), the printing operator and the expected values then have to be extended with it.
  bool operator==(const Counters&) const = default;
};
// GoogleTest prints both sides of a failed EXPECT_EQ through this operator; without it a mismatch
// would show as raw bytes instead of named totals.
std::ostream& operator<<(std::ostream& out, const Counters& c) {
  return out << "{fields " << c.fieldCount << ", lastSerial " << c.lastSerial << ", bytes "
             << c.bytesUsed << ", indexed " << c.indexedCount << ", dateFormat " << c.dateFormat
             << "}";
}
// The values are matched to the members of Counters by position. Three neighbours share one 64-bit
// type, so swapping two of them would still compile and compare the wrong totals.
Counters counters(const FieldTable& table) {
  return {table.fieldCount(), table.lastSerial, table.bytesUsed, table.indexedCount,
          table.dateFormat};
}

// A B C D E, appended: serials 1-5, lengths 1-5 (15 bytes).
FieldTable fiveFields() {
  FieldTable table;
  const std::string letters = "ABCDE";
  // Field i gets length i + 1, so the lengths differ and sum to 1 + 2 + 3 + 4 + 5 = 15. Tests that
  // build on this table rely on that sum and on the serials equalling the starting positions.
  for (std::size_t i = 0; i < letters.size(); ++i) {
    table.append(field(std::string(1, letters[i]), String, static_cast<int>(i) + 1));
  }
  return table;
}

// The limits follow from the empty totals: 200 fields, 10240 bytes and 5 index slots are all still
// free. The table is const, so these queries have to stay callable without changing it.
TEST(FieldTable, StartsEmptyWithAllCountersZero) {
  const FieldTable table;
  EXPECT_EQ(counters(table), (Counters{0, 0, 0, 0, Unset}));
  EXPECT_FALSE(table.isFull());
  EXPECT_EQ(table.fieldsAvailable(), 200);
  EXPECT_EQ(table.bytesAvailable(), 10240);
  EXPECT_EQ(table.indexSlotsLeft(), 5);
  EXPECT_TRUE(table.serialsLeft());
}

TEST(FieldTable, AppendIssuesSerialsAndAddsLengthsOnly) {
  FieldTable table;
  // Set before the fields are appended, so the final comparison shows that appending, even of a
  // date field, leaves the table's date format as it was.
  table.dateFormat = DayMonthYear;
  table.append(field("NAME", String, 30, Unique));  // the dialog counted its index already
  table.append(field("BORN", Date, 10, DayMonthYear));
  FieldEntry withSerial = field("AMOUNT", Numeric, 8, 3);
  withSerial.serial = 99;  // whatever the entry held, the table issues the serial
  table.append(withSerial);

  EXPECT_EQ(names(table), (std::vector<std::string>{"NAME", "BORN", "AMOUNT"}));
  EXPECT_EQ(serials(table), (std::vector<int>{1, 2, 3}));
  // The bytes are 30 + 10 + 8 = 48. The indexed count stays 0 although NAME is unique, because
  // append leaves that total to its caller.
  EXPECT_EQ(counters(table), (Counters{3, 3, 48, 0, DayMonthYear}));
  // The last two values are the decimals, 3, and the issued serial, also 3: the 99 held by the
  // entry passed in has been replaced.
  EXPECT_EQ(table.entryAt(3), (FieldEntry{"AMOUNT", Numeric, 8, 3, 3}));
}

// The position is where X must stand afterwards; order and serials describe the whole table after
// the insertion.
struct InsertCase {
  const char* name;
  int position;
  std::vector<std::string> order;
  std::vector<int> serials;
};

class FieldTableInsert : public ::testing::TestWithParam<InsertCase> {};

// The new field takes serial 6 wherever it lands, since serials follow the order of creation and
// not the position. The fields from that position on move up by one and keep their own serials.
TEST_P(FieldTableInsert, PutsTheFieldAtThePositionWithTheNextSerial) {
  FieldTable table = fiveFields();
  table.insertAt(GetParam().position, field("X", Numeric, 8, 2));
  EXPECT_EQ(names(table), GetParam().order);
  EXPECT_EQ(serials(table), GetParam().serials);
  // Whatever the position, the totals are the same: 5 + 1 fields, last serial 6 and 15 + 8 = 23
  // bytes.
  EXPECT_EQ(counters(table), (Counters{6, 6, 23, 0, Unset}));
  EXPECT_EQ(table.entryAt(GetParam().position), (FieldEntry{"X", Numeric, 8, 2, 6}));
}

// The highest position tried is 5 in a table of five: X takes E's place and E moves to 6. Adding
// behind the last field is append's job in these tests.
INSTANTIATE_TEST_SUITE_P(
    Positions, FieldTableInsert,
    ::testing::Values(InsertCase{"First", 1, {"X", "A", "B", "C", "D", "E"}, {6, 1, 2, 3, 4, 5}},
                      InsertCase{"Middle", 3, {"A", "B", "X", "C", "D", "E"}, {1, 2, 6, 3, 4, 5}},
                      InsertCase{
                          "BeforeLast", 5, {"A", "B", "C", "D", "X", "E"}, {1, 2, 3, 4, 6, 5}}),
    CaseName{});

// The removed field stands between two plain strings, so its class and its attribute value alone
// decide what indexedAfter has to be.
struct RemoveCase {
  const char* name;
  FieldEntry removed;
  int indexedAfter;  // from 1 indexed field before
};

class FieldTableRemove : public ::testing::TestWithParam<RemoveCase> {};

// The fields left have lengths 5 and 7, so 12 bytes remain whatever the removed length was. The
// last serial stays 3, and FIRST and LAST keep 1 and 3, leaving a gap.
TEST_P(FieldTableRemove, LowersTheIndexCountOnlyForAnIndexedString) {
  SCOPED_TRACE(GetParam().name);
  FieldTable table;
  table.dateFormat = MonthDayYear;
  table.append(field("FIRST", String, 5));
  table.append(GetParam().removed);
  table.append(field("LAST", String, 7));
  // Set by hand because append does not count indexes. With a start of 1, an indexed string must
  // bring it to 0 and other fields must leave it at 1.
  table.indexedCount = 1;

  table.removeAt(2);

  EXPECT_EQ(names(table), (std::vector<std::string>{"FIRST", "LAST"}));
  EXPECT_EQ(serials(table), (std::vector<int>{1, 3}));
  EXPECT_EQ(counters(table), (Counters{2, 3, 12, GetParam().indexedAfter, MonthDayYear}));
}

// One attribute value means index type, decimals or date format depending on the class. Three
// decimals have the number of a cross index, and date format 1 that of a unique one, so removal
// must look at the class before it lowers the count. The date case also shows that the table's
// date format outlives its last date field.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldTableRemove,
    ::testing::Values(RemoveCase{"unique string", field("S", String, 20, Unique), 0},
                      RemoveCase{"cross-indexed string", field("S", String, 20, CrossIndex), 0},
                      RemoveCase{"string not indexed", field("S", String, 20, NotIndexed), 1},
                      RemoveCase{"numeric with 3 decimals", field("N", Numeric, 8, 3), 1},
                      RemoveCase{"dollar", field("D", Dollar, 8, 2), 1},
                      RemoveCase{"the last date field", field("T", Date, 10, 1), 1}),
    CaseName{});

// Removing the field with serial 3 does not free that number: D gets 4. Emptying the table keeps
// lastSerial at 4 too, so E, inserted at position 1 of an empty table, gets 5 and F gets 6.
TEST(FieldTable, SerialsAreNeverIssuedTwice) {
  FieldTable table;
  for (const char* name : {"A", "B", "C"}) table.append(field(name));
  table.removeAt(3);
  table.append(field("D"));
  EXPECT_EQ(serials(table), (std::vector<int>{1, 2, 4}));

  // Position 1 is removed three times because the remaining fields move down after each removal.
  table.removeAt(1);
  table.removeAt(1);
  table.removeAt(1);
  EXPECT_EQ(counters(table), (Counters{0, 4, 0, 0, Unset}));
  table.insertAt(1, field("E"));
  table.append(field("F"));
  EXPECT_EQ(names(table), (std::vector<std::string>{"E", "F"}));
  EXPECT_EQ(serials(table), (std::vector<int>{5, 6}));
  EXPECT_EQ(table.lastSerial, 6);
}

TEST(FieldTable, SerialsRunOutAtTheLargest16BitValue) {
  FieldTable table;
  // Starts one below the limit, so a single append reaches it without issuing every serial before
  // it. The largest serial itself may still be issued; serialsLeft() turns false only after that.
  table.lastSerial = MaxSerial - 1;
  EXPECT_TRUE(table.serialsLeft());
  table.append(field("A"));
  EXPECT_EQ(table.entryAt(1).serial, MaxSerial);
  EXPECT_FALSE(table.serialsLeft());
}

// The target is the field's position after the move, not a gap between fields counted before it.
struct MoveCase {
  const char* name;
  int source;
  int target;
  std::vector<std::string> order;
  std::vector<int> serials;
};

class FieldTableMove : public ::testing::TestWithParam<MoveCase> {};

// Moving 2 to 4 turns A B C D E into A C D B E: C and D each step down by one and B stands exactly
// at 4. Moving 4 to 2 shifts the fields between the other way.
TEST_P(FieldTableMove, TheFieldEndsAtTheTargetWithItsValues) {
  FieldTable table = fiveFields();
  // Nonzero values make a side effect visible: a move that took the field out and put it in again
  // with the counting operations could issue a new serial or change these totals.
  table.indexedCount = 2;
  table.dateFormat = MonthDayYear;
  // A copy taken before the move, since the source position may hold another field afterwards.
  const FieldEntry moved = table.entryAt(GetParam().source);

  table.move(GetParam().source, GetParam().target);

  EXPECT_EQ(names(table), GetParam().order);
  EXPECT_EQ(serials(table), GetParam().serials);
  EXPECT_EQ(table.entryAt(GetParam().target), moved);
  EXPECT_EQ(counters(table), (Counters{5, 5, 15, 2, MonthDayYear}));
}

INSTANTIATE_TEST_SUITE_P(
    Moves, FieldTableMove,
    ::testing::Values(MoveCase{"SecondToFourth", 2, 4, {"A", "C", "D", "B", "E"}, {1, 3, 4, 2, 5}},
                      MoveCase{"FourthToSecond", 4, 2, {"A", "D", "B", "C", "E"}, {1, 4, 2, 3, 5}},
                      MoveCase{"FirstToLast", 1, 5, {"B", "C", "D", "E", "A"}, {2, 3, 4, 5, 1}},
                      MoveCase{"LastToFirst", 5, 1, {"E", "A", "B", "C", "D"}, {5, 1, 2, 3, 4}},
                      MoveCase{"OntoItself", 3, 3, {"A", "B", "C", "D", "E"}, {1, 2, 3, 4, 5}},
                      MoveCase{"LastTwoSwapped", 4, 5, {"A", "B", "C", "E", "D"}, {1, 2, 3, 5, 4}}),
    CaseName{});

// Fields of one byte keep the record at 200 bytes, far below its limit, so the field count is the
// limit under test. Removing field 200 makes room again.
TEST(FieldTable, FullAtTwoHundredFields) {
  FieldTable table;
  for (int i = 1; i <= 199; ++i) table.append(field("F" + std::to_string(i), String, 1));
  EXPECT_FALSE(table.isFull());
  EXPECT_EQ(table.fieldsAvailable(), 1);

  table.append(field("F200", String, 1));
  EXPECT_TRUE(table.isFull());
  EXPECT_EQ(table.fieldsAvailable(), 0);
  EXPECT_EQ(counters(table), (Counters{200, 200, 200, 0, Unset}));

  table.removeAt(200);
  EXPECT_FALSE(table.isFull());
  EXPECT_EQ(table.fieldsAvailable(), 1);
}

TEST(FieldTable, ARecordOfExactlyTenKilobytesFits) {
  FieldTable table;
  // The sum is 40 * 250 = 10000, and the 230 of the next field brings it to 10230. Exactly 10
  // bytes stay free: a date field's length fits and 11 does not.
  for (int i = 1; i <= 40; ++i) table.append(field("S" + std::to_string(i), String, 250));
  table.append(field("T", String, 230));
  ASSERT_EQ(table.bytesUsed, 10230);
  EXPECT_EQ(table.bytesAvailable(), 10);
  EXPECT_TRUE(table.fitsLength(DateLength));
  EXPECT_FALSE(table.fitsLength(11));

  table.append(field("BORN", Date, DateLength, 1));
  EXPECT_EQ(table.bytesUsed, 10240);
  EXPECT_EQ(table.bytesAvailable(), 0);
  // With no byte left a length of 0 still fits, so the comparison includes the limit itself; the
  // over-limit test below shows 0 refused once the sum is past it.
  EXPECT_TRUE(table.fitsLength(0));
  EXPECT_FALSE(table.fitsLength(1));
}

TEST(FieldTable, ALoadedDefinitionOverTheLimitsStaysAsItIs) {
  FieldTable table;
  // Five fields of 8000 bytes: the sum no longer fits in 16 bits.
  for (int i = 1; i <= 5; ++i) {
    // appendLoaded keeps the serial of the entry, here 10 to 50, and leaves the totals alone, so
    // the test adds the bytes, the last serial and the indexed count itself.
    table.appendLoaded(FieldEntry{"L" + std::to_string(i), String, 8000, Unique,
                                  static_cast<std::int16_t>(10 * i)});
    table.bytesUsed += 8000;
  }
  table.lastSerial = 50;
  table.indexedCount = 6;

  // The figures go below zero instead of stopping there: 10240 - 40000 = -29760 bytes and 5 - 6 =
  // -1 index slots.
  EXPECT_EQ(table.bytesAvailable(), -29760);
  EXPECT_FALSE(table.fitsLength(0));
  EXPECT_EQ(table.indexSlotsLeft(), -1);
  EXPECT_EQ(serials(table), (std::vector<int>{10, 20, 30, 40, 50}));

  table.move(1, 5);
  EXPECT_EQ(table.bytesAvailable(), -29760);
  EXPECT_EQ(serials(table), (std::vector<int>{20, 30, 40, 50, 10}));
  // After the move, position 1 holds serial 20, a unique string of 8000 bytes. Its removal leaves
  // 32000 bytes and 5 indexed fields, and the last serial stays 50; the record is still 21760
  // bytes over.
  table.removeAt(1);
  EXPECT_EQ(counters(table), (Counters{4, 50, 32000, 5, Unset}));
  EXPECT_EQ(table.bytesAvailable(), -21760);
  EXPECT_EQ(table.indexSlotsLeft(), 0);
}

// An ownPosition of 0 skips no field, as positions count from 1; another value names the field
// being edited.
struct DuplicateCase {
  const char* name;
  std::string typed;
  int ownPosition;
  bool duplicate;
};

class FieldTableDuplicate : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(FieldTableDuplicate, ComparesWithoutTrailingBlanksAndCase) {
  FieldTable table;
  table.append(field("NAME"));
  table.append(field("City"));
  table.append(field(" LEADING"));
  table.appendLoaded(field("ZIP  "));  // loaded names stay as read

  EXPECT_EQ(table.isDuplicateName(GetParam().typed, GetParam().ownPosition), GetParam().duplicate)
      << "\"" << GetParam().typed << "\" skipping " << GetParam().ownPosition;
}

// Trailing blanks are ignored on both sides, while a leading blank is part of the name: " leading
// " matches " LEADING", but "LEADING" does not. With "CITY" typed, skipping position 1 still finds
// the field at 2, and skipping 2 finds none.
INSTANTIATE_TEST_SUITE_P(
    Names, FieldTableDuplicate,
    ::testing::Values(DuplicateCase{"SameName", "NAME", 0, true},
                      DuplicateCase{"LowerCase", "name", 0, true},
                      DuplicateCase{"MixedCaseTrailingBlanks", "nAmE  ", 0, true},
                      DuplicateCase{"UpperCaseOfMixedCase", "CITY", 0, true},
                      DuplicateCase{"LoadedWithTrailingBlanks", "zip", 0, true},
                      DuplicateCase{"BothWithTrailingBlanks", "Zip   ", 0, true},
                      DuplicateCase{"LeadingBlankCounts", " NAME", 0, false},
                      DuplicateCase{"LeadingBlankMissing", "LEADING", 0, false},
                      DuplicateCase{"LeadingBlankLowerCase", " leading ", 0, true},
                      DuplicateCase{"Prefix", "NAM", 0, false},
                      DuplicateCase{"Longer", "NAMES", 0, false},
                      DuplicateCase{"Empty", "", 0, false},
                      // the field being edited does not clash with itself, only with others
                      DuplicateCase{"ItselfOnly", "city", 2, false},
                      DuplicateCase{"OtherThanItself", "CITY", 1, true},
                      DuplicateCase{"LoadedItself", "zip", 4, false},
                      DuplicateCase{"FirstWhileEditingLast", "NAME", 4, true}),
    CaseName{});

// ---- The status panel's figures

struct PanelCase {
  const char* name;
  int fields;
  // Set directly on the table and not derived from the fields, so a case can hold sums that its
  // few fields would not give.
  std::int64_t bytesUsed;
  PanelLine fieldsLine, bytesLine;
};

class StatusPanelFigures : public ::testing::TestWithParam<PanelCase> {};

// Every figure with its sign position, the true one however far a loaded definition is over the
// limits.
TEST_P(StatusPanelFigures, AreTheTableCountsWithTheirSignPositions) {
  const PanelCase& sample = GetParam();
  FieldTable table;
  for (int i = 0; i < sample.fields; ++i) table.appendLoaded(field("F" + std::to_string(i)));
  table.bytesUsed = sample.bytesUsed;

  const StatusPanelLines lines = statusPanelLines(table);

  EXPECT_EQ(lines.fields.first, sample.fieldsLine.first);
  EXPECT_EQ(lines.fields.second, sample.fieldsLine.second);
  EXPECT_EQ(lines.bytes.first, sample.bytesLine.first);
  EXPECT_EQ(lines.bytes.second, sample.bytesLine.second);
}

// The place after the colon holds a blank or a minus sign: 10240 - 10300 gives "BYTES
// AVAILABLE:-60", and a sum of -5 leaves 10245 available. The last case needs 64-bit figures on
// both sides, since 2149515200 and 10240 - 2149515200 = -2149504960 lie outside the 32-bit range.
INSTANTIATE_TEST_SUITE_P(Tables, StatusPanelFigures,
                         ::testing::Values(PanelCase{"Empty",
                                                     0,
                                                     0,
                                                     {"FIELDS USED: 0", "FIELDS AVAILABLE: 200"},
                                                     {"BYTES USED: 0", "BYTES AVAILABLE: 10240"}},
                                           PanelCase{"Preset",
                                                     11,
                                                     264,
                                                     {"FIELDS USED: 11", "FIELDS AVAILABLE: 189"},
                                                     {"BYTES USED: 264", "BYTES AVAILABLE: 9976"}},
                                           PanelCase{"Full",
                                                     200,
                                                     10240,
                                                     {"FIELDS USED: 200", "FIELDS AVAILABLE: 0"},
                                                     {"BYTES USED: 10240", "BYTES AVAILABLE: 0"}},
                                           PanelCase{"OverTheLimit",
                                                     3,
                                                     10300,
                                                     {"FIELDS USED: 3", "FIELDS AVAILABLE: 197"},
                                                     {"BYTES USED: 10300", "BYTES AVAILABLE:-60"}},
                                           PanelCase{"NegativeSum",
                                                     1,
                                                     -5,
                                                     {"FIELDS USED: 1", "FIELDS AVAILABLE: 199"},
                                                     {"BYTES USED:-5", "BYTES AVAILABLE: 10245"}},
                                           PanelCase{"PastTheIntRange",
                                                     1,
                                                     2149515200,
                                                     {"FIELDS USED: 1", "FIELDS AVAILABLE: 199"},
                                                     {"BYTES USED: 2149515200",
                                                      "BYTES AVAILABLE:-2149504960"}}),
                         CaseName{});

}  // namespace
}  // namespace zelk
