// The scene interface: the same pictures as the programs, two renders on two
// threads at once, failures as exceptions with their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "scene.h"
#include "surfrender/surfrender.hpp"
#include "testutil.h"

namespace {

void expectgoldenof(const surfrender::image &pic, const char *name)
{
    tempfolder dir;
    std::string actual = dir.file("actual.png");
    surfrender::writepng(pic, actual);
    // The bytes in memory are the bytes the file got.
    const std::vector<uint8_t> png = surfrender::encodepng(pic);
    EXPECT_EQ(readfile(actual), std::string(png.begin(), png.end()));
    expectgolden(actual, std::string(SOURCE_DIR "/docs/") + name + ".png",
                 std::string("api_") + name);
}

}  // namespace

TEST(api, bothscenesonbooththreadsmatchthegoldens)
{
    surfrender::image a, b;
    tempfolder scratch;
    surfrender::options o;
    o.scratchdir = scratch.path;
    std::thread one([&] { a = surfrender::render(asscene(crosstubes), o); });
    std::thread two([&] { b = surfrender::render(asscene(tubedome), o); });
    one.join();
    two.join();
    expectgoldenof(a, "crosstubes");
    expectgoldenof(b, "tubedome");
    EXPECT_TRUE(entries(scratch.path).empty()) << "no scratch file left";
}

TEST(api, failuresthrowwiththeirreason)
{
    struct failure {
        const char *name;
        void (*spoil)(surfrender::scene &);
        const char *says;
    };
    const failure cases[] = {
        {"no surface", [](surfrender::scene &s) { s.surfaces.clear(); }, "at least one surface"},
        {"grid 0", [](surfrender::scene &s) { s.surfaces[0].nu = 0; }, "surface 1: a grid of 0"},
        {"empty range", [](surfrender::scene &s) { s.surfaces[1].vmax = s.surfaces[1].vmin; },
         "surface 2: its parameter ranges"},
        {"size", [](surfrender::scene &s) { s.view.width = 0; }, "picture size 0 x 480"},
        {"scale", [](surfrender::scene &s) { s.view.scale = NAN; }, "must be finite"},
        {"function", [](surfrender::scene &s) { s.surfaces[0].y = nullptr; },
         "lacks a coordinate function"},
        {"hidden", [](surfrender::scene &s) { s.hidden = surfrender::hiddenmode(7); },
         "neither painter nor exact"},
    };
    for (const failure &c : cases) {
        SCOPED_TRACE(c.name);
        surfrender::scene s = asscene(tubedome);
        c.spoil(s);
        try {
            surfrender::render(s);
            ADD_FAILURE() << "no exception";
        } catch (const surfrender::error &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    surfrender::image empty;
    EXPECT_THROW(surfrender::encodepng(empty), surfrender::error);
    surfrender::options o;
    o.scratchdir = "/nonexistent-folder";
    EXPECT_THROW(surfrender::render(asscene(tubedome), o), surfrender::error);
}

TEST(api, progressreportsandcancels)
{
    tempfolder scratch;
    surfrender::options o;
    o.scratchdir = scratch.path;
    double last = -1;
    bool painted = false;
    o.progress = [&](surfrender::phase p, double done) {
        EXPECT_GE(done, 0.0);
        EXPECT_LE(done, 1.0);
        if (p == surfrender::phase::paint) {
            painted = true;
            last = done;
        }
        return true;
    };
    surfrender::scene s = asscene(tubedome);
    surfrender::render(s, o);
    EXPECT_TRUE(painted);
    EXPECT_EQ(last, 1.0);

    for (surfrender::phase stopat :
         {surfrender::phase::tessellate, surfrender::phase::sort, surfrender::phase::paint}) {
        o.progress = [stopat](surfrender::phase p, double) { return p != stopat; };
        s.surfaces[0].nu = s.surfaces[0].nv = 100;  // enough cells to be asked mid-way
        EXPECT_THROW(surfrender::render(s, o), surfrender::cancelled);
        EXPECT_TRUE(entries(scratch.path).empty()) << "a cancelled render leaves no file";
    }
}

// An exception from the caller's own code, in any phase, reaches the caller
// as it was thrown, and the scratch file is gone all the same.
TEST(api, callersexceptionspassthroughandleavenofile)
{
    struct stop : std::exception {};
    tempfolder scratch;
    surfrender::options o;
    o.scratchdir = scratch.path;
    surfrender::scene s = asscene(tubedome);
    s.surfaces[0].nu = s.surfaces[0].nv = 100;  // enough cells to be asked mid-way
    for (surfrender::phase stopat :
         {surfrender::phase::tessellate, surfrender::phase::sort, surfrender::phase::paint}) {
        SCOPED_TRACE(int(stopat));
        o.progress = [stopat](surfrender::phase p, double) -> bool {
            if (p == stopat)
                throw stop();
            return true;
        };
        EXPECT_THROW(surfrender::render(s, o), stop);
        EXPECT_TRUE(entries(scratch.path).empty()) << "the scratch file was left";
    }
    o.progress = nullptr;
    s.surfaces[1].z = [](double u, double) -> double {
        if (u > 0.5)
            throw stop();
        return u;
    };
    EXPECT_THROW(surfrender::render(s, o), stop);
    EXPECT_TRUE(entries(scratch.path).empty()) << "the scratch file was left";
}

TEST(api, fitscalekeepseverypointinside)
{
    surfrender::scene s = asscene(tubedome);
    s.view.scale = surfrender::fitscale(s);
    EXPECT_GT(s.view.scale, 5);
    surfrender::image pic = surfrender::render(s);
    // The margin is a twentieth of the smaller side: 24 pixels all round.
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) {
            if (x < 23 || x > pic.width - 24 || y < 23 || y > pic.height - 24) {
                ASSERT_EQ(pic.at(x, y), 0) << x << ", " << y;
            }
        }
    }
}

// A store of the surfaces' points kept from render to render: every picture
// is the one drawn without it, whatever came before (a first render that
// fills it, renders at other views that take from it, one cancelled half
// way, other grids, exact mode, lit and valued sides, one thread or eight),
// and a render at another view calls no coordinate function of a flat scene.
TEST(api, keptpointsgivethesamepicturesandspareeverycall)
{
    tempfolder scratch;
    std::atomic<long long> calls{0};
    surfrender::scene counted = asscene(tubedome, 90);
    for (surfrender::surface &f : counted.surfaces)
        f.x = [x = f.x, &calls](double u, double v) {
            ++calls;
            return x(u, v);
        };
    surfrender::scene lit = counted;
    lit.surfaces[0].front.shade = surfrender::shading::light;
    lit.surfaces[1].back.shade = surfrender::shading::value;
    lit.surfaces[1].back.value = [](const surfrender::shadepoint &p) { return p.z + p.u; };
    surfrender::scene exact = counted;
    exact.hidden = surfrender::hiddenmode::exact;
    surfrender::scene finer = counted;
    for (surfrender::surface &f : finer.surfaces)
        f.nu = f.nv = 200;
    // A grid of a few rows: walked on one thread whatever the threads.
    surfrender::scene coarse = counted;
    for (surfrender::surface &f : coarse.surfaces)
        f.nu = f.nv = 7;
    struct step {
        const char *name;
        const surfrender::scene *scene;
        double turn;
        bool cancel;  // stopped during its paint: its points are kept all the same
    };
    const step steps[] = {
        {"first", &counted, 0, false},        {"turned", &counted, 0.25, false},
        {"cancelled", &finer, 0.5, true},     {"finer", &finer, 0.75, false},
        {"finer, turned", &finer, 1, false},  {"exact", &exact, 0.5, false},
        {"lit and valued", &lit, 0.3, false}, {"lit, turned", &lit, -0.4, false},
        {"coarse", &coarse, 0, false},        {"coarse, turned", &coarse, 2, false},
        {"back to the first", &counted, -1, false},
    };
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        surfrender::options o;
        o.scratchdir = scratch.path;
        o.threads = threads;
        surfrender::options keeping = o;
        keeping.points = surfrender::keptpoints(size_t(64) << 20);
        const surfrender::scene *last = nullptr;
        for (const step &s : steps) {
            SCOPED_TRACE(s.name);
            surfrender::scene scene = *s.scene;
            scene.view.azimuth = scene.view.azimuth + s.turn;
            if (s.cancel) {
                surfrender::options stopping = keeping;
                stopping.progress = [](surfrender::phase p, double) {
                    return p != surfrender::phase::paint;
                };
                EXPECT_THROW(surfrender::render(scene, stopping), surfrender::cancelled);
                last = s.scene;
                continue;
            }
            calls = 0;
            const surfrender::image kept = surfrender::render(scene, keeping);
            if (last == s.scene && s.scene != &lit) {
                EXPECT_EQ(calls.load(), 0) << "the kept points were not used";
            }
            EXPECT_EQ(kept.pixels, surfrender::render(scene, o).pixels);
            last = s.scene;
        }
    }
    // A store too small for a surface keeps none and still draws the same.
    surfrender::options small;
    small.scratchdir = scratch.path;
    small.points = surfrender::keptpoints(1000);
    EXPECT_EQ(surfrender::render(counted, small).pixels,
              surfrender::render(counted, surfrender::options{}).pixels);
    EXPECT_TRUE(entries(scratch.path).empty());
}

// A picture large enough for its memory to be made ready on the threads
// and its PNG to be encoded in blocks of rows: the same pixels on one
// thread as on several, and its PNG, in memory or written, the same bytes,
// which read back to those pixels.
TEST(api, largepicturesonthreadsandtheirpngs)
{
    tempfolder dir;
    surfrender::scene s = asscene(tubedome);
    s.view.width = 4096;
    s.view.height = 4096;
    s.view.scale = surfrender::view::fit;
    surfrender::options o;
    o.scratchdir = dir.path;
    o.threads = 1;
    const surfrender::image one = surfrender::render(s, o);
    o.threads = 6;
    const surfrender::image six = surfrender::render(s, o);
    ASSERT_EQ(one.pixels.size(), size_t(4096) * 4096);
    EXPECT_TRUE(one.pixels == six.pixels);
    const size_t background =
        size_t(std::count(one.pixels.begin(), one.pixels.end(), uint8_t(s.background & 15)));
    EXPECT_GT(background, one.pixels.size() / 10);
    EXPECT_LT(background, one.pixels.size() * 9 / 10);
    const std::vector<uint8_t> png = surfrender::encodepng(one);
    surfrender::writepng(six, dir.file("large.png"));
    EXPECT_EQ(readfile(dir.file("large.png")), std::string(png.begin(), png.end()));
    pngimage back = readpng(dir.file("large.png"));
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(back.index == one.pixels);
}
