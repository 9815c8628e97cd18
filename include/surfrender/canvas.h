// A canvas: a block of colour numbers somebody owns, with the drawing rules
// of the screen layer. The screen layer draws on its own canvas; a render
// into a caller's image draws on one of its own, so two renders on two
// threads never share a pixel.
#pragma once

#include <cstdint>

#include "surfrender_export.h"

SURFRENDER_API_BEGIN

struct canvas {
    uint8_t *pixels;  // width * height colour numbers, row by row
    int width, height;
};

inline bool oncanvas(const canvas &c, int x, int y)
{
    return x >= 0 && x < c.width && y >= 0 && y < c.height;
}

// One pixel in colour (low four bits); off the canvas it is ignored.
// Always inlined, so that each loop over pixels is built with its own
// file's options (the fuzz build traces no comparisons in the pixel loops),
// never with those of whichever file's copy the linker kept.
__attribute__((always_inline)) inline void canvasput(const canvas &c, int x, int y,
                                                     int16_t colour)
{
    if (oncanvas(c, x, y))
        c.pixels[long(y) * c.width + x] = uint8_t(colour & 15);
}

// The system's one line rule (linewalk.h), each pixel clipped.
void canvasline(const canvas &c, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                int16_t colour);

// 8 x 8 glyphs, set bits only, the first glyph's top-left pixel at (x, y).
void canvastext(const canvas &c, int x, int y, const char *text, int16_t colour);

SURFRENDER_API_END
