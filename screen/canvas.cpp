// Lines and text on a canvas: the pixels that the screen layer's line and
// outtextxy set, wherever the canvas lives.
#include "canvas.h"

#include "font.h"
#include "linewalk.h"

void canvasline(const canvas &c, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                int16_t colour)
{
    linewalk(x1, y1, x2, y2, [&c, colour](int16_t x, int16_t y) { canvasput(c, x, y, colour); });
}

void canvastext(const canvas &c, int x, int y, const char *text, int16_t colour)
{
    if (!text || y <= -8 || y >= c.height)
        return;  // no glyph row can reach the canvas
    for (long n = 0; text[n]; ++n) {
        long left = x + 8 * n;
        if (left >= c.width)
            break;  // every further glyph lies to the right of the canvas
        for (int r = 0; r < 8; ++r) {
            uint8_t bits = glyphrow(static_cast<unsigned char>(text[n]), r);
            for (int k = 0; k < 8; ++k)
                if (bits & (0x80 >> k))
                    canvasput(c, int(left + k), y + r, colour);
        }
    }
}
