// The characters of a PDF made by CUPS's text filter, placed on its grid of lines and columns,
// read with Ghostscript's text extraction.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// One glyph drawn on a page: the font's glyph number (the filter's fonts carry no table back to
// the characters) at a line and a column counted from 0. Lines count from the first line with a
// glyph on the first page, on every page alike; columns from the leftmost glyph of any page.
struct PlacedGlyph {
  int line;
  int column;
  int glyph;
};

// The glyphs of every page, for text set at this many characters and lines an inch. Throws
// std::runtime_error when Ghostscript cannot read the file.
std::vector<std::vector<PlacedGlyph>> placedGlyphs(const std::filesystem::path& pdf,
                                                   double charactersPerInch, double linesPerInch);

}  // namespace e2e
