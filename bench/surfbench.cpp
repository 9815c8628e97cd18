// Speed and memory of the patch pipeline: tessellating and sorting both
// programs' scenes, the on-disk sort of large patch files, and the whole
// render pass at growing grids beside the same algorithm in memory.
//
// Everything runs in a temporary folder of its own. The memory counters show
// that the store keeps its records on disk: the peak resident size does not
// grow with the number of records sorted.
#include <cstdint>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "pipeline.h"
#include "pngout.h"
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
void scenepipeline(benchmark::State &state, const programscene *sc)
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

// ---- the whole pass against the same algorithm in memory --------------------

// The tubedome scene at grid g as a pass onto an off-screen picture.
passjob tubedomejob(double g, std::vector<uint8_t> &pixels)
{
    usescene(tubedome);
    passjob job;
    job.view = currentview();
    pixels.assign(size_t(640) * 480, uint8_t(tubedome.background));
    job.target = canvas{pixels.data(), 640, 480};
    job.threads = processorcount();  // as the programs run
    for (const scenesurface *s : {&tubedome.one, &tubedome.two}) {
        paintstyle front, back;
        front.face = {s->style[0], s->style[2], s->style[3], s->style[6]};
        back.face = {s->style[1], s->style[4], s->style[5], s->style[7]};
        job.surfaces.push_back({s->x, s->y, s->z, {s->umin, s->umax, s->vmin, s->vmax, g, g},
                                front, back});
    }
    return job;
}

// The render pass as the programs run it: the scratch file, its sort
// through the block cache, the paint loop; with the seconds of each phase.
// With exact, the exact pass instead: the records binned by bands of rows,
// no sort, the bands painted on the same threads.
void timedpass(benchmark::State &state, bool exact)
{
    long peakbefore = peakrsskb();
    std::vector<uint8_t> pixels;
    passjob job = tubedomejob(double(state.range(0)), pixels);
    job.exact = exact;
    double phasesecs[3] = {0, 0, 0};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int current = 0;
        job.progress = [&](passphase p, double) {
            if (p != current) {
                auto now = std::chrono::steady_clock::now();
                phasesecs[current] += std::chrono::duration<double>(now - start).count();
                start = now;
                current = p;
            }
            return true;
        };
        std::string error;
        if (runpass(job, error) != passdone) {
            state.SkipWithError(error.c_str());
            return;
        }
        phasesecs[current] +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const char *names[3] = {"tessellate_s", "sort_s", "paint_s"};
    for (int p = 0; p < 3; ++p)
        state.counters[names[p]] = phasesecs[p] / double(state.iterations());
    state.counters["records"] = 2 * double(state.range(0)) * double(state.range(0));
    memorycounters(state, peakbefore);
}
void wholepass(benchmark::State &state) { timedpass(state, false); }
void exactpass(benchmark::State &state) { timedpass(state, true); }
BENCHMARK(wholepass)->Arg(45)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(exactpass)->Arg(45)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
// 18 million patches: one run each (the painter's takes about 15 s).
BENCHMARK(wholepass)->Name("wholepass")->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(exactpass)->Name("exactpass")->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same algorithm with every record in memory: the same tessellation,
// the same quicksort on an array, the same painting; what the file costs is
// the difference.
void inmemorypass(benchmark::State &state)
{
    long peakbefore = peakrsskb();
    std::vector<uint8_t> pixels;
    passjob job = tubedomejob(double(state.range(0)), pixels);
    std::vector<unsigned char> records;
    for (auto _ : state) {
        records.clear();
        setdirection(job.view);
        int16_t id = 1;
        for (const passsurface &s : job.surfaces)
            tessellatebytes(job.view, s.x, s.y, s.z, s.grid, id++, job.threads, 256 * 1024,
                            [&records](const unsigned char *b, size_t n, double) {
                                records.insert(records.end(), b, b + n);
                                return true;
                            });
        int32_t n = int32_t(records.size() / patchsize);
        sortpatchrecords(records.data(), n);
        rasterstate raster;
        patchrec rec;
        for (int32_t i = n - 1; i >= 0; --i) {
            decodepatch(records.data() + size_t(i) * patchsize, rec);
            const passsurface &s = job.surfaces[size_t(rec.surface - 1)];
            quadwith(raster, job.target, rec.corner[0].x, rec.corner[0].y, rec.corner[1].x,
                     rec.corner[1].y, rec.corner[2].x, rec.corner[2].y, rec.corner[3].x,
                     rec.corner[3].y, rec.shade < 0 ? s.back : s.front);
        }
    }
    state.counters["records"] = double(records.size() / patchsize);
    memorycounters(state, peakbefore);
}
BENCHMARK(inmemorypass)->Arg(45)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The paint loop alone: the tubedome scene's patches at grid g (first
// argument), sorted far to near, painted by the pass's painter on the given
// threads (second argument: 1 is the one-thread paint), the list in blocks
// as the pass hands them over. What a small picture's paint costs against
// the threads it starts.
void paintlist(benchmark::State &state)
{
    std::vector<uint8_t> pixels;
    passjob job = tubedomejob(double(state.range(0)), pixels);
    const int threads = int(state.range(1));
    std::vector<unsigned char> records;
    setdirection(job.view);
    int16_t id = 1;
    for (const passsurface &s : job.surfaces)
        tessellatebytes(job.view, s.x, s.y, s.z, s.grid, id++, job.threads, 256 * 1024,
                        [&records](const unsigned char *b, size_t n, double) {
                            records.insert(records.end(), b, b + n);
                            return true;
                        });
    const int32_t n = int32_t(records.size() / patchsize);
    sortpatchrecords(records.data(), n);
    std::vector<patchrec> sorted;
    sorted.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        decodepatch(records.data() + size_t(n - 1 - i) * patchsize, sorted[size_t(i)]);
    for (auto _ : state) {
        rasterstate raster;
        patchpainter painter(job.target, threads, raster, n <= 4096 && state.range(2));
        for (int32_t at = 0; at < n; at += 4096) {
            std::vector<paintitem> &items = painter.list();
            for (int32_t i = at; i < n && i < at + 4096; ++i) {
                const patchrec &rec = sorted[size_t(i)];
                const passsurface &s = job.surfaces[size_t(rec.surface - 1)];
                items.emplace_back();
                items.back().set(rec, rec.shade < 0 ? s.back : s.front);
            }
            painter.paint();
        }
        painter.finish();
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["records"] = n;
}
BENCHMARK(paintlist)
    ->ArgsProduct({{45, 64, 100}, {1, 2, 3, 4, 6, 8, 15}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The sort alone, of random keys, through the block cache of the pass on
// the given tasks.
void sortfilewith(benchmark::State &state, const sorttasks &tasks)
{
    long peakbefore = peakrsskb();
    int32_t n = int32_t(state.range(0));
    unsigned seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        bool made = randomfile(n, seed++);
        int fd = made ? ::open(patchfilename, O_RDWR) : -1;
        state.ResumeTiming();
        if (fd < 0) {
            state.SkipWithError("cannot write the patch file");
            return;
        }
        std::string doing;
        int err;
        if (sortscratch(fd, n, cacheshape{}, {}, doing, err, tasks) != sortdone)
            state.SkipWithError("the sort failed");
        ::close(fd);
    }
    state.counters["records"] = n;
    state.SetItemsProcessed(state.iterations() * n);
    std::remove(patchfilename);
    memorycounters(state, peakbefore);
}

// The stream calls above, the block cache of the pass here, and the records
// in memory, on one thread.
void sortfilecached(benchmark::State &state)
{
    sortfilewith(state, sorttasks{});
}
BENCHMARK(sortfilecached)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on 15 threads, the large partitions spread over the threads
// (argument 1) or each on one (0): the same bytes, the first partitions'
// serial time against their share.
void sortfileontasks(benchmark::State &state)
{
    sortfilewith(state, sorttasks{15, 0, state.range(1) ? 0 : INT32_MAX});
}
BENCHMARK(sortfileontasks)
    ->Args({2000000, 0})
    ->Args({2000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One partition of the whole file on 1 to 15 threads: the serial critical
// path at the top of the sort.
void partitionfile(benchmark::State &state)
{
    int32_t n = int32_t(state.range(0));
    int threads = int(state.range(1));
    unsigned seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        bool made = randomfile(n, seed++);
        int fd = made ? ::open(patchfilename, O_RDWR) : -1;
        state.ResumeTiming();
        if (fd < 0) {
            state.SkipWithError("cannot write the patch file");
            return;
        }
        std::string doing;
        int err;
        int64_t i, j;
        if (!partitionscratch(fd, 0, n - 1, cacheshape{}, threads, i, j, doing, err))
            state.SkipWithError("the partition failed");
        ::close(fd);
    }
    std::remove(patchfilename);
}
BENCHMARK(partitionfile)
    ->Args({2000000, 1})
    ->Args({2000000, 4})
    ->Args({2000000, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::string readall(const char *name)
{
    std::string bytes;
    std::FILE *f = std::fopen(name, "rb");
    char chunk[65536];
    for (size_t k; f && (k = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.append(chunk, k);
    if (f)
        std::fclose(f);
    return bytes;
}

void sortinmemory(benchmark::State &state)
{
    int32_t n = int32_t(state.range(0));
    unsigned seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        bool made = randomfile(n, seed++);
        std::string bytes = made ? readall(patchfilename) : std::string();
        state.ResumeTiming();
        if (bytes.size() != size_t(n) * patchsize) {
            state.SkipWithError("cannot write the patch file");
            return;
        }
        sortpatchrecords(reinterpret_cast<unsigned char *>(&bytes[0]), n);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["records"] = n;
    state.SetItemsProcessed(state.iterations() * n);
    std::remove(patchfilename);
}
BENCHMARK(sortinmemory)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same permutation from the keys alone, as the viewer's renders sort
// (a grid of 300 makes 180 000 patches), on 1 and on 15 threads.
void sortkeysinmemory(benchmark::State &state)
{
    const int32_t n = int32_t(state.range(0));
    std::mt19937 random(1);
    std::uniform_real_distribution<double> depth(9990, 10010);
    std::vector<double> made(static_cast<size_t>(n)), keys;
    for (double &k : made)
        k = depth(random);
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (auto _ : state) {
        keys = made;
        for (int32_t k = 0; k < n; ++k)
            order[size_t(k)] = k;
        sortkeys(keys.data(), order.data(), n, int(state.range(1)), {});
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(sortkeysinmemory)
    ->Args({180000, 1})
    ->Args({180000, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- the PNG encoder ------------------------------------------------------

// The tubedome scene fitted to a picture of side x (side * 3 / 4) pixels
// (640 x 480 at grid 45, the program's own) or side x side (8192 x 8192 at
// grid 1000), drawn once.
const surfrender::image &tubedomepicture(bool large)
{
    static surfrender::image small, big;
    surfrender::image &pic = large ? big : small;
    if (pic.pixels.empty()) {
        surfrender::scene s = asscene(tubedome, large ? 1000 : 45);
        s.view.width = large ? 8192 : 640;
        s.view.height = large ? 8192 : 480;
        s.view.scale = surfrender::view::fit;
        surfrender::options o;
        o.scratchdir = ".";
        o.threads = int(std::thread::hardware_concurrency());
        pic = surfrender::render(s, o);
    }
    return pic;
}

void onthreads(int n, const std::function<void(int)> &body)
{
    std::vector<std::thread> helpers;
    for (int k = 1; k < n; ++k)
        helpers.emplace_back(body, k);
    body(0);
    for (std::thread &t : helpers)
        t.join();
}

// Encoding the picture: range(0) 0 for 640 x 480, 1 for 8192 x 8192;
// range(1) the threads of its blocks, or 0 for the whole picture as one
// block (one deflate stream, as the pictures below the blocks' size are
// encoded, without libpng's rows).
void pngencode(benchmark::State &state)
{
    const surfrender::image &pic = tubedomepicture(state.range(0) == 1);
    const int threads = int(state.range(1));
    std::vector<unsigned char> png;
    std::string why;
    for (auto _ : state) {
        const bool ok =
            threads == 0
                ? encodepngblocks(pic.pixels.data(), pic.width, pic.height, SIZE_MAX, 1, {}, png, why)
                : encodepng(pic.pixels.data(), pic.width, pic.height, 0, png, why, threads,
                            onthreads);
        if (!ok) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.counters["bytes"] = double(png.size());
}
BENCHMARK(pngencode)
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({1, 8})
    ->Args({1, 15})
    ->Unit(benchmark::kMillisecond)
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
