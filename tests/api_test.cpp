// The scene interface: the same pictures as the programs, two renders on two
// threads at once, failures as exceptions with their messages.
#include <gtest/gtest.h>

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
