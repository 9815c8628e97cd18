// Edge tracing into an edge buffer and the dithered span fill: the lowest
// layer of the renderer's own filler. A region is traced side by side into
// the buffer, then the span fill paints every row it touches from the
// leftmost to the rightmost traced pixel of that row.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "linewalk.h"
#include "pipeline.h"
#include "screen.h"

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

// The sum of the widths of the rows above row top (y < top), mod 8, in one
// pass over the points: each row's extent is kept in a table indexed by the
// row, valid where the row was last seen by this call, so nothing is cleared
// between calls, and the sum follows every widening of an extent as it
// happens. Linear in the points, whatever their order or rows.
static int32_t widthsabove(const patchpoint *buf, int32_t n, int32_t ymin, int32_t top,
                           spanrows &rows)
{
    // Rows top - 1 down to ymin; the table grows to the farthest row met so
    // far, its new rows not seen by any call (calls are numbered from 1).
    size_t above = size_t(top - ymin);
    if (rows.seen.size() < above) {
        rows.seen.resize(above, 0);
        rows.abovelo.resize(above);
        rows.abovehi.resize(above);
    }
    if (++rows.call == 0) {  // the calls' numbers wrapped: forget every row
        std::fill(rows.seen.begin(), rows.seen.end(), 0);
        rows.call = 1;
    }
    uint32_t call = rows.call, *seen = rows.seen.data(), sum = 0;
    int16_t *lo = rows.abovelo.data(), *hi = rows.abovehi.data();
    for (int32_t i = 0; i < n; ++i) {
        if (buf[i].y >= top)
            continue;
        int32_t r = top - 1 - buf[i].y;
        int16_t x = buf[i].x;
        if (seen[r] != call) {
            seen[r] = call;
            lo[r] = hi[r] = x;
            sum += 1;
        } else if (x < lo[r]) {
            sum += uint32_t(lo[r] - x);
            lo[r] = x;
        } else if (x > hi[r]) {
            sum += uint32_t(x - hi[r]);
            hi[r] = x;
        }
    }
    return int32_t(sum & 7);
}

// Each row's extent and the dither counter at its first pixel, handed to
// row(y, left, right, k) for every row of the band (rows band.top to
// band.bottom - 1 of the canvas) with a point, top to bottom. Both the paint
// below and the vector output's fills walk the rows this way, so that a fill
// elsewhere keeps the dither phase of the picture. The rows above the band
// move the counter on as the rows above the canvas do, so every pixel of a
// band gets the phase of the whole call: painters of disjoint bands together
// paint what one call over the whole canvas paints.
template <class Row>
static void walkspans(const patchpoint *buf, int16_t count, spanrows &rows, rowband band,
                      Row row)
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
    const int32_t top = band.top < 0 ? 0 : band.top, bottom = band.bottom;
    if (ymax > bottom - 1)
        ymax = bottom - 1;
    if (ymin > ymax || ymax < top)
        return;  // all below the band, or all above it: nothing visible
    // Rows above the band paint nothing; all they do is move the dither
    // counter on by their widths, which come from the points themselves, so
    // a buffer spanning the 16-bit range costs no more than its points. The
    // table of extents in painting order is for the band's rows only.
    int32_t k = ymin < top ? widthsabove(buf, n, ymin, top, rows) : 0;
    int32_t first = ymin < top ? top : ymin;  // the first row of the table
    int32_t nrows = ymax - first + 1;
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
        if (p.y > ymax || p.y < first)
            continue;
        int32_t r = p.y - first;
        // Stored either way: no branch on the point's side to mispredict.
        lo[r] = std::min(lo[r], p.x);
        hi[r] = std::max(hi[r], p.x);
    }
    for (int32_t r = 0; r < nrows; ++r) {
        int32_t left = lo[r], right = hi[r];
        if (left > right)
            continue;  // a row without a point gets no pixel
        row(first + r, left, right, k);
        k = (k + (right - left + 1)) & 7;
    }
}

// Each row is the span between its leftmost and its rightmost buffered pixel;
// the dither counter k runs over all pixels of the call in painting order
// (rows top to bottom, each left to right) and restarts at 0 with every call.
//
// The extents of all rows come from one pass over the buffer rather than one
// pass per row: the same spans at a cost of points plus rows. Only rows above
// the canvas and on it matter (nothing visible is painted after its last
// row). Pixels off the canvas are not painted, but they still advance k, so
// every visible pixel keeps the colour of the full fill; a row costs the
// same whatever its width, and rows below the canvas are skipped. So a
// region at the 16-bit limits takes bounded time. Unlike a search that
// starts at +-10000, the extents hold for points anywhere in the 16-bit range.
void spanswith(const patchpoint *buf, int16_t count, spanrows &rows, const canvas &c,
               int16_t ink, int16_t paper, int16_t pattern)
{
    spansrows(buf, count, rows, c, ink, paper, pattern, {0, c.height});
}

namespace {

// One row of a dithered span: its pixels on the canvas from left to right,
// the pixel at counter k taking bit k + 1 mod 8 of the pattern.
struct spanpainter {
    const canvas &c;
    // The colour of each phase of the counter, twice over, so that any 8
    // pixels in a row from any phase are one copy of 8 bytes.
    uint8_t colours[16];
    spanpainter(const canvas &c, int16_t ink, int16_t paper, int16_t pattern) : c(c)
    {
        const uint16_t bits = uint16_t(pattern);  // only bits 0..7 are ever tested
        const uint8_t inkc = uint8_t(ink & 15), paperc = uint8_t(paper & 15);
        for (int j = 0; j < 16; ++j)
            colours[j] = (bits >> ((j + 1) & 7)) & 1 ? inkc : paperc;
    }
    void operator()(int32_t y, int32_t left, int32_t right, int32_t k) const
    {
        int32_t x0 = left < 0 ? 0 : left;
        int32_t x1 = right > c.width - 1 ? c.width - 1 : right;
        if (x0 > x1)
            return;
        const int32_t kx = (k + (x0 - left)) & 7;  // pixels left of the canvas count too
        uint8_t *row = c.pixels + long(y) * c.width + x0;
        const int32_t n = x1 - x0 + 1;
        if (n < 8) {
            for (int32_t x = 0; x < n; ++x)
                row[x] = colours[(kx + x) & 7];
            return;
        }
        for (int32_t x = 0; x + 8 <= n; x += 8)
            std::memcpy(row + x, colours + kx, 8);  // the phase after 8 pixels is kx again
        // The last 8 pixels, over what the copies before set where they meet.
        std::memcpy(row + n - 8, colours + ((kx + n - 8) & 7), 8);
    }
};

// Widens each row's extent (lo and hi, indexed from row ymin) by the pixels
// of one side, walked as linewalk walks it, over rows ymin to ylast only; a
// run of pixels on one row is kept in registers until the walk leaves the
// row. A walk that only ever goes down stops at its first row past ylast.
void widensides(int16_t *lo, int16_t *hi, int32_t ymin, int32_t ylast, int16_t x1, int16_t y1,
                int16_t x2, int16_t y2)
{
    const linesegment g(x1, y1, x2, y2);
    const bool downward = !g.xmajor || g.step > 0;
    const int32_t last = ylast - ymin;
    int32_t row = -1;
    int16_t left = 0, right = 0;
    linewalk(x1, y1, x2, y2, [&](int16_t x, int16_t y) {
        const int32_t r = y - ymin;
        if (r == row) {
            left = std::min(left, x);
            right = std::max(right, x);
            return true;
        }
        if (row >= 0 && row <= last) {
            lo[row] = std::min(lo[row], left);
            hi[row] = std::max(hi[row], right);
        }
        row = r;
        left = right = x;
        return !(downward && r > last);
    });
    if (row <= last) {
        lo[row] = std::min(lo[row], left);
        hi[row] = std::max(hi[row], right);
    }
}

}  // namespace

void spansrows(const patchpoint *buf, int16_t count, spanrows &rows, const canvas &c,
               int16_t ink, int16_t paper, int16_t pattern, rowband band)
{
    if (band.bottom > c.height)
        band.bottom = c.height;
    walkspans(buf, count, rows, band, spanpainter(c, ink, paper, pattern));
}

// triwith then spansrows, without the edge buffer: each row's extent comes
// straight from the three sides, so the points are walked once and never
// stored. A triangle triwith refuses (its sides need more points than the
// buffer holds) paints nothing here either; every other one has fewer rows
// than that, so the table of rows, the ones above the band included, stays
// within the buffer's size. The rows above the band move the counter on by
// their widths, as walkspans counts them.
void trirows(spanrows &rows, const canvas &c, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
             int16_t x2, int16_t y2, int16_t ink, int16_t paper, int16_t pattern, rowband band)
{
    const int32_t need = linewalklength(x0, y0, x1, y1) + linewalklength(x1, y1, x2, y2) +
                         linewalklength(x0, y0, x2, y2);
    if (need > edgebufsize)
        return;
    if (band.bottom > c.height)
        band.bottom = c.height;
    const int32_t top = band.top < 0 ? 0 : band.top;
    const int32_t ymin = std::min(std::min(y0, y1), y2);
    int32_t ymax = std::max(std::max(y0, y1), y2);
    if (ymax > band.bottom - 1)
        ymax = band.bottom - 1;
    if (ymin > ymax || ymax < top)
        return;
    // Every row from ymin has a traced point; rows below the band are not
    // needed.
    const int32_t nrows = ymax - ymin + 1;
    if (rows.lo.size() < size_t(nrows)) {
        rows.lo.resize(size_t(nrows));
        rows.hi.resize(size_t(nrows));
    }
    int16_t *lo = rows.lo.data(), *hi = rows.hi.data();
    for (int32_t r = 0; r < nrows; ++r) {
        lo[r] = INT16_MAX;
        hi[r] = INT16_MIN;
    }
    widensides(lo, hi, ymin, ymax, x0, y0, x1, y1);
    widensides(lo, hi, ymin, ymax, x1, y1, x2, y2);
    widensides(lo, hi, ymin, ymax, x0, y0, x2, y2);
    const spanpainter paint(c, ink, paper, pattern);
    int32_t k = 0;
    for (int32_t y = ymin; y <= ymax; ++y) {
        const int32_t left = lo[y - ymin], right = hi[y - ymin];
        if (left > right)
            continue;
        if (y >= top)
            paint(y, left, right, k);
        k = (k + (right - left + 1)) & 7;
    }
}

void spanphases(const patchpoint *buf, int16_t count, spanrows &rows, int32_t height,
                const std::function<void(int32_t y, int32_t left, int32_t right, int32_t k)> &row)
{
    walkspans(buf, count, rows, {0, height}, row);
}
