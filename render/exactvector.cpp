// Exact visibility as shapes: the visible part of every patch, cut where
// another surface lies nearer, so that the line where two surfaces cross is
// their intersection in vector output as it is in the exact pass's pixels.
//
// Each patch is its two triangles on the diagonal 0-2, and each triangle is
// flat: its depth is a plane over the screen, as in the exact pass. Where a
// triangle S lies nearer than a triangle T is S cut by one line, the line
// where their planes meet, so it is convex; what T shows is T less every
// such region of the triangles around it, a set of convex pieces that no
// other piece overlaps. Painted in any order they would be the picture, so
// no cycle of surfaces that pierce each other in turn can defeat it; they
// are painted patch by patch far to near only so that a nearer patch's
// fill lies over the half of a farther one's outline stroke beyond their
// common side, as the pixels' one-pixel lines have it. The outlines follow
// the exact pass's rule: a side shows where no other surface lies nearer,
// and where its own surface lies nearer by no more than a pixel's worth of
// their slopes.
//
// Every triangle is held in memory, binned by the tiles of the picture it
// reaches, which is why a scene has a limit of patches here and the pass in
// painter's order has none. What of each patch shows is found on as many
// threads as allowed, but drawn in one order: the same bytes whatever the
// thread count.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "pipeline.h"
#include "vectorout.h"
#include "workpool.h"

namespace {

struct pt {
    double x, y;
};

using piece = std::vector<pt>;  // convex, counter-clockwise (positive area)

// Twice the signed area.
double area2(const piece &p)
{
    double sum = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const pt &a = p[i], &b = p[(i + 1) % p.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum;
}

// A piece of less than this (twice its area, in square pixels) is dropped:
// cuts along shared edges leave slivers of rounding only.
constexpr double tinyarea = 1e-7;
// A point this near a line (in pixels) lies on it.
constexpr double online = 1e-9;

// A line's signed distance function: f(p) = nx x + ny y + c.
struct line {
    double nx, ny, c;
    double at(const pt &p) const { return nx * p.x + ny * p.y + c; }
};

// Whether a and b are far enough apart to make a line.
bool apartby(const pt &a, const pt &b)
{
    return std::fabs(b.x - a.x) + std::fabs(b.y - a.y) > 1e-9;
}

// The line through a and b, positive on the left of a -> b (inside a
// counter-clockwise polygon), scaled to pixels.
line edgeline(const pt &a, const pt &b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    line l{-dy / length, dx / length, 0};
    l.c = -(l.nx * a.x + l.ny * a.y);
    return l;
}

// Polygon p cut by f into where f >= 0 (inside) and f <= 0 (outside).
void split(const piece &p, const line &f, piece &inside, piece &outside)
{
    inside.clear();
    outside.clear();
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
        const pt &a = p[i], &b = p[(i + 1) % n];
        double fa = f.at(a), fb = f.at(b);
        if (std::fabs(fa) <= online)
            fa = 0;
        if (std::fabs(fb) <= online)
            fb = 0;
        if (fa >= 0)
            inside.push_back(a);
        if (fa <= 0)
            outside.push_back(a);
        if ((fa > 0 && fb < 0) || (fa < 0 && fb > 0)) {
            const double t = fa / (fa - fb);
            const pt m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            inside.push_back(m);
            outside.push_back(m);
        }
    }
}

// Whether every point of p lies on the outer side of f (or on it).
bool allout(const piece &p, const line &f)
{
    for (const pt &q : p)
        if (f.at(q) > online)
            return false;
    return true;
}

// One of a patch's two fill triangles.
struct tri {
    pt p[3];          // counter-clockwise
    double a, b, c;   // depth a x + b y + c (larger is farther)
    double dmin, dmax;
    double slope;     // the depth's change over a pixel, at most, as the exact pass has it
    double xmin, xmax, ymin, ymax;
    uint32_t patch;
    bool second;      // the patch's second triangle
    const paintstyle *style;
    int16_t surface;
    double depth(const pt &q) const { return a * q.x + b * q.y + c; }
};

// The depths of S and T are within this of each other over the picture:
// the same plane, where the one made first is the nearer, as in the exact
// pass (a pixel keeps its first fill of a depth).
bool sameplane(const tri &s, const tri &t, int width, int height)
{
    const double da = s.a - t.a, db = s.b - t.b, dc = s.c - t.c;
    const double spread = std::max({std::fabs(s.dmax), std::fabs(t.dmax), std::fabs(s.dmin),
                                    std::fabs(t.dmin), 1.0});
    return std::fabs(da) * width + std::fabs(db) * height +
               std::fabs(dc + da * t.p[0].x + db * t.p[0].y) <=
           1e-12 * spread;
}

// The box a piece's corners span.
struct spanbox {
    double x0, x1, y0, y1;
};

spanbox spanof(const piece &p)
{
    spanbox b = {p[0].x, p[0].x, p[0].y, p[0].y};
    for (const pt &q : p) {
        b.x0 = std::min(b.x0, q.x);
        b.x1 = std::max(b.x1, q.x);
        b.y0 = std::min(b.y0, q.y);
        b.y1 = std::max(b.y1, q.y);
    }
    return b;
}

// Pieces less the convex region c, into out.
void subtract(const std::vector<piece> &pieces, const piece &c, std::vector<piece> &out)
{
    out.clear();
    const spanbox cb = spanof(c);
    // Its sides, less any of no length (a point repeated, which has no
    // line to cut along).
    std::vector<line> edges;
    for (size_t i = 0; i < c.size(); ++i)
        if (apartby(c[i], c[(i + 1) % c.size()]))
            edges.push_back(edgeline(c[i], c[(i + 1) % c.size()]));
    piece inside, outside, rest;
    for (const piece &p : pieces) {
        // Apart (an edge of either separates them): p stays whole.
        const spanbox pb = spanof(p);
        bool apart = pb.x1 <= cb.x0 || cb.x1 <= pb.x0 || pb.y1 <= cb.y0 || cb.y1 <= pb.y0;
        for (size_t i = 0; i < edges.size() && !apart; ++i)
            apart = allout(p, edges[i]);
        for (size_t i = 0; i < p.size() && !apart; ++i)
            apart = apartby(p[i], p[(i + 1) % p.size()]) &&
                    allout(c, edgeline(p[i], p[(i + 1) % p.size()]));
        if (apart) {
            out.push_back(p);
            continue;
        }
        // What lies outside each edge in turn is kept; what is inside them
        // all is c's.
        rest = p;
        for (const line &e : edges) {
            split(rest, e, inside, outside);
            if (outside.size() >= 3 && area2(outside) > tinyarea)
                out.push_back(outside);
            rest.swap(inside);
            if (rest.size() < 3 || area2(rest) <= tinyarea)
                break;
        }
    }
}

// Triangles by the tiles of the picture their boxes reach: tiles of about
// twice a triangle's usual size, so that a tile holds few.
struct tiles {
    int tilesize = 16;
    int across = 0, down = 0;
    std::vector<std::vector<uint32_t>> held;
    // The tiles a box reaches, false when it reaches none.
    bool range(double x0, double x1, double y0, double y1, int &tx0, int &tx1, int &ty0,
               int &ty1) const
    {
        const double w = double(across) * tilesize, h = double(down) * tilesize;
        if (x1 < 0 || y1 < 0 || x0 > w || y0 > h)
            return false;
        tx0 = std::clamp(int(std::floor(x0 / tilesize)), 0, across - 1);
        tx1 = std::clamp(int(std::floor(x1 / tilesize)), 0, across - 1);
        ty0 = std::clamp(int(std::floor(y0 / tilesize)), 0, down - 1);
        ty1 = std::clamp(int(std::floor(y1 / tilesize)), 0, down - 1);
        return true;
    }
};

// The triangles whose tiles meet the box, each once, tile by tile.
void nearby(const tiles &t, std::vector<uint32_t> &seen, uint32_t stamp, double x0, double x1,
            double y0, double y1, std::vector<uint32_t> &out)
{
    out.clear();
    int tx0, tx1, ty0, ty1;
    if (!t.range(x0, x1, y0, y1, tx0, tx1, ty0, ty1))
        return;
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx)
            for (uint32_t k : t.held[size_t(ty) * size_t(t.across) + size_t(tx)])
                if (seen[k] != stamp) {
                    seen[k] = stamp;
                    out.push_back(k);
                }
}

// The patch's triangle a, b, c with depths, into ts unless it covers no area.
void addtriangle(std::vector<tri> &ts, const patchpoint &pa, double da, const patchpoint &pb,
                 double db, const patchpoint &pc, double dc, uint32_t patch, bool second,
                 const paintstyle &style, int16_t surface)
{
    const int64_t ax = pb.x - pa.x, ay = pb.y - pa.y, bx = pc.x - pa.x, by = pc.y - pa.y;
    const int64_t det = ax * by - bx * ay;
    if (det == 0)
        return;
    if (!std::isfinite(da) || !std::isfinite(db) || !std::isfinite(dc))
        return;
    tri t;
    // The plane as the exact pass takes it, from corner a.
    const double e1 = db - da, e2 = dc - da;
    t.a = (e1 * double(by) - e2 * double(ay)) / double(det);
    t.b = (double(ax) * e2 - double(bx) * e1) / double(det);
    // In picture units the corners sit at pixel centres, half a unit on.
    const double x0 = pa.x + 0.5, y0 = pa.y + 0.5;
    t.c = da - t.a * x0 - t.b * y0;
    t.dmin = std::min({da, db, dc});
    t.dmax = std::max({da, db, dc});
    t.slope = std::min(t.dmax - t.dmin, std::fabs(t.a) + std::fabs(t.b));
    const pt a{x0, y0}, b{pb.x + 0.5, pb.y + 0.5}, c{pc.x + 0.5, pc.y + 0.5};
    t.p[0] = a;
    t.p[1] = b;
    t.p[2] = c;
    if (area2(piece(t.p, t.p + 3)) < 0)
        std::swap(t.p[1], t.p[2]);
    t.xmin = std::min({a.x, b.x, c.x});
    t.xmax = std::max({a.x, b.x, c.x});
    t.ymin = std::min({a.y, b.y, c.y});
    t.ymax = std::max({a.y, b.y, c.y});
    t.patch = patch;
    t.second = second;
    t.style = &style;
    t.surface = surface;
    ts.push_back(t);
}

// Triangle s's region where it lies nearer than t, into c (empty when
// nowhere).
void nearerpart(const tri &s, const tri &t, int width, int height, piece &c, piece &spare)
{
    c.clear();
    if (sameplane(s, t, width, height)) {
        if (s.patch < t.patch || (s.patch == t.patch && !s.second && t.second))
            c.assign(s.p, s.p + 3);
        return;
    }
    // t's depth less s's: positive where s is nearer.
    line g{t.a - s.a, t.b - s.b, t.c - s.c};
    const double norm = std::sqrt(g.nx * g.nx + g.ny * g.ny);
    const piece whole(s.p, s.p + 3);
    if (norm == 0) {
        if (g.c > 0)
            c = whole;
        return;
    }
    g = {g.nx / norm, g.ny / norm, g.c / norm};
    split(whole, g, c, spare);
    if (c.size() < 3 || area2(c) <= tinyarea)
        c.clear();
}

// The part of the segment a -> b (t from 0 to 1) inside triangle s, as
// [lo, hi]; false when none.
bool within(const tri &s, const pt &a, const pt &b, double &lo, double &hi)
{
    lo = 0;
    hi = 1;
    for (int k = 0; k < 3; ++k) {
        const line e = edgeline(s.p[k], s.p[(k + 1) % 3]);
        // Strictly inside: a side along s's own edge is not within s.
        const double fa = e.at(a) - online, fb = e.at(b) - online;
        if (fa <= 0 && fb <= 0)
            return false;
        if (fa < 0)
            lo = std::max(lo, fa / (fa - fb));
        else if (fb < 0)
            hi = std::min(hi, fa / (fa - fb));
    }
    return lo < hi;
}

// Spans [lo, hi] of 0 to 1, less [from, to].
void cut(std::vector<std::pair<double, double>> &spans, double from, double to)
{
    std::vector<std::pair<double, double>> kept;
    for (const auto &s : spans) {
        if (to <= s.first || from >= s.second) {
            kept.push_back(s);
            continue;
        }
        if (from > s.first)
            kept.push_back({s.first, from});
        if (to < s.second)
            kept.push_back({to, s.second});
    }
    spans.swap(kept);
}

struct sidejob {
    pt a, b;
    double da, db;
    double slope;  // the side's depth change over a pixel along its major axis
    int16_t surface;
};

// The spans of side s that show: no other surface nearer, its own surface
// nearer by no more than both slopes over a pixel.
void visiblespans(const sidejob &s, const std::vector<tri> &ts, const std::vector<uint32_t> &near,
                  std::vector<std::pair<double, double>> &spans)
{
    spans.assign(1, {0.0, 1.0});
    const double far = std::max(s.da, s.db);
    for (uint32_t k : near) {
        const tri &o = ts[k];
        const double allow = o.surface == s.surface ? o.slope + s.slope : 0;
        if (o.dmin + allow >= far)
            continue;
        double lo, hi;
        if (!within(o, s.a, s.b, lo, hi))
            continue;
        // How much nearer o is along the side, linear in t: hidden where
        // it is above 0.
        const double spread = std::max({std::fabs(s.da), std::fabs(s.db), 1.0}) * 1e-12;
        const double h0 = s.da - (o.depth(s.a) + allow) - spread;
        const double h1 = s.db - (o.depth(s.b) + allow) - spread;
        if (h0 <= 0 && h1 <= 0)
            continue;
        if (h0 > 0 && h1 > 0) {
            cut(spans, lo, hi);
        } else {
            const double tz = h0 / (h0 - h1);  // where o and the side meet
            if (h0 > 0)
                cut(spans, lo, std::min(hi, tz));
            else
                cut(spans, std::max(lo, tz), hi);
        }
        if (spans.empty())
            return;
    }
}

// What one thread holds while it finds what of a patch shows.
struct finder {
    std::vector<uint32_t> seen, near;  // seen: the stamp a triangle was last gathered with
    uint32_t stamp = 0;
    std::vector<piece> pieces, next, kept;
    piece c, spare;
};

// What of one patch shows: its fill as regions (x, y pairs, sizes points
// each) and its outline's sides, each in the spans that show.
struct patchshapes {
    std::vector<double> xy;
    std::vector<int> sizes;
    sidejob sides[4];
    std::vector<std::pair<double, double>> spans[4];
    bool whole = false;  // every side shows from end to end
};

// The sides of patch rec where they show, into out.
void outlineof(const depthrec &rec, const std::vector<tri> &ts, const tiles &bins, finder &f,
               patchshapes &out)
{
    out.whole = true;
    for (int k = 0; k < 4; ++k) {
        std::vector<std::pair<double, double>> &spans = out.spans[k];
        spans.clear();
        const patchpoint &pa = rec.corner[k], &pb = rec.corner[(k + 1) & 3];
        sidejob &s = out.sides[k];
        s.a = {pa.x + 0.5, pa.y + 0.5};
        s.b = {pb.x + 0.5, pb.y + 0.5};
        s.da = rec.depth[k];
        s.db = rec.depth[(k + 1) & 3];
        if (pa.x == pb.x && pa.y == pb.y)
            continue;  // a corner repeated: no side
        if (!std::isfinite(s.da) || !std::isfinite(s.db)) {
            out.whole = false;
            continue;
        }
        const double big =
            std::max(std::fabs(double(pb.x - pa.x)), std::fabs(double(pb.y - pa.y)));
        s.slope = std::fabs(s.db - s.da) / big;
        s.surface = rec.surface;
        const double x0 = std::min(s.a.x, s.b.x), x1 = std::max(s.a.x, s.b.x);
        const double y0 = std::min(s.a.y, s.b.y), y1 = std::max(s.a.y, s.b.y);
        int tx0, tx1, ty0, ty1;
        if (!bins.range(x0, x1, y0, y1, tx0, tx1, ty0, ty1)) {
            out.whole = false;
            continue;
        }
        nearby(bins, f.seen, ++f.stamp, x0, x1, y0, y1, f.near);
        visiblespans(s, ts, f.near, spans);
        out.whole = out.whole && spans.size() == 1 && spans[0].first == 0 && spans[0].second == 1;
    }
}

// The outline of out on w: the whole outline as one closed stroke, as the
// painter's order strokes it, when all of it shows, else each side's spans.
void drawoutline(vectorwriter &w, const patchshapes &out, const paintstyle &style)
{
    if (out.whole) {
        vectorpaint ink;
        ink.ink = style.face.outline;
        w.moveto(out.sides[0].a.x, out.sides[0].a.y);
        for (int k = 1; k < 4; ++k)
            w.lineto(out.sides[k].a.x, out.sides[k].a.y);
        w.paint(nullptr, &ink);
        return;
    }
    for (int k = 0; k < 4; ++k) {
        const sidejob &s = out.sides[k];
        const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
        const double big = std::max(std::fabs(dx), std::fabs(dy));
        for (const auto &sp : out.spans[k])
            if ((sp.second - sp.first) * big > 1e-6)
                w.line(s.a.x + dx * sp.first, s.a.y + dy * sp.first, s.a.x + dx * sp.second,
                       s.a.y + dy * sp.second, style.face.outline & 15);
    }
}

// A patch as the pass holds it: its record, its triangles in ts and the
// mean depth of its corners, for the order of painting.
struct patchheld {
    depthrec rec;
    uint32_t first;
    uint8_t count;
    double middle;
};

// The pieces of patch h's triangles that show, as regions of at most 12
// points (a piece of more is a fan of such, from its first point), into
// out.
void fillof(const patchheld &h, const std::vector<tri> &ts, const tiles &bins, int width,
            int height, finder &f, patchshapes &out)
{
    f.kept.clear();
    for (uint32_t k = h.first; k < h.first + h.count; ++k) {
        const tri &t = ts[k];
        int tx0, tx1, ty0, ty1;
        if (!bins.range(t.xmin, t.xmax, t.ymin, t.ymax, tx0, tx1, ty0, ty1))
            continue;  // off the picture
        nearby(bins, f.seen, ++f.stamp, t.xmin, t.xmax, t.ymin, t.ymax, f.near);
        f.pieces.assign(1, piece(t.p, t.p + 3));
        for (uint32_t j : f.near) {
            const tri &s = ts[j];
            if (j == k || s.xmax <= t.xmin || t.xmax <= s.xmin || s.ymax <= t.ymin ||
                t.ymax <= s.ymin || s.dmin > t.dmax)
                continue;
            nearerpart(s, t, width, height, f.c, f.spare);
            if (f.c.empty())
                continue;
            subtract(f.pieces, f.c, f.next);
            f.pieces.swap(f.next);
            if (f.pieces.empty())
                break;
        }
        f.kept.insert(f.kept.end(), f.pieces.begin(), f.pieces.end());
    }
    // Each piece cut to the picture and a little beyond: what lies farther
    // out shows nowhere, and a triangle reaching far off the picture would
    // else be cut into bands of rows all the way.
    const line frame[4] = {{1, 0, 2}, {-1, 0, width + 2.0}, {0, 1, 2}, {0, -1, height + 2.0}};
    for (piece &p : f.kept)
        for (const line &l : frame) {
            if (p.size() < 3)
                break;
            split(p, l, f.c, f.spare);
            p.swap(f.c);
            if (p.size() >= 3 && area2(p) <= tinyarea)
                p.clear();
        }
    constexpr size_t fan = 12;
    out.xy.clear();
    out.sizes.clear();
    for (const piece &p : f.kept)
        for (size_t from = 1; from + 1 < p.size(); from += fan - 2) {
            const size_t to = std::min(p.size() - 1, from + fan - 2);
            out.xy.push_back(p[0].x);
            out.xy.push_back(p[0].y);
            for (size_t i = from; i <= to; ++i) {
                out.xy.push_back(p[i].x);
                out.xy.push_back(p[i].y);
            }
            out.sizes.push_back(int(to - from + 2));
        }
}

}  // namespace

passresult runexactvector(passjob &job, vectorwriter &w, std::string &error)
{
    const int width = job.target.width, height = job.target.height;
    double cells = 0;
    for (const passsurface &s : job.surfaces)
        cells += s.grid.nu * s.grid.nv;
    if (cells > double(exactvectorpatches)) {
        error = exactvectorrefusal((long long)cells);
        return passfailed;
    }

    // Every patch with its triangles, in the order they were made.
    std::vector<tri> ts;
    std::vector<patchheld> held;
    const size_t most = size_t(4 * exactvectorpatches);  // a cut cell makes up to 4 records
    bool toomany = false;
    passresult r = tessellatepass(job, true, [&](const unsigned char *bytes, size_t size) {
        patchheld h;
        for (size_t at = 0; at + depthsize <= size; at += depthsize) {
            if (held.size() >= most) {
                toomany = true;
                return false;
            }
            decodedepth(bytes + at, h.rec);
            const paintstyle &s = depthstyle(h.rec, job.surfaces);
            const patchpoint *c = h.rec.corner;
            const double *d = h.rec.depth;
            const uint32_t patch = uint32_t(held.size());
            h.first = uint32_t(ts.size());
            addtriangle(ts, c[0], d[0], c[1], d[1], c[2], d[2], patch, false, s, h.rec.surface);
            addtriangle(ts, c[0], d[0], c[2], d[2], c[3], d[3], patch, true, s, h.rec.surface);
            h.count = uint8_t(ts.size() - h.first);
            h.middle = (d[0] + d[1] + d[2] + d[3]) / 4;
            if (!std::isfinite(h.middle))
                h.middle = 0;
            held.push_back(h);
        }
        return true;
    });
    if (toomany) {
        error = exactvectorrefusal((long long)cells);
        return passfailed;
    }
    if (r != passdone) {
        if (r == passfailed)
            error = "the surfaces could not be cut into patches";
        return r;
    }
    job.stats.patches = (long long)held.size();

    tiles bins;
    double extent = 0;
    for (const tri &t : ts)
        extent += std::min(std::max(t.xmax - t.xmin, t.ymax - t.ymin), double(width + height));
    if (!ts.empty())
        bins.tilesize = std::clamp(int(std::ceil(2 * extent / double(ts.size()))), 4, 64);
    const int tilesize = bins.tilesize;
    bins.across = std::max(1, (width + tilesize - 1) / tilesize);
    bins.down = std::max(1, (height + tilesize - 1) / tilesize);
    bins.held.resize(size_t(bins.across) * size_t(bins.down));
    for (size_t k = 0; k < ts.size(); ++k) {
        int tx0, tx1, ty0, ty1;
        if (!bins.range(ts[k].xmin, ts[k].xmax, ts[k].ymin, ts[k].ymax, tx0, tx1, ty0, ty1))
            continue;
        for (int ty = ty0; ty <= ty1; ++ty)
            for (int tx = tx0; tx <= tx1; ++tx)
                bins.held[size_t(ty) * size_t(bins.across) + size_t(tx)].push_back(uint32_t(k));
    }

    // Farthest patch first, each its fill and then its outline, as in
    // painter's order: the pieces do not overlap, but a nearer patch's fill
    // lies over the half of a farther one's outline stroke beyond their
    // common side, as the pixels' one-pixel lines have it.
    std::vector<uint32_t> order(held.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = uint32_t(k);
    std::stable_sort(order.begin(), order.end(), [&held](uint32_t a, uint32_t b) {
        return held[a].middle > held[b].middle;
    });

    auto goon = [&job](double done) {
        return !job.progress || job.progress(phasepaint, done);
    };
    // What of each patch shows depends on the triangles alone, never on
    // another patch's result: a block of patches is worked out on up to
    // job.threads threads, each taking the next patch not taken, and then
    // drawn in order on this one. The same bytes whatever the threads.
    constexpr size_t block = 2048;
    std::vector<patchshapes> shapes(std::min(block, order.size()));
    const int threads = int(std::clamp<size_t>(size_t(std::max(1, job.threads)), 1,
                                                std::max<size_t>(1, order.size() / 256)));
    std::vector<finder> finders(static_cast<size_t>(threads));
    for (finder &f : finders)
        f.seen.assign(ts.size(), 0);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    size_t from = 0, to = 0;
    auto work = [&](int t) {
        try {
            finder &f = finders[size_t(t)];
            for (size_t n = next++; n < to && !failed; n = next++) {
                const patchheld &h = held[order[n]];
                patchshapes &out = shapes[n - from];
                fillof(h, ts, bins, width, height, f, out);
                if (depthstyle(h.rec, job.surfaces).outlined)
                    outlineof(h.rec, ts, bins, f, out);
            }
        } catch (...) {
            failed = true;  // out of memory: this thread's patches are left
        }
    };
    for (from = 0; from < order.size() && !w.failed(); from = to) {
        if (!goon(double(from) / double(order.size())))
            return passcancelled;
        to = std::min(order.size(), from + block);
        next = from;
        {
            workgroup group(threads - 1, [&work](int t) { work(t + 1); });
            work(0);
        }
        if (failed)
            throw std::bad_alloc();
        for (size_t n = from; n < to && !w.failed(); ++n) {
            const patchheld &h = held[order[n]];
            const paintstyle &style = depthstyle(h.rec, job.surfaces);
            const patchshapes &out = shapes[n - from];
            std::vector<vectorregion> regions;
            for (size_t k = 0, at = 0; k < out.sizes.size(); at += 2 * size_t(out.sizes[k]), ++k)
                regions.push_back({out.xy.data() + at, out.sizes[k]});
            // Unoutlined, a patch reaches a little beyond its sides, so that
            // no seam of what lies behind shows between neighbours where the
            // rasteriser smooths their edges (an outline covers it else).
            vectorexactfill(w, regions.data(), regions.size(), style.face,
                            style.outlined ? 0.0 : 0.25);
            if (style.outlined)
                drawoutline(w, out, style);
        }
    }
    if (w.failed()) {
        error = "the vector picture could not be written";
        return passfailed;
    }
    return passdone;
}

std::string exactvectorrefusal(long long patches)
{
    return "exact hidden surfaces in SVG and PDF hold every patch in memory, and the grids "
           "come to " + std::to_string(patches) + " patches, more than the " +
           std::to_string(exactvectorpatches) +
           " allowed: write a PNG (-o NAME.png), or draw in painter's order (--hidden painter)";
}
