// SVG and PDF of tubedome at grids 45 (the program's), 300 and 1000 (two
// million patches): the write time of the whole picture (tessellate, sort,
// stream to the file) beside the PNG's render and write, and the file's
// size; the same in full colour without outlines (Gouraud meshes in the
// PDF, flat triangles in the SVG); and exact hidden surfaces in SVG and PDF
// at grids 45, 100 and 300 (at most 200 000 patches, the limit of what they
// hold in memory). Peak memory is a whole-program figure: see the README's
// command.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "scene.h"

namespace {

std::string folder()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

enum format { png, svg, pdf };

enum look { plain, full, exact };

void write(benchmark::State &state, format f, look l = plain)
{
    surfrender::scene s = asscene(tubedome, int(state.range(0)));
    if (l == full) {
        s.colours = surfrender::colours::full;
        for (surfrender::surface &g : s.surfaces)
            g.front.outlined = g.back.outlined = false;
    }
    if (l == exact)
        s.hidden = surfrender::hiddenmode::exact;
    surfrender::options o;
    o.scratchdir = folder();
    o.threads = 8;
    const std::string path = folder() + "/vectorbench-" + std::to_string(::getpid()) +
                             (f == png ? ".png" : f == svg ? ".svg" : ".pdf");
    for (auto _ : state) {
        if (f == png)
            surfrender::writepng(surfrender::render(s, o), path);
        else if (f == svg)
            surfrender::writesvg(s, path, o);
        else
            surfrender::writepdf(s, path, o);
    }
    struct stat st;
    state.counters["bytes"] = ::stat(path.c_str(), &st) == 0 ? double(st.st_size) : -1;
    state.counters["patches"] = double(2 * state.range(0) * state.range(0));
    ::unlink(path.c_str());
}

void pngwrite(benchmark::State &state) { write(state, png); }
void svgwrite(benchmark::State &state) { write(state, svg); }
void pdfwrite(benchmark::State &state) { write(state, pdf); }
void fullpngwrite(benchmark::State &state) { write(state, png, full); }
void fullsvgwrite(benchmark::State &state) { write(state, svg, full); }
void fullpdfwrite(benchmark::State &state) { write(state, pdf, full); }
void svgexact(benchmark::State &state) { write(state, svg, exact); }
void pdfexact(benchmark::State &state) { write(state, pdf, exact); }

}  // namespace

BENCHMARK(pngwrite)->Arg(45)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(svgwrite)->Arg(45)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(pdfwrite)->Arg(45)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(fullpngwrite)->Arg(45)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(fullsvgwrite)->Arg(45)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(fullpdfwrite)->Arg(45)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(svgexact)->Arg(45)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(pdfexact)->Arg(45)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
