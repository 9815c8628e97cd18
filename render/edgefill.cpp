// Edge tracing into the edge buffer and the dithered span fill: the lowest
// layer of the renderer's own filler. A region is traced side by side into
// edgebuf, then fillspans paints every row it touches from the leftmost to
// the rightmost traced pixel of that row, through putpixel only.
#include <cstdint>

#include "linewalk.h"
#include "screen.h"
#include "surfrender.h"

patchpoint edgebuf[edgebufsize];
int16_t edgecount = 0;

// The same walk as the screen layer's line. A point is stored only where it
// fits (0 <= edgecount < edgebufsize); the rest of a segment that overflows
// the buffer is dropped, so nothing is ever written beyond it. filltri makes
// sure a triangle's sides fit before it traces them.
void traceedge(int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    linewalk(x1, y1, x2, y2, [](int16_t x, int16_t y) {
        if (edgecount >= 0 && edgecount < edgebufsize) {
            edgebuf[edgecount] = patchpoint{x, y};
            ++edgecount;
        }
    });
}

namespace {

// Only rows above the screen and on it matter: nothing visible is painted
// after the last screen row. So the row extents cover the whole signed 16-bit
// range above the screen and the screen itself.
constexpr int32_t lowestrow = INT16_MIN;
constexpr int32_t maxrows = screenheight - lowestrow;

// Leftmost and rightmost traced x of each row, indexed by row - ymin.
int16_t rowlo[maxrows];
int16_t rowhi[maxrows];

}  // namespace

// Each row is the span between its leftmost and its rightmost buffered pixel;
// the dither counter k runs over all pixels of the call in painting order
// (rows top to bottom, each left to right) and restarts at 0 with every call.
//
// The extents of all rows come from one pass over the buffer rather than one
// pass per row: the same spans at a cost of points plus rows. Pixels off the
// screen, which putpixel would ignore, are not passed to it, but they still
// advance k, so every visible pixel keeps the colour of the full fill; a row
// costs the same whatever its width, and rows below the screen are skipped.
// So a region at the 16-bit limits takes bounded time. Unlike a search that
// starts at +-10000, the extents hold for points anywhere in the 16-bit range.
void fillspans(int16_t ink, int16_t paper, int16_t pattern)
{
    int32_t n = edgecount < 0 ? 0 : edgecount > edgebufsize ? edgebufsize : edgecount;
    if (n == 0)
        return;
    int32_t ymin = edgebuf[0].y, ymax = edgebuf[0].y;
    for (int32_t i = 1; i < n; ++i) {
        if (edgebuf[i].y < ymin)
            ymin = edgebuf[i].y;
        if (edgebuf[i].y > ymax)
            ymax = edgebuf[i].y;
    }
    if (ymax > screenheight - 1)
        ymax = screenheight - 1;
    if (ymin > ymax)
        return;  // all below the screen
    int32_t rows = ymax - ymin + 1;
    for (int32_t r = 0; r < rows; ++r) {
        rowlo[r] = INT16_MAX;
        rowhi[r] = INT16_MIN;
    }
    for (int32_t i = 0; i < n; ++i) {
        const patchpoint &p = edgebuf[i];
        if (p.y > ymax)
            continue;
        int32_t r = p.y - ymin;
        if (p.x < rowlo[r])
            rowlo[r] = p.x;
        if (p.x > rowhi[r])
            rowhi[r] = p.x;
    }
    uint16_t bits = uint16_t(pattern);  // only bits 0..7 are ever tested
    int32_t k = 0;
    for (int32_t r = 0; r < rows; ++r) {
        int32_t lo = rowlo[r], hi = rowhi[r];
        if (lo > hi)
            continue;  // a row without a point gets no pixel
        int32_t y = ymin + r;
        if (y >= 0) {
            int32_t x0 = lo < 0 ? 0 : lo;
            int32_t x1 = hi > screenwidth - 1 ? screenwidth - 1 : hi;
            int32_t kx = (k + (x0 - lo)) & 7;  // pixels left of the screen count too
            for (int32_t x = x0; x <= x1; ++x) {
                kx = (kx + 1) & 7;
                putpixel(x, y, (bits >> kx) & 1 ? ink : paper);
            }
        }
        k = (k + (hi - lo + 1)) & 7;
    }
}
