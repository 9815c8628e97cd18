// The library as a program of one's own meets it first: the scale fits by
// default, colours have names, and progress is one fraction of the whole
// render that never goes back.
#include <gtest/gtest.h>

#include "surfrender/surfrender.hpp"
#include "testutil.h"

namespace {

// Only the lower bounds are set here, so the upper ends of the range come from the surface's
// defaults. Each call builds a fresh scene, which a test can alter without touching another's.
surfrender::scene dome()
{
    surfrender::surface f;  // z = 1 - u^2 - v^2 over [-1, 1] x [-1, 1]
    f.x = [](double u, double) { return u; };
    f.y = [](double, double v) { return v; };
    f.z = [](double u, double v) { return 1 - u * u - v * v; };
    f.umin = f.vmin = -1;
    f.front.ink = surfrender::lightblue;
    surfrender::scene s;
    s.surfaces.push_back(f);
    return s;
}

}  // namespace

// Renders once with the scale left at fit and once with the number fitscale gives; equal pixels
// show that render works out that same scale itself.
TEST(libraryfirst, scalefitsbydefault)
{
    surfrender::scene s = dome();
    EXPECT_EQ(s.view.scale, surfrender::view::fit);
    tempfolder scratch;
    surfrender::options o;
    o.scratchdir = scratch.path;
    surfrender::image byitself = surfrender::render(s, o);
    s.view.scale = surfrender::fitscale(dome());
    EXPECT_GT(s.view.scale, 100);
    EXPECT_EQ(surfrender::render(s, o).pixels, byitself.pixels);
    // A negative scale is refused, not taken as a request to fit.
    s.view.scale = -1;
    EXPECT_THROW(surfrender::validate(s), surfrender::error);
}

TEST(libraryfirst, colourshavenames)
{
    // Listed in numeric order, so a name's place in the array is the number it must have: blue at
    // 1, white at 15.
    const int numbers[] = {surfrender::black,     surfrender::blue,         surfrender::green,
                           surfrender::cyan,      surfrender::red,          surfrender::magenta,
                           surfrender::brown,     surfrender::lightgray,    surfrender::darkgray,
                           surfrender::lightblue, surfrender::lightgreen,   surfrender::lightcyan,
                           surfrender::lightred,  surfrender::lightmagenta, surfrender::yellow,
                           surfrender::white};
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(numbers[n], n);
    surfrender::style plain;
    EXPECT_EQ(plain.ink, surfrender::white);
    EXPECT_EQ(plain.outline, surfrender::black);
}

TEST(libraryfirst, progressisonefractionthatnevergoesback)
{
    surfrender::scene s = dome();
    s.surfaces[0].nu = s.surfaces[0].nv = 200;  // enough blocks for reports in each phase
    tempfolder scratch;
    surfrender::options o;
    o.scratchdir = scratch.path;
    std::vector<std::pair<surfrender::phase, double>> told;
    // Returning true lets the render go on; false would cancel it.
    o.progress = [&told](surfrender::phase p, double done) {
        told.emplace_back(p, done);
        return true;
    };
    surfrender::render(s, o);
    // An assertion that ends the test, since front and back below need a list that is not empty.
    ASSERT_GT(told.size(), 3u);
    EXPECT_GE(told.front().second, 0.0);
    EXPECT_EQ(told.back().second, 1.0);
    EXPECT_EQ(told.back().first, surfrender::phase::paint);
    bool sorted = false;
    for (size_t k = 1; k < told.size(); ++k) {
        // Equal neighbours pass, but a fraction restarting with each phase, say 1.0 and then 0.0,
        // would fail.
        EXPECT_GE(told[k].second, told[k - 1].second) << k;
        EXPECT_GE(int(told[k].first), int(told[k - 1].first)) << k;
        sorted = sorted || told[k].first == surfrender::phase::sort;
    }
    // The order checks alone would also pass if no sort were ever reported.
    EXPECT_TRUE(sorted);
}
