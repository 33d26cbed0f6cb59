// The JSON form of a definition: the text written for a table, the way back from that text to the
// same table, the values that have no JSON form, and every refusal of a JSON text with its place
// and message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "model/model.hpp"
#include "support/case_names.hpp"
#include "support/fields.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace zelk {

// Googletest finds PrintTo by argument-dependent lookup, so it has to stand in namespace zelk
// beside JsonProblem; in the unnamed namespace below it would not be found. A vector of problems
// is printed element by element through it, which is what makes the failure texts from
// PrintToString(read.problems) readable.
void PrintTo(const JsonProblem& problem, std::ostream* out) {
  *out << problem.line << ":" << problem.column << ": " << problem.what;
}
// Position 0 stands for the definition itself (its description or its field list), while fields
// count from 1. The part appears as its enumerator's number, so a failure has to be read against
// the order of DefinitionPart.
void PrintTo(const DefinitionProblem& problem, std::ostream* out) {
  *out << "field " << problem.position << ", part " << static_cast<int>(problem.part) << ": "
       << problem.what;
}

namespace {

using test::CaseName;
using test::entriesOf;
using test::field;
using test::presetTable;
using test::stringField;

// A table as Open fills it from a four-value key file: the entries with their serials, the
// counters built while reading, the date format from the first date field that has one.
FieldTable loaded(const std::vector<FieldEntry>& entries) {
  FieldTable table;
  for (const FieldEntry& entry : entries) {
    // The entry keeps the serial it carries, even 0, a negative one or one that another field has.
    // The cases with bad serials depend on that, since they expect the same numbers in the
    // exported text.
    table.appendLoaded(entry);
    table.bytesUsed += entry.length;
    // The highest serial counts, not that of the last entry: serials 4, 9, 2 leave 9. The template
    // argument is spelled out because std::max needs one type for both operands and a serial is 16
    // bits wide.
    table.lastSerial = std::max<std::int64_t>(table.lastSerial, entry.serial);
    if (entry.dataClass == String && entry.detail != NotIndexed) ++table.indexedCount;
    // A date field with detail 0 leaves the format unset, so a later date field can still give it;
    // once set, it stays. Details 2 and then 1 leave 2, and the export case with two date formats
    // needs that, because it is the second field that is refused there.
    if (entry.dataClass == Date && table.dateFormat == Unset) table.dateFormat = entry.detail;
  }
  return table;
}

// Serials 1 to n.
std::vector<FieldEntry> numbered(std::vector<FieldEntry> entries) {
  // The serials are overwritten whatever the entries held, so callers can build fields without
  // thinking of them. Lists that need their own serials, such as moved fields, go to loaded()
  // directly.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    entries[k].serial = static_cast<std::int16_t>(k + 1);
  }
  return entries;
}

// The counters a new definition made of these entries holds.
void expectCountersOf(const FieldTable& table, const std::vector<FieldEntry>& entries) {
  // The sums are worked out from the entries alone and then compared with the table, so a counter
  // that the reading gets wrong cannot confirm itself. The date format is not compared here; the
  // callers do that, because it depends on whether there is a date field.
  std::int64_t bytes = 0;
  std::int64_t indexed = 0;
  std::int64_t lastSerial = 0;
  for (const FieldEntry& entry : entries) {
    bytes += entry.length;
    if (entry.dataClass == String && entry.detail != NotIndexed) ++indexed;
    lastSerial = std::max<std::int64_t>(lastSerial, entry.serial);
  }
  EXPECT_EQ(table.bytesUsed, bytes);
  EXPECT_EQ(table.indexedCount, indexed);
  EXPECT_EQ(table.lastSerial, lastSerial);
}

// The whole text is compared, so the blanks, the order of the members and the final line end are
// part of the form. The empty description and the index "none" are written out, while "dateFormat"
// is absent because the preset has no date field.
TEST(DefinitionJsonTest, ThePresetIsWrittenOneFieldALine) {
  const JsonExport exported = exportJson(presetTable(), "");
  EXPECT_TRUE(exported.refused.empty());
  EXPECT_EQ(exported.text, R"({
  "description": "",
  "fields": [
    {"name": "ORG. NAME", "class": "string", "length": 35, "index": "none", "serial": 1},
    {"name": "CONTACT", "class": "string", "length": 25, "index": "none", "serial": 2},
    {"name": "TITLE", "class": "string", "length": 20, "index": "none", "serial": 3},
    {"name": "ADDRESS", "class": "string", "length": 30, "index": "none", "serial": 4},
    {"name": "CITY", "class": "string", "length": 20, "index": "none", "serial": 5},
    {"name": "STATE/PROVINCE", "class": "string", "length": 2, "index": "none", "serial": 6},
    {"name": "POSTAL CODE", "class": "string", "length": 10, "index": "none", "serial": 7},
    {"name": "PHONE", "class": "string", "length": 17, "index": "none", "serial": 8},
    {"name": "MAIL CODE 1", "class": "string", "length": 35, "index": "none", "serial": 9},
    {"name": "MAIL CODE 2", "class": "string", "length": 35, "index": "none", "serial": 10},
    {"name": "MAIL CODE 3", "class": "string", "length": 35, "index": "none", "serial": 11}
  ]
}
)");
}

// Every class, written as the manual page shows it and read back to the same table.
TEST(DefinitionJsonTest, TheManualPageExampleIsReadAndWrittenAsItStands) {
  const std::string example = R"({
  "description": "CUSTOMER FILE",
  "dateFormat": "MM/DD/YY",
  "fields": [
    {"name": "ORG. NAME", "class": "string", "length": 35, "index": "unique", "serial": 1},
    {"name": "QUANTITY", "class": "numeric", "decimals": 2, "length": 8, "serial": 2},
    {"name": "PRICE", "class": "dollar", "length": 8, "serial": 3},
    {"name": "DELIVERED", "class": "date", "length": 10, "serial": 4}
  ]
}
)";
  const JsonDefinition read = importJson(example);
  ASSERT_TRUE(read.problems.empty()) << ::testing::PrintToString(read.problems);
  // The JSON order and the order of field() differ: QUANTITY has decimals 2 and length 8 in the
  // text, and length 8 comes before detail 2 in the entry. Two details do not stand in their
  // field's line at all: the dollar field gets its fixed decimals, and the date field takes the
  // definition's "dateFormat".
  EXPECT_EQ(entriesOf(read.table),
            (std::vector<FieldEntry>{field("ORG. NAME", String, 35, Unique, 1),
                                     field("QUANTITY", Numeric, 8, 2, 2),
                                     field("PRICE", Dollar, 8, DollarDecimals, 3),
                                     field("DELIVERED", Date, 10, MonthDayYear, 4)}));
  EXPECT_EQ(read.description, "CUSTOMER FILE");
  EXPECT_EQ(read.table.dateFormat, MonthDayYear);
  expectCountersOf(read.table, entriesOf(read.table));
  // Writing what was read has to give the example back byte for byte, so the example must keep the
  // layout of the export, with each field on a line of its own and the serials written out.
  EXPECT_EQ(exportJson(read.table, read.description).text, example);
}

// The export does not ask whether a definition is sound: a table without fields is written, with
// the list closed on the same line, although the check and the reading both refuse a definition
// that has no field.
TEST(DefinitionJsonTest, AnEmptyTableIsWrittenWithAnEmptyList) {
  EXPECT_EQ(exportJson(FieldTable{}, "X").text,
            "{\n  \"description\": \"X\",\n  \"fields\": []\n}\n");
}

// ---- Table -> JSON -> table.

struct RoundTripCase {
  std::string name;
  FieldTable table;
  std::string description;
};

// Two tests run over these cases: the round trip below and, further down, the schema's verdict on
// the text written. A case added to the instantiation is therefore also judged by the Python
// validator.
class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, GivesTheSameEntriesAndDescription) {
  const RoundTripCase& sample = GetParam();
  // A case has to be a sound definition, since the reading refuses what the check finds wrong.
  // Without this line a badly built case would look like a fault of the reading.
  ASSERT_TRUE(definitionProblems(sample.table, sample.description).empty());
  const JsonExport exported = exportJson(sample.table, sample.description);
  ASSERT_TRUE(exported.refused.empty());
  const JsonDefinition read = importJson(exported.text);
  ASSERT_TRUE(read.problems.empty()) << ::testing::PrintToString(read.problems);
  const std::vector<FieldEntry> entries = entriesOf(sample.table);
  EXPECT_EQ(entriesOf(read.table), entries);
  EXPECT_EQ(read.description, sample.description);
  // The counters are compared with the entries and not with the sample's own, because the text
  // does not carry them. The table of moved fields holds last serial 12, but its highest serial is
  // 9, and 9 is what comes back.
  expectCountersOf(read.table, entries);
  const bool dateField = std::any_of(entries.begin(), entries.end(), [](const FieldEntry& entry) {
    return entry.dataClass == Date;
  });
  // The chosen format survives only through a date field. Without one the text has no
  // "dateFormat", so the table read back holds Unset even where the sample had a format.
  EXPECT_EQ(read.table.dateFormat, dateField ? sample.table.dateFormat : Unset);
  // A second export has to equal the first one. This also catches a difference that the comparison
  // of entries and counters would not see.
  EXPECT_EQ(exportJson(read.table, read.description).text, exported.text);
}

// One format serves both date fields, because a definition has a single "dateFormat" and a second
// one would be refused. Three of the four string fields are indexed, which stays below the limit
// of five, and the lengths 1 and 250 are the two ends of what a string field may have.
FieldTable everyClass(int dateFormat) {
  return loaded(numbered(
      {stringField("NONE", 1, NotIndexed), stringField("UNIQUE", 250, Unique),
       stringField("NON-UNIQUE", 20, NonUnique), stringField("CROSS", 20, CrossIndex),
       field("NO DECIMALS", Numeric, 8, 0), field("EIGHT", Numeric, 8, 8),
       field("NO LIMIT", Numeric, 8, NoDecimalLimit), field("PRICE", Dollar, 8, DollarDecimals),
       field("DUE", Date, 10, dateFormat), field("PAID", Date, 10, dateFormat)}));
}

FieldTable manyFields(int count, int length) {
  std::vector<FieldEntry> entries;
  // The numbered names keep the fields from clashing, so a case built here tests its count or its
  // length and nothing else.
  for (int k = 1; k <= count; ++k) entries.push_back(stringField("F" + std::to_string(k), length));
  return loaded(numbered(entries));
}

FieldTable fullRecord() {
  FieldTable table = manyFields(40, MaxStringLength);  // 10000 bytes
  // 40 * 250 + 240 makes 10240 bytes, exactly the most a record may have. The refused case "10241
  // bytes" below is the same table with 241 in place of 240.
  table.append(stringField("LAST", 240));
  return table;
}

// Serials out of order after moves, one deleted (lastSerial 12 is no field's).
FieldTable movedFields() {
  FieldTable table = loaded(
      {field("B", String, 5, 0, 4), field("C", Dollar, 8, 2, 9), field("A", Numeric, 8, 3, 2)});
  // loaded() has left 9 here, the highest of 4, 9 and 2. Setting 12 puts the counter ahead of the
  // fields, as it stands after the field with the highest serial is deleted.
  table.lastSerial = 12;
  return table;
}

// The date format stays chosen when the last date field is deleted; the files do not keep it.
FieldTable dateFieldDeleted() {
  FieldTable table = loaded(numbered({field("AMOUNT", Numeric, 8, 2)}));
  // loaded() leaves the format unset, as there is no date field. The export has to drop this
  // value: written as "dateFormat", it would make the reading refuse the text because no field is
  // a date field.
  table.dateFormat = DayMonthYear;
  return table;
}

// The characters the text entry takes, leading blanks, and names equal but for one.
FieldTable typedTexts() {
  // The fourth name has 25 characters, the longest allowed. The first two differ by a leading
  // blank, which counts in the comparison, whereas a trailing one does not. The backslash has to
  // be escaped in JSON. The double quote and the tilde are missing from the last name because the
  // check refuses them.
  return loaded(numbered(
      {stringField(" CITY", 1), stringField("CITY", 1), stringField("BACK\\SLASH {|} 'Q' `G`", 1),
       stringField("ABCDEFGHIJKLMNOPQRSTUVWXY", 1), stringField("!#$%&()*+,-./:;<=>?@[]^_", 1)}));
}

// The cases for 200 fields and for 10240 bytes stand exactly on their limits, and so does the last
// description: it is 35 characters long, begins with a blank and holds a backslash that the JSON
// text has to escape.
INSTANTIATE_TEST_SUITE_P(
    Definitions, RoundTripTest,
    ::testing::Values(RoundTripCase{"the preset", presetTable(), ""},
                      RoundTripCase{"every class and index type, MM/DD/YY",
                                    everyClass(MonthDayYear), "CUSTOMER FILE"},
                      RoundTripCase{"every class, DD/MM/YY", everyClass(DayMonthYear), "X"},
                      RoundTripCase{"serials as stored", movedFields(), "MOVED"},
                      RoundTripCase{"a date format without a date field", dateFieldDeleted(), "D"},
                      RoundTripCase{"two hundred fields", manyFields(MaxFields, 1), "FULL"},
                      RoundTripCase{"10240 bytes", fullRecord(), "LONG"},
                      RoundTripCase{"texts the entry takes", typedTexts(),
                                    " {35 CHARACTERS}, A \\ AND |!#$%&'()"}),
    CaseName{});

// Fields that the dialogs could give, now and then with a value that they could not, and a
// description, now and then one that ends in a blank.
struct RandomDefinition {
  std::vector<FieldEntry> entries;
  std::string description;
};
RandomDefinition randomDefinition(std::mt19937& random) {
  // Both ends are included. The standard does not fix how this distribution turns the generator's
  // numbers into values, so the same seed can give other definitions with another standard
  // library; the counts that the tests demand leave room for that.
  auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // One call in 41 on average takes the other value. Both arguments are drawn before the call,
  // whichever is used, and the other value may happen to be a usable one, so taking it does not by
  // itself make the definition unsound.
  auto rarely = [&pick](int usual, int other) { return pick(0, 40) == 0 ? other : usual; };
  // Ten characters, matching the indices 0 to 9 drawn below; a character added here is not reached
  // until that range grows with it. As the last one of a name, the blank, the tilde, the double
  // quote and the tab are refused, while the others are fine and the backslash tests the escaping.
  const std::string characters = " aZ09.~\"\\\t";
  std::vector<FieldEntry> entries;
  // Usually 1 to 12 fields. The rare choice is 0 or 1, which is how a definition without a field
  // comes up now and then.
  const int count = rarely(pick(1, 12), pick(0, 1));
  for (int k = 0; k < count; ++k) {
    FieldEntry entry;
    // With up to 12 fields and 41 names, two fields often share a name, so clashes arise without
    // being arranged.
    entry.name = "N" + std::to_string(pick(0, 40));
    if (pick(0, 20) == 0) entry.name += characters.at(static_cast<std::size_t>(pick(0, 9)));
    entry.dataClass = static_cast<std::int16_t>(rarely(pick(Date, Dollar), pick(-1, 5)));
    // A date is 10 bytes long, and the other classes without a free length are 8. A class out of
    // range gets 8 too, which does not matter, as the class itself is already refused.
    const int fixedLength = entry.dataClass == Date ? DateLength : NumericLength;
    const int chosenLength = entry.dataClass == String ? pick(1, 250) : fixedLength;
    entry.length = static_cast<std::int16_t>(rarely(chosenLength, pick(-2, 300)));
    // For a string, the product is 0 in five cases of eight (1/4 + 3/4 * 1/2), so most definitions
    // stay within the five indexed fields. Numeric details run to 9, the code for no limit. Each
    // date field draws its own format, so two date fields disagree about half the time and the
    // export then refuses the table.
    const int detail = entry.dataClass == String    ? pick(0, 3) * pick(0, 1)
                       : entry.dataClass == Numeric ? pick(0, 9)
                       : entry.dataClass == Dollar  ? DollarDecimals
                                                    : pick(1, 2);
    entry.detail = static_cast<std::int16_t>(rarely(detail, pick(-1, 10)));
    // The rare value lies between -1 and 3: it is below the allowed range, or it may repeat the
    // serial of one of the first three fields.
    entry.serial = static_cast<std::int16_t>(rarely(k + 1, pick(-1, 3)));
    entries.push_back(entry);
  }
  return {entries, pick(0, 40) == 0 ? "D " : "D"};
}

// Whatever the dialogs could give comes back as it was; whatever they could not, the reading
// refuses just when the check finds it.
TEST(DefinitionJsonTest, RandomDefinitionsComeBackJustWhenTheCheckFindsNothing) {
  // The fixed seed makes a failing run repeatable with the same standard library. The definitions
  // are drawn one after another from this generator, so another draw added in randomDefinition
  // changes those that follow it.
  std::mt19937 random(19);
  int accepted = 0;
  for (int run = 0; run < 3000; ++run) {
    const auto [entries, description] = randomDefinition(random);
    const FieldTable table = loaded(entries);
    const JsonExport exported = exportJson(table, description);
    const bool fine = definitionProblems(table, description).empty();
    if (fine) {
      // A sound definition must have a JSON form. The message is put together only when the
      // assertion fails, that is, when the list is not empty, so front() has an element to return.
      ASSERT_TRUE(exported.refused.empty()) << exported.refused.front().what;
    }
    // Without a text there is nothing to read back. That such a definition is unsound has been
    // settled just above, as a sound one would have ended the test there.
    if (!exported.refused.empty()) continue;
    const JsonDefinition read = importJson(exported.text);
    // This is the equivalence under test: the reading finds a problem exactly when the check does.
    // A table over a limit is still written, so unsound definitions get as far as this line as
    // well.
    ASSERT_EQ(read.problems.empty(), fine) << exported.text;
    if (fine) {
      ++accepted;
      ASSERT_EQ(entriesOf(read.table), entries) << exported.text;
    }
  }
  // Without this count the loop could pass while hardly any definition was sound, for example
  // after a change to the generator, and the comparison of the entries would then have tested next
  // to nothing.
  EXPECT_GT(accepted, 500);
}

// ---- Values the JSON form has no place for.

struct RefusedExportCase {
  std::string name;
  std::vector<FieldEntry> entries;
  std::string description;
  std::vector<DefinitionProblem> refused;
};

class RefusedExportTest : public ::testing::TestWithParam<RefusedExportCase> {};

// A single refused value leaves the text empty: no partial definition is written. The last
// expectation ties the export to the check: what has no JSON form has to be a problem there too,
// so the export refuses nothing that the check lets pass.
TEST_P(RefusedExportTest, WritesNothingAndNamesEachValue) {
  const RefusedExportCase& sample = GetParam();
  // loaded() takes the table's date format from the first date field that has one. In the case
  // with formats 2 and 1 the table therefore holds 2, and the second field is the one named.
  const FieldTable table = loaded(sample.entries);
  const JsonExport exported = exportJson(table, sample.description);
  EXPECT_EQ(exported.text, "");
  EXPECT_EQ(exported.refused, sample.refused);
  EXPECT_FALSE(definitionProblems(table, sample.description).empty());
}

// A code is reported by its value as an unsigned byte, so \x90 is 144 and \xE9 is 233. A code that
// occurs twice in one text, like the two \xC9 of the description, is named once. The refusals of
// several fields come in field order.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedExportTest,
    ::testing::Values(
        RefusedExportCase{
            "class code 7",
            {field("A", 7, 8, 0, 1)},
            "",
            {{1, DefinitionPart::Class,
              "class 7 is none of 0 (date), 1 (string), 2 (numeric) and 3 (dollar)"}}},
        RefusedExportCase{
            "class code -1",
            {field("A", -1, 8, 0, 1)},
            "",
            {{1, DefinitionPart::Class,
              "class -1 is none of 0 (date), 1 (string), 2 (numeric) and 3 (dollar)"}}},
        RefusedExportCase{"index type 4",
                          {field("A", String, 10, 4, 1)},
                          "",
                          {{1, DefinitionPart::Detail,
                            "index type 4 is none of 0 (none), 1 (unique), 2 (non-unique) and 3 "
                            "(cross)"}}},
        RefusedExportCase{
            "decimals 10",
            {field("A", Numeric, 8, 10, 1)},
            "",
            {{1, DefinitionPart::Detail, "decimals 10 are none of 0 to 8 and 9 (no limit)"}}},
        RefusedExportCase{
            "decimals -1",
            {field("A", Numeric, 8, -1, 1)},
            "",
            {{1, DefinitionPart::Detail, "decimals -1 are none of 0 to 8 and 9 (no limit)"}}},
        RefusedExportCase{"dollar with 3 decimals",
                          {field("A", Dollar, 8, 3, 1)},
                          "",
                          {{1, DefinitionPart::Detail, "a dollar field has 2 decimals, not 3"}}},
        RefusedExportCase{"date format 0",
                          {field("A", Date, 10, 0, 1)},
                          "",
                          {{1, DefinitionPart::Detail,
                            "date format 0 is none of 1 (MM/DD/YY) and 2 (DD/MM/YY)"}}},
        RefusedExportCase{
            "two date formats",
            {field("A", Date, 10, 2, 1), field("B", Date, 10, 1, 2)},
            "",
            {{2, DefinitionPart::Detail, "date format 1 is not the definition's date format 2"}}},
        RefusedExportCase{"name byte above 127",
                          {field("CAF\x90", Dollar, 8, 2, 1)},
                          "",
                          {{1, DefinitionPart::Name,
                            "the name holds code 144, which the JSON form does not carry"}}},
        RefusedExportCase{"description byte above 127",
                          {field("A", Dollar, 8, 2, 1)},
                          "\xC9T\xC9",
                          {{0, DefinitionPart::Description,
                            "the description holds code 201, which the JSON form does not carry"}}},
        RefusedExportCase{
            "two fields refused",
            {field("\xE9", Dollar, 8, 2, 1), field("B", 9, 8, 2, 2)},
            "",
            {{1, DefinitionPart::Name,
              "the name holds code 233, which the JSON form does not carry"},
             {2, DefinitionPart::Class,
              "class 9 is none of 0 (date), 1 (string), 2 (numeric) and 3 (dollar)"}}}),
    CaseName{});

// A definition over the dialog's limits is written as it stands; reading it back refuses it at
// each value, with the check's own message.
TEST(DefinitionJsonTest, ValuesTheDialogCannotGiveAreWrittenAsTheyStandAndRefusedOnReading) {
  // Each field breaks limits that the JSON form does not share: a length of 300, a numeric length
  // of 12, serial 0, a tilde, and a serial and a name that repeat those of field 1. These values
  // can be written, so the export goes through and the refusal falls to the reading.
  const FieldTable table =
      loaded({field("CITY", String, 300, 0, 1), field("city", Numeric, 12, NoDecimalLimit, 0),
              field("TILDE~", Dollar, 8, 2, 1)});
  const JsonExport exported = exportJson(table, "");
  EXPECT_TRUE(exported.refused.empty());
  EXPECT_EQ(exported.text, R"({
  "description": "",
  "fields": [
    {"name": "CITY", "class": "string", "length": 300, "index": "none", "serial": 1},
    {"name": "city", "class": "numeric", "decimals": null, "length": 12, "serial": 0},
    {"name": "TILDE~", "class": "dollar", "length": 8, "serial": 1}
  ]
}
)");
  // Names are compared without regard to case, and the later field is the one reported, with the
  // earlier one named in the message. The same text is expected from the check and from the
  // reading.
  const std::string clash = R"(the name "city" clashes with field 1's name "CITY")";
  EXPECT_EQ(definitionProblems(table, ""),
            (std::vector<DefinitionProblem>{
                {1, DefinitionPart::Length, "a string field's length is 1 to 250, not 300"},
                {2, DefinitionPart::Name, clash},
                {2, DefinitionPart::Length, "a numeric field is 8 bytes long, not 12"},
                {2, DefinitionPart::Serial, "serial 0 is outside 1 to 32767"},
                {3, DefinitionPart::Name, R"(the name holds "~", which cannot be typed)"},
                {3, DefinitionPart::Serial, "serial 1 is field 1's serial already"}}));
  EXPECT_EQ(importJson(exported.text).problems,
            (std::vector<JsonProblem>{{4, 51, "a string field's length is 1 to 250, not 300"},
                                      {5, 14, clash},
                                      {5, 70, "a numeric field is 8 bytes long, not 12"},
                                      {5, 84, "serial 0 is outside 1 to 32767"},
                                      {6, 14, R"(the name holds "~", which cannot be typed)"},
                                      {6, 66, "serial 1 is field 1's serial already"}}));
}

// ---- The checks of a definition from its files, where they differ from what JSON can hold.

struct ProblemCase {
  std::string name;
  std::vector<FieldEntry> entries;
  std::vector<DefinitionProblem> problems;
};

class DefinitionProblemsTest : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(DefinitionProblemsTest, NamesEachValue) {
  // The description is empty, which is allowed, so the problems expected come from the fields
  // alone.
  EXPECT_EQ(definitionProblems(loaded(GetParam().entries), ""), GetParam().problems);
}

std::vector<FieldEntry> dollarFields(int count) {
  std::vector<FieldEntry> entries;
  // At 8 bytes each, 202 such fields take 1616 bytes, well within the record, so the case over the
  // field limit meets that limit and not the one on bytes.
  for (int k = 1; k <= count; ++k) entries.push_back(field("F" + std::to_string(k), Dollar, 8, 2));
  return numbered(entries);
}

// The 202 fields give one problem, at field 201, not one for each field too many. For the clash,
// "AB " and "ab" are equal: case and trailing blanks do not count, and the first name's own fault
// does not take it out of the comparison. The name with four faults is 30 characters long and
// holds two double quotes and two tildes, yet each kind is named once.
INSTANTIATE_TEST_SUITE_P(
    Definitions, DefinitionProblemsTest,
    ::testing::Values(
        ProblemCase{
            "no field", {}, {{0, DefinitionPart::Fields, "a definition has at least one field"}}},
        ProblemCase{"more than 200 fields, said once",
                    dollarFields(MaxFields + 2),
                    {{MaxFields + 1, DefinitionPart::Field,
                      "more than 200 fields: a definition holds at most 200"}}},
        ProblemCase{"a class code 7 has no length or detail to check",
                    {field("A", 7, 300, 55, 1)},
                    {{1, DefinitionPart::Class,
                      "class 7 is none of 0 (date), 1 (string), 2 (numeric) and 3 (dollar)"}}},
        ProblemCase{"a serial below 1",
                    {field("A", Dollar, 8, 2, -5)},
                    {{1, DefinitionPart::Serial, "serial -5 is outside 1 to 32767"}}},
        ProblemCase{"a name byte above 127",
                    {field("CAF\x90", Dollar, 8, 2, 1)},
                    {{1, DefinitionPart::Name, "the name holds code 144, which cannot be typed"}}},
        ProblemCase{
            "a name with a fault of its own still clashes",
            {field("AB ", Dollar, 8, 2, 1), field("ab", Dollar, 8, 2, 2)},
            {{1, DefinitionPart::Name, "the name ends in a blank"},
             {2, DefinitionPart::Name, R"(the name "ab" clashes with field 1's name "AB ")"}}},
        ProblemCase{"every fault of one name, each once",
                    {field("A\"~\"~ 34567890123456789012345 ", Dollar, 8, 2, 1)},
                    {{1, DefinitionPart::Name, "the name holds a double quote"},
                     {1, DefinitionPart::Name, R"(the name holds "~", which cannot be typed)"},
                     {1, DefinitionPart::Name, "the name is 30 characters long, more than 25"},
                     {1, DefinitionPart::Name, "the name ends in a blank"}}},
        ProblemCase{"blank names do not clash",
                    {field("  ", Dollar, 8, 2, 1), field("", Dollar, 8, 2, 2)},
                    {{1, DefinitionPart::Name, "the name is blank"},
                     {2, DefinitionPart::Name, "the name is empty"}}}),
    CaseName{});

// ---- Each name of the JSON form and the code it stands for in KEY.SAD, as the file format has
// them: classes 0 date, 1 string, 2 numeric, 3 dollar; index types 0 none, 1 unique, 2 non-unique,
// 3 cross-index; decimals 0 to 8, 9 for no limit, 2 for dollars; date formats 1 MM/DD/YY and 2
// DD/MM/YY, which a date field's detail holds.

struct StoredCodeCase {
  const char* name;
  std::string line;        // the field as the JSON form writes it, serial 1
  std::string dateFormat;  // the definition's, for a date field
  // These are plain numbers and not the program's constants. A constant whose value changed would
  // still agree with itself, but it would no longer match the codes stored in existing key files,
  // and this test would show it.
  int values[3];           // class, length and detail in KEY.SAD
};

// This one belongs in the unnamed namespace, because its type is declared there and
// argument-dependent lookup searches the namespace of the type.
void PrintTo(const StoredCodeCase& c, std::ostream* out) {
  *out << c.name;
}

class StoredCodeTest : public ::testing::TestWithParam<StoredCodeCase> {};

TEST_P(StoredCodeTest, EachNameIsItsCodeBothWays) {
  const StoredCodeCase& c = GetParam();
  // The text is laid out exactly as the export writes it, down to the blanks and the last line
  // end, because the second half of the test compares the export with it byte for byte. The
  // "dateFormat" line is put in only for the date cases.
  const std::string text =
      "{\n  \"description\": \"D\",\n" +
      (c.dateFormat.empty() ? "" : "  \"dateFormat\": \"" + c.dateFormat + "\",\n") +
      "  \"fields\": [\n    " + c.line + "\n  ]\n}\n";
  const JsonDefinition read = importJson(text);
  ASSERT_TRUE(read.problems.empty()) << ::testing::PrintToString(read.problems);
  const FieldEntry& entry = read.table.entryAt(1);
  EXPECT_EQ(entry.dataClass, c.values[0]);
  EXPECT_EQ(entry.length, c.values[1]);
  EXPECT_EQ(entry.detail, c.values[2]);
  // Code 0 is a date. The table's format then equals the field's detail, and for the other classes
  // it has to stay 0, that is, unset.
  EXPECT_EQ(read.table.dateFormat, c.values[0] == 0 ? c.values[2] : 0);

  // The entry is built from the codes and not taken from the reading above. Two mistakes that
  // cancel each other, one in reading and one in writing, would pass if the table that was read
  // were written again.
  FieldEntry stored;
  stored.name = "A";
  stored.dataClass = static_cast<std::int16_t>(c.values[0]);
  stored.length = static_cast<std::int16_t>(c.values[1]);
  stored.detail = static_cast<std::int16_t>(c.values[2]);
  stored.serial = 1;
  // loaded() also sets the table's date format from a date entry's detail, which gives the export
  // what it needs for the "dateFormat" line.
  EXPECT_EQ(exportJson(loaded({stored}), "D").text, text);
}

// The two date cases have the same field line and differ in "dateFormat" alone, which shows that
// the stored detail 1 or 2 comes from there. The lines give the length even where it could be left
// out, because the export writes it.
INSTANTIATE_TEST_SUITE_P(
    FileFormat, StoredCodeTest,
    ::testing::Values(
        StoredCodeCase{
            "string not indexed",
            R"({"name": "A", "class": "string", "length": 5, "index": "none", "serial": 1})",
            "",
            {1, 5, 0}},
        StoredCodeCase{"string unique",
                       R"({"name": "A", "class": "string", "length": 5, "index": "unique", )"
                       R"("serial": 1})",
                       "",
                       {1, 5, 1}},
        StoredCodeCase{"string non-unique",
                       R"({"name": "A", "class": "string", "length": 5, "index": "non-unique", )"
                       R"("serial": 1})",
                       "",
                       {1, 5, 2}},
        StoredCodeCase{"string cross-index",
                       R"({"name": "A", "class": "string", "length": 5, "index": "cross", )"
                       R"("serial": 1})",
                       "",
                       {1, 5, 3}},
        StoredCodeCase{
            "numeric of 3 decimals",
            R"({"name": "A", "class": "numeric", "decimals": 3, "length": 8, "serial": 1})",
            "",
            {2, 8, 3}},
        StoredCodeCase{"numeric without a limit",
                       R"({"name": "A", "class": "numeric", "decimals": null, "length": 8, )"
                       R"("serial": 1})",
                       "",
                       {2, 8, 9}},
        StoredCodeCase{"dollar",
                       R"({"name": "A", "class": "dollar", "length": 8, "serial": 1})",
                       "",
                       {3, 8, 2}},
        StoredCodeCase{"date month first",
                       R"({"name": "A", "class": "date", "length": 10, "serial": 1})",
                       "MM/DD/YY",
                       {0, 10, 1}},
        StoredCodeCase{"date day first",
                       R"({"name": "A", "class": "date", "length": 10, "serial": 1})",
                       "DD/MM/YY",
                       {0, 10, 2}}),
    CaseName{});

// ---- Reading JSON: what is refused, where, and why.

// The text with each "`" taken out, and the place of each: the line and the column (in
// characters) of what followed it.
struct Marked {
  std::string text;
  std::vector<std::pair<int, int>> places;
};
Marked unmark(std::string_view marked) {
  Marked result;
  int line = 1;
  int column = 1;
  for (const char c : marked) {
    // A mark adds no character and no column, so the places are those in the text without marks.
    // Two marks in a row give the same place twice, which is how a value with two problems is
    // written: "``32767" stands for one number that breaks two limits. A backquote can therefore
    // not be part of a case's own text.
    if (c == '`') {
      result.places.emplace_back(line, column);
      continue;
    }
    result.text += c;
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      // A byte of the form 10xxxxxx continues a UTF-8 sequence and takes no column of its own: the
      // two bytes C3 89 of one accented letter move the column by 1. This has to agree with the
      // way the reading counts, or the expected places drift after the first such letter.
      ++column;
    }
  }
  return result;
}

// A definition with these fields.
std::string withFields(const std::string& fields) {
  return R"({"description": "D", "fields": [)" + fields + "]}";
}
// The names S1, S2 and so on do not clash, and the given members go into each field alike. With
// `"length": 250` and a count of 40, for instance, the fields fill 10000 bytes without a problem,
// so that the field a case adds is the one that breaks a limit.
std::string stringFields(int count, const std::string& members) {
  std::string fields;
  for (int k = 1; k <= count; ++k) {
    if (k > 1) fields += ", ";
    fields += R"({"name": "S)" + std::to_string(k) + R"(", "class": "string", )" + members + "}";
  }
  return fields;
}
// The smallest field that is accepted: a dollar field's length and serial may be left out. Cases
// about something else use it so that it adds no problem of its own.
const std::string kDollar = R"({"name": "A", "class": "dollar"})";

// `marked` holds a "`" before each place that a problem names, in order.
struct RefusedCase {
  std::string name;
  std::string marked;
  // The k-th message belongs to the k-th mark, so the marks have to stand in the order in which
  // the problems are reported.
  std::vector<std::string> whats;
};

// A second test further down gives the same texts to the schema. It looks cases up by their names,
// so a new or renamed case may need an entry in kLeftToTheChecks.
class RefusedJsonTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedJsonTest, NamesEachProblemAtItsPlace) {
  const RefusedCase& sample = GetParam();
  const Marked marked = unmark(sample.marked);
  // This has to end the test when the counts differ: the loop below takes one place for each
  // message and would read past the end of the places if a mark were missing.
  ASSERT_EQ(marked.places.size(), sample.whats.size());
  std::vector<JsonProblem> expected;
  for (std::size_t k = 0; k < sample.whats.size(); ++k) {
    expected.push_back({marked.places[k].first, marked.places[k].second, sample.whats[k]});
  }
  // The whole list is compared, so a problem too many, a different order or a follow-up complaint
  // about something already reported fails as well.
  EXPECT_EQ(importJson(marked.text).problems, expected) << marked.text;
}

// Text that is not JSON gives a single problem, at the point where the parser stopped. What
// follows "the text is not JSON: " is the parser's own wording, compared to the letter, so a
// change in its messages shows up here. In the ill-formed UTF-8 case the broken byte appears as
// "?" in the message, which keeps the message itself well-formed.
INSTANTIATE_TEST_SUITE_P(
    NotJson, RefusedJsonTest,
    ::testing::Values(
        RefusedCase{"a comma too many",
                    R"({"description": "D",`})",
                    {"the text is not JSON: syntax error while parsing object key - unexpected "
                     "'}'; expected string literal"}},
        RefusedCase{"an end too early",
                    R"({"description": "D"`)",
                    {"the text is not JSON: syntax error while parsing object - unexpected end of "
                     "input; expected '}'"}},
        RefusedCase{"no text",
                    "`",
                    {"the text is not JSON: syntax error while parsing value - unexpected end of "
                     "input; expected '[', '{', or a literal"}},
        RefusedCase{"text after the definition",
                    withFields(kDollar) + " `x",
                    {"the text is not JSON: syntax error while parsing value - invalid literal; "
                     "last read: '\"dollar\"}]} x'; expected end of input"}},
        RefusedCase{"ill-formed UTF-8",
                    "{\"description\": \"\xC3`(\"}",
                    {"the text is not JSON: syntax error while parsing value - invalid string: "
                     "ill-formed UTF-8 byte; last read: '\"?('"}}),
    CaseName{});

// Every problem at once: a character above U+007F or a value of the wrong kind hides nothing
// else, and what cannot be read is not found wrong again.
INSTANTIATE_TEST_SUITE_P(
    EveryProblem, RefusedJsonTest,
    ::testing::Values(
        RefusedCase{"characters above U+007F beside other faults",
                    "{\"description\": ``\"CAF\xC3\x89~\", \"fields\": ["
                    "{\"name\": `\"NA\xC3\x8FVE\", \"class\": \"string\", \"length\": `300}, "
                    "{\"name\": ``\"na\xC3\x8Fve\", \"class\": \"dollar\"}]}",
                    {"the description holds U+00C9, which cannot be typed",
                     R"(the description holds "~", which cannot be typed)",
                     "the name holds U+00CF, which cannot be typed",
                     "a string field's length is 1 to 250, not 300",
                     "the name holds U+00CF, which cannot be typed",
                     "the name \"na\xC3\x8Fve\" clashes with field 1's name \"NA\xC3\x8FVE\""}},
        RefusedCase{"a name's length in characters",
                    withFields("{\"name\": ``\"" +
                               [] {
                                 // 26 letters make 52 bytes, and the message has to say 26: the
                                 // limit of 25 counts characters, not bytes. The letter is named
                                 // once although it occurs 26 times.
                                 std::string name;
                                 for (int k = 0; k < 26; ++k) name += "\xC3\x89";
                                 return name;
                               }() +
                               "\", \"class\": \"dollar\"}"),
                    {"the name holds U+00C9, which cannot be typed",
                     "the name is 26 characters long, more than 25"}},
        RefusedCase{"a class that is none of the names, and a clash",
                    withFields(R"({"name": "A", "class": `"text", "length": 300}, )"
                               R"({"name": `"a", "class": "dollar"})"),
                    {R"("class" must be "string", "numeric", "dollar" or "date", not "text")",
                     R"(the name "a" clashes with field 1's name "A")"}},
        RefusedCase{"a length of the wrong type, and a sixth indexed field",
                    withFields(stringFields(5, R"("length": 1, "index": "unique")") +
                               R"(, {"name": "S6", "class": "string", "length": `"1", )"
                               R"("index": `"cross"})"),
                    {R"("length" must be a whole number, not a string)",
                     "a sixth indexed field: at most 5 string fields can be indexed"}}),
    CaseName{});

// A missing member is placed at the opening brace of its object; an unknown, repeated or misplaced
// one at its key. The value of such a member is passed over whole, nested lists and objects
// included, without further problems. An index on a numeric field is refused even when it says
// "none", because the member itself does not belong there.
INSTANTIATE_TEST_SUITE_P(
    Members, RefusedJsonTest,
    ::testing::Values(
        RefusedCase{"an array", "`[]", {"a definition is a JSON object, not an array"}},
        RefusedCase{"a number", "`7", {"a definition is a JSON object, not a number"}},
        RefusedCase{
            "an unknown member of the definition",
            R"({"description": "D", `"colour": [1, {"a": 2}], "fields": [)" + kDollar + "]}",
            {R"(unknown member "colour")"}},
        RefusedCase{"an unknown member of a field",
                    withFields(R"({"name": "A", "class": "dollar", `"Length": 8})"),
                    {R"(unknown member "Length")"}},
        RefusedCase{"a member given twice",
                    withFields(R"({"name": "A", `"name": {"x": 1}, "class": "dollar"})"),
                    {R"(member "name" is given twice)"}},
        RefusedCase{"no description",
                    R"(`{"fields": [)" + kDollar + "]}",
                    {R"(missing member "description")"}},
        RefusedCase{"no fields", R"(`{"description": "D"})", {R"(missing member "fields")"}},
        RefusedCase{"a field without a name",
                    withFields(R"(`{"class": "dollar"})"),
                    {R"(missing member "name")"}},
        RefusedCase{"a field without a class",
                    withFields(R"(`{"name": "A"})"),
                    {R"(missing member "class")"}},
        RefusedCase{"a string field without a length",
                    withFields(R"(`{"name": "A", "class": "string"})"),
                    {R"(missing member "length")"}},
        RefusedCase{"a numeric field without decimals",
                    withFields(R"(`{"name": "A", "class": "numeric"})"),
                    {R"(missing member "decimals")"}},
        RefusedCase{
            "an index on a numeric field",
            withFields(R"({"name": "A", "class": "numeric", "decimals": 2, `"index": "none"})"),
            {R"("index" belongs to string fields only)"}},
        RefusedCase{"decimals on a string field",
                    withFields(R"({"name": "A", "class": "string", "length": 1, `"decimals": 2})"),
                    {R"("decimals" belongs to numeric fields only)"}},
        RefusedCase{"decimals on a dollar field",
                    withFields(R"({"name": "A", "class": "dollar", `"decimals": 2})"),
                    {R"("decimals" belongs to numeric fields only)"}},
        RefusedCase{"an index on a date field",
                    R"({"description": "D", "dateFormat": "MM/DD/YY", "fields": [)"
                    R"({"name": "A", "class": "date", `"index": "unique"}]})",
                    {R"("index" belongs to string fields only)"}}),
    CaseName{});

// These problems are placed at the value. A value of the wrong type is reported once and leads to
// nothing else: a "dateFormat" that is a number does not also bring the complaint that the date
// field needs one, and "fields" given as an object is not also called empty. A whole number has to
// be written as one: 1e2 is refused although it equals 100.
INSTANTIATE_TEST_SUITE_P(
    Types, RefusedJsonTest,
    ::testing::Values(
        RefusedCase{"a name that is a number",
                    withFields(R"({"name": `7, "class": "dollar"})"),
                    {R"("name" must be a string, not a number)"}},
        RefusedCase{"a name that is an object",
                    withFields(R"({"name": `{"a": [1, {"b": [2]}]}, "class": "dollar"})"),
                    {R"("name" must be a string, not an object)"}},
        RefusedCase{"a class that is a number",
                    withFields(R"({"name": "A", "class": `1})"),
                    {R"("class" must be a string, not a number)"}},
        RefusedCase{"a length that is a string",
                    withFields(R"({"name": "A", "class": "string", "length": `"8"})"),
                    {R"("length" must be a whole number, not a string)"}},
        RefusedCase{"a length with a fraction",
                    withFields(R"({"name": "A", "class": "string", "length": `2.5})"),
                    {R"("length" must be a whole number)"}},
        RefusedCase{"a length with an exponent",
                    withFields(R"({"name": "A", "class": "string", "length": `1e2})"),
                    {R"("length" must be a whole number)"}},
        RefusedCase{"a serial that is true",
                    withFields(R"({"name": "A", "class": "dollar", "serial": `true})"),
                    {R"("serial" must be a whole number, not true)"}},
        RefusedCase{"an index that is an array",
                    withFields(R"({"name": "A", "class": "string", "length": 1, "index": `[]})"),
                    {R"("index" must be a string, not an array)"}},
        RefusedCase{"a description that is null",
                    R"({"description": `null, "fields": [)" + kDollar + "]}",
                    {R"("description" must be a string, not null)"}},
        RefusedCase{"a date format that is a number",
                    R"({"description": "D", "dateFormat": `1, "fields": [)"
                    R"({"name": "A", "class": "date"}]})",
                    {R"("dateFormat" must be a string, not a number)"}},
        RefusedCase{"fields that are an object",
                    R"({"description": "D", "fields": `{}})",
                    {R"("fields" must be an array, not an object)"}},
        RefusedCase{"a field that is a string",
                    withFields(R"(`"A")"),
                    {"a field is a JSON object, not a string"}},
        RefusedCase{"decimals that are a string",
                    withFields(R"({"name": "A", "class": "numeric", "decimals": `"2"})"),
                    {R"("decimals" must be a whole number or null, not a string)"}},
        RefusedCase{"decimals with a fraction",
                    withFields(R"({"name": "A", "class": "numeric", "decimals": `2.5})"),
                    {R"("decimals" must be a whole number or null)"}}),
    CaseName{});

// The names are compared exactly, so "String" is not "string". An unknown class hides what would
// depend on it: the first case also lacks a length, but whether one is needed cannot be told, so
// it is not reported.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedJsonTest,
    ::testing::Values(
        RefusedCase{"a class of another name",
                    withFields(R"({"name": "A", "class": `"text"})"),
                    {R"("class" must be "string", "numeric", "dollar" or "date", not "text")"}},
        RefusedCase{"a class in capitals",
                    withFields(R"({"name": "A", "class": `"String", "length": 1})"),
                    {R"("class" must be "string", "numeric", "dollar" or "date", not "String")"}},
        RefusedCase{"an index of another name",
                    withFields(R"({"name": "A", "class": "string", "length": 1, "index": `"yes"})"),
                    {R"("index" must be "none", "unique", "non-unique" or "cross", not "yes")"}},
        RefusedCase{"a date format of another name",
                    R"({"description": "D", "dateFormat": `"YY/MM/DD", "fields": [)"
                    R"({"name": "A", "class": "date"}]})",
                    {R"("dateFormat" must be "MM/DD/YY" or "DD/MM/YY", not "YY/MM/DD")"}}),
    CaseName{});

// The range has to be checked before a number is narrowed to 16 bits: 65537 - 65536 is 1, a valid
// length, and would slip through otherwise. Numbers past 64 bits are repeated digit for digit in
// the message, so it cannot be built from a converted value. 32767 still fits 16 bits and meets
// two later limits at one place, the 250 of a string field and the 10240 of the record.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RefusedJsonTest,
    ::testing::Values(
        RefusedCase{"decimals 9",
                    withFields(R"({"name": "A", "class": "numeric", "decimals": `9})"),
                    {R"("decimals" must be 0 to 8 or null, not 9)"}},
        RefusedCase{"decimals -1",
                    withFields(R"({"name": "A", "class": "numeric", "decimals": `-1})"),
                    {R"("decimals" must be 0 to 8 or null, not -1)"}},
        RefusedCase{
            "decimals past 64 bits",
            withFields(R"({"name": "A", "class": "numeric", "decimals": `99999999999999999999})"),
            {R"("decimals" must be 0 to 8 or null, not 99999999999999999999)"}},
        RefusedCase{"a length that 16 bits would wrap to 1",
                    withFields(R"({"name": "A", "class": "string", "length": `65537})"),
                    {R"("length" 65537 is outside the 16-bit range of the key file )"
                     "(-32768 to 32767)"}},
        RefusedCase{"a serial below the 16-bit range",
                    withFields(R"({"name": "A", "class": "dollar", "serial": `-32769})"),
                    {R"("serial" -32769 is outside the 16-bit range of the key file )"
                     "(-32768 to 32767)"}},
        RefusedCase{
            "a serial past 64 bits",
            withFields(R"({"name": "A", "class": "dollar", "serial": `99999999999999999999})"),
            {R"("serial" 99999999999999999999 is outside the 16-bit range of the key )"
             "file (-32768 to 32767)"}},
        RefusedCase{"a string length of 32767",
                    withFields(R"({"name": "A", "class": "string", "length": ``32767})"),
                    {"a string field's length is 1 to 250, not 32767",
                     "the record passes 10240 bytes with this field (32767 bytes)"}},
        RefusedCase{"a string length of 0",
                    withFields(R"({"name": "A", "class": "string", "length": `0})"),
                    {"a string field's length is 1 to 250, not 0"}},
        RefusedCase{"a string length of 251",
                    withFields(R"({"name": "A", "class": "string", "length": `251})"),
                    {"a string field's length is 1 to 250, not 251"}},
        RefusedCase{"a numeric length of 9",
                    withFields(R"({"name": "A", "class": "numeric", "decimals": 0, "length": `9})"),
                    {"a numeric field is 8 bytes long, not 9"}},
        RefusedCase{"a dollar length of 0",
                    withFields(R"({"name": "A", "class": "dollar", "length": `0})"),
                    {"a dollar field is 8 bytes long, not 0"}},
        RefusedCase{"a date length of 8",
                    R"({"description": "D", "dateFormat": "DD/MM/YY", "fields": [)"
                    R"({"name": "A", "class": "date", "length": `8}]})",
                    {"a date field is 10 bytes long, not 8"}}),
    CaseName{});

// These rules concern the definition as a whole. Field 1 decides whether serials are given: a
// later field without one is marked at its brace, a later field with one too many at the value. A
// date field without a format is marked at its class. The case with too many fields holds 202, and
// one problem is expected, at the 201st. For the bytes, 40 * 250 + 241 is 10241, one over the
// limit.
INSTANTIATE_TEST_SUITE_P(
    Definitions, RefusedJsonTest,
    ::testing::Values(
        RefusedCase{"a date field without a date format",
                    withFields(R"({"name": "A", "class": `"date"})"),
                    {R"(a date field needs "dateFormat" in the definition)"}},
        RefusedCase{
            "a date format without a date field",
            R"({"description": "D", "dateFormat": `"MM/DD/YY", "fields": [)" + kDollar + "]}",
            {R"("dateFormat" is given, but no field is a date field)"}},
        RefusedCase{"a serial on the first field only",
                    withFields(R"({"name": "A", "class": "dollar", "serial": 1}, )"
                               R"(`{"name": "B", "class": "dollar"})"),
                    {R"(missing member "serial": field 1 has one, so every field must)"}},
        RefusedCase{"a serial on a later field only",
                    withFields(R"({"name": "A", "class": "dollar"}, )"
                               R"({"name": "B", "class": "dollar", "serial": `2})"),
                    {R"("serial" is given, but field 1 has none: give it on every field or on )"
                     "none"}},
        RefusedCase{"serial 0",
                    withFields(R"({"name": "A", "class": "dollar", "serial": `0})"),
                    {"serial 0 is outside 1 to 32767"}},
        RefusedCase{"a serial twice",
                    withFields(R"({"name": "A", "class": "dollar", "serial": 4}, )"
                               R"({"name": "B", "class": "dollar", "serial": `4})"),
                    {"serial 4 is field 1's serial already"}},
        RefusedCase{"no field",
                    R"({"description": "D", "fields": `[]})",
                    {"a definition has at least one field"}},
        RefusedCase{"201 fields",
                    withFields(stringFields(MaxFields, R"("length": 1)") + ", `" + kDollar + ", " +
                               kDollar),
                    {"more than 200 fields: a definition holds at most 200"}},
        RefusedCase{"10241 bytes",
                    withFields(stringFields(40, R"("length": 250)") +
                               R"(, {"name": "LAST", "class": "string", "length": `241})"),
                    {"the record passes 10240 bytes with this field (10241 bytes)"}},
        RefusedCase{"a sixth indexed field",
                    withFields(stringFields(5, R"("length": 1, "index": "cross")") +
                               R"(, {"name": "SIXTH", "class": "string", "length": 1, )"
                               R"("index": `"non-unique"})"),
                    {"a sixth indexed field: at most 5 string fields can be indexed"}},
        RefusedCase{"problems of the form, in the order of the text",
                    withFields(R"({"name": `7, "class": "dollar"}, )"
                               R"({"name": "B", `"name": "C", "class": `"text"})"),
                    {R"("name" must be a string, not a number)", R"(member "name" is given twice)",
                     R"("class" must be "string", "numeric", "dollar" or "date", not "text")"}}),
    CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedJsonTest,
    ::testing::Values(
        RefusedCase{"an empty name",
                    withFields(R"({"name": `"", "class": "dollar"})"),
                    {"the name is empty"}},
        RefusedCase{"a blank name",
                    withFields(R"({"name": `"   ", "class": "dollar"})"),
                    {"the name is blank"}},
        RefusedCase{"a name of 26 characters",
                    withFields(R"({"name": `"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "class": "dollar"})"),
                    {"the name is 26 characters long, more than 25"}},
        RefusedCase{"a name with a double quote",
                    withFields(R"({"name": `"A\"B", "class": "dollar"})"),
                    {"the name holds a double quote"}},
        RefusedCase{"a name with a tilde",
                    withFields(R"({"name": `"A~", "class": "dollar"})"),
                    {R"(the name holds "~", which cannot be typed)"}},
        RefusedCase{"a name with a tab",
                    withFields(R"({"name": `"A\tB", "class": "dollar"})"),
                    {"the name holds code 9, which cannot be typed"}},
        RefusedCase{"a name with a NUL",
                    withFields(R"({"name": `"A\u0000", "class": "dollar"})"),
                    {"the name holds code 0, which cannot be typed"}},
        RefusedCase{"a name with an accent",
                    withFields("{\"name\": `\"CAF\xC3\xA9\", \"class\": \"dollar\"}"),
                    {"the name holds U+00E9, which cannot be typed"}},
        RefusedCase{"a name with a euro sign",
                    withFields(R"({"name": `"\u20AC", "class": "dollar"})"),
                    {"the name holds U+20AC, which cannot be typed"}},
        RefusedCase{"a name that ends in a blank",
                    withFields(R"({"name": `"AB ", "class": "dollar"})"),
                    {"the name ends in a blank"}},
        RefusedCase{"names equal as the dialog compares them",
                    withFields(R"({"name": "CITY", "class": "dollar"}, )"
                               R"({"name": `"city", "class": "dollar"})"),
                    {R"(the name "city" clashes with field 1's name "CITY")"}},
        RefusedCase{"a description of 36 characters",
                    R"({"description": `"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "fields": [)" +
                        kDollar + "]}",
                    {"the description is 36 characters long, more than 35"}},
        RefusedCase{"a description with a double quote",
                    R"({"description": `"A\"B", "fields": [)" + kDollar + "]}",
                    {"the description holds a double quote"}},
        RefusedCase{"a description with a tilde",
                    R"({"description": `"~", "fields": [)" + kDollar + "]}",
                    {R"(the description holds "~", which cannot be typed)"}},
        RefusedCase{"a description that ends in a blank",
                    R"({"description": `"AB ", "fields": [)" + kDollar + "]}",
                    {"the description ends in a blank"}},
        RefusedCase{"a description with an accent",
                    R"({"description": `"\u00e9", "fields": [)" + kDollar + "]}",
                    {"the description holds U+00E9, which cannot be typed"}}),
    CaseName{});

// Lines count line ends; columns count characters, a tab and a UTF-8 sequence as one.
TEST(DefinitionJsonTest, PlacesCountLinesAndCharacters) {
  const std::string text = "{\n\t\"description\": \"\xC3\xA9\", \"x\": 1,\r\n  \"fields\": []}";
  EXPECT_EQ(
      importJson(text).problems,
      (std::vector<JsonProblem>{{2, 17, "the description holds U+00E9, which cannot be typed"},
                                {2, 22, R"(unknown member "x")"},
                                {3, 13, "a definition has at least one field"}}));
  // A byte order mark before the text takes no column, as in an editor.
  EXPECT_EQ(importJson("\xEF\xBB\xBF{\"x\": 1, \"description\": \"D\", \"fields\": []}").problems,
            (std::vector<JsonProblem>{{1, 2, R"(unknown member "x")"},
                                      {1, 40, "a definition has at least one field"}}));
}

TEST(DefinitionJsonTest, AProblemLineNamesTheFileAndThePlace) {
  EXPECT_EQ(jsonProblemLine("-", {3, 7, "the name is empty"}),
            "zelk-install: -:3:7: the name is empty");
  // A line end within the file name is shown as "?", so that a problem remains one line of output
  // whatever the file is called.
  EXPECT_EQ(jsonProblemLine("new\nline.json", {1, 1, "x"}), "zelk-install: new?line.json:1:1: x");
}

// ---- Reading JSON: what may be left out, and the table it gives.

struct AcceptedCase {
  std::string name;
  std::string text;
  std::vector<FieldEntry> entries;
  int dateFormat;
};

// Like the refused cases, these are also given to the schema in a second test below.
class AcceptedJsonTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedJsonTest, GivesTheTableOfANewDefinition) {
  const AcceptedCase& sample = GetParam();
  const JsonDefinition read = importJson(sample.text);
  ASSERT_TRUE(read.problems.empty()) << ::testing::PrintToString(read.problems);
  EXPECT_EQ(entriesOf(read.table), sample.entries);
  EXPECT_EQ(read.table.dateFormat, sample.dateFormat);
  expectCountersOf(read.table, sample.entries);
  // The expected description is fixed here and not part of a case, so the text of a new case has
  // to say "D".
  EXPECT_EQ(read.description, "D");
}

// Left-out members take their defaults: length 8 for numeric and dollar fields, 10 for dates, no
// index, and serials counted from 1 in the order of the fields. Serials that are given stay as
// they are, in any order. A byte order mark at the start, CR LF between the members and -0 for no
// decimals are accepted too.
INSTANTIATE_TEST_SUITE_P(
    Definitions, AcceptedJsonTest,
    ::testing::Values(
        AcceptedCase{"lengths, index and serials left out",
                     R"({"description": "D", "dateFormat": "DD/MM/YY", "fields": [)"
                     R"({"name": "N", "class": "numeric", "decimals": null}, )"
                     R"({"name": "P", "class": "dollar"}, {"name": "W", "class": "date"}, )"
                     R"({"name": "S", "class": "string", "length": 1}]})",
                     {field("N", Numeric, 8, NoDecimalLimit, 1), field("P", Dollar, 8, 2, 2),
                      field("W", Date, 10, DayMonthYear, 3), field("S", String, 1, 0, 4)},
                     DayMonthYear},
        AcceptedCase{"serials as given",
                     withFields(R"({"name": "B", "class": "string", "length": 5, "serial": 4}, )"
                                R"({"name": "C", "class": "dollar", "serial": 9}, )"
                                R"({"name": "A", "class": "numeric", "decimals": 3, "serial": 2})"),
                     {field("B", String, 5, 0, 4), field("C", Dollar, 8, 2, 9),
                      field("A", Numeric, 8, 3, 2)},
                     Unset},
        AcceptedCase{"members in any order over several lines",
                     "\xEF\xBB\xBF{\r\n\t\"fields\": [ {\"serial\": 3, \"length\": 8, \"class\": "
                     "\"numeric\",\n\"decimals\": 0, \"name\": \"Q\"} ],\r\n\t\"description\": "
                     "\"D\"\r\n}\r\n",
                     {field("Q", Numeric, 8, 0, 3)},
                     Unset},
        AcceptedCase{"names that differ by a leading blank",
                     withFields(R"({"name": " CITY", "class": "string", "length": 1, )"
                                R"("index": "unique"}, {"name": "CITY", "class": "dollar"})"),
                     {field(" CITY", String, 1, Unique, 1), field("CITY", Dollar, 8, 2, 2)},
                     Unset},
        AcceptedCase{"no decimals written as -0",
                     withFields(R"({"name": "Q", "class": "numeric", "decimals": -0})"),
                     {field("Q", Numeric, 8, 0, 1)},
                     Unset}),
    CaseName{});

// ---- The schema of the form (packaging/definition.schema.json), as python3-jsonschema reads it:
// it takes every text that --export can write and every one that --create takes, and refuses
// what it can tell, which --create refuses too.

const char kSchema[] = ZELK_SOURCE_DIR "/packaging/definition.schema.json";

// The schema's verdict on each text, from one run of the validator over them all: "valid",
// "invalid: " or "not JSON: " and why.
std::vector<std::string> schemaVerdicts(const std::vector<std::string>& texts) {
  // The directory holds the texts and the verdicts, so it has to last until the verdicts have been
  // read back at the end of the function.
  const test::TempDir work("zelk-schema");
  std::vector<std::string> arguments = {"/usr/bin/python3",
                                        ZELK_SOURCE_DIR "/tests/json/schema_verdicts.py", kSchema};
  for (std::size_t k = 0; k < texts.size(); ++k) {
    arguments.push_back((work / (std::to_string(k) + ".json")).string());
    // The file is written in binary, so that line ends and a byte order mark reach the validator
    // as they are. The stream is a temporary that closes at the end of the statement, which means
    // that the file is complete before the child starts.
    std::ofstream(arguments.back(), std::ios::binary) << texts[k];
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of `arguments`, so nothing may be added to that vector from
  // here on: growing would move the strings and leave argv pointing at freed memory. The list has
  // to end with the null pointer added below.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char locale[] = "LC_ALL=C.UTF-8";
  // The child sees these two variables and nothing of the caller's environment, so a Python path
  // or a locale set in the shell does not change the verdicts.
  char* environment[] = {path, locale, nullptr};
  const std::string verdicts = (work / "verdicts").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The output goes to a file and not into a pipe. The parent can then simply wait for the child;
  // with a pipe that nobody reads, a long output would fill it and both would wait for each other.
  // Standard error stays that of the test, so Python's own messages appear in its output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, verdicts.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, argv.front(), &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno, hence
  // strerror(spawned). A child that fails to execute the program may also show up later, as an
  // exit status other than 0, which the check after the wait covers.
  if (spawned != 0) {
    ADD_FAILURE() << argv.front() << " cannot be started: " << std::strerror(spawned);
    return {};
  }
  int status = 0;
  // Only a normal exit with status 0 counts. If the jsonschema module is missing or the script
  // breaks off, the test fails with the wait status instead of treating a partial output as
  // verdicts.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "python3 with jsonschema (Debian's python3-jsonschema) did not judge the "
                     "texts; its wait status: "
                  << status;
    return {};
  }
  std::vector<std::string> lines;
  std::ifstream in(verdicts);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The validator has to write exactly one line for each text, in the order of the arguments,
  // because line k is taken as the verdict on texts[k].
  EXPECT_EQ(lines.size(), texts.size());
  return lines;
}

std::string schemaVerdict(const std::string& text) {
  const std::vector<std::string> verdicts = schemaVerdicts({text});
  // An empty answer means that the run itself failed, which has been reported as a failure by
  // then. It is neither "valid" nor a refusal, and callers that expect a refusal have to tell the
  // two apart.
  return verdicts.empty() ? "" : verdicts.front();
}

TEST_P(RoundTripTest, TheSchemaTakesTheTextWritten) {
  const RoundTripCase& sample = GetParam();
  const std::string text = exportJson(sample.table, sample.description).text;
  EXPECT_EQ(schemaVerdict(text), "valid") << text;
}

TEST_P(AcceptedJsonTest, TheSchemaTakesItToo) {
  // Some of these texts leave members out, put them in another order or begin with a byte order
  // mark, so the schema has to take more here than what the export writes.
  EXPECT_EQ(schemaVerdict(GetParam().text), "valid") << GetParam().text;
}

// What the export writes of definitions that no dialog gives too (lengths of -2 to 300, serials
// of -1 to 3, names with a tab, a double quote or a tilde, no field), with the description as
// the description file gives it, without blanks at its end; the preset, and the sample that
// ships with the program.
TEST(DefinitionSchemaTest, TakesEveryTextTheExportWrites) {
  std::vector<std::string> texts = {exportJson(presetTable(), "").text,
                                    exportJson(FieldTable{}, "X").text};
  std::ifstream sample(ZELK_SOURCE_DIR "/packaging/customers.json", std::ios::binary);
  // The sample is read byte for byte. If the file cannot be opened, the text is empty, which is no
  // JSON, and the verdict on it fails the test.
  texts.emplace_back(std::istreambuf_iterator<char>(sample), std::istreambuf_iterator<char>());
  std::mt19937 random(23);
  int unsound = 0;
  // The three texts above count towards the 400, so 397 come from random definitions. Those that
  // the export refuses have no text and are drawn again.
  while (texts.size() < 400) {
    const auto [entries, description] = randomDefinition(random);
    const FieldTable table = loaded(entries);
    const JsonExport exported = exportJson(table, text::trimRight(description));
    if (!exported.refused.empty()) continue;
    texts.push_back(exported.text);
    if (!definitionProblems(table, description).empty()) ++unsound;
  }
  // This makes sure that the random part really contains definitions that the check refuses. With
  // sound ones alone the test would not show that the schema takes whatever the export writes.
  EXPECT_GT(unsound, 40);
  // One run of the validator judges the 400 texts together, which saves starting Python for each.
  // After a failed run the list is empty and the loop below does nothing, the failure having been
  // recorded already.
  const std::vector<std::string> verdicts = schemaVerdicts(texts);
  for (std::size_t k = 0; k < verdicts.size(); ++k) {
    EXPECT_EQ(verdicts[k], "valid") << texts[k];
  }
}

// The refusals that only --create's own checks make: the limits of the dialogs, which a stored
// definition may break and --export then writes as they stand, names that clash, the sums over
// the fields, and a number written with an exponent, which the schema takes for the whole
// number it is.
const std::set<std::string> kLeftToTheChecks = {
    "a length with an exponent",
    "a string length of 32767",
    "a string length of 0",
    "a string length of 251",
    "a numeric length of 9",
    "a dollar length of 0",
    "a date length of 8",
    "serial 0",
    "a serial twice",
    "no field",
    "10241 bytes",
    "a sixth indexed field",
    "an empty name",
    "a blank name",
    "a name of 26 characters",
    "a name with a double quote",
    "a name with a tilde",
    "a name with a tab",
    "a name with a NUL",
    "a name that ends in a blank",
    "names equal as the dialog compares them",
    "a description with a double quote",
    "a description with a tilde",
};

TEST_P(RefusedJsonTest, TheSchemaRefusesItUnlessOnlyTheChecksCan) {
  const RefusedCase& sample = GetParam();
  const std::string text = unmark(sample.marked).text;
  // The case must be one that the reading refuses. Otherwise a text that has become acceptable
  // would still be judged here as if the schema had to refuse it.
  ASSERT_FALSE(importJson(text).problems.empty());
  const std::string verdict = schemaVerdict(text);
  if (kLeftToTheChecks.count(sample.name) > 0) {
    // A listed case has to pass the schema, so the list is checked in this direction too. If the
    // schema became strict enough to refuse an empty field list, for example, it would also refuse
    // what the export writes for an empty table, and this line would fail.
    EXPECT_EQ(verdict, "valid") << text;
  } else {
    EXPECT_NE(verdict, "valid") << text;
    // An empty verdict differs from "valid" as well, so the line above alone would accept a
    // validator that never ran as a refusal.
    EXPECT_NE(verdict, "") << text;
  }
}

}  // namespace
}  // namespace zelk
