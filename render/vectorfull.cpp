// A full-colour picture as vector shapes. The pixels' pass shows the
// nearest surface sample by sample; shapes cannot, so here the patches go
// through the 16-colour pass's sort on disk and are drawn far to near, each
// cell's corners and colours read back from the full-colour pass's own grid
// points: the colours are the picture's, the order the painter's.
//
// The sort's records carry no grid place, so each surface is given a
// "value" that is its cell's number in the grid, row by column, worked out
// from the cell's centre (half a step from either edge: no rounding moves
// it to a neighbour).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "pipeline.h"
#include "vectorout.h"

namespace {

class fullpatches : public patchsink {
public:
    fullpatches(fullcells &c, const fulljob &j, vectorwriter &w) : cells(c), job(j), out(w) {}

    bool paint(const patchrec &rec, const paintstyle &, std::string &why) override
    {
        const int id = rec.surface < 0 ? -int(rec.surface) : int(rec.surface);
        if (id < 1 || size_t(id) > job.surfaces.size() || !(rec.shade >= 0))
            return true;
        const size_t k = size_t(id) - 1;
        if (cells.cols(k) < 2)
            return true;
        const unsigned long long n = (unsigned long long)std::llround(rec.shade);
        const size_t columns = cells.cols(k) - 1;
        fullcorner q[4];
        bool back = false;
        const int got = cells.cell(k, size_t(n / columns), size_t(n % columns), q, back, why);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        static const int halves[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto &t : halves)
            triangle(k, back, q[t[0]], q[t[1]], q[t[2]], 0);
        const fullside &side = back ? job.surfaces[k].back : job.surfaces[k].front;
        if (side.outlined) {
            out.moveto(q[0].x, q[0].y);
            for (int v = 1; v < 4; ++v)
                out.lineto(q[v].x, q[v].y);
            vectorpaint stroke;
            stroke.truecolour = true;
            stroke.rgb[0] = side.outline.r;
            stroke.rgb[1] = side.outline.g;
            stroke.rgb[2] = side.outline.b;
            out.paint(nullptr, &stroke);
        }
        if (out.failed()) {
            why = "the vector picture could not be written";
            return false;
        }
        return true;
    }

private:
    // The pass interpolates brightness, highlight and value across each
    // triangle and colours every sample from them; a shape interpolates
    // colour (or has one). Where the two part, beyond what the eye tells
    // apart, the triangle is cut in four at its edges' middles, the
    // middles coloured as the pass colours them, down to a pixel or so.
    void triangle(size_t k, bool back, const fullcorner &a, const fullcorner &b,
                  const fullcorner &c, int depth)
    {
        const fullcorner *t[3] = {&a, &b, &c};
        double longest = 0;
        for (int e = 0; e < 3; ++e) {
            const fullcorner &p = *t[e], &q = *t[(e + 1) % 3];
            longest = std::max(longest, std::fabs(p.x - q.x) + std::fabs(p.y - q.y));
        }
        if (depth < maxdepth && longest > 2) {
            fullcorner mid[3];
            bool apart = false;
            for (int e = 0; e < 3; ++e) {
                const fullcorner &p = *t[e], &q = *t[(e + 1) % 3];
                fullcorner &m = mid[e];
                m.x = p.x / 2 + q.x / 2;
                m.y = p.y / 2 + q.y / 2;
                m.light = p.light / 2 + q.light / 2;
                m.highlight = p.highlight / 2 + q.highlight / 2;
                m.value = p.value / 2 + q.value / 2;
                m.colour = cells.colourof(k, back, m.light, m.highlight, m.value);
                // Shaded, a shape's middle is its ends' mean; flat, the
                // whole triangle is the corners' mean.
                const uint8_t *ends[2] = {&p.colour.r, &q.colour.r};
                const uint8_t *own = &m.colour.r;
                for (int n = 0; n < 3; ++n) {
                    const int mean = (int(ends[0][n]) + int(ends[1][n]) + 1) / 2;
                    const int spread = std::abs(int(ends[0][n]) - int(ends[1][n]));
                    apart = apart || std::abs(int(own[n]) - mean) > mostoff ||
                            (!out.smooth() && spread > mostspread);
                }
            }
            if (apart) {
                triangle(k, back, a, mid[0], mid[2], depth + 1);
                triangle(k, back, mid[0], b, mid[1], depth + 1);
                triangle(k, back, mid[2], mid[1], c, depth + 1);
                triangle(k, back, mid[0], mid[1], mid[2], depth + 1);
                return;
            }
        }
        double xy[6];
        uint8_t rgb[9];
        for (int v = 0; v < 3; ++v) {
            xy[2 * v] = t[v]->x;
            xy[2 * v + 1] = t[v]->y;
            rgb[3 * v] = t[v]->colour.r;
            rgb[3 * v + 1] = t[v]->colour.g;
            rgb[3 * v + 2] = t[v]->colour.b;
        }
        out.shadedtriangle(xy, rgb);
    }

    // In components of 0 to 255: what a middle may be off its ends' mean,
    // and (flat) the ends apart; the cuts of a triangle, at most.
    static constexpr int mostoff = 6, mostspread = 24, maxdepth = 4;

    fullcells &cells;
    const fulljob &job;
    vectorwriter &out;
};

}  // namespace

passresult vectorfullpass(fulljob &job, passjob &order, vectorwriter &w, std::string &error)
{
    fullcells cells;
    const passresult made = cells.make(job, error);
    if (made != passdone)
        return made;
    order.view = job.view;
    order.surfaces.clear();
    for (size_t k = 0; k < job.surfaces.size(); ++k) {
        const fullsurface &f = job.surfaces[k];
        const surfgrid g = f.grid;
        const double du = (g.umax - g.umin) / g.nu, dv = (g.vmax - g.vmin) / g.nv;
        const long long rows = cells.rows(k) > 1 ? (long long)cells.rows(k) - 1 : 0;
        const long long columns = cells.cols(k) > 1 ? (long long)cells.cols(k) - 1 : 0;
        sideshade index;
        index.kind = sidevalue;
        index.ramp = {0, 0};
        index.ranged = true;
        index.value = [=](double u, double v, double, double, double, double) {
            if (rows < 1 || columns < 1)
                return -1.0;
            auto place = [](double t, long long count) {
                const double at = std::floor(t);
                return !(at >= 0) ? 0LL : at >= double(count) ? count - 1 : (long long)at;
            };
            return double(place((u - g.umin) / du, rows) * columns +
                          place((v - g.vmin) / dv, columns));
        };
        passsurface p{f.x, f.y, f.z, g, paintstyle{}, paintstyle{}, index, index};
        order.surfaces.push_back(p);
    }
    fullpatches sink(cells, job, w);
    order.sink = &sink;
    return runpass(order, error);
}
