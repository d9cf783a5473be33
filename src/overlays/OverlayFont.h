#pragma once
// A small bitmap font for overlay labels where the host draws no text for us: 5 x 7 dots per
// glyph, capitals, digits and common punctuation (lower case is drawn in capitals; any other
// character as an empty box).
#include <cstdint>

namespace OFX {

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
constexpr int kGlyphAdvanceDots = kGlyphColumns + 1;  // a glyph and the gap after it

// The seven rows of a glyph, top first; bit 4 of each row is its left column.
const uint8_t* overlayGlyphRows(char c);

inline bool glyphDot(const uint8_t* rows, int row, int column) { return (rows[row] & (0x10 >> column)) != 0; }

} // namespace OFX
