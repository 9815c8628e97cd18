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
#include <cmath>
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
        for (const auto &t : halves) {
            double xy[6];
            uint8_t rgb[9];
            for (int v = 0; v < 3; ++v) {
                const fullcorner &c = q[t[v]];
                xy[2 * v] = c.x;
                xy[2 * v + 1] = c.y;
                rgb[3 * v] = c.colour.r;
                rgb[3 * v + 1] = c.colour.g;
                rgb[3 * v + 2] = c.colour.b;
            }
            out.shadedtriangle(xy, rgb);
        }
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
