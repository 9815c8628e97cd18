// The axes: half-axes hidden only where a surface lies in front of them,
// and the box with its ticks at round numbers.
#include <gtest/gtest.h>

#include "pipeline.h"
#include "scenefile.h"
#include "surfrender/surfrender.hpp"
#include "testutil.h"

namespace {

// A square at x = depth facing the eye on the +x axis (A = B = 0: y to the
// right, z up), 2 units a side around the origin's line of sight, and the
// axes of length 3 in red; 20 pixels a unit.
surfrender::scene squareat(double depth, surfrender::axesstyle style)
{
    surfrender::surface f;
    f.x = [depth](double, double) { return depth; };
    f.y = [](double u, double) { return u; };
    f.z = [](double, double v) { return v; };
    f.umin = f.vmin = -2;
    f.umax = f.vmax = 2;
    f.nu = f.nv = 4;
    f.front.ink = f.back.ink = 14;
    f.front.outlined = f.back.outlined = false;
    surfrender::scene s;
    s.view.azimuth = s.view.elevation = 0;
    s.view.scale = 20;
    s.view.width = 160;
    s.view.height = 120;
    s.surfaces.push_back(f);
    s.axes.shown = true;
    s.axes.style = style;
    s.axes.length = 3;
    s.axes.colour = 4;
    return s;
}

}  // namespace

// The y axis runs along the picture's middle row from the origin (x = 79)
// for 60 pixels; the square covers it up to 40 pixels out. In front of the
// axis the square hides it, behind it the axis shows; drawn under, the
// square hides it either way. Beyond the square it shows always.
TEST(axes, arrowsarehiddenonlybehindsurfaces)
{
    struct onecase {
        const char *name;
        double depth;
        surfrender::axesstyle style;
        bool shownoverthesquare;
    };
    const onecase cases[] = {
        {"square in front, arrows", 1, surfrender::axesstyle::arrows, false},
        {"square behind, arrows", -1, surfrender::axesstyle::arrows, true},
        {"square in front, under", 1, surfrender::axesstyle::under, false},
        {"square behind, under", -1, surfrender::axesstyle::under, false},
    };
    for (const onecase &c : cases) {
        SCOPED_TRACE(c.name);
        surfrender::image pic = surfrender::render(squareat(c.depth, c.style));
        const int row = 59;
        int red = 0;
        for (int x = 85; x < 115; ++x)  // over the square
            red += pic.at(x, row) == 4;
        if (c.shownoverthesquare)
            EXPECT_EQ(red, 30);
        else
            EXPECT_EQ(red, 0);
        for (int x = 122; x < 136; ++x)  // beyond it
            EXPECT_EQ(pic.at(x, row), 4) << x;
    }
}

TEST(axes, ticksatroundnumbers)
{
    struct onecase {
        double lo, hi;
        std::vector<double> ticks;
    };
    const onecase cases[] = {
        {-3, 3, {-3, -2, -1, 0, 1, 2, 3}},
        {-1.2, 1.5, {-1, -0.5, 0, 0.5, 1, 1.5}},
        {0, 1, {0, 0.2, 0.4, 0.6000000000000001, 0.8, 1}},
        {2.5, 97, {20, 40, 60, 80}},
        {-0.003, 0.0011, {-0.003, -0.002, -0.001, 0, 0.001}},
        {5, 5, {}},
    };
    for (const onecase &c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + " to " + std::to_string(c.hi));
        EXPECT_EQ(ticksof(c.lo, c.hi), c.ticks);
    }
}

// The box of a square seen square on, its edges on the square's border;
// the labels read back from the file.
TEST(axes, boxframesthescene)
{
    loadedscene f = parsescene(
        "[view]\nazimuth = 0\nelevation = 0\n[[surface]]\nx = \"0\"\ny = \"u\"\nz = \"v\"\n"
        "u = [-2, 2]\nv = [-1, 1]\ngrid = 4\nfront = { ink = \"yellow\", outline = \"none\" }\n"
        "[axes]\nstyle = \"box\"\ncolour = \"red\"\nylabel = \"width\"\n",
        "box.toml");
    surfrender::scene &s = f.scene;
    EXPECT_EQ(s.axes.style, surfrender::axesstyle::box);
    EXPECT_EQ(s.axes.ylabel, "width");
    EXPECT_EQ(s.axes.xlabel, "x");
    s.view.scale = 40;
    surfrender::image pic = surfrender::render(s);
    // Seen along x (elevation 0 counts as from below), the box's near
    // corner is at x = max, y = min, z = min: its bottom edge along y is a
    // near edge, drawn over the square's bottom row; its top edge is a far
    // face's, which the square paints over.
    int top = 0, bottom = 0;
    for (int x = 239; x <= 399; ++x) {
        top += pic.at(x, 239 - 40) == 4;
        bottom += pic.at(x, 239 + 40) == 4;
    }
    EXPECT_LT(top, 5);
    EXPECT_GT(bottom, 150);
    // Numbers stand below the bottom edge, outside the square.
    int below = 0;
    for (int y = 239 + 42; y < 239 + 70; ++y)
        for (int x = 200; x < 440; ++x)
            below += pic.at(x, y) == 4;
    EXPECT_GT(below, 40);
}

TEST(axes, faultsinthefile)
{
    const std::string surface = "[[surface]]\nz = \"x\"\nx = [0, 1]\ny = [0, 1]\n";
    struct fault {
        const char *axes;
        const char *says;
    };
    const fault cases[] = {
        {"style = \"cube\"", "s.toml:6:9: axes style must be \"box\", \"arrows\" or \"under\""},
        {"xlabel = 3", "s.toml:6:10: axes xlabel must be a string"},
        {"zlabel = \"a label of more than forty characters, far too long\"",
         "s.toml:6:10: axes zlabel has more than 40 characters"},
    };
    for (const fault &c : cases) {
        SCOPED_TRACE(c.axes);
        std::string got;
        try {
            parsescene(surface + "[axes]\n" + c.axes + "\n", "s.toml");
        } catch (const sceneerror &e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.says);
    }
}
