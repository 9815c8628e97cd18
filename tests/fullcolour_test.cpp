// Full colour: coverage worked out by hand at the edges, visibility by a
// depth per sample where painting order cannot tell, smooth shading, the
// named maps, transparency, the same bytes on any number of threads, and
// no scratch file left on any way out.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "pipeline.h"
#include "surfrender/surfrender.hpp"
#include "testutil.h"

namespace {

const double pi = std::acos(-1.0);

// The square [-0.5, 0.5] x [-0.5, 0.5] of the plane z = slope * x seen from
// straight above (+z toward the viewer), 30 pixels a unit: x runs down the
// picture (row 23 + 30 x), y to the right (column centrex + 30 y).
surfrender::surface square(double slope, int ink)
{
    surfrender::surface f;
    f.x = [](double u, double) { return u - 0.5; };
    f.y = [](double, double v) { return v - 0.5; };
    f.z = [slope](double u, double) { return slope * (u - 0.5); };
    f.nu = f.nv = 2;
    f.front.outlined = f.back.outlined = false;
    f.front.ink = f.back.ink = ink;
    f.front.pattern = f.back.pattern = 255;
    return f;
}

surfrender::scene above()
{
    surfrender::scene s;
    s.colours = surfrender::colours::full;
    s.view.azimuth = 0;
    s.view.elevation = -pi / 2;
    s.view.width = 64;
    s.view.height = 48;
    s.view.scale = 30;
    return s;
}

const uint8_t *pixel(const surfrender::image &p, int x, int y)
{
    return &p.pixels[(size_t(y) * size_t(p.width) + size_t(x)) * size_t(p.channels)];
}

surfrender::scene sphere(int grid)
{
    surfrender::scene s;
    s.colours = surfrender::colours::full;
    surfrender::surface f;
    f.x = [](double u, double v) { return std::cos(v) * std::cos(u); };
    f.y = [](double u, double v) { return std::cos(v) * std::sin(u); };
    f.z = [](double, double v) { return std::sin(v); };
    f.umin = -pi;
    f.umax = pi;
    f.vmin = -pi / 2;
    f.vmax = pi / 2;
    f.nu = f.nv = grid;
    f.front.shade = f.back.shade = surfrender::shading::light;
    f.front.outlined = f.back.outlined = false;
    f.front.ramp = f.back.ramp = {surfrender::rgb(0, 0, 0), surfrender::rgb(255, 255, 255)};
    s.surfaces.push_back(f);
    s.view.scale = surfrender::fitscale(s);
    return s;
}

}  // namespace

// Edges on pixel boundaries cover whole pixels; moved by half a pixel, the
// edge pixels hold two of their three columns of samples: 2/3 of white.
TEST(fullcolour, coverageattheedgesbyhand)
{
    surfrender::scene s = above();
    s.surfaces.push_back(square(0, 15));
    surfrender::image pic = surfrender::render(s);
    ASSERT_EQ(pic.channels, 3);
    ASSERT_EQ(pic.pixels.size(), size_t(64 * 48 * 3));
    // Columns 16 to 45, rows 8 to 37, whole.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool in = x >= 16 && x <= 45 && y >= 8 && y <= 37;
            ASSERT_EQ(pixel(pic, x, y)[0], in ? 255 : 0) << x << ", " << y;
        }
    s.view.centred = false;
    s.view.centrex = 31.5;
    s.view.centrey = 23;
    pic = surfrender::render(s);
    const int row[] = {0, 170, 255, 255, 170, 0};  // columns 15, 16, 17, 45, 46, 47
    const int column[] = {15, 16, 17, 45, 46, 47};
    for (int k = 0; k < 6; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(pixel(pic, column[k], 20)[c], row[k]) << column[k];
}

// Two squares that cross along y: each patch's mean depth is the same, so
// no painting order could tell them; the depth per sample does, on either
// side of the crossing.
TEST(fullcolour, crossingsurfacesbydepthpersample)
{
    surfrender::scene s = above();
    s.surfaces.push_back(square(0.5, surfrender::rgb(255, 0, 0)));
    s.surfaces.push_back(square(-0.5, surfrender::rgb(0, 0, 255)));
    s.surfaces[0].nu = s.surfaces[0].nv = s.surfaces[1].nu = s.surfaces[1].nv = 1;
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
        surfrender::image pic = surfrender::render(s);
        for (int x = 17; x < 45; ++x) {
            const uint8_t *near = pixel(pic, x, 30), *far = pixel(pic, x, 15);
            EXPECT_EQ(near[0], 255) << "x > 0: the first square is nearer, " << x;
            EXPECT_EQ(near[2], 0) << x;
            EXPECT_EQ(far[0], 0) << "x < 0: the second, " << x;
            EXPECT_EQ(far[2], 255) << x;
        }
        std::swap(s.surfaces[0], s.surfaces[1]);
    }
}

// Brightness runs smoothly across the patches of a sphere at grid 30: no
// facets, whose steps would be a tenth of the range and more.
TEST(fullcolour, smoothshadinghasnofacets)
{
    surfrender::scene s = sphere(30);
    surfrender::image pic = surfrender::render(s);
    int biggest = 0, compared = 0;
    const int cx = pic.width / 2, cy = pic.height / 2, r = int(s.view.scale * 0.9);
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x < cx + r; ++x) {
            const int dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy > r * r || (x + 1 - cx) * (x + 1 - cx) + dy * dy > r * r)
                continue;
            biggest = std::max(biggest, std::abs(pixel(pic, x + 1, y)[0] - pixel(pic, x, y)[0]));
            ++compared;
        }
    EXPECT_GT(compared, 100000);
    EXPECT_LE(biggest, 6);
}

TEST(fullcolour, samebytesonanythreads)
{
    surfrender::scene s = sphere(60);
    s.surfaces[0].front.specular = 0.5;
    s.surfaces[0].front.outlined = true;
    s.view.width = 500;
    s.view.height = 1500;  // bands of rows on several threads
    s.view.scale = surfrender::fitscale(s);
    surfrender::options one, many;
    many.threads = 7;
    EXPECT_EQ(surfrender::render(s, one).pixels, surfrender::render(s, many).pixels);
}

TEST(fullcolour, namedmapsfromtheirends)
{
    struct mapped {
        const char *map;
        double value;
        uint8_t r, g, b;
    };
    const mapped cases[] = {
        {"viridis", 0, 68, 1, 84},   {"viridis", 1, 253, 231, 37}, {"viridis_r", 0, 253, 231, 37},
        {"magma", 0, 0, 0, 4},       {"greys", 0, 255, 255, 255},  {"greys", 1, 0, 0, 0},
        {"viridis", -3, 68, 1, 84},  // beyond the range: the end colour
    };
    for (const mapped &c : cases) {
        SCOPED_TRACE(testing::Message() << c.map << " " << c.value);
        surfrender::scene s = above();
        s.surfaces.push_back(square(0, 15));
        surfrender::style &f = s.surfaces[0].front;
        f.shade = surfrender::shading::value;
        const double value = c.value;
        f.value = [value](const surfrender::shadepoint &) { return value; };
        f.map = c.map;
        f.ranged = true;
        surfrender::image pic = surfrender::render(s);
        const uint8_t *p = pixel(pic, 30, 20);
        EXPECT_EQ(p[0], c.r);
        EXPECT_EQ(p[1], c.g);
        EXPECT_EQ(p[2], c.b);
    }
    EXPECT_TRUE(surfrender::iscolourmap("coolwarm"));
    EXPECT_TRUE(surfrender::iscolourmap("cividis_r"));
    EXPECT_FALSE(surfrender::iscolourmap("jet"));
}

TEST(fullcolour, flatsidesmixinkandpaper)
{
    surfrender::scene s = above();
    s.surfaces.push_back(square(0, surfrender::rgb(200, 100, 0)));
    s.surfaces[0].front.paper = surfrender::rgb(0, 100, 200);
    s.surfaces[0].front.pattern = 85;  // half ink
    surfrender::image pic = surfrender::render(s);
    const uint8_t *p = pixel(pic, 30, 20);
    EXPECT_EQ(p[0], 100);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 100);
    // In 16 colours an RGB colour paints the nearest palette colour.
    s.colours = surfrender::colours::sixteen;
    s.surfaces[0].front.pattern = 255;
    s.surfaces[0].front.ink = surfrender::rgb(250, 250, 90);  // near yellow
    s.surfaces[0].front.outlined = false;
    EXPECT_EQ(surfrender::render(s).at(30, 20), 14);
}

TEST(fullcolour, transparentbackgroundhasalpha)
{
    surfrender::scene s = above();
    s.transparent = true;
    s.view.centred = false;
    s.view.centrex = 31.5;
    s.view.centrey = 23;
    s.surfaces.push_back(square(0, 15));
    surfrender::image pic = surfrender::render(s);
    ASSERT_EQ(pic.channels, 4);
    EXPECT_EQ(pixel(pic, 0, 0)[3], 0);
    EXPECT_EQ(pixel(pic, 30, 20)[3], 255);
    EXPECT_EQ(pixel(pic, 16, 20)[3], 170);  // two thirds covered
    EXPECT_EQ(pixel(pic, 16, 20)[0], 255) << "the colour of what covers it";
    tempfolder dir;
    surfrender::writepng(pic, dir.file("a.png"));
    rgbimage back = readrgbpng(dir.file("a.png"));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.channels, 4);
    EXPECT_EQ(back.pixels, pic.pixels);
    pic.channels = 2;
    EXPECT_THROW(surfrender::writepng(pic, dir.file("b.png")), surfrender::error);
    // A 16-colour picture has no alpha: its pixels start at the background.
    s.colours = surfrender::colours::sixteen;
    surfrender::image indexed = surfrender::render(s);
    EXPECT_EQ(indexed.channels, 1);
    EXPECT_EQ(indexed.at(0, 0), s.background);
}

TEST(fullcolour, nofileleftonanywayout)
{
    struct stop : std::exception {};
    tempfolder scratch;
    surfrender::options o;
    o.scratchdir = scratch.path;
    // Grid points beyond a few MiB go to a scratch file (fewer stay in memory).
    surfrender::scene s = sphere(500);
    for (surfrender::phase at :
         {surfrender::phase::tessellate, surfrender::phase::sort, surfrender::phase::paint}) {
        SCOPED_TRACE(int(at));
        bool filemade = false;
        o.progress = [&](surfrender::phase p, double) {
            filemade = filemade || !entries(scratch.path).empty();
            return p != at;
        };
        EXPECT_THROW(surfrender::render(s, o), surfrender::cancelled);
        EXPECT_TRUE(filemade) << "the grid points were on disk";
        EXPECT_TRUE(entries(scratch.path).empty());
    }
    o.progress = nullptr;
    s.surfaces[0].front.shade = surfrender::shading::value;
    s.surfaces[0].front.value = [](const surfrender::shadepoint &p) -> double {
        if (p.z > 0.5)
            throw stop();
        return p.z;
    };
    EXPECT_THROW(surfrender::render(s, o), stop);
    EXPECT_TRUE(entries(scratch.path).empty());
    o.scratchdir = "/nonexistent-folder";
    EXPECT_THROW(surfrender::render(sphere(500), o), surfrender::error);
}

// Patches far off the picture, their corners finite but beyond what an int
// holds as a sample's column or row (they were turned into ints unchecked),
// on every side: nothing painted, outlines included; one corner far off,
// what lies on the picture is painted.
TEST(fullcolour, cornersfaroffthepicture)
{
    struct farcase {
        const char *name;
        double down, right;  // added to x (rows) and to y (columns)
        bool onecorner;
    };
    const farcase cases[] = {{"below", 1e16, 0, false}, {"above", -1e16, 0, false},
                             {"right", 0, 1e16, false}, {"left", 0, -1e16, false},
                             {"one corner below right", 1e16, 1e16, true}};
    for (const farcase &c : cases) {
        SCOPED_TRACE(c.name);
        surfrender::scene s = above();
        surfrender::surface f = square(0, 15);
        f.front.outlined = f.back.outlined = true;
        f.nu = f.nv = 1;
        const farcase k = c;
        f.x = [k](double u, double v) { return u - 0.5 + (!k.onecorner || u + v > 1.5 ? k.down : 0); };
        f.y = [k](double u, double v) { return v - 0.5 + (!k.onecorner || u + v > 1.5 ? k.right : 0); };
        s.surfaces.push_back(f);
        surfrender::image pic = surfrender::render(s);
        ASSERT_EQ(pic.pixels.size(), size_t(64 * 48 * 3));
        size_t lit = 0;
        for (uint8_t b : pic.pixels)
            lit += b != 0;
        if (c.onecorner)
            EXPECT_GT(lit, 0u);
        else
            EXPECT_EQ(lit, 0u);
    }
}

// A value whose place on the ramp is inf / inf (a range as wide as the
// doubles reach, a value at its end) is not a number: black, as a value
// that is not finite is (it was turned into an int unchecked).
TEST(fullcolour, aplaceontherampthatisnotanumberisblack)
{
    surfrender::scene s = above();
    surfrender::surface f = square(0, 15);
    for (surfrender::style *side : {&f.front, &f.back}) {
        side->shade = surfrender::shading::value;
        side->value = [](const surfrender::shadepoint &) { return DBL_MAX; };
        side->ranged = true;
        side->lo = -DBL_MAX;
        side->hi = DBL_MAX;
        side->ramp = {surfrender::rgb(255, 255, 255), surfrender::rgb(255, 255, 255)};
    }
    s.surfaces.push_back(f);
    surfrender::image pic = surfrender::render(s);
    ASSERT_EQ(pic.pixels.size(), size_t(64 * 48 * 3));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(pixel(pic, 31, 23)[c], 0);
}

// The pass tests two samples side by side where the processor allows; each
// picture here is drawn both so and one sample at a time, on one thread and
// on several, and must be the same to the byte: surfaces that cross, a
// closed surface's hidden back, two in one place (which is nearer decided by
// the last bits of the depths), valued and lit sides with a highlight,
// outlines, a flat side, slivers of triangles at a pole, a transparent
// background over axes-like pixels under the surfaces.
TEST(fullcolour, samplesidebysidesameasonebyone)
{
    auto sideof = [](sidekind kind, bool lit, double specular) {
        fullside s;
        s.kind = kind;
        s.lit = lit;
        s.specular = specular;
        s.shininess = 12;
        if (kind != sideflat) {
            EXPECT_TRUE(namedcolourmap("viridis", s.ramp));
        }
        if (kind == sidevalue)
            s.value = [](double u, double v, double, double, double z, double light) {
                return z + 0.1 * std::sin(5 * u) * v + 0.2 * light;
            };
        s.flat = {200, 120, 40};
        s.outline = {10, 20, 30};
        s.outlined = false;
        return s;
    };
    fullsurface sphere;
    sphere.x = [](double u, double v) { return std::cos(u) * std::cos(v); };
    sphere.y = [](double u, double v) { return std::sin(u) * std::cos(v); };
    sphere.z = [](double, double v) { return std::sin(v); };
    sphere.grid = {0, 2 * pi, -pi / 2, pi / 2, 37, 23};
    sphere.front = sideof(sidevalue, true, 0.4);
    sphere.back = sideof(sidelight, false, 0);
    fullsurface saddle;
    saddle.x = [](double u, double) { return 1.6 * u; };
    saddle.y = [](double, double v) { return 1.6 * v; };
    saddle.z = [](double u, double v) { return 1.5 * u * v; };
    saddle.grid = {-1, 1, -1, 1, 13, 17};
    saddle.front = sideof(sidevalue, false, 0);
    saddle.back = sideof(sideflat, false, 0);
    saddle.front.outlined = saddle.back.outlined = true;

    // The same sphere again on another grid, in one flat colour: where the
    // two lie in one place, which is nearer comes down to the last bits of
    // each sample's depth.
    fullsurface again = sphere;
    again.grid = {0, 2 * pi, -pi / 2, pi / 2, 29, 31};
    again.front = again.back = sideof(sideflat, false, 0);

    struct picture {
        const char *name;
        std::vector<fullsurface> surfaces;
        bool transparent, under;
    };
    const std::vector<picture> pictures = {
        {"sphere", {sphere}, false, false},
        {"two spheres in one place", {sphere, again}, false, false},
        {"saddle through sphere, outlined", {sphere, saddle}, false, false},
        {"transparent over pixels under", {saddle, sphere}, true, true},
    };
    for (const picture &p : pictures) {
        SCOPED_TRACE(p.name);
        auto draw = [&p](bool onebyone, int threads) {
            fulljob job;
            job.view.azimuth = 0.4;
            job.view.elevation = -0.5;
            job.view.scale = 70;
            job.width = 211;
            job.height = 157;
            job.view.centrex = 105.3;
            job.view.centrey = 77.8;
            job.surfaces = p.surfaces;
            job.background = {250, 240, 230};
            job.transparent = p.transparent;
            job.scratchinmemory = true;
            job.threads = threads;
            job.samplebysample = onebyone;
            if (p.under) {
                const size_t n = size_t(job.width) * size_t(job.height);
                job.under.assign(n, 0);
                job.undercolour.assign(n, rgbcolour{0, 0, 255});
                for (size_t k = 0; k < n; k += 7)
                    job.under[k] = 1;
            }
            std::string why;
            EXPECT_EQ(runfullpass(job, why), passdone) << why;
            return job.pixels;
        };
        const std::vector<uint8_t> slow = draw(true, 1);
        ASSERT_FALSE(slow.empty());
        EXPECT_EQ(draw(false, 1), slow);
        EXPECT_EQ(draw(false, 5), slow);
        EXPECT_EQ(draw(true, 3), slow);
    }
}

// A full-colour picture large enough for its PNG to be encoded in blocks
// of rows while it is drawn, the blocks on several threads that each wait
// for their rows: the same bytes as writepng of render, whose blocks are
// encoded once the picture is whole.
TEST(fullcolour, largeencodedwhiledrawnsamebytes)
{
    tempfolder dir;
    surfrender::scene lit = sphere(60);
    lit.view.width = 4096;
    lit.view.height = 4096;
    lit.view.scale = surfrender::fitscale(lit);
    for (const bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        lit.transparent = transparent;
        surfrender::options o;
        o.threads = 6;
        const surfrender::image pic = surfrender::renderpng(lit, dir.file("a.png"), o);
        const surfrender::image again = surfrender::render(lit, o);
        surfrender::writepng(again, dir.file("b.png"));
        EXPECT_TRUE(pic.pixels == again.pixels);
        EXPECT_TRUE(readfile(dir.file("a.png")) == readfile(dir.file("b.png")));
    }
}

// renderpng encodes a full-colour picture while it is drawn: the same bytes
// as writepng of render, opaque or transparent, on one thread or several,
// with a colour bar (encoded after) and in 16 colours; a render that stops
// or fails on the way leaves no file and the picture that stood there.
TEST(fullcolour, encodedwhiledrawnsamebytes)
{
    struct stop : std::exception {};
    tempfolder dir;
    surfrender::scene lit = sphere(60);
    lit.view.width = 333;
    lit.view.height = 251;
    lit.view.scale = surfrender::fitscale(lit);
    surfrender::scene clear = lit;
    clear.transparent = true;
    surfrender::scene bar = lit;
    bar.colourbar = true;
    surfrender::scene sixteen = lit;
    sixteen.colours = surfrender::colours::sixteen;
    struct picture {
        const char *name;
        const surfrender::scene *s;
    };
    for (const picture &p : {picture{"lit", &lit}, picture{"transparent", &clear},
                             picture{"colour bar", &bar}, picture{"16 colours", &sixteen}})
        for (int threads : {1, 2, 6}) {
            SCOPED_TRACE(std::string(p.name) + ", threads " + std::to_string(threads));
            surfrender::options o;
            o.threads = threads;
            const surfrender::image pic = surfrender::renderpng(*p.s, dir.file("a.png"), o);
            const surfrender::image again = surfrender::render(*p.s, o);
            surfrender::writepng(again, dir.file("b.png"));
            EXPECT_EQ(pic.pixels, again.pixels);
            EXPECT_EQ(readfile(dir.file("a.png")), readfile(dir.file("b.png")));
        }

    // Stopped in each phase, or by a value that throws: the old file stays.
    surfrender::options o;
    o.threads = 4;
    const std::string before = readfile(dir.file("a.png"));
    for (surfrender::phase at :
         {surfrender::phase::tessellate, surfrender::phase::sort, surfrender::phase::paint}) {
        SCOPED_TRACE(int(at));
        o.progress = [at](surfrender::phase p, double) { return p != at; };
        EXPECT_THROW(surfrender::renderpng(lit, dir.file("a.png"), o), surfrender::cancelled);
        EXPECT_EQ(readfile(dir.file("a.png")), before);
    }
    o.progress = nullptr;
    surfrender::scene failing = lit;
    failing.surfaces[0].front.shade = surfrender::shading::value;
    failing.surfaces[0].front.value = [](const surfrender::shadepoint &p) -> double {
        if (p.z > 0.5)
            throw stop();
        return p.z;
    };
    EXPECT_THROW(surfrender::renderpng(failing, dir.file("a.png"), o), stop);
    EXPECT_EQ(readfile(dir.file("a.png")), before);
    EXPECT_THROW(surfrender::renderpng(lit, dir.file("no-folder/a.png"), o), surfrender::error);
    std::vector<std::string> left = entries(dir.path);
    EXPECT_EQ(left, (std::vector<std::string>{"a.png", "b.png"}));
}
