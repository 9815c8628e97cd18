// Light and value in 16 colours: the ramp and its ordered dither, the
// brightness of each side, the range found over a surface, the colour bar,
// and the scene file's mistakes about them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "pipeline.h"
#include "surfrender/surfrender.hpp"
#include "testutil.h"

namespace {

// The square [0, 1] x [0, 1] of the plane z = 0, seen from straight above
// (+z toward the viewer): x runs down the picture, y to the right.
surfrender::scene plane(int nu, int nv)
{
    surfrender::scene s;
    s.view.azimuth = 0;
    s.view.elevation = -std::acos(-1.0) / 2;
    s.view.width = 64;
    s.view.height = 48;
    s.view.scale = 30;
    surfrender::surface f;
    f.x = [](double u, double) { return u - 0.5; };
    f.y = [](double, double v) { return v - 0.5; };
    f.z = [](double, double) { return 0.0; };
    f.nu = nu;
    f.nv = nv;
    f.front.outlined = f.back.outlined = false;
    f.front.ramp = f.back.ramp = {0, 15};
    s.surfaces.push_back(f);
    return s;
}

surfrender::style valued(double (*value)(const surfrender::shadepoint &))
{
    surfrender::style st;
    st.outlined = false;
    st.shade = surfrender::shading::value;
    st.value = value;
    st.ramp = {0, 15};
    return st;
}

}  // namespace

TEST(shading, rampmapsvaluesontoneighbouringcolours)
{
    const std::vector<uint8_t> ramp = {1, 9, 11, 15};  // three pairs
    struct mapping {
        double value;
        uint8_t lower, upper;
        int level;
    };
    const mapping cases[] = {
        {0, 1, 9, 0},        {-5, 1, 9, 0},      // the least, and below it
        {10, 11, 15, 64},    {99, 11, 15, 64},   // the greatest, and above it
        {5, 9, 11, 32},                          // the middle of the middle pair
        {10.0 / 3, 9, 11, 0},                    // a ramp colour exactly (within rounding)
        {10.0 / 6, 1, 9, 32},  {2.5, 1, 9, 48},  {7.5, 11, 15, 16},
        {NAN, 1, 9, 0},                          // no number: the ramp's start
    };
    for (const mapping &c : cases) {
        SCOPED_TRACE(c.value);
        rampshade s = rampof(ramp, 0, 10, c.value);
        EXPECT_EQ(s.lower, c.lower);
        EXPECT_EQ(s.upper, c.upper);
        EXPECT_EQ(s.level, c.level);
    }
    // A surface of one value (lo = hi) sits in the middle of its ramp.
    rampshade one = rampof({0, 15}, 3, 3, 3);
    EXPECT_EQ(one.level, 32);
}

TEST(shading, ditherlevelkpaintskofeach64pixels)
{
    for (int level = 0; level <= ditherlevels; ++level) {
        SCOPED_TRACE(level);
        int upper = 0;
        for (int y = 0; y < dithersize; ++y)
            for (int x = 0; x < dithersize; ++x) {
                upper += ditherupper(x, y, level);
                // A pixel that took the upper colour keeps it at every higher level.
                if (ditherupper(x, y, level)) {
                    EXPECT_TRUE(ditherupper(x, y, level + 1));
                }
                // Anchored to the picture: the matrix repeats every 8 pixels.
                EXPECT_EQ(ditherupper(x, y, level), ditherupper(x + 8, y - 16, level));
            }
        EXPECT_EQ(upper, level);
        // Each 4 x 4 quarter gets its share within one pixel: no clumps.
        for (int q = 0; q < 4; ++q) {
            int share = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    share += ditherupper(x + 4 * (q & 1), y + 4 * (q >> 1), level);
            EXPECT_LE(std::abs(4 * share - level), 4);
        }
    }
}

TEST(shading, brightnessbyeachsidesownnormal)
{
    lightparams l;
    l.x = 0;
    l.y = 0.6;
    l.z = 0.8;
    l.ambient = 0.2;
    struct lit {
        double nx, ny, nz;
        bool back;
        double want;
    };
    const lit cases[] = {
        {0, 0.6, 0.8, false, 1.0},        // facing the light
        {0, 6, 8, false, 1.0},            // any length of normal
        {0, 0.6, 0.8, true, 0.2},         // its back turned away: ambient alone
        {0, -0.6, -0.8, true, 1.0},       // the back of a turned patch faces it
        {0, 0, 1, false, 0.2 + 0.8 * 0.8},
        {1, 0, 0, false, 0.2},            // edge-on to the light
        {0, 0, 0, false, 0.2},            // no normal: ambient alone
    };
    for (const lit &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << " " << c.ny << " " << c.nz << " " << c.back);
        EXPECT_NEAR(brightness(l, c.nx, c.ny, c.nz, c.back), c.want, 1e-12);
    }
}

TEST(shading, lightdirectionisinthevieweframe)
{
    viewparams p;
    p.azimuth = -0.7;
    p.elevation = -0.3;
    setdirection(p);
    lightparams l;
    ASSERT_TRUE(worldlight(p, 0, 0, 2, l));  // toward the viewer: the view direction
    EXPECT_NEAR(l.x, p.viewx, 1e-15);
    EXPECT_NEAR(l.y, p.viewy, 1e-15);
    EXPECT_NEAR(l.z, p.viewz, 1e-15);
    ASSERT_TRUE(worldlight(p, 1, 0, 0, l));  // to the right: projects onto h = 1, v = 0
    double h, v;
    projectwith(p, l.x, l.y, l.z, h, v);
    EXPECT_NEAR(h, 1, 1e-15);
    EXPECT_NEAR(v, 0, 1e-15);
    ASSERT_TRUE(worldlight(p, 0, 1, 0, l));  // up
    projectwith(p, l.x, l.y, l.z, h, v);
    EXPECT_NEAR(h, 0, 1e-15);
    EXPECT_NEAR(v, 1, 1e-15);
    EXPECT_FALSE(worldlight(p, 0, 0, 0, l));
    EXPECT_FALSE(worldlight(p, NAN, 0, 1, l));
}

TEST(shading, roundvaluesforthebar)
{
    struct round {
        double lo, hi;
        int count;
        std::vector<double> want;
    };
    const round cases[] = {
        {-2.1, 2.1, 5, {-2, -1, 0, 1, 2}},
        {0, 1, 5, {0.2, 0.4, 0.6, 0.8}},  // the ends are not among them
        {0, 1, 4, {0.5}},                 // steps of 1, 2 or 5 only
        {0, 1, 3, {0.5}},
        {-0.5, 0.5, 2, {0}},           // 0, never -0
        {3, 3, 4, {}},
        {120, 180, 3, {140, 160}},
    };
    for (const round &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi << " " << c.count);
        std::vector<double> got = roundvalues(c.lo, c.hi, c.count);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_NEAR(got[k], c.want[k], 1e-12);
            EXPECT_FALSE(std::signbit(got[k]) && got[k] == 0) << "-0";
        }
    }
}

// Patches of one shade join without seams: every pixel of the square is
// the matrix's own at that place of the picture, whatever patch it is in.
TEST(shading, ditherisanchoredtothepicture)
{
    surfrender::scene s = plane(3, 5);
    s.surfaces[0].front = valued([](const surfrender::shadepoint &) { return 0.25; });
    s.surfaces[0].front.ranged = true;  // 0 to 1
    surfrender::image pic = surfrender::render(s);
    int inside = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            // The square covers x 17..46 (y = v) and y 9..38 (x = u).
            if (x < 18 || x > 45 || y < 10 || y > 37)
                continue;
            ++inside;
            ASSERT_EQ(pic.at(x, y), ditherupper(x, y, 16) ? 15 : 0) << x << ", " << y;
        }
    EXPECT_GT(inside, 700);
}

// Not ranged, a value spans the ramp from its least to its greatest over
// the surface: the first row of patches is all the first colour, the last
// all the last, and no pixel outside the ramp.
TEST(shading, rangedefaultstotheleastandgreatestvalue)
{
    surfrender::scene s = plane(4, 1);
    s.surfaces[0].front = valued([](const surfrender::shadepoint &p) { return 100 * p.x; });
    s.surfaces[0].front.ramp = {1, 14};
    surfrender::image pic = surfrender::render(s);
    const int firstrow = 12, lastrow = 36;  // inside the first and the last patch (x = u)
    for (int x = 20; x < 44; ++x) {
        EXPECT_EQ(pic.at(x, firstrow), 1) << x;
        EXPECT_EQ(pic.at(x, lastrow), 14) << x;
    }
    for (uint8_t c : pic.pixels)
        EXPECT_TRUE(c == 0 || c == 1 || c == 14) << int(c);
}

// Seen from behind, a side is lit by its own normal: with the light at the
// viewer, the back of a plane facing away is as bright as its front would be.
TEST(shading, thebackislitbyitsownnormal)
{
    surfrender::scene s = plane(2, 2);
    s.view.elevation = std::acos(-1.0) / 2;  // from below: the back shows
    s.light = {0, 0, 1, 0.2};
    s.surfaces[0].front.shade = s.surfaces[0].back.shade = surfrender::shading::light;
    surfrender::image pic = surfrender::render(s);
    EXPECT_EQ(pic.at(32, 24), 15);
    s.surfaces[0].back.shade = surfrender::shading::flat;
    s.surfaces[0].back.pattern = 0;
    s.surfaces[0].back.paper = 4;
    EXPECT_EQ(surfrender::render(s).at(32, 24), 4) << "the back's own flat style";
}

// A lit sphere in 16 colours shows the form: many dither densities on its
// face, the same pixels on any number of threads.
TEST(shading, litsphereshowsmanydensitiesonanythreads)
{
    surfrender::scene s;
    surfrender::surface f;
    f.x = [](double u, double v) { return std::cos(v) * std::cos(u); };
    f.y = [](double u, double v) { return std::cos(v) * std::sin(u); };
    f.z = [](double, double v) { return std::sin(v); };
    const double pi = std::acos(-1.0);
    f.umin = -pi;
    f.umax = pi;
    f.vmin = -pi / 2;
    f.vmax = pi / 2;
    f.nu = f.nv = 60;
    f.front.shade = surfrender::shading::light;
    f.front.outlined = false;
    f.front.ramp = {0, 1, 9, 15};
    s.surfaces.push_back(f);
    s.view.scale = surfrender::fitscale(s);
    surfrender::options one, many;
    many.threads = 8;
    surfrender::image a = surfrender::render(s, one), b = surfrender::render(s, many);
    EXPECT_EQ(a.pixels, b.pixels);
    // Every 8 x 8 block aligned with the matrix holds one density where it
    // lies within one patch: its count of each colour.
    std::set<std::map<int, int>> densities;
    for (int by = 0; by + 8 <= a.height; by += 8)
        for (int bx = 0; bx + 8 <= a.width; bx += 8) {
            std::map<int, int> counts;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                    ++counts[a.at(x, y)];
            if (counts.size() <= 2 && !counts.count(0))
                densities.insert(counts);
        }
    EXPECT_GE(densities.size(), 10u);
}

// The gallery's lit sphere in 16 colours, as shipped: at least ten dither
// densities on its face (8 x 8 blocks of one or two colours, background
// black aside).
TEST(shading, thelitspheregoldenshowsitsform)
{
    pngimage g = readpng(SOURCE_DIR "/docs/gallery/litsphere.png");
    ASSERT_TRUE(g.ok);
    std::set<std::map<int, int>> densities;
    for (int by = 0; by + 8 <= g.height; by += 8)
        for (int bx = 0; bx + 8 <= g.width; bx += 8) {
            std::map<int, int> counts;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                    ++counts[g.index[size_t(y) * size_t(g.width) + size_t(x)]];
            if (counts.size() <= 2 && !(counts.size() == 1 && counts.count(0)))
                densities.insert(counts);
        }
    EXPECT_GE(densities.size(), 10u);
}

TEST(shading, colourbarbesidethepicture)
{
    surfrender::scene s = plane(4, 4);
    s.background = 15;
    s.view.height = 200;
    s.colourbar = true;
    s.surfaces[0].front = valued([](const surfrender::shadepoint &p) { return p.u; });
    s.surfaces[0].front.ramp = {1, 2, 4};
    surfrender::image pic = surfrender::render(s);
    ASSERT_EQ(pic.width, 64 + surfrender::colourbarwidth);
    // The bar: the last colour at its top row, the first at its bottom.
    const int bar = 64 + 8, top = 200 / 10 + 4, bottom = 200 - 1 - 200 / 10 - 4;
    for (int x = bar; x < bar + 16; ++x) {
        EXPECT_EQ(pic.at(x, top), 4) << x;
        EXPECT_EQ(pic.at(x, bottom), 1) << x;
    }
    // Labels in black on the white background, to the right of the bar.
    int label = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = bar + 20; x < pic.width; ++x)
            label += pic.at(x, y) == 0;
    EXPECT_GT(label, 20);
    // Without a shaded side there is no bar, and no wider picture.
    s.surfaces[0].front = surfrender::style();
    EXPECT_EQ(surfrender::render(s).width, 64);
}

TEST(shading, badsidesandlightsarerefused)
{
    struct failure {
        const char *name;
        void (*spoil)(surfrender::scene &);
        const char *says;
    };
    const failure cases[] = {
        {"ramp of one", [](surfrender::scene &s) { s.surfaces[0].front.ramp = {3}; },
         "surface 1 front: a ramp of 1 colours; 2 to 16"},
        {"ramp of 17",
         [](surfrender::scene &s) { s.surfaces[0].back.ramp = std::vector<int>(17, 1); },
         "surface 1 back: a ramp of 17"},
        {"no value", [](surfrender::scene &s) { s.surfaces[0].front.value = nullptr; },
         "has no value function"},
        {"range lo = hi",
         [](surfrender::scene &s) {
             s.surfaces[0].front.ranged = true;
             s.surfaces[0].front.lo = s.surfaces[0].front.hi = 2;
         },
         "lo below hi"},
        {"light nowhere", [](surfrender::scene &s) { s.light = {0, 0, 0, 0.2}; },
         "light's direction"},
        {"ambient", [](surfrender::scene &s) { s.light.ambient = -0.1; }, "ambient share"},
    };
    for (const failure &c : cases) {
        SCOPED_TRACE(c.name);
        surfrender::scene s = plane(2, 2);
        s.surfaces[0].front = valued([](const surfrender::shadepoint &) { return 1.0; });
        s.surfaces[0].back.shade = surfrender::shading::light;
        c.spoil(s);
        try {
            surfrender::render(s);
            ADD_FAILURE() << "no exception";
        } catch (const surfrender::error &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// Through the command: a mistake about light or value is one line naming
// its place, status 2, and nothing written.
TEST(shading, commandsaysthemistakeandwritesnothing)
{
    tempfolder dir;
    const std::string surface = "[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"u*v\"\n"
                                "u = [0, 1]\nv = [0, 1]\n";
    writefile(dir.file("a.toml"), surface + "front = { shade = \"z + q\" }\n");
    runresult r = runcommand(SURFRENDER_PATH, {"a.toml", "-o", "out.png"}, dir.path, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "a.toml:7:24: surface 1 front shade: unknown name \"q\" (flat, light, or an "
                     "expression in u, v, x, y, z and light)\n");
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"a.toml"});
    writefile(dir.file("a.toml"), surface + "front = { shade = \"light\" }\n");
    r = runcommand(SURFRENDER_PATH, {"a.toml", "-o", "out.png", "--colourbar"}, dir.path, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readpng(dir.file("out.png")).width, 640 + surfrender::colourbarwidth);
}

// SVG and PDF draw shapes, not a dither of two colours: a lit or valued
// patch is solid in the ramp colour most of its pixels would take.
// In SVG a valued patch is the tile of its dither level between its two
// ramp colours (the PNG's own pixels, anchored to the page), or the one
// colour at either end of the ramp.
TEST(shading, vectoroutputfillsthetileofitsditherlevel)
{
    tempfolder dir;
    struct one {
        double value;
        bool yellow, blue, tile;
    } cases[] = {{0, false, true, false},
                 {0.2, true, true, true},
                 {0.9, true, true, true},
                 {1, true, false, false}};
    for (const one &c : cases) {
        SCOPED_TRACE(c.value);
        surfrender::scene s = plane(2, 2);
        s.surfaces[0].front = valued([](const surfrender::shadepoint &) { return 0.0; });
        const double value = c.value;
        s.surfaces[0].front.value = [value](const surfrender::shadepoint &) { return value; };
        s.surfaces[0].front.ranged = true;
        s.surfaces[0].front.ramp = {1, 14};  // blue #0000aa, yellow #ffff55
        surfrender::writesvg(s, dir.file("a.svg"));
        const std::string svg = readfile(dir.file("a.svg"));
        EXPECT_EQ(svg.find("#ffff55") != std::string::npos, c.yellow);
        EXPECT_EQ(svg.find("#0000aa") != std::string::npos, c.blue);
        const size_t tile = svg.find("<pattern id=\"q");
        EXPECT_EQ(tile != std::string::npos, c.tile);
        if (tile != std::string::npos) {  // one tile of 8 x 8 for the patches of one level
            EXPECT_EQ(svg.find("<pattern", tile + 1), std::string::npos);
            EXPECT_NE(svg.find("width=\"8\" height=\"8\"", tile), std::string::npos);
        }
    }
    // The colour bar beside it, its picture the wider, its ends labelled.
    surfrender::scene s = plane(2, 2);
    s.view.height = 200;
    s.colourbar = true;
    s.surfaces[0].front = valued([](const surfrender::shadepoint &p) { return 10 * p.u; });
    s.surfaces[0].front.ramp = {1, 14};
    surfrender::writesvg(s, dir.file("b.svg"));
    const std::string svg = readfile(dir.file("b.svg"));
    EXPECT_NE(svg.find("width=\"" + std::to_string(64 + surfrender::colourbarwidth) + "\""),
              std::string::npos);
    EXPECT_NE(svg.find(">7.5<"), std::string::npos) << "the greatest value (of the patch centres)";
    EXPECT_NE(svg.find("#ffff55"), std::string::npos);
}

// --check says a full-colour scene as such, its RGB background written out.
TEST(shading, checksaysfullcolour)
{
    tempfolder dir;
    writefile(dir.file("a.toml"), "colours = \"full\"\nbackground = \"#102030\"\n"
                                  "[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"u*v\"\n"
                                  "u = [0, 1]\nv = [0, 1]\n");
    runresult r = runcommand(SURFRENDER_PATH, {"a.toml", "--check"}, dir.path, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(", background #102030, full colour\n"), std::string::npos) << r.out;
}
