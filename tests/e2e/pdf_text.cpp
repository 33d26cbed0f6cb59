/*
 * Runs Ghostscript on a PDF and turns the glyph positions it prints into line and column numbers.
 * The printed text is scanned line by line into per-page lists of raw coordinates, with small
 * helpers that cut out attributes and decode character codes. Conversion waits for a second pass,
 * because the grid's origin is known only once the pages have been scanned.
 */
#include "e2e/pdf_text.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "e2e/tmux_session.hpp"

namespace e2e {
namespace {

constexpr double kPointsPerInch = 72;

struct DrawnGlyph {
  int x;
  int y;
  int glyph;
};

// The code of a c="..." value: a character reference, one of XML's five entities, or one
// character in UTF-8.
int glyphCode(const std::string& value) {
  if (value.rfind("&#x", 0) == 0) {
    // strtol and atoi stop at the first character that is no digit, so the closing semicolon needs
    // no trimming.
    return static_cast<int>(std::strtol(value.c_str() + 3, nullptr, 16));
  }
  if (value.rfind("&#", 0) == 0) return std::atoi(value.c_str() + 2);
  if (value == "&amp;") return '&';
  if (value == "&lt;") return '<';
  if (value == "&gt;") return '>';
  if (value == "&quot;") return '"';
  if (value == "&apos;") return '\'';
  const auto lead = static_cast<unsigned char>(value.empty() ? 0 : value[0]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // The mask keeps the lead byte's payload bits: for C3 A9, extra is 1, C3 & 1F gives 3, and (3 <<
  // 6) | 29 gives E9, 233.
  int code = lead & (0x3F >> extra);
  for (int i = 1; i <= extra && i < static_cast<int>(value.size()); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(value[i]) & 0x3F);
  }
  return code;
}

// The value of an attribute in one line of the extraction.
std::string attribute(const std::string& line, const std::string& name) {
  const std::string start = name + "=\"";
  const std::size_t from = line.find(start);
  if (from == std::string::npos) return "";
  const std::size_t first = from + start.size();
  return line.substr(first, line.find('"', first) - first);
}

}  // namespace

std::vector<std::vector<PlacedGlyph>> placedGlyphs(const std::filesystem::path& pdf,
                                                   double charactersPerInch, double linesPerInch) {
  // -q keeps Ghostscript's own messages out of standard output, which carries the extraction.
  const CommandResult text =
      runProgram({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=txtwrite",
                  "-dTextFormat=0", "-sOutputFile=-", pdf.string()},
                 {"PATH=/usr/bin:/bin"});
  if (text.exitCode != 0) throw std::runtime_error("gs: " + text.errors);

  // <page>, then one <char bbox="x0 y0 x1 y1" c="..."/> line per glyph, y from the top.
  std::vector<std::vector<DrawnGlyph>> drawn;
  std::size_t start = 0;
  for (std::size_t end = text.output.find('\n'); end != std::string::npos;
       start = end + 1, end = text.output.find('\n', start)) {
    const std::string line = text.output.substr(start, end - start);
    if (line.rfind("<page", 0) == 0) drawn.emplace_back();
    // A glyph ahead of the first page is skipped, since back() needs a page to exist.
    if (line.rfind("<char ", 0) != 0 || drawn.empty()) continue;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (std::sscanf(attribute(line, "bbox").c_str(), "%d %d %d %d", &x0, &y0, &x1, &y1) != 4) {
      throw std::runtime_error("gs: no bounding box in " + line);
    }
    drawn.back().push_back(DrawnGlyph{x0, y0, glyphCode(attribute(line, "c"))});
  }

  int left = INT_MAX;
  int top = INT_MAX;
  for (const auto& page : drawn) {
    for (const DrawnGlyph& glyph : page) left = std::min(left, glyph.x);
  }
  // Only the first page sets the top, so a glyph higher up on a later page gets a negative line.
  if (!drawn.empty()) {
    for (const DrawnGlyph& glyph : drawn.front()) top = std::min(top, glyph.y);
  }
  const double columnPitch = kPointsPerInch / charactersPerInch;
  const double linePitch = kPointsPerInch / linesPerInch;
  std::vector<std::vector<PlacedGlyph>> pages;
  for (const auto& page : drawn) {
    pages.emplace_back();
    for (const DrawnGlyph& glyph : page) {
      // Rounding absorbs the whole-number coordinates: at 10 characters an inch the pitch is 7.2,
      // and an offset of 22 gives 3.06, column 3.
      pages.back().push_back(
          PlacedGlyph{static_cast<int>(std::lround((glyph.y - top) / linePitch)),
                      static_cast<int>(std::lround((glyph.x - left) / columnPitch)), glyph.glyph});
    }
  }
  return pages;
}

}  // namespace e2e
