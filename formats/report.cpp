// The maintenance report: a title block, then two printed lines per field, in pages of 50 lines.
//
// Every piece of the report is one guarded step under the handler its caller passes in (the
// printer's retry-or-abort dialog in the full-screen run): a failed piece is cut back by the
// console and sent again whole on RETRY. The whole report is one print job, handed to the
// spooler as the last step, so that a failed submission sends it again.
#include <string>

#include "console/console.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

namespace zelk {

namespace {

constexpr int kRuleWidth = 79;
constexpr int kClassColumn = 42;  // the class text starts here
constexpr int kBytesColumn = 67;  // " BYTES:" starts here
constexpr int kHeaderLines = 18;
constexpr int kPageLines = 50;       // a page break follows once the counter reaches this
constexpr int kPageTopLines = 8;     // empty lines that open every later page
constexpr int kLinesAfterBreak = 9;  // the counter once a page break is printed
constexpr int kFieldLines = 2;
constexpr char kFormFeed[] = "\f";

void printEmptyLine(Console& con) {
  guardedStep(con, [&] { con.endLine(kPrinter); });
}

void printEmptyLines(Console& con, int count) {
  for (int i = 0; i < count; ++i) printEmptyLine(con);
}

void printLine(Console& con, const std::string& text) {
  guardedStep(con, [&] { con.writeLine(kPrinter, text); });
}

void printHeader(Console& con) {
  const std::string stars(kRuleWidth, '*');
  printEmptyLines(con, 4);
  printLine(con, stars);
  printEmptyLines(con, 3);
  printLine(con, std::string(28, ' ') + "DATAFILE MAINTENANCE REPORT");
  printEmptyLines(con, 2);
  printLine(con, std::string(32, ' ') + "LISTING OF  FIELDS:");
  printEmptyLines(con, 3);
  printLine(con, stars);
  printEmptyLines(con, 2);
}

// The class word: "DATE:   ", "STRING: " or "NUMERIC: "; empty for a class below 0.
std::string classWord(const FieldEntry& field) {
  if (field.dataClass < Date) return "";
  if (field.dataClass == Date) return "DATE:   ";
  if (field.dataClass == String) return "STRING: ";
  return "NUMERIC: ";
}

// The rest of the class text, which may be empty: the date format, the index type, the dollar
// format or the decimals.
void printClassDetail(Console& con, const FieldEntry& field) {
  std::string text;
  if (field.dataClass < Date) return;
  if (field.dataClass == Date) {
    text = field.detail == MonthDayYear ? "MM/DD/YY" : "DD/MM/YY";
  } else if (field.dataClass == String) {
    switch (field.detail) {
      case Unique:
        text = "INDEXED UNIQUE";
        break;
      case NonUnique:
        text = "INDEXED";
        break;
      case CrossIndex:
        text = "CROSS-INDEXED";
        break;
      default:
        return;
    }
  } else if (field.dataClass == Dollar) {
    text = "DOLLAR FMT";
  } else {
    if (field.detail == NoDecimalLimit) return;
    guardedStep(con, [&] {
      con.writeNumber(kPrinter, field.detail);
      con.write(kPrinter, " DECIMALS");
    });
    return;
  }
  guardedStep(con, [&] { con.write(kPrinter, text); });
}

void printField(Console& con, const FieldEntry& field, int number) {
  guardedStep(con, [&] { con.writeFormatted(kPrinter, "###_. ", number); });
  // A name that reaches past column 41 ends its line; the class text then starts at column 42
  // of the next.
  guardedStep(con, [&] {
    con.write(kPrinter, field.name);
    con.tabTo(kPrinter, kClassColumn);
  });
  const std::string word = classWord(field);
  if (!word.empty()) guardedStep(con, [&] { con.write(kPrinter, word); });
  printClassDetail(con, field);
  guardedStep(con, [&] {
    con.tabTo(kPrinter, kBytesColumn);
    con.write(kPrinter, " BYTES:");
    con.writeNumber(kPrinter, field.length);
    con.endLine(kPrinter);
  });
  printLine(con, std::string(kRuleWidth, '|'));
}

void printFormFeed(Console& con) {
  guardedStep(con, [&] { con.write(kPrinter, kFormFeed); });
}

}  // namespace

void printReport(Console& con, const FieldTable& table, const TrapHandler& printFailures) {
  const TrapScope printing(con, printFailures);
  printHeader(con);
  int lineCounter = kHeaderLines;
  for (int number = 1; number <= table.fieldCount(); ++number) {
    printField(con, table.entryAt(number), number);
    lineCounter += kFieldLines;
    if (lineCounter >= kPageLines) {
      // The first of the empty lines ends the line that holds the form feed.
      printFormFeed(con);
      printEmptyLines(con, kPageTopLines);
      lineCounter = kLinesAfterBreak;
    }
  }
  printFormFeed(con);
  guardedStep(con, [&] { con.endPrintJob(); });
}

}  // namespace zelk
