// Triangle and quad fill: a patch quad is painted as two triangles on the
// diagonal from corner 0 to corner 2, each dither-filled on its own, and then
// outlined with the system's line.
#include <cstdint>

#include "canvasrows.h"
#include "linewalk.h"
#include "pipeline.h"
#include "screen.h"

// Traces p0-p1, p1-p2 and p0-p2 into a fresh edge buffer.
//
// A triangle whose sides need more points than the buffer holds is refused:
// the buffer is left empty and the following span fill paints nothing. Any
// triangle whose sides are each under 1000 pixels long fits (every triangle
// with its corners on a 640 x 480 screen needs at most 3 x 640 points), so
// only patches reaching far beyond the screen are affected, and their outline
// is still drawn. Checking the count first keeps the buffer whole and the
// time of a far-off patch bounded.
void triwith(patchpoint *buf, int16_t &count, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
             int16_t x2, int16_t y2)
{
    count = 0;
    int32_t need = linewalklength(x0, y0, x1, y1) + linewalklength(x1, y1, x2, y2) +
                   linewalklength(x0, y0, x2, y2);
    if (need > edgebufsize)
        return;
    // All three fit, as counted: stored without a check a point.
    int32_t n = 0;
    auto store = [buf, &n](int16_t x, int16_t y) { buf[n++] = patchpoint{x, y}; };
    linewalk(x0, y0, x1, y1, store);
    linewalk(x1, y1, x2, y2, store);
    linewalk(x0, y0, x2, y2, store);
    count = int16_t(n);
}

namespace {

// The four sides, over the fill, in the band's rows, unless the style draws
// no outline.
void outlinewith(const canvas &c, int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2,
                 int16_t y2, int16_t x3, int16_t y3, const paintstyle &s, rowband band)
{
    if (!s.outlined)
        return;
    const int16_t colour = s.face.outline;
    canvaslinerows(c, x0, y0, x1, y1, colour, band.top, band.bottom);
    canvaslinerows(c, x1, y1, x2, y2, colour, band.top, band.bottom);
    canvaslinerows(c, x2, y2, x3, y3, colour, band.top, band.bottom);
    canvaslinerows(c, x3, y3, x0, y0, colour, band.top, band.bottom);
}

}  // namespace

// Both triangles trace and paint the diagonal 0-2, so where they share
// pixels the second one's colours stay; the outline goes over both fills.
void quadwith(rasterstate &r, const canvas &c, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
              int16_t x2, int16_t y2, int16_t x3, int16_t y3, const paintstyle &s)
{
    quadrows(r, c, x0, y0, x1, y1, x2, y2, x3, y3, s, {0, c.height});
}

void quadrows(rasterstate &r, const canvas &c, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
              int16_t x2, int16_t y2, int16_t x3, int16_t y3, const paintstyle &s,
              rowband band)
{
    const facestyle &f = s.face;
    trirows(r.rows, c, x0, y0, x1, y1, x2, y2, f.ink, f.paper, f.pattern, band);
    trirows(r.rows, c, x0, y0, x2, y2, x3, y3, f.ink, f.paper, f.pattern, band);
    outlinewith(c, x0, y0, x1, y1, x2, y2, x3, y3, s, band);
}

void rampquadwith(rasterstate &r, const canvas &c, int16_t x0, int16_t y0, int16_t x1,
                  int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                  const rampshade &shade, const paintstyle &s)
{
    triwith(r.edges, r.count, x0, y0, x1, y1, x2, y2);
    rampspanswith(r.edges, r.count, r.rows, c, shade);
    triwith(r.edges, r.count, x0, y0, x2, y2, x3, y3);
    rampspanswith(r.edges, r.count, r.rows, c, shade);
    outlinewith(c, x0, y0, x1, y1, x2, y2, x3, y3, s, {0, c.height});
}
