// Speed and memory of the patch pipeline: tessellating and sorting both
// programs' scenes, and the on-disk sort of large patch files.
//
// Everything runs in a temporary folder of its own. The memory counters show
// that the store keeps its records on disk: the peak resident size does not
// grow with the number of records sorted.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "scene.h"
#include "surfrender.h"

namespace {

// ---- memory ----------------------------------------------------------------

long peakrsskb()
{
    struct rusage use;
    getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss;  // kilobytes on Linux
}

// Peak resident size after the run, and how much the run raised it.
void memorycounters(benchmark::State &state, long peakbefore)
{
    long peak = peakrsskb();
    state.counters["peakrss_kb"] = double(peak);
    state.counters["rssgrowth_kb"] = double(peak - peakbefore);
}

// ---- benchmarks ------------------------------------------------------------

void tessellatesurface(const scenesurface &s, double grid, int16_t id, std::FILE *f)
{
    tessellate(s.x, s.y, s.z, s.umin, s.umax, s.vmin, s.vmax, grid, grid, id, f);
}

// The render pass without painting: tessellate both surfaces, close, reopen
// for update, sort.
void scenepipeline(benchmark::State &state, const scene *sc)
{
    long peakbefore = peakrsskb();
    usescene(*sc);
    for (auto _ : state) {
        setviewdirection();
        std::FILE *f = std::fopen(patchfilename, "wb");
        if (!f) {
            state.SkipWithError("cannot create the patch file");
            return;
        }
        tessellatesurface(sc->one, sc->grid, 1, f);
        tessellatesurface(sc->two, sc->grid, 2, f);
        std::fclose(f);
        f = std::fopen(patchfilename, "r+b");
        if (!f || !sortpatchfile(f, patchfilename))
            state.SkipWithError("cannot sort the patch file");
        if (f)
            std::fclose(f);
    }
    int32_t n = patchcount(patchfilename);
    state.counters["records"] = n;
    state.SetItemsProcessed(state.iterations() * n);
    std::remove(patchfilename);
    memorycounters(state, peakbefore);
}
BENCHMARK_CAPTURE(scenepipeline, crosstubes, &crosstubes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scenepipeline, tubedome, &tubedome)->Unit(benchmark::kMillisecond);

// Writes n records with random depths one at a time: no array of them.
bool randomfile(int32_t n, unsigned seed)
{
    std::FILE *f = std::fopen(patchfilename, "wb");
    if (!f)
        return false;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> depth(9990, 10010);
    patchrec rec = {0, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, 0.5, 1};
    bool ok = true;
    for (int32_t i = 0; i < n && ok; ++i) {
        rec.depth = depth(random);
        ok = writepatch(f, rec) == 1;
    }
    return std::fclose(f) == 0 && ok;
}

void sortfile(benchmark::State &state)
{
    long peakbefore = peakrsskb();
    int32_t n = int32_t(state.range(0));
    unsigned seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        bool made = randomfile(n, seed++);
        std::FILE *f = made ? std::fopen(patchfilename, "r+b") : nullptr;
        state.ResumeTiming();
        if (!f) {
            state.SkipWithError("cannot write the patch file");
            return;
        }
        if (!sortpatchfile(f, patchfilename))
            state.SkipWithError("an exchange failed");
        std::fclose(f);
    }
    state.counters["records"] = n;
    state.SetItemsProcessed(state.iterations() * n);
    std::remove(patchfilename);
    memorycounters(state, peakbefore);
}
BENCHMARK(sortfile)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    // Patch files go into a fresh temporary folder, removed at the end.
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/surfbench.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data()) || ::chdir(name.data()) != 0) {
        std::fprintf(stderr, "surfbench: cannot make a temporary folder\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(patchfilename);
    if (::chdir("/") != 0 || ::rmdir(name.data()) != 0)
        std::fprintf(stderr, "surfbench: could not remove %s\n", name.data());
    return 0;
}
