// What the Python module makes of surfaces given as callables and as arrays,
// without Python: the table of a callable surface's values at the points
// the render asks for, and the grid of points of arrays of any shape.
//
// Tables: any grid the renderer accepts (ranges anywhere, reversed, tiny or
// huge; counts up to 6), sides flat, lit or shaded by a value, in 16
// colours or full colour, coordinate functions giving huge values,
// infinities and NaNs. The table's values are the functions' at its
// points, then the pass is run over it. Checked: every value the pass gets
// has the bits the function gives at that point; in 16 colours the table
// holds every point the pass asks for (none is computed alone, which in
// Python takes the interpreter's lock for each point).
//
// Arrays: three of any rank and shape (biased toward the bounds: fewer than
// 2 points, the most a grid holds and one more), of values that may be
// NaN or infinite. Checked: taken exactly when each is (nu + 1) x (nv + 1)
// within the bounds and all agree, with their values; refused otherwise
// with one line naming the surface; a small grid taken is drawn.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "pipeline.h"
#include "pointtable.h"

namespace {

// Counts up to 6: the table's axes then hold a few dozen values each (the
// corners, the centres and the differences about them), past the reach of
// a lookup's hint on both sides, so every path of its search is taken; at
// 8 the pass walked two thirds more points for nothing new, and the
// pass is most of the target's time.
constexpr int width = 16, height = 12, maxcount = 6;

struct fnparams {
    int kind;
    double a, b, c;
};

double evaluate(const fnparams &p, double u, double v)
{
    switch (p.kind) {
    case 0:
        return p.a * u + p.b * v + p.c;
    case 1:
        return p.a;
    case 2:
        return p.a * std::sin(p.b * u) + p.c * std::cos(v);
    case 3:
        return p.a * u * v + p.c;
    default:
        return u > p.b ? p.a : p.c * u;  // jumps to a chosen value part way
    }
}

double usual(FuzzedDataProvider &in, double lo, double hi)
{
    return in.ConsumeIntegralInRange<int>(0, 3) < 3 ? in.ConsumeFloatingPointInRange(lo, hi)
                                                    : fuzzdouble(in);
}

fnparams fuzzfn(FuzzedDataProvider &in)
{
    fnparams p;
    p.kind = in.ConsumeIntegralInRange<int>(0, 4);
    p.a = usual(in, -5, 5);
    p.b = usual(in, -5, 5);
    p.c = usual(in, -5, 5);
    return p;
}

surfrender::shading fuzzshade(FuzzedDataProvider &in)
{
    return in.PickValueInArray({surfrender::shading::flat, surfrender::shading::light,
                                surfrender::shading::value});
}

sidekind kindof(surfrender::shading s)
{
    return s == surfrender::shading::flat    ? sideflat
           : s == surfrender::shading::light ? sidelight
                                             : sidevalue;
}

void tables(FuzzedDataProvider &in, bool fullcolour)
{
    fnparams f[3];
    for (fnparams &p : f)
        p = fuzzfn(in);
    surfrender::scene sc;
    sc.view.width = width;
    sc.view.height = height;
    // Full colour for one table in eight: its pass costs several of the
    // other, most of it making the grid's points and their normals.
    // Chosen by a hash of the whole input, which no mutation keeps, so that
    // the fuzzer cannot crowd its corpus with full-colour tables, whose
    // features are the rarer ones (chosen by an input byte, the pass took a
    // fifth of the time); an input found makes the same choice again.
    sc.colours = fullcolour ? surfrender::colours::full : surfrender::colours::sixteen;
    surfrender::surface s;
    s.x = [&f](double u, double v) { return evaluate(f[0], u, v); };
    s.y = [&f](double u, double v) { return evaluate(f[1], u, v); };
    s.z = [&f](double u, double v) { return evaluate(f[2], u, v); };
    s.umin = usual(in, -5, 5);
    s.umax = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? s.umin - usual(in, 0, 2)
                                                       : s.umin + usual(in, 0, 10);
    s.vmin = usual(in, -5, 5);
    s.vmax = s.vmin + usual(in, -1, 10);
    s.nu = in.ConsumeIntegralInRange<int>(1, maxcount);
    s.nv = in.ConsumeIntegralInRange<int>(1, maxcount);
    s.front.shade = fuzzshade(in);
    s.back.shade = fuzzshade(in);
    sc.surfaces.push_back(s);
    try {
        surfrender::validate(sc);
    } catch (const surfrender::error &) {
        return;  // the module refuses such a scene before it makes a table
    }

    pointtable t;
    long alone = 0;
    t.alone = [&f, &alone](int c, double u, double v) {
        ++alone;
        return evaluate(f[c], u, v);
    };
    tablepoints(s, sc.colours, t);
    const size_t n = t.count();
    std::vector<double> us(n), vs(n);
    t.points(us.data(), vs.data());
    for (int c = 0; c < 3; ++c) {
        t.own[c].resize(n);
        for (size_t k = 0; k < n; ++k)
            t.own[c][k] = evaluate(f[c], us[k], vs[k]);
        t.values[c] = t.own[c].data();
    }
    t.settle(pointtable::ready);

    auto looked = [&t, &f](int c) {
        return [&t, &f, c](double u, double v) {
            const double got = t.at(c, u, v);
            FUZZCHECK(samebits(got, evaluate(f[c], u, v)));
            return got;
        };
    };
    const surfgrid grid = {s.umin, s.umax, s.vmin, s.vmax, double(s.nu), double(s.nv)};
    const fnparams shade = fuzzfn(in);
    const valuecall value = [shade](double u, double v, double, double, double, double) {
        return evaluate(shade, u, v);
    };
    std::string error;
    try {
        if (sc.colours == surfrender::colours::full) {
            // A picture of 4 x 3: its samples are drawn after every point
            // is looked up, and the pass draws nine a pixel.
            fulljob job;
            job.width = width / 4;
            job.height = height / 4;
            job.view.scale = usual(in, 0, 1);
            job.view.centrex = width / 8;
            job.view.centrey = height / 8;
            job.scratchinmemory = true;
            fullsurface one{looked(0), looked(1), looked(2), grid, {}, {}};
            one.front.kind = kindof(s.front.shade);
            one.back.kind = kindof(s.back.shade);
            one.front.value = one.back.value = value;
            one.front.ramp = one.back.ramp = {{0, 0, 0}, {255, 255, 255}};
            job.surfaces.push_back(std::move(one));
            (void)runfullpass(job, error);
        } else {
            // The patches in painting order, not painted: what is looked up
            // is all asked for by then.
            struct : patchsink {
                bool paint(const patchrec &, const paintstyle &, std::string &) override
                {
                    return true;
                }
            } sink;
            passjob job;
            job.target = canvas{nullptr, width, height};
            job.sink = &sink;
            job.view.scale = usual(in, 0, 4);
            job.view.centrex = width / 2;
            job.view.centrey = height / 2;
            job.scratchinmemory = true;
            passsurface one{looked(0), looked(1), looked(2), grid, {}, {}};
            one.frontshade.kind = kindof(s.front.shade);
            one.backshade.kind = kindof(s.back.shade);
            one.frontshade.value = one.backshade.value = value;
            one.frontshade.ramp = one.backshade.ramp = {0, 15};
            job.surfaces.push_back(std::move(one));
            (void)runpass(job, error);
            FUZZCHECK(alone == 0);
        }
    } catch (const std::runtime_error &) {
    }
}

// A dimension: small, at the bounds of a grid, or any.
long fuzzdim(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return in.PickValueInArray<long>({0, 1, -1, surfrender::maxgrid, surfrender::maxgrid + 1,
                                          surfrender::maxgrid + 2, 1L << 31, 1L << 62});
    case 1:
        return in.ConsumeIntegral<long>();
    default:
        return in.ConsumeIntegralInRange<long>(0, 9);
    }
}

void arrays(FuzzedDataProvider &in)
{
    long shapes[3][3];
    doublearray given[3];
    std::vector<double> data[3];
    bool same = true, wanted = true;
    for (int c = 0; c < 3; ++c) {
        doublearray &a = given[c];
        a.ndim = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegralInRange<int>(0, 3)
                                                           : 2;
        a.shape = shapes[c];
        // A copy of the first's shape, mostly, so that most get past the
        // checks of each one.
        const bool copied = c > 0 && in.ConsumeIntegralInRange<int>(0, 3) > 0;
        size_t count = 1;
        for (int d = 0; d < a.ndim; ++d) {
            long n = copied && d < given[0].ndim ? shapes[0][d] : fuzzdim(in);
            // An array too large to make here is one only its shape refuses.
            if (n > 0 && count * size_t(n) > size_t(surfrender::maxgrid + 2) * 2 &&
                n <= surfrender::maxgrid + 1)
                n = 2;
            shapes[c][d] = n;
            count = n < 0 ? 0 : n > surfrender::maxgrid + 2 ? 0 : count * size_t(n);
        }
        const bool fits = a.ndim == 2 && shapes[c][0] >= 2 && shapes[c][1] >= 2 &&
                          shapes[c][0] <= surfrender::maxgrid + 1 &&
                          shapes[c][1] <= surfrender::maxgrid + 1;
        wanted = wanted && fits;
        if (fits && c > 0 && given[0].ndim == 2)
            same = same && shapes[c][0] == shapes[0][0] && shapes[c][1] == shapes[0][1];
        if (!fits)
            count = 0;
        data[c].resize(count);
        for (double &x : data[c])
            x = in.remaining_bytes() ? fuzzdouble(in) : double(&x - data[c].data());
        a.data = data[c].data();
        a.size = count;
    }
    std::shared_ptr<const gridpoints> g;
    try {
        g = gridfromarrays(given, "surface 2");
    } catch (const surfrender::error &e) {
        const std::string why = e.what();
        FUZZCHECK(why.compare(0, 10, "surface 2 ") == 0 || why.compare(0, 10, "surface 2:") == 0);
        FUZZCHECK(why.find('\n') == std::string::npos);
        FUZZCHECK(!(wanted && same));
        return;
    }
    FUZZCHECK(wanted && same);
    FUZZCHECK(g->nu == shapes[0][0] - 1 && g->nv == shapes[0][1] - 1);
    const std::vector<double> *got[3] = {&g->x, &g->y, &g->z};
    for (int c = 0; c < 3; ++c)  // the same bits: NaNs are among them
        FUZZCHECK(got[c]->size() == data[c].size() &&
                  std::memcmp(got[c]->data(), data[c].data(), 8 * data[c].size()) == 0);
    if (long(g->nu) * g->nv > 64)
        return;
    surfrender::surface s;
    setgridpoints(s, g);
    static uint8_t pixels[width * height];
    passjob job;
    job.target = canvas{pixels, width, height};
    job.view.scale = usual(in, 0, 4);
    job.scratchinmemory = true;
    job.surfaces.push_back({s.x, s.y, s.z, {s.umin, s.umax, s.vmin, s.vmax, double(s.nu),
                                            double(s.nv)}, {}, {}});
    std::string error;
    const passresult r = runpass(job, error);
    FUZZCHECK(r == passdone || (r == passfailed && !error.empty()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint32_t hash = inputhash(data, size);
    if (in.ConsumeBool())
        tables(in, hash % 8 == 0);
    else
        arrays(in);
    return 0;
}
