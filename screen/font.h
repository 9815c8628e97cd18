// The layer's own 8 x 8 glyphs for printable ASCII (32..126).
#pragma once

#include <cstdint>

// Row r of the glyph for c, bit 7 the leftmost pixel; an all-clear glyph
// for characters outside printable ASCII.
uint8_t glyphrow(unsigned char c, int r);
