// Lines and text on a canvas: the pixels that the screen layer's line and
// outtextxy set, wherever the canvas lives.
#include "canvas.h"
#include "canvasrows.h"

#include <algorithm>
#include <cstdlib>

#include "font.h"
#include "linewalk.h"

// The walk of linewalk.h, but only over the steps whose major coordinate
// lies on the canvas: a segment with 16-bit ends would otherwise visit up to
// 65 536 points off the canvas to set none. The state at any step n follows
// from n alone (the minor offset is n * small / big rounded, an exact half
// upward), so the walk can start part way and sets the same pixels.
void canvaslinerows(const canvas &c, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                    int16_t colour, int top, int bottom)
{
    const linesegment g(x1, y1, x2, y2);
    const bool xmajor = g.xmajor;
    const int32_t sx = g.sx, sy = g.sy, step = g.step;
    const int64_t big = g.big, small = g.small;
    top = std::max(top, 0);
    bottom = std::min(bottom, c.height);
    // Steps 0 to big; the major coordinate is start + n, the rows' or the
    // canvas's extent along it is lo to limit - 1.
    int64_t start = xmajor ? sx : sy, lo = xmajor ? 0 : top, limit = xmajor ? c.width : bottom;
    int64_t first = start < lo ? lo - start : 0;
    int64_t last = std::min<int64_t>(big, limit - 1 - start);
    if (first > last)
        return;
    // The offset (2 n small + big) / (2 big) kept as its quotient and
    // remainder, one step on from the one before: no division a pixel. A
    // step adds 2 small, at most the divisor, so the quotient grows by 0 or 1.
    const int64_t divisor = 2 * big, grow = 2 * small;
    int64_t offset = big == 0 ? 0 : (first * grow + big) / divisor;
    int64_t rest = big == 0 ? 0 : (first * grow + big) % divisor;
    for (int64_t n = first; n <= last; ++n) {
        if (n > first) {
            rest += grow;
            if (rest >= divisor) {
                rest -= divisor;
                ++offset;
            }
        }
        int64_t minor = (xmajor ? sy : sx) + step * offset;
        int64_t major = start + n;
        if (xmajor) {
            if (minor >= top && minor < bottom)
                canvasput(c, int(major), int(minor), colour);
        } else {
            canvasput(c, int(std::clamp<int64_t>(minor, -1, c.width)), int(major), colour);
        }
    }
}

void canvasline(const canvas &c, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                int16_t colour)
{
    canvaslinerows(c, x1, y1, x2, y2, colour, 0, c.height);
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
