// The render pass's patches as vector shapes: each patch, in painting order,
// becomes the filled polygon the rasteriser would paint and the outline it
// would draw, so that the vector picture, rasterised, is the PNG but for the
// anti-aliasing of edges.
//
// The dither is the delicate part. The rasteriser runs its counter through
// each triangle's pixels in painting order, so a row's phase depends on the
// widths of the rows above it in that triangle: no single repeating pattern
// anchored to the page gives it. Each row, though, is the 8-pixel pattern
// repeating along x at a phase of its own, so each triangle is cut into
// bands of consecutive rows of one phase, and each band filled with the
// pattern at that phase, anchored to the page (a pattern per colour pair,
// bits and phase, so never more than a few). Solid fills need no cutting,
// and a patch whose two triangles each take one fill, the same, is one
// polygon, filled and stroked in one element.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "pipeline.h"
#include "vectorout.h"

namespace {

struct point {
    double x, y;
};

// A band of rows of a triangle: rows first..last take one paint.
struct band {
    int32_t first, last;
    vectorpaint paint;
};

// The part of polygon in (n points) with y on the side of edge that above
// says (y >= edge, else y <= edge): at most 2n points, each edge giving at
// most its start and a crossing.
int clipy(const point *in, int n, double edge, bool above, point *out)
{
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const point &a = in[i], &b = in[(i + 1) % n];
        bool ain = above ? a.y >= edge : a.y <= edge;
        bool bin = above ? b.y >= edge : b.y <= edge;
        if (ain)
            out[m++] = a;
        if (ain != bin) {
            double t = (edge - a.y) / (b.y - a.y);
            out[m++] = {a.x + (b.x - a.x) * t, edge};
        }
    }
    return m;
}

// Twice the signed area of the turn a -> b -> c.
double turn(const point &a, const point &b, const point &c)
{
    return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

// Twice the signed area of the polygon p (n points): 0 for one that fills
// nothing, a line or a point.
double area(const point *p, int n)
{
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += p[i].x * p[(i + 1) % n].y - p[(i + 1) % n].x * p[i].y;
    return sum;
}

// Points of a shape before cutting: a quad grown by a pixel has 8, a piece
// of exact visibility's at most this many.
constexpr int maxpoints = 16;

// The convex polygon p (n points, at most maxpoints - 4) grown by half a
// pixel each way (or by half), as the rasteriser's spans reach from the
// traced edge pixels' far sides: the hull of its corners moved to the four
// corners of their pixels, into out (at most n + 4 points).
int grown(const point *p, int n, point *out, double half = 0.5)
{
    point all[4 * maxpoints];
    int m = 0;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            all[m++] = {p[i].x + (k & 1 ? half : -half), p[i].y + (k & 2 ? half : -half)};
    std::sort(all, all + m, [](const point &a, const point &b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    // The monotone chain: the lower hull left to right, the upper back.
    point hull[8 * maxpoints];
    int h = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const int start = h;
        for (int i = 0; i < m; ++i) {
            const point &q = all[pass ? m - 1 - i : i];
            while (h >= start + 2 && turn(hull[h - 2], hull[h - 1], q) <= 0)
                --h;
            hull[h++] = q;
        }
        --h;  // the last is the next chain's first
    }
    for (int i = 0; i < h; ++i)
        out[i] = hull[i];
    return h;
}

// The paint of a row whose pixel x takes bit (x + shift) & 7 of f's
// pattern: the pattern turned by shift, anchored at x = 0.
vectorpaint rowpaint(const facestyle &f, int shift)
{
    const uint8_t bits = uint8_t(f.pattern);
    const uint8_t turned = uint8_t(bits >> shift | bits << ((8 - shift) & 7));
    vectorpaint p;
    p.ink = f.ink & 15;
    p.paper = f.paper & 15;
    p.bits = p.oddbits = turned;
    if (p.solid()) {  // one colour: no bits to tell apart
        p.ink = p.paper = p.colour() & 15;
        p.bits = p.oddbits = 255;
    }
    return p;
}

// Whether band b, ending at row y - 1, takes row y of paint p (one row's
// paint), and if so its bits for y's parity.
bool takes(band &b, int32_t y, const vectorpaint &p)
{
    if (b.paint.ink != p.ink || b.paint.paper != p.paper)
        return false;
    uint8_t &slot = y & 1 ? b.paint.oddbits : b.paint.bits;
    const uint8_t mine = y & 1 ? p.oddbits : p.bits;
    if (b.first == b.last) {  // one row so far: the other parity is free
        slot = mine;
        return true;
    }
    return slot == mine;
}

// Row y of paint p onto the bands to, rows in order. A band takes the next
// row when that row's phase is its rows' of the same parity: a dither whose
// phase alternates from row to row (as 85 often does) is one band of a
// two-row tile rather than a band a row.
void addrow(std::vector<band> &to, int32_t y, const vectorpaint &p)
{
    if (!to.empty() && to.back().last == y - 1 && takes(to.back(), y, p))
        to.back().last = y;
    else
        to.push_back({y, y, p});
}

void pathof(vectorwriter &out, const point *p, int n)
{
    out.moveto(p[0].x, p[0].y);
    for (int k = 1; k < n; ++k)
        out.lineto(p[k].x, p[k].y);
}

// The part of region t (n points, convex, at most maxpoints) in band i of
// bs: between its rows' top and bottom, the first and last band reaching
// beyond t. Its points are in shape (t itself, or one of the two buffers of
// 4 * maxpoints); fewer than 3 when it has none.
struct bandpart {
    point upper[2 * maxpoints], both[4 * maxpoints];
    const point *shape = nullptr;
    int m = 0;
    void cut(const point *t, int n, const std::vector<band> &bs, size_t i)
    {
        m = n;
        shape = t;
        if (i > 0) {
            m = clipy(shape, m, bs[i].first, true, upper);
            shape = upper;
        }
        if (i + 1 < bs.size()) {
            m = clipy(shape, m, bs[i].last + 1.0, false, both);
            shape = both;
        }
        if (m >= 3 && area(shape, m) == 0)
            m = 0;
    }
};

// The bands of a region t (n points, convex, at most maxpoints), each its
// part of t between its rows' top and bottom.
void fillbands(vectorwriter &out, const point *t, int n, const std::vector<band> &bs)
{
    if (bs.size() == 1) {
        if (area(t, n) != 0) {
            pathof(out, t, n);
            out.paint(&bs[0].paint, nullptr);
        }
        return;
    }
    bandpart part;
    for (size_t i = 0; i < bs.size(); ++i) {
        part.cut(t, n, bs, i);
        if (part.m < 3)
            continue;
        pathof(out, part.shape, part.m);
        out.paint(&bs[i].paint, nullptr);
    }
}

class vectorpatches : public patchsink {
public:
    vectorpatches(vectorwriter &w, int height) : out(w), height(height) {}

    bool paint(const patchrec &rec, const paintstyle &s, std::string &why) override
    {
        const facestyle &f = s.face;
        point q[4];
        for (int k = 0; k < 4; ++k)
            q[k] = {rec.corner[k].x + 0.5, rec.corner[k].y + 0.5};
        const patchpoint *c = rec.corner;
        bands(c[0], c[1], c[2], f, s.ramplevel, first);
        bands(c[0], c[2], c[3], f, s.ramplevel, second);
        vectorpaint outline;
        outline.ink = f.outline;
        const vectorpaint *stroke = s.outlined ? &outline : nullptr;

        bool convex = true;
        double sign = 0;
        for (int k = 0; k < 4 && convex; ++k) {
            double t = turn(q[k], q[(k + 1) % 4], q[(k + 2) % 4]);
            if (t != 0) {
                convex = sign == 0 || (t > 0) == (sign > 0);
                sign = t;
            }
        }
        const bool one = convex && first.size() == 1 && second.size() == 1 &&
                         first[0].paint == second[0].paint;
        if (!stroke) {
            // No outline over the edges: each shape grown by half a pixel,
            // as the spans reach from the edge pixels' far sides, and the
            // second triangle, grown, covers the diagonal's pixels whole.
            point g[maxpoints] = {};
            if (one) {
                polygon(g, grown(q, 4, g));
                out.paint(&first[0].paint, nullptr);
            } else {
                const point a[3] = {q[0], q[1], q[2]}, b[3] = {q[0], q[2], q[3]};
                triangle(g, grown(a, 3, g), first);
                triangle(g, grown(b, 3, g), second);
            }
        } else if (one) {
            // The common case: one polygon, one fill, its outline.
            polygon(q, 4);
            out.paint(area(q, 4) != 0 ? &first[0].paint : nullptr, stroke);
        } else {
            // The second triangle paints the diagonal's pixels whole, over
            // the first: it takes the strip of the line's own pixels on the
            // first's side too, the diagonal moved half a pixel across its
            // run toward corner 1 (when corner 1 is off the diagonal).
            const double dx = q[2].x - q[0].x, dy = q[2].y - q[0].y;
            const bool xmajor = std::fabs(dy) <= std::fabs(dx);
            const double side = turn(q[0], q[2], q[1]);  // corner 1's side of the diagonal
            double mx = 0, my = 0;
            if (xmajor)
                my = (side > 0) == (dx > 0) ? 0.5 : -0.5;
            else
                mx = (side > 0) == (dy > 0) ? -0.5 : 0.5;
            const point a[3] = {q[0], q[1], q[2]};
            const point widened[5] = {q[0], {q[0].x + mx, q[0].y + my},
                                      {q[2].x + mx, q[2].y + my}, q[2], q[3]};
            const point plain[3] = {q[0], q[2], q[3]};
            triangle(a, 3, first);
            if (side != 0)
                triangle(widened, 5, second);
            else
                triangle(plain, 3, second);
            polygon(q, 4);
            out.paint(nullptr, stroke);
        }
        if (out.failed()) {
            why = "the vector picture could not be written";
            return false;
        }
        return true;
    }

    bool line(patchpoint a, patchpoint b, int16_t colour, std::string &why) override
    {
        out.line(a.x + 0.5, a.y + 0.5, b.x + 0.5, b.y + 0.5, colour & 15);
        if (out.failed()) {
            why = "the vector picture could not be written";
            return false;
        }
        return true;
    }

private:
    // The rows the rasteriser would paint for the triangle a, b, c, merged
    // into bands of one paint; none when it paints nothing.
    void bands(const patchpoint &a, const patchpoint &b, const patchpoint &c,
               const facestyle &f, int level, std::vector<band> &to)
    {
        to.clear();
        triwith(raster.edges, raster.count, a.x, a.y, b.x, b.y, c.x, c.y);
        spanphases(raster.edges, raster.count, raster.rows, height,
                   [&](int32_t y, int32_t left, int32_t, int32_t k) {
                       if (level >= 0) {
                           // The ordered dither is anchored to the picture,
                           // not to the rows: every row takes the one tile.
                           if (to.empty()) {
                               const rampshade r = {uint8_t(f.paper), uint8_t(f.ink), level};
                               to.push_back({y, y, {}});
                               rampdither(r, to.back().paint);
                           }
                           to.back().last = y;
                           return;
                       }
                       // Pixel x takes bit (k + x - left + 1) & 7: the
                       // pattern turned by that phase, anchored at x = 0.
                       addrow(to, y, rowpaint(f, (k - left + 1) & 7));
                   });
    }

    void polygon(const point *p, int n) { pathof(out, p, n); }
    void triangle(const point *t, int n, const std::vector<band> &bs) { fillbands(out, t, n, bs); }

    vectorwriter &out;
    int height;
    rasterstate raster;
    std::vector<band> first, second;
};

}  // namespace

std::unique_ptr<patchsink> vectorsink(vectorwriter &w, int height)
{
    return std::make_unique<vectorpatches>(w, height);
}

void vectoraxes(vectorwriter &w, const viewparams &p, int16_t length, int colour)
{
    int16_t o[2], ends[3][2];
    axespixels(p, length, o, ends);
    for (int k = 0; k < 3; ++k)
        w.line(o[0] + 0.5, o[1] + 0.5, ends[k][0] + 0.5, ends[k][1] + 0.5, colour);
    static const char *const names[] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k)
        w.text(ends[k][0], ends[k][1], names[k], colour);
}

void vectorarrowlabels(vectorwriter &w, const viewparams &p, int16_t length, int colour,
                       const char *const (&names)[3])
{
    int16_t o[2], ends[3][2];
    axespixels(p, length, o, ends);
    for (int k = 0; k < 3; ++k)
        w.text(ends[k][0], ends[k][1], names[k], colour);
}

void vectorexactfill(vectorwriter &w, const vectorregion *regions, size_t count,
                     const facestyle &f, double growth)
{
    std::vector<point> all;  // maxpoints a region
    std::vector<int> sizes;
    double top = HUGE_VAL, bottom = -HUGE_VAL;
    for (size_t r = 0; r < count; ++r) {
        const int n = regions[r].n;
        if (n < 3 || n > maxpoints - 4)
            continue;
        point given[maxpoints], p[maxpoints] = {};
        for (int k = 0; k < n; ++k)
            given[k] = {regions[r].xy[2 * k], regions[r].xy[2 * k + 1]};
        const int m = growth > 0 ? grown(given, n, p, growth) : n;
        const point *shape = growth > 0 ? p : given;
        if (m < 3 || area(shape, m) == 0)
            continue;
        for (int k = 0; k < m; ++k) {
            top = std::min(top, shape[k].y);
            bottom = std::max(bottom, shape[k].y);
        }
        all.insert(all.end(), shape, shape + m);
        all.resize(all.size() + size_t(maxpoints - m));
        sizes.push_back(m);
    }
    if (sizes.empty())
        return;
    // Row y's pixel x takes bit (x + y) & 7, as the exact pass paints it.
    std::vector<band> bs;
    const int32_t first = int32_t(std::floor(top));
    const int32_t last = std::max(first, int32_t(std::ceil(bottom)) - 1);
    for (int32_t y = first; y <= last; ++y)
        addrow(bs, y, rowpaint(f, y & 7));
    // Each band one element of all the regions' parts: one fill of their
    // union, with no seam where they meet.
    bandpart part;
    for (size_t i = 0; i < bs.size(); ++i) {
        bool any = false;
        for (size_t r = 0; r < sizes.size(); ++r) {
            part.cut(all.data() + r * maxpoints, sizes[r], bs, i);
            if (part.m < 3)
                continue;
            pathof(w, part.shape, part.m);
            any = true;
        }
        if (any)
            w.paint(&bs[i].paint, nullptr);
    }
}
