// Edge tracing into an edge buffer and the dithered span fill: the lowest
// layer of the renderer's own filler. A region is traced side by side into
// the buffer, then the span fill paints every row it touches from the
// leftmost to the rightmost traced pixel of that row.
#include <cstdint>

#include "linewalk.h"
#include "pipeline.h"
#include "screen.h"

patchpoint edgebuf[edgebufsize];
int16_t edgecount = 0;

// The same walk as the screen layer's line. A point is stored only where it
// fits (0 <= count < edgebufsize); the rest of a segment that overflows the
// buffer is dropped, so nothing is ever written beyond it. triwith makes
// sure a triangle's sides fit before it traces them.
void tracewith(patchpoint *buf, int16_t &count, int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    // Once the buffer is full nothing more is stored or counted, so the walk
    // stops there rather than going on for up to 65 536 points.
    linewalk(x1, y1, x2, y2, [buf, &count](int16_t x, int16_t y) {
        if (count < 0 || count >= edgebufsize)
            return false;
        buf[count] = patchpoint{x, y};
        ++count;
        return true;
    });
}

void traceedge(int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    tracewith(edgebuf, edgecount, x1, y1, x2, y2);
}

// Each row is the span between its leftmost and its rightmost buffered pixel;
// the dither counter k runs over all pixels of the call in painting order
// (rows top to bottom, each left to right) and restarts at 0 with every call.
//
// The extents of all rows come from one pass over the buffer rather than one
// pass per row: the same spans at a cost of points plus rows. Only rows above
// the canvas and on it matter (nothing visible is painted after its last
// row), so at most the whole signed 16-bit range above it and its own rows
// are kept. Pixels off the canvas are not painted, but they still advance k,
// so every visible pixel keeps the colour of the full fill; a row costs the
// same whatever its width, and rows below the canvas are skipped. So a
// region at the 16-bit limits takes bounded time. Unlike a search that
// starts at +-10000, the extents hold for points anywhere in the 16-bit range.
void spanswith(const patchpoint *buf, int16_t count, spanrows &rows, const canvas &c,
               int16_t ink, int16_t paper, int16_t pattern)
{
    int32_t n = count < 0 ? 0 : count > edgebufsize ? edgebufsize : count;
    if (n == 0)
        return;
    int32_t ymin = buf[0].y, ymax = buf[0].y;
    for (int32_t i = 1; i < n; ++i) {
        if (buf[i].y < ymin)
            ymin = buf[i].y;
        if (buf[i].y > ymax)
            ymax = buf[i].y;
    }
    if (ymax > c.height - 1)
        ymax = c.height - 1;
    if (ymin > ymax)
        return;  // all below the canvas
    int32_t nrows = ymax - ymin + 1;
    if (rows.lo.size() < size_t(nrows)) {
        rows.lo.resize(size_t(nrows));
        rows.hi.resize(size_t(nrows));
    }
    int16_t *lo = rows.lo.data(), *hi = rows.hi.data();
    for (int32_t r = 0; r < nrows; ++r) {
        lo[r] = INT16_MAX;
        hi[r] = INT16_MIN;
    }
    for (int32_t i = 0; i < n; ++i) {
        const patchpoint &p = buf[i];
        if (p.y > ymax)
            continue;
        int32_t r = p.y - ymin;
        if (p.x < lo[r])
            lo[r] = p.x;
        if (p.x > hi[r])
            hi[r] = p.x;
    }
    uint16_t bits = uint16_t(pattern);  // only bits 0..7 are ever tested
    uint8_t inkc = uint8_t(ink & 15), paperc = uint8_t(paper & 15);
    int32_t k = 0;
    for (int32_t r = 0; r < nrows; ++r) {
        int32_t left = lo[r], right = hi[r];
        if (left > right)
            continue;  // a row without a point gets no pixel
        int32_t y = ymin + r;
        if (y >= 0) {
            int32_t x0 = left < 0 ? 0 : left;
            int32_t x1 = right > c.width - 1 ? c.width - 1 : right;
            int32_t kx = (k + (x0 - left)) & 7;  // pixels left of the canvas count too
            uint8_t *row = c.pixels + long(y) * c.width;
            for (int32_t x = x0; x <= x1; ++x) {
                kx = (kx + 1) & 7;
                row[x] = (bits >> kx) & 1 ? inkc : paperc;
            }
        }
        k = (k + (right - left + 1)) & 7;
    }
}

void fillspans(int16_t ink, int16_t paper, int16_t pattern)
{
    static spanrows rows;
    spanswith(edgebuf, edgecount, rows, screencanvas(), ink, paper, pattern);
}
