// Scene files against compiled scenes: the whole pass of tubedome drawn from
// its scene file (expressions evaluated by muparser) beside the same scene
// with its compiled functions, at the program's grid and at 300; and the
// cost of one evaluation of each.
#include <benchmark/benchmark.h>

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
BENCHMARK(compiledevaluation);
BENCHMARK(scenefileevaluation);

BENCHMARK_MAIN();
