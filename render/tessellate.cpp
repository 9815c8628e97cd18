// Surface tessellation: the walk over a surface's grid that turns every cell
// into one patch record, appended to the patch file in generation order.
#include <cmath>

#include "pipeline.h"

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

// World coordinates of one corner, x, y, z called in that order.
void evaluate(corner &c, const surfcall &xf, const surfcall &yf, const surfcall &zf, double u,
              double v)
{
    c.x = xf(u, v);
    c.y = yf(u, v);
    c.z = zf(u, v);
}

bool finitepoint(const corner &c)
{
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
}

void toscreen(const viewparams &p, corner &c)
{
    double h, v;
    projectwith(p, c.x, c.y, c.z, h, v);
    mapwith(p, h, v, c.sx, c.sy);  // finite pixels beyond 16 bits saturate
}

}  // namespace

int16_t validgrid(double umin, double umax, double vmin, double vmax, double nu, double nv)
{
    return walkable(umin, umax, nu) && walkable(vmin, vmax, nv) ? 1 : 0;
}

long long walksteps(double lo, double hi, double n, long long cap)
{
    if (!walkable(lo, hi, n) || hi < lo)
        return 0;
    // The loop of tessellatewith, formed the same way, without the cells.
    const double d = (hi - lo) / n;
    const double limit = hi + (hi - lo) / (2.0 * n);
    long long steps = 0;
    for (double t = lo + d; t <= limit && steps < cap; t = t + d)
        ++steps;
    return steps;
}

bool tessellatewith(const viewparams &p, const surfcall &xf, const surfcall &yf,
                    const surfcall &zf, const surfgrid &g, int16_t surface,
                    const std::function<bool(const patchrec &)> &emit, long long *skipped)
{
    const double umin = g.umin, umax = g.umax, vmin = g.vmin, vmax = g.vmax;
    const double nu = g.nu, nv = g.nv;
    // A grid that cannot be walked writes nothing and fails; a reversed
    // range is walkable and yields no cells (the first loop test fails).
    if (!validgrid(umin, umax, vmin, vmax, nu, nv))
        return false;
    const double du = (umax - umin) / nu;
    const double dv = (vmax - vmin) / nv;
    // Half steps, formed as (max - min) / (2 n), not as du / 2: the loop
    // limits and the cell centres are computed exactly so.
    const double uhalf = (umax - umin) / (2.0 * nu);
    const double vhalf = (vmax - vmin) / (2.0 * nv);
    const double ulimit = umax + uhalf, vlimit = vmax + vhalf;
    // A reversed range yields no cells: its first loop test fails, except
    // where the half step is too small to move the limit off the maximum
    // (umax - umin at the smallest doubles). Then the first test would pass
    // and the walk, going down, would never reach its limit: no cells either.
    if (umax < umin || vmax < vmin)
        return true;

    // The cell at (u, v) reaches back to (u - du, v - dv). The half step in
    // both tests takes up the error of the repeated additions: the last
    // column and row come even when u or v ends slightly above its maximum.
    double u = umin + du;
    while (u <= ulimit) {
        double v = vmin + dv;
        while (v <= vlimit) {
            corner a, b, c, d;
            evaluate(a, xf, yf, zf, u, v);
            evaluate(b, xf, yf, zf, u - du, v);
            evaluate(c, xf, yf, zf, u, v - dv);
            evaluate(d, xf, yf, zf, u - du, v - dv);
            // A corner that is no point of space has no place on the screen
            // and no distance: the cell is left out.
            if (finitepoint(a) && finitepoint(b) && finitepoint(c) && finitepoint(d)) {
                toscreen(p, a);
                toscreen(p, b);
                toscreen(p, c);
                toscreen(p, d);
                patchrec rec;
                rec.corner[0] = {a.sx, a.sy};
                rec.corner[1] = {b.sx, b.sy};
                rec.corner[2] = {c.sx, c.sy};
                rec.corner[3] = {d.sx, d.sy};
                fixquad(rec.corner[0].x, rec.corner[0].y, rec.corner[1].x, rec.corner[1].y,
                        rec.corner[2].x, rec.corner[2].y, rec.corner[3].x, rec.corner[3].y);
                // Depth from the corners in grid order; fixquad moved only
                // the screen corners.
                rec.depth = depthwith(p, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, d.x,
                                      d.y, d.z);
                double nx, ny, nz;
                normalwith(nx, ny, nz, xf, yf, zf, u - uhalf, v - vhalf);
                rec.shade = shadewith(p, nx, ny, nz);
                rec.surface = surface;
                if (!emit(rec))
                    return false;
            } else if (skipped) {
                ++*skipped;
            }
            v = v + dv;
        }
        u = u + du;
    }
    return true;
}

int16_t tessellate(surffn xf, surffn yf, surffn zf, double umin, double umax, double vmin,
                   double vmax, double nu, double nv, int16_t surface, std::FILE *stream)
{
    // A record that did not reach the stream may have reached it in part;
    // everything after it would stand at the wrong offset, so it stops there.
    return tessellatewith(currentview(), xf, yf, zf, {umin, umax, vmin, vmax, nu, nv}, surface,
                          [stream](const patchrec &rec) { return writepatch(stream, rec) == 1; })
               ? 1
               : 0;
}
