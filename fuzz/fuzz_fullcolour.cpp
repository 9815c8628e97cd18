// The full-colour pass on arbitrary small scenes: one or two surfaces whose
// coordinate and value functions return what the input chooses (ordinary
// values, huge ones, infinities and NaNs, a function that throws part way),
// any view, flat, lit and valued sides on ramps of any colours, ranged or
// not, highlights, outlines, a background or none, pixels painted under.
//
// Checked: the pass ends done or failed, says why exactly when it failed,
// and gives a picture of the size and channels asked for; run again on two
// threads (one input in 32) it gives the same result and the same
// bytes, or throws alike.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "pipeline.h"

namespace {

// Pictures of up to 8 x 6 pixels: a picture this small is one band, as one
// of 16 x 12 was (the bands only part pictures of thousands of pixels), and
// what happens at its borders is the same at any size; the samples' loops
// were a fifth of the target's time at the larger size.
constexpr int maxcount = 4, maxwidth = 8, maxheight = 6;

// One function's behaviour and numbers, set from the input. Every kind is
// a pure function of its arguments, as the pass may call it from several
// threads at once.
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
    case 4:
        return u > p.b ? p.a : p.c * u;  // jumps to a chosen value part way
    case 5:
        return p.a * std::cosh(u) * std::cos(p.b * v);
    default:
        if (u > p.b)
            throw std::runtime_error("surface function gave up");
        return u;
    }
}

double usual(FuzzedDataProvider &in, double lo, double hi)
{
    return in.ConsumeIntegralInRange<int>(0, 3) < 3 ? in.ConsumeFloatingPointInRange(lo, hi)
                                                    : fuzzdouble(in);
}

// Every function's numbers for the input being run: two surfaces of three
// coordinates and two valued sides each. The functions hold a pointer to
// theirs, which a function object keeps in place, where a copy of the
// numbers was an allocation of its own for every function of every input.
fnparams fns[10];
int fnsused;

const fnparams *fuzzfn(FuzzedDataProvider &in)
{
    fnparams &p = fns[fnsused++];
    p.kind = in.ConsumeIntegralInRange<int>(0, 6);
    p.a = usual(in, -5, 5);
    p.b = usual(in, -5, 5);
    p.c = usual(in, -5, 5);
    return &p;
}

double gridcount(FuzzedDataProvider &in)
{
    if (in.ConsumeIntegralInRange<int>(0, 7) == 7)
        return in.PickValueInArray<double>({0.0, -1.0, 0.5, 1.5, NAN, INFINITY, 1e300});
    return in.ConsumeIntegralInRange<int>(1, maxcount);
}

rgbcolour fuzzrgb(FuzzedDataProvider &in)
{
    return {in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(),
            in.ConsumeIntegral<uint8_t>()};
}

fullside fuzzside(FuzzedDataProvider &in)
{
    fullside s;
    s.kind = sidekind(in.ConsumeIntegralInRange<int>(0, 2));
    if (s.kind == sidevalue) {
        const fnparams *f = fuzzfn(in);
        const int uses = in.ConsumeIntegralInRange<int>(0, 2);  // of u, v; of x, y; of light
        s.value = [f, uses](double u, double v, double x, double y, double, double light) {
            return uses == 0 ? evaluate(*f, u, v) : uses == 1 ? evaluate(*f, x, y)
                                                              : evaluate(*f, light, u);
        };
    }
    for (int k = in.ConsumeIntegralInRange<int>(2, 5); k > 0; --k)
        s.ramp.push_back(fuzzrgb(in));
    s.ranged = in.ConsumeBool();
    s.lo = usual(in, -3, 3);
    s.hi = s.lo + usual(in, 0, 6);
    s.lit = in.ConsumeBool();
    s.specular = in.ConsumeBool() ? 0 : usual(in, 0, 1);
    s.shininess = usual(in, 1, 100);
    s.flat = fuzzrgb(in);
    s.outline = fuzzrgb(in);
    s.outlined = in.ConsumeBool();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    fnsused = 0;
    fulljob job;
    job.width = in.ConsumeIntegralInRange<int>(1, maxwidth);
    job.height = in.ConsumeIntegralInRange<int>(1, maxheight);
    job.view.elevation = usual(in, -3.2, 3.2);
    job.view.azimuth = usual(in, -3.2, 3.2);
    job.view.eyedist = usual(in, 0, 20000);
    job.view.centrex = usual(in, 0, job.width);
    job.view.centrey = usual(in, 0, job.height);
    job.view.scale = usual(in, 0, 10);
    job.background = fuzzrgb(in);
    job.transparent = in.ConsumeBool();
    job.lightright = usual(in, -1, 1);
    job.lightup = usual(in, -1, 1);
    job.lighttoward = usual(in, -1, 1);
    job.ambient = usual(in, 0, 1);
    job.scratchinmemory = true;
    const int count = in.ConsumeIntegralInRange<int>(1, 2);
    for (int k = 0; k < count; ++k) {
        fullsurface s;
        const fnparams *fx = fuzzfn(in), *fy = fuzzfn(in), *fz = fuzzfn(in);
        s.x = [fx](double u, double v) { return evaluate(*fx, u, v); };
        s.y = [fy](double u, double v) { return evaluate(*fy, u, v); };
        s.z = [fz](double u, double v) { return evaluate(*fz, u, v); };
        const double u0 = usual(in, -5, 5), v0 = usual(in, -5, 5);
        s.grid = {u0, u0 + usual(in, 0.1, 10), v0, v0 + usual(in, 0.1, 10), gridcount(in),
                  gridcount(in)};
        s.front = fuzzside(in);
        s.back = fuzzside(in);
        job.surfaces.push_back(std::move(s));
    }
    if (in.ConsumeBool()) {  // pixels painted under the surfaces, as the axes are
        const size_t n = size_t(job.width) * size_t(job.height);
        job.under.resize(n);
        job.undercolour.resize(n);
        for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
            job.under[i] = in.ConsumeBool();
            job.undercolour[i] = {uint8_t(i), uint8_t(3 * i), uint8_t(7 * i)};
        }
    }

    // Again on two threads for one input in 32, by the input's hash (see
    // inputhash): the pass starts threads of its own for its grid points
    // and its bands, and each one made and joined costs more, through the
    // sanitizers, than a small pass. Such an input took about five times
    // the time of one run once; at one in 16 they were a fifth of the
    // target's time.
    const bool twice = inputhash(data, size) % 32 == 0;
    fulljob again = twice ? job : fulljob();
    again.threads = 2;
    passresult result = passcancelled, second = passcancelled;
    std::string error, error2;
    bool thrown = false, thrown2 = false;
    try {
        result = runfullpass(job, error);
    } catch (const std::runtime_error &) {
        thrown = true;
    }
    if (twice) {
        try {
            second = runfullpass(again, error2);
        } catch (const std::runtime_error &) {
            thrown2 = true;
        }
        FUZZCHECK(thrown == thrown2);
    }
    if (thrown)
        return 0;
    FUZZCHECK(result == passdone || result == passfailed);
    FUZZCHECK((result == passdone) == error.empty());
    FUZZCHECK(!twice || (second == result && error2 == error));
    if (result == passdone) {
        const size_t channels = job.transparent ? 4 : 3;
        FUZZCHECK(job.pixels.size() == size_t(job.width) * size_t(job.height) * channels);
        FUZZCHECK(!twice || again.pixels == job.pixels);
    }
    return 0;
}
