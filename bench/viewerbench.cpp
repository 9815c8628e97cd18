// The viewer's whole re-render: from a key arriving at the event loop to the
// new picture handed to the window, through the render thread (tessellate,
// the records kept in memory, sort, paint), for tubedome's scene file at
// its own grid of 45 x 45, at 90 x 90 and at 300 x 300. The window is a
// stand-in that counts pictures, so the figure leaves out only the copy to
// the screen. Then the render alone at 300 x 300, phase by phase, with and
// without the points and the records kept.
//
//   build/bench/viewerbench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "scenefile.h"
#include "viewer.h"

namespace {

// Events handed in by the benchmark's thread; pictures counted.
class benchwindow : public viewwindow {
public:
    void show(const surfrender::image &) override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++pictures;
        changed.notify_all();
    }
    void title(const std::string &) override {}
    windowevent wait(int timeoutms) override
    {
        std::unique_lock<std::mutex> hold(lock);
        auto ready = [this] { return woken || !events.empty(); };
        if (timeoutms < 0)
            changed.wait(hold, ready);
        else
            changed.wait_for(hold, std::chrono::milliseconds(timeoutms), ready);
        if (!events.empty()) {
            windowevent e = events.front();
            events.pop_front();
            return e;
        }
        bool was = woken;
        woken = false;
        return {int16_t(was ? windowwoken : windownone), {0, 0}, 0, 0};
    }
    void wake() override
    {
        std::lock_guard<std::mutex> hold(lock);
        woken = true;
        changed.notify_all();
    }
    void close() override {}

    void press(windowkeypress k) { send({windowkey, k, 0, 0}); }
    void send(windowevent e)
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(e);
        changed.notify_all();
    }
    // Waits until the window has been given more than n pictures.
    int after(int n)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return pictures > n; });
        return pictures;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::deque<windowevent> events;
    bool woken = false;
    int pictures = 0;
};

// What each benchmark does to the view: a turn, or a resize.
enum change { turning, resizing, resizingfitted };

void redraw(benchmark::State &state, change what)
{
    viewerstart start;
    start.scene = readscene(SOURCE_DIR "/scenes/tubedome.toml").scene;
    for (surfrender::surface &s : start.scene.surfaces)
        s.nu = s.nv = int(state.range(0));
    if (what == resizingfitted) {
        start.scene.view.scale = surfrender::fitscale(start.scene);
        start.fitscale = true;
    }
    start.original = start.scene;
    start.scenepath = "tubedome.toml";
    start.stem = "tubedome";
    const char *tmp = std::getenv("TMPDIR");
    start.options.scratchdir = tmp && *tmp ? tmp : "/tmp";
    start.options.threads = surfrender::processors();  // as the command does

    benchwindow w;
    std::FILE *null = std::fopen("/dev/null", "w");
    int status = 0;
    std::thread loop([&] { status = viewerloop(w, start, null, null); });
    int shown = w.after(1);  // the background, then the first picture
    bool right = true;
    for (auto _ : state) {
        // Right and Left in turn: every picture is a new view, and the
        // angles stay where they started.
        if (what == turning)
            w.press({0, int16_t(right ? 77 : 75)});
        else
            w.send({windowresized, {0, 0}, right ? 800 : 640, right ? 600 : 480});
        right = !right;
        shown = w.after(shown);
    }
    w.press({'q', 0});
    loop.join();
    std::fclose(null);
    if (status != 0)
        state.SkipWithError("the viewer failed");
    state.counters["patches"] = double(2 * state.range(0) * state.range(0));
}
void rerender(benchmark::State &state) { redraw(state, turning); }
BENCHMARK(rerender)->Arg(45)->Arg(90)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window resized, 640 x 480 and 800 x 600 in turn: the scale kept, or
// fitted again to the new size (a walk over every grid point first).
void resize(benchmark::State &state) { redraw(state, resizing); }
BENCHMARK(resize)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
void resizefitted(benchmark::State &state) { redraw(state, resizingfitted); }
BENCHMARK(resizefitted)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// The render alone, as the render thread calls it, with the time to the
// first report of each phase: where a re-render's time goes. Arguments: the
// grid; 1 to keep the points from one render to the next (the first render,
// which finds them, is among those timed), 2 to keep the records in memory
// too, as the viewer does, 0 neither; the threads, 0 for one a processor.
void phases(benchmark::State &state)
{
    surfrender::scene scene = readscene(SOURCE_DIR "/scenes/tubedome.toml").scene;
    for (surfrender::surface &s : scene.surfaces)
        s.nu = s.nv = int(state.range(0));
    surfrender::options o;
    const char *tmp = std::getenv("TMPDIR");
    o.scratchdir = tmp && *tmp ? tmp : "/tmp";
    o.threads = state.range(2) ? int(state.range(2)) : surfrender::processors();
    if (state.range(1))
        o.points = surfrender::keptpoints(std::size_t(64) << 20);
    if (state.range(1) == 2)
        o.records = surfrender::keptrecords(std::size_t(64) << 20);
    using clock = std::chrono::steady_clock;
    clock::time_point start, at[3];
    bool seen[3];
    o.progress = [&](surfrender::phase p, double) {
        if (!seen[int(p)]) {
            seen[int(p)] = true;
            at[int(p)] = clock::now();
        }
        return true;
    };
    double spent[3] = {0, 0, 0};
    bool right = true;
    for (auto _ : state) {
        // Turned each time, as by the arrow keys.
        scene.view.azimuth = scene.view.azimuth + (right ? 0.0625 : -0.0625);
        right = !right;
        seen[0] = seen[1] = seen[2] = false;
        start = clock::now();
        surfrender::image pic = surfrender::render(scene, o);
        clock::time_point end = clock::now();
        benchmark::DoNotOptimize(pic.pixels.data());
        spent[0] += std::chrono::duration<double, std::milli>(at[1] - start).count();
        spent[1] += std::chrono::duration<double, std::milli>(at[2] - at[1]).count();
        spent[2] += std::chrono::duration<double, std::milli>(end - at[2]).count();
    }
    const double n = double(state.iterations());
    state.counters["tessellate_ms"] = spent[0] / n;
    state.counters["sort_ms"] = spent[1] / n;
    state.counters["paint_ms"] = spent[2] / n;
}
BENCHMARK(phases)
    ->Args({300, 0, 0})
    ->Args({300, 1, 0})
    ->Args({300, 2, 0})
    ->Args({300, 0, 1})
    ->Args({300, 1, 1})
    ->Args({300, 2, 1})
    ->Args({300, 1, 2})
    ->Args({300, 2, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
