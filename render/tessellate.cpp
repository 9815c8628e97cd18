// Surface tessellation: the walk over a surface's grid that turns every cell
// into one patch record, appended to the patch file in generation order.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline.h"
#include "workpool.h"

namespace {

// One parameter axis can be walked from lo to hi in n steps: lo and hi finite
// and different, n a whole number of at least 1, and the step large enough
// that every addition moves the loop variable on by at least half a step.
// A step below the resolution of doubles at the range's magnitude would
// leave u where it is (the loop would never end) or crawl by single units in
// the last place; the loop limit must be finite for the same reason.
bool walkable(double lo, double hi, double n)
{
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi)
        return false;
    if (!std::isfinite(n) || !(n >= 1) || std::floor(n) != n)
        return false;
    double step = (hi - lo) / n;
    double limit = hi + (hi - lo) / (2.0 * n);
    if (!std::isfinite(step) || !std::isfinite(limit) || step == 0)
        return false;
    // The largest magnitude the loop variable can reach: the start, or one
    // step beyond the limit.
    double reach = std::fmax(std::fabs(lo), std::fabs(limit) + std::fabs(step));
    double unit = std::nextafter(reach, INFINITY) - reach;  // infinite past the largest double
    return unit <= std::fabs(step);
}

struct corner {
    double x, y, z;  // world
    int16_t sx, sy;  // screen
};

// The same grid to the bit (a -0 is not a 0: it walks other values).
bool samegrid(const surfgrid &a, const surfgrid &b)
{
    const double x[6] = {a.umin, a.umax, a.vmin, a.vmax, a.nu, a.nv};
    const double y[6] = {b.umin, b.umax, b.vmin, b.vmax, b.nu, b.nv};
    return std::memcmp(x, y, sizeof x) == 0;
}

// World coordinates of one corner, x, y, z called in that order.
void evaluate(corner &c, const surfcall &xf, const surfcall &yf, const surfcall &zf, double u,
              double v)
{
    c.x = xf(u, v);
    c.y = yf(u, v);
    c.z = zf(u, v);
}

// The same double, bit for bit.
bool samenumber(double a, double b)
{
    uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

bool finitepoint(const corner &c)
{
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
}

void toscreen(const viewparams &p, const viewtrig &t, corner &c)
{
    double h, v;
    projectwith(t, c.x, c.y, c.z, h, v);
    mapwith(p, h, v, c.sx, c.sy);  // finite pixels beyond 16 bits saturate
}

}  // namespace

int16_t validgrid(double umin, double umax, double vmin, double vmax, double nu, double nv)
{
    return walkable(umin, umax, nu) && walkable(vmin, vmax, nv) ? 1 : 0;
}

namespace {

// The number a patch of a lit or valued surface carries instead of its
// cosine, and its id with the side: negated where the back shows. A flat
// side keeps the cosine, whose sign the paint loop no longer needs.
void shadepatch(const valuewalk &vw, const surfcall &xf, const surfcall &yf, const surfcall &zf,
                double uc, double vc, double nx, double ny, double nz, patchrec &rec)
{
    const bool back = rec.shade < 0;  // 0 exactly is the front
    const sideshade &side = back ? *vw.back : *vw.front;
    if (side.kind != sideflat) {
        const double light = brightness(vw.light, nx, ny, nz, back);
        if (side.kind == sidelight) {
            rec.shade = light;
        } else {
            const double x = xf(uc, vc);
            const double y = yf(uc, vc);
            const double z = zf(uc, vc);
            rec.shade = side.value(uc, vc, x, y, z, light);
        }
    }
    if (back)
        rec.surface = int16_t(-rec.surface);
}

bool insidebox(const corner &c, const cellclip &box)
{
    const double at[3] = {c.x, c.y, c.z};
    for (int a = 0; a < 3; ++a)
        if (!(at[a] >= box.lo[a] && at[a] <= box.hi[a]))
            return false;
    return true;
}

// The polygon of a cell cut to one side of a plane (axis a at bound, keep
// the side where sign * (coordinate - bound) >= 0), corners in their cycle.
// A new corner lies on the straight edge between two old ones, with its
// coordinate along a set to the bound exactly, so that neighbouring cells
// share their cut corners and the cut runs straight.
int cutpolygon(const corner *in, int n, corner *out, int a, double bound, double sign)
{
    auto coord = [a](const corner &c) { return a == 0 ? c.x : a == 1 ? c.y : c.z; };
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const corner &p = in[i], &q = in[(i + 1) % n];
        const double dp = sign * (coord(p) - bound), dq = sign * (coord(q) - bound);
        if (dp >= 0)
            out[m++] = p;
        if ((dp >= 0) != (dq >= 0)) {
            const double t = dp / (dp - dq);
            corner c;
            c.x = p.x + t * (q.x - p.x);
            c.y = p.y + t * (q.y - p.y);
            c.z = p.z + t * (q.z - p.z);
            (a == 0 ? c.x : a == 1 ? c.y : c.z) = bound;
            c.sx = c.sy = 0;
            out[m++] = c;
        }
    }
    return m;
}

// A cell with a corner outside the box: what lies inside, as records of up
// to four corners fanned from the first corner of the cut polygon, each
// with the shade and id of the whole cell (whole) or, with depths, as depth
// records of the pieces' own corners. false when emit said false.
template <bool depths, class sink>
bool clipcell(const viewparams &p, const viewtrig &trig, const cellclip &box, const corner &a,
              const corner &b, const corner &c, const corner &d, const patchrec &whole,
              sink &emit)
{
    // Around the cell: (u - du, v - dv), (u, v - dv), (u, v), (u - du, v).
    // Each plane adds at most one corner to a convex cycle of four: ten at
    // most after six planes.
    corner poly[2][12] = {{d, c, a, b}};
    int n = 4, cur = 0;
    for (int axis = 0; axis < 3 && n >= 3; ++axis) {
        if (box.lo[axis] != -HUGE_VAL) {
            n = cutpolygon(poly[cur], n, poly[1 - cur], axis, box.lo[axis], 1);
            cur = 1 - cur;
        }
        if (n >= 3 && box.hi[axis] != HUGE_VAL) {
            n = cutpolygon(poly[cur], n, poly[1 - cur], axis, box.hi[axis], -1);
            cur = 1 - cur;
        }
    }
    if (n < 3)
        return true;
    corner *q = poly[cur];
    for (int i = 0; i < n; ++i)
        toscreen(p, trig, q[i]);
    for (int i = 1; i + 1 < n; i += 2) {
        const corner *slot[4] = {&q[0], &q[i], &q[i + 1], i + 2 < n ? &q[i + 2] : &q[i + 1]};
        patchrec rec;
        for (int k = 0; k < 4; ++k)
            rec.corner[k] = {slot[k]->sx, slot[k]->sy};
        const int swapped = quadswap(rec.corner[0].x, rec.corner[0].y, rec.corner[1].x,
                                     rec.corner[1].y, rec.corner[2].x, rec.corner[2].y,
                                     rec.corner[3].x, rec.corner[3].y);
        fixquad(rec.corner[0].x, rec.corner[0].y, rec.corner[1].x, rec.corner[1].y,
                rec.corner[2].x, rec.corner[2].y, rec.corner[3].x, rec.corner[3].y);
        if constexpr (depths) {
            depthrec drec;
            if (swapped)
                std::swap(slot[0], slot[swapped]);
            for (int k = 0; k < 4; ++k) {
                drec.corner[k] = rec.corner[k];
                drec.depth[k] = pointdepth(p, slot[k]->x, slot[k]->y, slot[k]->z);
            }
            drec.surface = whole.surface;
            drec.back = whole.shade < 0;
            if (!emit(drec))
                return false;
        } else {
            (void)swapped;
            rec.depth = depthwith(p, slot[0]->x, slot[0]->y, slot[0]->z, slot[1]->x, slot[1]->y,
                                  slot[1]->z, slot[2]->x, slot[2]->y, slot[2]->z, slot[3]->x,
                                  slot[3]->y, slot[3]->z);
            rec.shade = whole.shade;
            rec.surface = whole.surface;
            if (!emit(rec))
                return false;
        }
    }
    return true;
}

// A row's cells in a cellstore, and whether they are all there.
struct keptrow {
    double *cells;  // the row's first cell
    bool whole;
};

// One row of cells, at u, in generation order: each cell's record to emit
// (a patch record, or with depths a depth record). false when emit said
// false.
//
// With kept set (never with a clip), the row's cells come from there when
// the row is whole there (kept->whole), and go there as they are found when
// it is not.
template <bool depths = false, class sink>
bool walkrow(const viewparams &p, const surfcall &xf, const surfcall &yf, const surfcall &zf,
             const gridwalk &w, double u, int16_t surface, sink &emit, long long *skipped,
             const valuewalk *shading = nullptr, const cellclip *clip = nullptr,
             const keptrow *kept = nullptr)
{
    const double du = w.du, dv = w.dv;
    const viewtrig trig(p);
    double *cell = kept ? kept->cells : nullptr;
    const bool found = kept && kept->whole;
    // The corners at the last column's v, for the next cell's corners at
    // v - dv where that is the very same number (the functions keep no
    // state: the same arguments give the same point). Compared bit for bit,
    // so that 0 and -0 are told apart, as a function may.
    corner lasta, lastb;
    double lastv = 0;
    bool havelast = false;
    return w.columns([&](double v) {
        corner a, b, c, d;
        double *const keep = cell;
        if (cell)
            cell += cellstore::values;
        if (found) {
            a = {keep[0], keep[1], keep[2], 0, 0};
            b = {keep[3], keep[4], keep[5], 0, 0};
            c = {keep[6], keep[7], keep[8], 0, 0};
            d = {keep[9], keep[10], keep[11], 0, 0};
        } else {
            evaluate(a, xf, yf, zf, u, v);
            evaluate(b, xf, yf, zf, u - du, v);
            const double back = v - dv;
            if (havelast && samenumber(back, lastv)) {
                c = lasta;
                d = lastb;
            } else {
                evaluate(c, xf, yf, zf, u, back);
                evaluate(d, xf, yf, zf, u - du, back);
            }
            if (keep) {
                const double at[12] = {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, d.x, d.y, d.z};
                std::copy(at, at + 12, keep);
            }
        }
        lasta = a;
        lastb = b;
        lastv = v;
        havelast = true;
        // A corner that is no point of space has no place on the screen
        // and no distance: the cell is left out.
        if (finitepoint(a) && finitepoint(b) && finitepoint(c) && finitepoint(d)) {
            if (clip && !(insidebox(a, *clip) && insidebox(b, *clip) && insidebox(c, *clip) &&
                          insidebox(d, *clip))) {
                double nx, ny, nz;
                normalwith(nx, ny, nz, xf, yf, zf, u - w.uhalf, v - w.vhalf);
                patchrec whole;
                whole.shade = shadewith(p, nx, ny, nz);
                whole.surface = surface;
                if (!depths && shading)
                    shadepatch(*shading, xf, yf, zf, u - w.uhalf, v - w.vhalf, nx, ny, nz, whole);
                return clipcell<depths>(p, trig, *clip, a, b, c, d, whole, emit);
            }
            toscreen(p, trig, a);
            toscreen(p, trig, b);
            toscreen(p, trig, c);
            toscreen(p, trig, d);
            patchrec rec;
            rec.corner[0] = {a.sx, a.sy};
            rec.corner[1] = {b.sx, b.sy};
            rec.corner[2] = {c.sx, c.sy};
            rec.corner[3] = {d.sx, d.sy};
            const int swapped = quadswap(a.sx, a.sy, b.sx, b.sy, c.sx, c.sy, d.sx, d.sy);
            fixquad(rec.corner[0].x, rec.corner[0].y, rec.corner[1].x, rec.corner[1].y,
                    rec.corner[2].x, rec.corner[2].y, rec.corner[3].x, rec.corner[3].y);
            double nx, ny, nz;
            if (found) {
                nx = keep[12];
                ny = keep[13];
                nz = keep[14];
            } else {
                normalwith(nx, ny, nz, xf, yf, zf, u - w.uhalf, v - w.vhalf);
                if (keep) {
                    keep[12] = nx;
                    keep[13] = ny;
                    keep[14] = nz;
                }
            }
            rec.shade = shadewith(p, nx, ny, nz);
            if constexpr (depths) {
                // Each corner's depth goes where fixquad moved its screen corner.
                depthrec drec;
                const corner *slot[4] = {&a, &b, &c, &d};
                if (swapped)
                    std::swap(slot[0], slot[swapped]);
                for (int k = 0; k < 4; ++k) {
                    drec.corner[k] = rec.corner[k];
                    drec.depth[k] = pointdepth(p, slot[k]->x, slot[k]->y, slot[k]->z);
                }
                drec.surface = surface;
                drec.back = rec.shade < 0;
                return bool(emit(drec));
            } else {
                // Depth from the corners in grid order; fixquad moved only
                // the screen corners.
                rec.depth =
                    depthwith(p, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, d.x, d.y, d.z);
                rec.surface = surface;
                if (shading)
                    shadepatch(*shading, xf, yf, zf, u - w.uhalf, v - w.vhalf, nx, ny, nz, rec);
                return bool(emit(rec));
            }
        }
        if (skipped)
            ++*skipped;
        return true;
    });
}

void appendrecord(std::vector<unsigned char> &out, const patchrec &rec)
{
    size_t at = out.size();
    out.resize(at + patchsize);
    encodepatch(rec, out.data() + at);
}

void appendrecord(std::vector<unsigned char> &out, const depthrec &rec)
{
    size_t at = out.size();
    out.resize(at + depthsize);
    encodedepth(rec, out.data() + at);
}

}  // namespace

long long gridwalk::rowcount(long long cap) const
{
    long long n = 0;
    rows([&](double) { return ++n < cap; });
    return n;
}

long long gridwalk::columncount(long long cap) const
{
    long long n = 0;
    columns([&](double) { return ++n < cap; });
    return n;
}

long long walksteps(double lo, double hi, double n, long long cap)
{
    const surfgrid g = {lo, hi, lo, hi, n, n};
    if (cap < 1 || !validgrid(lo, hi, lo, hi, n, n) || reversedgrid(g))
        return 0;
    return gridwalk(g).rowcount(cap);
}

std::vector<double> gridsteps(double lo, double hi, double n)
{
    // The grid's first value, then the rows of the one walk: the same
    // repeated additions from lo, under the same limit.
    std::vector<double> out;
    if (!validgrid(lo, hi, lo, hi, n, n))
        return out;  // a walk that would never end
    const gridwalk w({lo, hi, lo, hi, n, n});
    if (!(lo <= w.ulimit))
        return out;  // a reversed range
    out.push_back(lo);
    w.rows([&out](double t) {
        out.push_back(t);
        return true;
    });
    return out;
}

namespace {

// How many rows and columns of a grid a sample of about most of its
// rows x columns keeps: all of them when they are no more (or most < 1);
// else the same share of each (at least one), as near most as that comes.
void sampleshape(long long rows, long long columns, long long most, long long &keeprows,
                 long long &keepcolumns)
{
    keeprows = rows;
    keepcolumns = columns;
    if (most < 1 || rows * columns <= most)
        return;
    const double share = std::sqrt(double(most) / (double(rows) * double(columns)));
    keeprows = std::max(1LL, std::min(rows, (long long)(double(rows) * share)));
    keepcolumns = std::max(1LL, std::min(columns, most / keeprows));
}

// The i-th of keep indices spread evenly over 0 .. n - 1, the first and
// the last among them; i itself when every index is kept.
size_t spread(long long i, long long keep, size_t n)
{
    if (keep >= (long long)n)
        return size_t(i);
    if (keep == 1)
        return n / 2;
    return size_t(i * ((long long)n - 1) / (keep - 1));
}

}  // namespace

void gridcorners(const surfgrid &g, const std::function<void(double u, double v)> &visit)
{
    gridcorners(g, 0, visit);
}

bool gridcornervalues(const surfgrid &g, long long most, std::vector<double> &us,
                      std::vector<double> &vs)
{
    us.clear();
    vs.clear();
    if (!validgrid(g.umin, g.umax, g.vmin, g.vmax, g.nu, g.nv) || reversedgrid(g))
        return false;
    const gridwalk w(g);
    // The values each parameter takes at a corner: a row's own u and its
    // u - du, likewise for v; every pair of them is a corner of some cell.
    auto values = [](std::vector<double> &out, double step, auto walk) {
        walk([&](double t) {
            out.push_back(t - step);
            out.push_back(t);
            return true;
        });
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    };
    std::vector<double> allu, allv;
    values(allu, w.du, [&w](auto f) { return w.rows(f); });
    values(allv, w.dv, [&w](auto f) { return w.columns(f); });
    long long keepu, keepv;
    sampleshape((long long)allu.size(), (long long)allv.size(), most, keepu, keepv);
    for (long long i = 0; i < keepu; ++i)
        us.push_back(allu[spread(i, keepu, allu.size())]);
    for (long long j = 0; j < keepv; ++j)
        vs.push_back(allv[spread(j, keepv, allv.size())]);
    return true;
}

long long gridcorners(const surfgrid &g, long long most,
                      const std::function<void(double u, double v)> &visit)
{
    std::vector<double> us, vs;
    if (!gridcornervalues(g, most, us, vs))
        return 0;
    for (double u : us)
        for (double v : vs)
            visit(u, v);
    return (long long)us.size() * (long long)vs.size();
}

long long tessellatesample(const viewparams &p, const surfcall &xf, const surfcall &yf,
                           const surfcall &zf, const surfgrid &g, long long most,
                           const std::function<bool(const patchrec &)> &emit,
                           long long &cells, long long *skipped, const cellclip *clip)
{
    cells = 0;
    if (!validgrid(g.umin, g.umax, g.vmin, g.vmax, g.nu, g.nv) || reversedgrid(g))
        return 0;
    const gridwalk w(g);
    // The walk's own values (its repeated additions), so that a cell of the
    // sample is the very cell tessellation makes there.
    std::vector<double> us, vs;
    w.rows([&us](double u) {
        us.push_back(u);
        return true;
    });
    w.columns([&vs](double v) {
        vs.push_back(v);
        return true;
    });
    cells = (long long)us.size() * (long long)vs.size();
    long long keepu, keepv;
    sampleshape((long long)us.size(), (long long)vs.size(), most, keepu, keepv);
    // A cell alone: the row's walk over just its column (the same steps,
    // half steps and limits of u; v from the column's value to itself).
    gridwalk one = w;
    for (long long i = 0; i < keepu; ++i) {
        const double u = us[spread(i, keepu, us.size())];
        for (long long j = 0; j < keepv; ++j) {
            one.vfirst = one.vlimit = vs[spread(j, keepv, vs.size())];
            if (!walkrow(p, xf, yf, zf, one, u, 1, emit, skipped, nullptr, clip))
                return i * keepv + j + 1;
        }
    }
    return keepu * keepv;
}

bool tessellatewith(const viewparams &p, const surfcall &xf, const surfcall &yf,
                    const surfcall &zf, const surfgrid &g, int16_t surface,
                    const std::function<bool(const patchrec &)> &emit, long long *skipped,
                    const cellclip *clip)
{
    // A grid that cannot be walked writes nothing and fails; a reversed
    // range is walkable and yields no cells (the first loop test fails).
    if (!validgrid(g.umin, g.umax, g.vmin, g.vmax, g.nu, g.nv))
        return false;
    if (reversedgrid(g))
        return true;
    const gridwalk w(g);
    return w.rows(
        [&](double u) { return walkrow(p, xf, yf, zf, w, u, surface, emit, skipped, nullptr, clip); });
}

namespace {

// The walk of tessellatebytes, for either kind of record.
template <bool depths>
bool walkbytes(const viewparams &p, const surfcall &xf, const surfcall &yf, const surfcall &zf,
               const surfgrid &g, int16_t surface, int threads, size_t chunkbytes,
               const chunksink &write, const valuewalk *shading, const cellclip *clip,
               cellstore *cells, const chunkplacer *place)
{
    constexpr size_t recordsize = depths ? size_t(depthsize) : size_t(patchsize);
    if (!validgrid(g.umin, g.umax, g.vmin, g.vmax, g.nu, g.nv))
        return false;
    if (reversedgrid(g))
        return true;
    const gridwalk w(g);
    const long long columns = w.columncount();
    if (chunkbytes < recordsize)
        chunkbytes = recordsize;
    const long long nrows = w.rowcount();
    if (nrows == 0 || columns == 0)
        return true;
    const size_t rowbytes = size_t(columns) * recordsize;
    // The cells kept of this very grid, or none; a clip box makes other cells.
    if (cells && (clip || !samegrid(cells->grid, g) || cells->rows != nrows ||
                  cells->columns != columns))
        cells = nullptr;
    // Row r's kept cells, and after the walk of it that it is whole.
    auto keptof = [cells, columns](long long r) {
        return keptrow{cells->cells.data() + size_t(r) * size_t(columns) * cellstore::values,
                       cells->whole[size_t(r)] != 0};
    };
    // Threads for grids large enough to gain from them, and rows that fit in
    // a band's chunk, so that memory stays bounded whatever the grid.
    if (threads < 1 || nrows * columns < parallelcells || rowbytes > chunkbytes)
        threads = 1;

    if (threads == 1) {
        // One walk, its records handed on whenever a chunk is full.
        // No more room than the grid's records need, when that is less than a
        // chunk: a chunk's worth for a grid of a few cells is fresh pages to
        // map and clear on every walk.
        const size_t room =
            size_t(nrows) <= chunkbytes / rowbytes ? size_t(nrows) * rowbytes : chunkbytes;
        std::vector<unsigned char> out;
        out.reserve(room + recordsize);
        long long rowsdone = 0;
        auto encode = [&](const auto &rec) {
            appendrecord(out, rec);
            if (out.size() < chunkbytes)
                return true;
            bool going = write(out.data(), out.size(), double(rowsdone) / double(nrows));
            out.clear();
            return going;
        };
        if (!w.rows([&](double u) {
                keptrow kept;
                if (cells)
                    kept = keptof(rowsdone);
                bool going = walkrow<depths>(p, xf, yf, zf, w, u, surface, encode, nullptr,
                                             shading, clip, cells ? &kept : nullptr);
                if (going && cells)
                    cells->whole[size_t(rowsdone)] = 1;
                ++rowsdone;
                return going;
            }))
            return false;
        return write(out.data(), out.size(), 1.0);
    }

    // Bands of rows: about chunkbytes of records each, and at least one band
    // a thread. The u of each band's first row is the one the serial walk's
    // repeated additions make there, never a product.
    // A band is never smaller than bandcells cells, though: a thread
    // started for a few rows costs more than walking them, so a small grid
    // takes a few threads, not one a processor.
    size_t bandrows = chunkbytes / rowbytes;
    size_t share = (size_t(nrows) + size_t(threads) - 1) / size_t(threads);
    const size_t fewest = (size_t(bandcells) + size_t(columns) - 1) / size_t(columns);
    if (share < fewest)
        share = fewest;
    if (bandrows > share)
        bandrows = share;
    std::vector<double> bandstart;
    size_t row = 0;
    w.rows([&](double u) {
        if (row++ % bandrows == 0)
            bandstart.push_back(u);
        return true;
    });

    // One band of rows encoded into out, its records in generation order.
    auto band = [&](size_t k, std::vector<unsigned char> &out) {
        out.clear();
        auto encode = [&out](const auto &rec) {
            appendrecord(out, rec);
            return true;
        };
        size_t r = 0;
        w.rowsfrom(bandstart[k], [&](double u) {
            const long long row = (long long)(k * bandrows + r);
            keptrow kept;
            if (cells)
                kept = keptof(row);
            walkrow<depths>(p, xf, yf, zf, w, u, surface, encode, nullptr, shading, clip,
                            cells ? &kept : nullptr);
            if (cells)  // each row on one thread: no two write one flag
                cells->whole[size_t(row)] = 1;
            return ++r < bandrows;
        });
    };

    const size_t bands = bandstart.size();
    if (size_t(threads) > bands)
        threads = int(bands);
    // The threads take the bands in their order, each as soon as it is done
    // with its last, into a ring of slots; this thread hands the bands on in
    // their order as each becomes ready, so the bytes are those of the
    // serial walk whatever the threads. A band is taken only once its slot
    // is free: memory stays at slots bands' worth whatever the grid.
    const size_t slots = size_t(threads) + size_t(threads) / 2 + 1;
    struct slot {
        std::vector<unsigned char> bytes;
        std::exception_ptr thrown;
        bool ready = false;
        bool put = false;  // with place: its bytes are in place
    };
    // With place: the bands given their offsets so far and the offset of
    // the next, the bands put so far in their order (their slots free
    // again), each band's size for write, and whether a put failed.
    size_t claimed = 0, placed = 0;
    uint64_t placeat = 0;
    std::vector<size_t> placedsize(place ? bands : 0);
    bool placefailed = false;
    std::vector<slot> ring(slots);
    for (slot &o : ring)
        o.bytes.reserve(std::min(bandrows, size_t(nrows)) * rowbytes);  // no more than the grid has
    std::mutex lock;
    std::condition_variable taken, ready;
    size_t next = 0, handed = 0;  // bands taken by a thread, and handed on
    bool stop = false;
    auto run = [&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            taken.wait(hold, [&] {
                return stop || next >= bands || next < (place ? placed : handed) + slots;
            });
            if (stop || next >= bands)
                return;
            const size_t k = next++;
            slot &o = ring[k % slots];
            hold.unlock();
            try {
                band(k, o.bytes);
            } catch (...) {
                o.thrown = std::current_exception();
            }
            hold.lock();
            o.ready = true;
            if (!place) {
                ready.notify_all();
                continue;
            }
            // The bands from the first without an offset, as far as they are
            // ready, each given its offset in order and put by whichever
            // thread finds it so: several at once, each on its own (a striped
            // file takes them side by side), so the thread that hands bands
            // on in order has none to write and no thread waits for
            // another's write. A slot is free again once its band and every
            // band before it are in place.
            // (A band not yet taken has no slot of its own: the slot there
            // may still hold one being put.)
            while (!stop && !placefailed && claimed < next) {
                slot &q = ring[claimed % slots];
                if (!q.ready || q.thrown)
                    break;
                const size_t j = claimed++;
                const uint64_t at = placeat;
                placeat = at + q.bytes.size();
                hold.unlock();
                const bool ok = (*place)(q.bytes.data(), q.bytes.size(), at);
                hold.lock();
                if (!ok) {
                    placefailed = true;
                    break;
                }
                placedsize[j] = q.bytes.size();
                q.put = true;
                for (; placed < claimed && ring[placed % slots].put; ++placed) {
                    slot &f = ring[placed % slots];
                    f.put = f.ready = false;
                    taken.notify_one();
                }
            }
            // The thread handing on is told at once only what ends the walk.
            const slot &q = ring[placed % slots];
            if (placed == bands || placefailed || (q.ready && q.thrown))
                ready.notify_all();
        }
    };
    // The pool's threads walk the bands; with none to be had, this thread
    // walks every band itself.
    workgroup workers(threads, [&run](int) { run(); });
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        taken.notify_all();
        workers.wait();
    };
    // However this walk ends, an exception included, the threads are told
    // to stop before the group waits for them.
    struct atend {
        const decltype(finish) &f;
        ~atend() { f(); }
    } ending{finish};
    if (place && workers.started() > 0) {
        // The threads put the bands; this one tells write of each in order,
        // looking every few milliseconds (the threads wake it only at the
        // end, or for a failure).
        size_t told = 0;
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            ready.wait_for(hold, std::chrono::milliseconds(5), [&] {
                const slot &q = ring[placed % slots];
                return placed == bands || placefailed || (q.ready && q.thrown);
            });
            for (; told < placed; ++told) {
                const size_t size = placedsize[told];
                hold.unlock();
                size_t rowsdone = (told + 1) * bandrows;
                double done = rowsdone >= size_t(nrows) ? 1.0 : double(rowsdone) / double(nrows);
                const bool going = write(nullptr, size, done);
                hold.lock();
                if (!going) {
                    hold.unlock();
                    finish();
                    return false;
                }
            }
            if (told == bands)
                break;
            const slot &q = ring[placed % slots];
            if (placefailed) {
                hold.unlock();
                finish();
                return false;
            }
            if (q.ready && q.thrown) {
                std::exception_ptr thrown = q.thrown;
                hold.unlock();
                finish();
                std::rethrow_exception(thrown);
            }
        }
        hold.unlock();
        finish();
        return true;
    }
    for (size_t k = 0; k < bands; ++k) {
        slot &o = ring[k % slots];
        if (workers.started() == 0) {
            try {
                band(k, o.bytes);
            } catch (...) {
                o.thrown = std::current_exception();
            }
        } else {
            std::unique_lock<std::mutex> hold(lock);
            ready.wait(hold, [&] { return o.ready; });
        }
        size_t rowsdone = (k + 1) * bandrows;
        double done = rowsdone >= size_t(nrows) ? 1.0 : double(rowsdone) / double(nrows);
        if (o.thrown) {
            std::exception_ptr thrown = o.thrown;
            finish();
            std::rethrow_exception(thrown);
        }
        if (!write(o.bytes.data(), o.bytes.size(), done)) {
            finish();
            return false;
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            o.ready = false;
            handed = k + 1;
        }
        // One slot is free: one thread may take one more band. Waking every
        // waiting thread for it cost this thread, which hands every band on,
        // about a millisecond a band on a machine of many processors.
        taken.notify_one();
    }
    finish();
    return true;
}

}  // namespace

bool tessellatebytes(const viewparams &p, const surfcall &xf, const surfcall &yf,
                     const surfcall &zf, const surfgrid &g, int16_t surface, int threads,
                     size_t chunkbytes, const chunksink &write, const valuewalk *shading,
                     bool depths, const cellclip *clip, cellstore *cells,
                     const chunkplacer *place)
{
    return depths ? walkbytes<true>(p, xf, yf, zf, g, surface, threads, chunkbytes, write,
                                    nullptr, clip, cells, place)
                  : walkbytes<false>(p, xf, yf, zf, g, surface, threads, chunkbytes, write,
                                     shading, clip, cells, place);
}

bool cellstore::fit(const surfgrid &g, double budget)
{
    if (samegrid(grid, g) && !cells.empty())
        return true;
    cells.clear();
    whole.clear();
    grid = g;
    rows = columns = 0;
    if (!validgrid(g.umin, g.umax, g.vmin, g.vmax, g.nu, g.nv) || reversedgrid(g))
        return false;
    const gridwalk w(g);
    const long long cap = (long long)(budget / (values * sizeof(double))) + 1;
    rows = w.rowcount(cap);
    columns = w.columncount(cap);
    if (double(rows) * double(columns) * values * sizeof(double) > budget || rows == 0 ||
        columns == 0) {
        rows = columns = 0;
        return false;
    }
    cells.resize(size_t(rows) * size_t(columns) * values);
    whole.assign(size_t(rows), 0);
    return true;
}
