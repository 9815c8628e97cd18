// Scene files against compiled scenes: the whole pass of tubedome drawn from
// its scene file (expressions evaluated by muparser) beside the same scene
// with its compiled functions, at the program's grid and at 300; and the
// cost of one evaluation of each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scene.h"
#include "scenefile.h"

namespace {

const std::string tubedomefile = SOURCE_DIR "/scenes/tubedome.toml";

void pass(benchmark::State &state, const surfrender::scene &s)
{
    surfrender::options o;
    const char *tmp = std::getenv("TMPDIR");
    o.scratchdir = tmp && *tmp ? tmp : "/tmp";
    o.threads = int(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(surfrender::render(s, o).pixels.data());
    state.counters["patches"] = double(2 * state.range(0) * state.range(0));
}

void compiledpass(benchmark::State &state)
{
    pass(state, asscene(tubedome, int(state.range(0))));
}

void scenefilepass(benchmark::State &state)
{
    loadedscene f = readscene(tubedomefile);
    for (surfrender::surface &s : f.scene.surfaces)
        s.nu = s.nv = int(state.range(0));
    pass(state, f.scene);
}

// One coordinate at points spread over the tube's parameters.
void evaluation(benchmark::State &state, const surfrender::coordfn &f)
{
    double u = -3, v = -9, sum = 0;
    for (auto _ : state) {
        sum += f(u, v);
        u = u < 3 ? u + 1e-3 : -3;
        v = v < 9 ? v + 3e-3 : -9;
    }
    benchmark::DoNotOptimize(sum);
}

void compiledevaluation(benchmark::State &state)
{
    evaluation(state, tubedome.one.z);
}

void scenefileevaluation(benchmark::State &state)
{
    evaluation(state, readscene(tubedomefile).scene.surfaces[0].z);
}

}  // namespace

// Arguments: grid intervals per side, threads for the evaluations.
BENCHMARK(compiledpass)->Args({45, 1})->Args({300, 1})->Args({300, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(scenefilepass)->Args({45, 1})->Args({300, 1})->Args({300, 8})->Unit(benchmark::kMillisecond);
// The full-colour sphere of bench/heightsphere.toml (1920 x 1080, coloured
// by height, lit) as the command makes it: fitted, drawn and encoded into a
// PNG file (renderpng, which encodes alongside the drawing), at a grid and
// on a number of threads; and the drawing alone (render).
const std::string heightspherefile = SOURCE_DIR "/bench/heightsphere.toml";

void fullcolour(benchmark::State &state, bool written)
{
    loadedscene f = readscene(heightspherefile);
    for (surfrender::surface &s : f.scene.surfaces)
        s.nu = s.nv = int(state.range(0));
    surfrender::options o;
    const char *tmp = std::getenv("TMPDIR");
    o.scratchdir = tmp && *tmp ? tmp : "/tmp";
    o.threads = int(state.range(1));
    const std::string path = o.scratchdir + "/scenebench-fullcolour.png";
    for (auto _ : state) {
        surfrender::scene s = f.scene;
        const surfrender::framing box = surfrender::frame(s, o);
        for (int a = 0; a < 3; ++a)
            s.view.middle[a] = box.middle[a];
        s.view.scale = surfrender::fitscale(s, o);
        if (written)
            benchmark::DoNotOptimize(surfrender::renderpng(s, path, o).pixels.data());
        else
            benchmark::DoNotOptimize(surfrender::render(s, o).pixels.data());
    }
    std::remove(path.c_str());
}

void fullcolourwritten(benchmark::State &state) { fullcolour(state, true); }
void fullcolourdrawn(benchmark::State &state) { fullcolour(state, false); }

BENCHMARK(compiledevaluation);
BENCHMARK(scenefileevaluation);
BENCHMARK(fullcolourwritten)->Args({100, 8})->Args({300, 8})->Args({1000, 8})->Args({300, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fullcolourdrawn)->Args({100, 8})->Args({300, 8})->Args({1000, 8})->Args({300, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
