// The whole render pass on arbitrary ranges, grid counts, view settings and
// surfaces whose functions return what the input chooses: ordinary values,
// huge ones, infinities and NaNs, in any mix, even a function that throws.
//
// Checked: the pass ends done or failed, says why exactly when it failed,
// and leaves no scratch file behind; a "PONTOS.DAT" that stood there before
// is left as it was and the pass refuses. Grid counts that are whole numbers
// are kept to at most maxcount, so one input stays fast (a valid grid of a
// billion cells would be a long picture, not a hang); every other count,
// zero, negative, non-whole, infinite or NaN, is tried freely. The pass is
// run with its scratch records in memory, except for one input in sixteen.
// One input in eight runs the exact pass instead of painter's order, on a
// quarter of the picture, and once more with bands of one row on two
// threads: the same result, the same pixels; and one in four of those as
// SVG shapes, on one thread and on three: the same result, the same bytes.
// Both by a hash of the whole input, not by a byte of it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzzutil.h"
#include "pipeline.h"
#include "surfrender.h"
#include "vectorout.h"

namespace {

// Small grids: what a grid of 40 cells a side can do, one of 4 can too, and
// a pass over a few dozen patches keeps the fuzzer fast.
constexpr int maxcount = 4;

// The paint loop's state, kept from input to input as a caller drawing
// picture after picture keeps it: its table of rows above the canvas (a
// quarter of a MiB, cleared when made) would otherwise be fresh pages on
// every input that paints above the top. The inputs that run on disk paint
// with the pass's own, made for it.
rasterstate raster;

// The picture: small for the same reason. Its pixels are not checked; the
// pass is asked to paint them without going out of bounds.
uint8_t pixels[fuzzscreenwidth * fuzzscreenheight];

// One coordinate function's behaviour and its numbers, set from the input.
struct surfparams {
    int kind;
    double a, b, c;
};
surfparams slot[6];  // x, y, z of surface 1, then of surface 2
double cycle[8];     // handed out in turn by the cycling kind
uint32_t calls;

template <int s>
double coordinate(double u, double v)
{
    const surfparams &p = slot[s];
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
        return cycle[calls++ % 8];
    case 5:
        return u > p.b ? p.a : p.c * u;  // jumps to a chosen value part way
    case 6:
        return p.a * std::cosh(u) * std::cos(p.b * v);
    default:
        if (u > p.b)
            throw std::runtime_error("surface function gave up");
        return u;
    }
}

const surffn functions[6] = {coordinate<0>, coordinate<1>, coordinate<2>,
                             coordinate<3>, coordinate<4>, coordinate<5>};

// Mostly a value from a usual range, else any double. Each choice falls to
// the usual side when the input runs out, so that even short inputs make a
// grid that can be walked and reach the sort and the fill.
double usual(FuzzedDataProvider &in, double lo, double hi)
{
    return in.ConsumeIntegralInRange<int>(0, 3) < 3 ? in.ConsumeFloatingPointInRange(lo, hi)
                                                    : fuzzdouble(in);
}

// Mostly a whole count the grid can take, else one that it must refuse or
// that is at its edge.
double gridcount(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 6:
        return in.PickValueInArray<double>({0.0, -0.0, -1.0, -double(maxcount), 0.5, 1.5,
                                            39.999, 1.0000000000000002, NAN, INFINITY,
                                            -INFINITY, -1e300, 5e-324});
    case 7: {
        double n = in.ConsumeIntegralInRange<int>(-maxcount, maxcount) +
                   in.ConsumeProbability<double>();
        return std::floor(n) == n && n > maxcount ? maxcount : n;
    }
    default:
        return in.ConsumeIntegralInRange<int>(1, maxcount);
    }
}

bool scratchleft(struct stat &info) { return ::lstat(patchfilename, &info) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string &dir = scratchfolder();
    if (::chdir(dir.c_str()) != 0) {
        std::perror("cannot enter the fuzz scratch folder");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Mostly in memory: the disk's own faults have their tests. One input in
    // 32 finds the scratch name taken, one in 32 runs on disk, with grids of
    // at most 2 x 2 (a system call per key read would cost more than all
    // the rest of the fuzzing).
    int where = in.ConsumeIntegralInRange<int>(0, 31);
    bool occupied = where == 31, ondisk = where >= 30;

    for (surfparams &p : slot) {
        p.kind = in.ConsumeIntegralInRange<int>(0, 7);
        p.a = usual(in, -5, 5);
        p.b = usual(in, -5, 5);
        p.c = usual(in, -5, 5);
    }
    for (double &c : cycle)
        c = fuzzdouble(in);
    calls = 0;

    passjob job;
    job.view.elevation = usual(in, -3.2, 3.2);
    job.view.azimuth = usual(in, -3.2, 3.2);
    job.view.eyedist = usual(in, 0, 20000);
    job.view.centrex = usual(in, 0, fuzzscreenwidth);
    job.view.centrey = usual(in, 0, fuzzscreenheight);
    job.view.scale = usual(in, 0, 30);
    double counts[4];
    for (double &n : counts) {
        n = gridcount(in);
        if (ondisk && n > 2 && std::floor(n) == n)
            n = 2;
    }
    double range[8];  // each bound pair as a start and a width
    for (int k = 0; k < 8; k += 2) {
        range[k] = usual(in, -5, 5);
        range[k + 1] = range[k] + usual(in, 0.1, 10);
    }
    job.surfaces.reserve(2);
    int16_t style[16];
    for (int16_t &s : style)
        s = in.ConsumeIntegral<int16_t>();
    for (int k = 0; k < 2; ++k) {
        const int16_t *st = style + 8 * k;
        // Positions as rendersurfaces takes them: front outline, back
        // outline, front ink, front paper, back ink, back paper, patterns.
        job.surfaces.push_back({functions[3 * k], functions[3 * k + 1], functions[3 * k + 2],
                                {range[4 * k], range[4 * k + 1], range[4 * k + 2],
                                 range[4 * k + 3], counts[2 * k], counts[2 * k + 1]},
                                {{st[0], st[2], st[3], st[6]}},
                                {{st[1], st[4], st[5], st[7]}}});
    }
    job.target = canvas{pixels, fuzzscreenwidth, fuzzscreenheight};
    // A cache of small blocks: a few dozen records then cross block bounds
    // and evict, as a large file does with the full-sized cache. Mostly one
    // that holds the whole file, which costs a system call or two a pass.
    job.cache.blockrecords =
        in.PickValueInArray<int32_t>({1, 5, 16, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80});
    job.cache.blocks = in.PickValueInArray<int32_t>({2, 3, 30});
    job.scratchinmemory = !ondisk;
    job.raster = ondisk ? nullptr : &raster;
    // The exact pass tests depths per sample: on a quarter of the picture,
    // which has the same borders, it costs about what a painter's pass does,
    // but it runs twice, and one such input in four is drawn as shapes
    // twice more, the slowest part by far. By the input's hash (see
    // inputhash), so that these stay one input in eight and one in 32: when
    // a byte chose, the fuzzer filled its corpus with exact inputs for their
    // many features, and two in three of its inputs ran the exact pass.
    const uint32_t hash = inputhash(data, size);
    job.exact = hash % 8 == 0;
    const bool asshapes = hash / 8 % 4 == 0;
    if (job.exact)
        job.target = canvas{pixels, fuzzscreenwidth / 2, fuzzscreenheight / 2};
    job.bandrows = in.PickValueInArray<int>({0, 0, 2, 5});
    static uint8_t before[sizeof pixels];
    std::memcpy(before, pixels, sizeof pixels);

    const std::string kept = "a file of the user's\n";
    if (occupied) {
        std::FILE *f = std::fopen(patchfilename, "wb");
        FUZZCHECK(f && std::fputs(kept.c_str(), f) >= 0 && std::fclose(f) == 0);
    }

    passresult result = passcancelled;
    std::string error;
    bool thrown = false;
    try {
        result = runpass(job, error);
    } catch (const std::runtime_error &) {
        thrown = true;
    }

    if (!thrown) {
        FUZZCHECK(result == passdone || result == passfailed);  // no progress: never cancelled
        FUZZCHECK((result == passdone) == error.empty());
    }
    if (job.exact && !occupied) {
        static uint8_t first[sizeof pixels];
        std::memcpy(first, pixels, sizeof pixels);
        std::memcpy(pixels, before, sizeof pixels);
        calls = 0;
        passjob again = job;
        again.bandrows = 1;
        again.threads = 2;
        passresult second = passcancelled;
        bool threw = false;
        try {
            second = runpass(again, error);
        } catch (const std::runtime_error &) {
            threw = true;
        }
        FUZZCHECK(threw == thrown);
        FUZZCHECK(thrown || second == result);
        FUZZCHECK(thrown || std::memcmp(first, pixels, sizeof pixels) == 0);
    }
    if (job.exact && asshapes && !occupied && !thrown && result == passdone) {
        // The same scene as shapes, its visible pieces found on one thread
        // and on three: the same result, the same bytes, no number that is
        // not one.
        std::string svg[2];
        passresult shaped[2] = {passcancelled, passcancelled};
        bool threw[2] = {false, false};
        for (int k = 0; k < 2; ++k) {
            calls = 0;
            bytesink sink = [&svg, k](const unsigned char *bytes, size_t n) {
                svg[k].append(reinterpret_cast<const char *>(bytes), n);
                return true;
            };
            vectorwriter w(vectorkind::svg, sink, job.target.width, job.target.height, 0);
            passjob shapes = job;
            shapes.exactvector = &w;
            shapes.target = canvas{nullptr, job.target.width, job.target.height};
            shapes.threads = k == 0 ? 1 : 3;
            try {
                shaped[k] = runpass(shapes, error);
            } catch (const std::runtime_error &) {
                threw[k] = true;
            }
            FUZZCHECK(threw[k] || shaped[k] == passdone || shaped[k] == passfailed);
            FUZZCHECK(threw[k] || w.finish());
        }
        FUZZCHECK(threw[0] == threw[1]);
        FUZZCHECK(threw[0] || (shaped[0] == shaped[1] && svg[0] == svg[1]));
        FUZZCHECK(svg[0].find("nan") == std::string::npos &&
                  svg[0].find("inf") == std::string::npos);
    }
    struct stat info;
    if (occupied) {
        FUZZCHECK(thrown || result == passfailed);
        std::string now;
        FUZZCHECK(scratchleft(info) && S_ISREG(info.st_mode) && readall(patchfilename, now) &&
                  now == kept);
        FUZZCHECK(std::remove(patchfilename) == 0);
    } else {
        FUZZCHECK(!scratchleft(info) && errno == ENOENT);
    }
    return 0;
}
