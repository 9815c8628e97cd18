// Exact hidden surfaces: where surfaces cross, the line between them is
// their intersection (worked out here, not only kept as a golden); the same
// pixels whatever the threads and the band height; outlines hidden behind
// nearer surfaces; dithers anchored to the picture; the depth records and
// their tessellation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "linerows.h"
#include "pipeline.h"
#include "scene.h"
#include "surfrender/surfrender.hpp"
#include "testutil.h"

namespace {

surfrender::style solid(int ink)
{
    surfrender::style s;
    s.ink = ink;
    s.pattern = 255;
    s.outlined = false;
    return s;
}

// A plane z = slope * x over [-3, 3] x [-3, 3], cut into grid x grid patches.
surfrender::surface plane(double slope, int ink, int grid)
{
    surfrender::surface f;
    f.x = [](double u, double) { return u; };
    f.y = [](double, double v) { return v; };
    f.z = [slope](double u, double) { return slope * u; };
    f.umin = f.vmin = -3;
    f.umax = f.vmax = 3;
    f.nu = f.nv = grid;
    f.front = f.back = solid(ink);
    return f;
}

surfrender::surface sphere(double r, int ink, int grid)
{
    surfrender::surface f;
    f.x = [r](double u, double v) { return r * std::cos(u) * std::cos(v); };
    f.y = [r](double u, double v) { return r * std::sin(u) * std::cos(v); };
    f.z = [r](double, double v) { return r * std::sin(v); };
    f.umin = -M_PI;
    f.umax = M_PI;
    f.vmin = -M_PI / 2;
    f.vmax = M_PI / 2;
    f.nu = f.nv = grid;
    f.front = f.back = solid(ink);
    return f;
}

// The second plane's slope: the two meet on the y axis, which an odd grid
// over [-3, 3] cuts through the middle of a column of patches.
const double tilt = 0.6;

surfrender::scene crossingplanes(int grid)
{
    surfrender::scene s;
    s.view.azimuth = 2.4;  // both planes well open to the viewer
    s.view.elevation = -0.5;
    s.view.scale = 50;
    s.surfaces = {plane(0, 4, grid), plane(tilt, 1, grid)};  // red, blue
    s.hidden = surfrender::hiddenmode::exact;
    return s;
}

surfrender::scene planethroughsphere()
{
    surfrender::scene s;
    s.view.azimuth = -0.6;
    s.view.elevation = -0.5;
    s.view.scale = 60;
    surfrender::surface p = plane(0.3, 3, 12);
    p.front.outlined = p.back.outlined = true;
    p.front.outline = p.back.outline = 1;
    p.back.pattern = 85;
    surfrender::surface b = sphere(2, 14, 24);
    b.front.outlined = true;
    b.front.outline = 6;
    b.back.ink = 4;
    s.surfaces = {p, b};
    s.hidden = surfrender::hiddenmode::exact;
    return s;
}

surfrender::image draw(surfrender::scene s, surfrender::hiddenmode mode, int threads = 1)
{
    tempfolder scratch;
    surfrender::options o;
    o.scratchdir = scratch.path;
    o.threads = threads;
    s.hidden = mode;
    return surfrender::render(s, o);
}

void expectgoldenof(const surfrender::image &pic, const std::string &golden,
                    const std::string &name)
{
    tempfolder dir;
    std::string actual = dir.file("actual.png");
    surfrender::writepng(pic, actual);
    expectgolden(actual, golden, "exact_" + name);
}

// The pass itself with a chosen band height, the records in memory.
std::vector<uint8_t> drawbands(const surfrender::scene &s, int threads, int bandrows)
{
    std::vector<uint8_t> pixels(size_t(s.view.width) * size_t(s.view.height),
                                uint8_t(s.background));
    passjob job;
    job.view.azimuth = s.view.azimuth;
    job.view.elevation = s.view.elevation;
    job.view.scale = s.view.scale;
    job.view.centrex = double((s.view.width - 1) / 2);
    job.view.centrey = double((s.view.height - 1) / 2);
    for (const surfrender::surface &f : s.surfaces) {
        auto paint = [](const surfrender::style &t) {
            return paintstyle{{int16_t(t.outline), int16_t(t.ink), int16_t(t.paper),
                               int16_t(t.pattern)},
                              t.outlined};
        };
        job.surfaces.push_back({f.x, f.y, f.z,
                                {f.umin, f.umax, f.vmin, f.vmax, double(f.nu), double(f.nv)},
                                paint(f.front), paint(f.back)});
    }
    job.target = canvas{pixels.data(), s.view.width, s.view.height};
    job.scratchinmemory = true;
    job.exact = true;
    job.threads = threads;
    job.bandrows = bandrows;
    std::string error;
    EXPECT_EQ(runpass(job, error), passdone) << error;
    return pixels;
}

size_t differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (size_t k = 0; k < a.size() && k < b.size(); ++k)
        n += a[k] != b[k];
    return n;
}

// The crossing planes' picture against the geometry: every pixel whose
// centre lies on both planes, more than `within` pixels off the projected
// line where they meet, shows the plane nearer the viewer on its side. The
// count of those that do not.
struct crossingcheck {
    long checked = 0, wrong = 0;
};

crossingcheck checkcrossing(const surfrender::image &pic, const surfrender::scene &s,
                            double within)
{
    const double a = s.view.azimuth, b = s.view.elevation, k = s.view.scale;
    const double cx = double((s.view.width - 1) / 2), cy = double((s.view.height - 1) / 2);
    // Screen place of a world point, as the projection and mapping make it
    // before the truncation to whole pixels.
    auto screen = [&](double x, double y, double z, double &sx, double &sy) {
        double h = x * std::sin(a) + y * std::cos(a);
        double v = x * std::cos(a) * std::sin(b) + z * std::cos(b) - y * std::sin(a) * std::sin(b);
        sx = h * k + cx;
        sy = cy - v * k;
    };
    // The world x, y of the point of the plane z = m x seen at pixel place
    // (sx, sy): h and v are linear in x and y there.
    auto onplane = [&](double m, double sx, double sy, double &x, double &y) {
        double h = (sx - cx) / k, v = (cy - sy) / k;
        double hx = std::sin(a), hy = std::cos(a);
        double vx = std::cos(a) * std::sin(b) + m * std::cos(b), vy = -std::sin(a) * std::sin(b);
        double det = hx * vy - hy * vx;
        x = (h * vy - hy * v) / det;
        y = (hx * v - h * vx) / det;
    };
    double x0, y0, x1, y1, px, py;
    screen(0, -3, 0, x0, y0);
    screen(0, 3, 0, x1, y1);
    screen(1, 0, 0, px, py);  // on the side where x > 0
    const double len = std::hypot(x1 - x0, y1 - y0);
    auto side = [&](double sx, double sy) {
        return ((x1 - x0) * (sy - y0) - (y1 - y0) * (sx - x0)) / len;
    };
    const bool positive = side(px, py) > 0;
    // Toward the eye from (1, 0, 0) the view ray meets the tilted plane at
    // t > 0: the tilted one is then the nearer where x > 0.
    const double vx = std::cos(a) * std::cos(b), vz = -std::sin(b);
    const double t = tilt / (vz - tilt * vx);
    const int nearpositive = t > 0 ? 1 : 4, nearnegative = t > 0 ? 4 : 1;
    crossingcheck c;
    for (int j = 0; j < pic.height; ++j)
        for (int i = 0; i < pic.width; ++i) {
            const double sx = i + 0.5, sy = j + 0.5;
            double d = side(sx, sy);
            if (std::fabs(d) <= within)
                continue;
            double ax, ay, bx, by;
            onplane(0, sx, sy, ax, ay);
            onplane(tilt, sx, sy, bx, by);
            const double inside = 3 - 0.1;
            if (std::fabs(ax) > inside || std::fabs(ay) > inside || std::fabs(bx) > inside ||
                std::fabs(by) > inside)
                continue;
            ++c.checked;
            int want = (d > 0) == positive ? nearpositive : nearnegative;
            c.wrong += pic.at(i, j) != want;
        }
    return c;
}

}  // namespace

TEST(exact, crossingplanesmeetonthestraightlineoftheirintersection)
{
    const surfrender::scene s = crossingplanes(5);
    crossingcheck exact = checkcrossing(draw(s, surfrender::hiddenmode::exact), s, 1.5);
    EXPECT_GT(exact.checked, 20000);
    EXPECT_EQ(exact.wrong, 0) << "of " << exact.checked << " pixels on both planes";
    // Painter's order on the same coarse grid paints whole patches: its
    // boundary is a staircase that the same check catches.
    crossingcheck painter = checkcrossing(draw(s, surfrender::hiddenmode::painter), s, 1.5);
    EXPECT_GT(painter.wrong, 1000);
}

TEST(exact, goldens)
{
    const std::string tests = SOURCE_DIR "/tests/golden/";
    surfrender::scene planes = crossingplanes(5);
    for (surfrender::surface &f : planes.surfaces) {
        f.front.outlined = f.back.outlined = true;
        f.front.outline = f.back.outline = 15;
    }
    expectgoldenof(draw(planes, surfrender::hiddenmode::exact), tests + "crossingplanes.png",
                   "crossingplanes");
    expectgoldenof(draw(planethroughsphere(), surfrender::hiddenmode::exact),
                   tests + "planethroughsphere.png", "planethroughsphere");
    expectgoldenof(draw(asscene(crosstubes), surfrender::hiddenmode::exact, 4),
                   SOURCE_DIR "/docs/crosstubes-exact.png", "crosstubes");
    expectgoldenof(draw(asscene(tubedome), surfrender::hiddenmode::exact, 4),
                   SOURCE_DIR "/docs/tubedome-exact.png", "tubedome");
}

TEST(exact, samepixelsforanythreadsandbandheight)
{
    const struct {
        const char *name;
        surfrender::scene scene;
    } scenes[] = {
        {"plane through sphere", planethroughsphere()},
        {"tubedome", asscene(tubedome)},
        // Enough records that the bins go to the scratch file in chunks.
        {"tubedome at grid 200", asscene(tubedome, 200)},
        {"crosstubes at 100 x 70", [] {
             surfrender::scene s = asscene(crosstubes);
             s.view.width = 100;
             s.view.height = 70;
             s.view.scale = 8;
             return s;
         }()},
    };
    for (const auto &c : scenes) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> one = drawbands(c.scene, 1, 0);
        EXPECT_EQ(draw(c.scene, surfrender::hiddenmode::exact).pixels, one)
            << "the scene interface draws what the pass does";
        const struct {
            int threads, bandrows;
        } runs[] = {{2, 0}, {8, 0}, {1, 1}, {8, 1}, {3, 2}, {2, 7}, {8, 1000}};
        for (const auto &r : runs) {
            SCOPED_TRACE(std::to_string(r.threads) + " threads, " + std::to_string(r.bandrows) +
                         " rows a band");
            EXPECT_EQ(differing(drawbands(c.scene, r.threads, r.bandrows), one), 0u);
        }
    }
}

// A plane facing the viewer, its patches side by side: solid ink and solid
// paper look as in painter's order, outlines included, to the pixel; the
// every-other-pixel patterns are one checkerboard across all patches.
TEST(exact, patternslookasinpaintersorder)
{
    surfrender::scene s;
    s.view.azimuth = -0.3;
    s.view.elevation = -1.2;
    s.view.scale = 60;
    s.background = 0;
    s.surfaces = {plane(0, 14, 7)};
    for (int pattern : {255, 0, 85, 170}) {
        for (bool outlined : {false, true}) {
            SCOPED_TRACE("pattern " + std::to_string(pattern) +
                         (outlined ? ", outlined" : ", no outline"));
            for (surfrender::style *t : {&s.surfaces[0].front, &s.surfaces[0].back}) {
                t->pattern = pattern;
                t->paper = 2;
                t->outline = 4;
                t->outlined = outlined;
            }
            surfrender::image exact = draw(s, surfrender::hiddenmode::exact);
            surfrender::image painter = draw(s, surfrender::hiddenmode::painter);
            if (pattern == 255 || pattern == 0) {
                EXPECT_EQ(differing(exact.pixels, painter.pixels), 0u);
                continue;
            }
            // Every pixel painter's order covers, exact mode covers; where it
            // is not outline it is ink on one colour of the checkerboard and
            // paper on the other.
            long wrong = 0, filled = 0;
            for (int y = 0; y < exact.height; ++y)
                for (int x = 0; x < exact.width; ++x) {
                    uint8_t p = painter.at(x, y), e = exact.at(x, y);
                    if (p == 0) {
                        wrong += e != 0;
                        continue;
                    }
                    if (e == 4 && outlined)
                        continue;
                    ++filled;
                    bool ink = (pattern >> ((x + y) & 7)) & 1;
                    wrong += e != (ink ? 14 : 2);
                    wrong += ((x + y) % 2 == 0) != (pattern == 85 ? ink : !ink);
                }
            EXPECT_GT(filled, 50000);
            EXPECT_EQ(wrong, 0);
            if (outlined) {
                // The outlines are where painter's order draws them.
                for (size_t k = 0; k < exact.pixels.size(); ++k)
                    if ((painter.pixels[k] == 4) != (exact.pixels[k] == 4) && wrong++ < 5)
                        ADD_FAILURE() << "outline differs at pixel " << k;
            }
        }
    }
}

// A patch's outline shows only where the patch is seen: the crossing planes
// with outlines of their own colour each, and no pixel of one plane's
// outline colour well inside the region where the other plane is nearer.
TEST(exact, outlinesbehindanearersurfacearehidden)
{
    surfrender::scene s = crossingplanes(5);
    s.surfaces[0].front.outlined = s.surfaces[0].back.outlined = true;
    s.surfaces[0].front.outline = s.surfaces[0].back.outline = 12;  // light red on red
    s.surfaces[1].front.outlined = s.surfaces[1].back.outlined = true;
    s.surfaces[1].front.outline = s.surfaces[1].back.outline = 9;  // light blue on blue
    surfrender::image pic = draw(s, surfrender::hiddenmode::exact);
    // Map each outline colour onto its plane's fill colour: the crossing
    // check then holds exactly as without outlines.
    surfrender::image folded = pic;
    long outline12 = 0, outline9 = 0;
    for (uint8_t &p : folded.pixels) {
        outline12 += p == 12;
        outline9 += p == 9;
        p = p == 12 ? 4 : p == 9 ? 1 : p;
    }
    EXPECT_GT(outline12, 500);
    EXPECT_GT(outline9, 500);
    crossingcheck c = checkcrossing(folded, s, 1.5);
    EXPECT_GT(c.checked, 20000);
    EXPECT_EQ(c.wrong, 0);
}

// The line row by row within a band of rows: the same pixels as the walk,
// for every direction, steep and flat, points, and ends at the 16-bit limits.
TEST(exact, linerowsarethewalksrows)
{
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int32_t(seed >> 8);
    };
    const int16_t edges[] = {-32768, -32767, -1, 0, 1, 7, 32766, 32767};
    for (int k = 0; k < 20000; ++k) {
        int16_t c[4];
        for (int16_t &v : c)
            v = k % 4 == 0 ? edges[next() % 8]
                : k % 4 == 1 ? int16_t(next() % 41 - 20)
                             : int16_t(next() % 65536 - 32768);
        if (k % 4 == 2)  // a band near one end, so that its rows are met
            c[3] = int16_t(c[1] + next() % 200 - 100);
        const int32_t ylo = std::min(c[1], c[3]) + next() % 7 - 3;
        const int32_t yhi = ylo + next() % 9;
        std::vector<int32_t> lo(9, INT32_MAX), hi(9, INT32_MIN), got = lo, gothi = hi;
        linewalk(c[0], c[1], c[2], c[3], [&](int16_t x, int16_t y) {
            if (y < ylo || y > yhi)
                return;
            lo[size_t(y - ylo)] = std::min(lo[size_t(y - ylo)], int32_t(x));
            hi[size_t(y - ylo)] = std::max(hi[size_t(y - ylo)], int32_t(x));
        });
        int32_t previous = INT32_MIN;
        linerows(c[0], c[1], c[2], c[3], ylo, yhi, [&](int32_t y, int32_t x0, int32_t x1) {
            ASSERT_GT(y, previous) << "rows in order, each once";
            previous = y;
            ASSERT_GE(y, ylo);
            ASSERT_LE(y, yhi);
            got[size_t(y - ylo)] = x0;
            gothi[size_t(y - ylo)] = x1;
        });
        ASSERT_EQ(got, lo) << c[0] << "," << c[1] << " to " << c[2] << "," << c[3] << ", rows "
                           << ylo << " to " << yhi;
        ASSERT_EQ(gothi, hi) << c[0] << "," << c[1] << " to " << c[2] << "," << c[3];
    }
}

TEST(exact, depthrecordsroundtripfieldbyfield)
{
    depthrec rec;
    rec.corner[0] = {1, -2};
    rec.corner[1] = {300, 7};
    rec.corner[2] = {-32768, 32767};
    rec.corner[3] = {5, 6};
    rec.depth[0] = 0.5;
    rec.depth[1] = -1.25;
    rec.depth[2] = 3e10;
    rec.depth[3] = -0.0;
    rec.surface = 258;
    rec.back = true;
    unsigned char bytes[depthsize];
    std::memset(bytes, 0xcc, sizeof bytes);
    encodedepth(rec, bytes);
    // Corner 0's x, then its y, then its depth 0.5 (0x3FE0000000000000).
    const unsigned char head[] = {1, 0, 0xfe, 0xff, 0, 0, 0, 0, 0, 0, 0xe0, 0x3f};
    EXPECT_EQ(std::memcmp(bytes, head, sizeof head), 0);
    EXPECT_EQ(bytes[48], 2);  // surface 258, low byte first
    EXPECT_EQ(bytes[49], 1);
    EXPECT_EQ(bytes[50], 1);
    depthrec back;
    decodedepth(bytes, back);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(back.corner[k].x, rec.corner[k].x);
        EXPECT_EQ(back.corner[k].y, rec.corner[k].y);
        EXPECT_EQ(std::memcmp(&back.depth[k], &rec.depth[k], sizeof(double)), 0);
    }
    EXPECT_EQ(back.surface, 258);
    EXPECT_TRUE(back.back);
}

// The depth records of a grid: the patch records' corners in the same
// order, the sides by the same shading, each corner's own depth, and the
// same bytes on any number of threads.
TEST(exact, depthrecordsfollowthepatchrecords)
{
    viewparams p;
    p.azimuth = -0.4;
    p.elevation = -0.7;
    p.scale = 40;
    setdirection(p);
    const surfrender::surface f = sphere(3, 1, 40);
    const surfgrid g = {f.umin, f.umax, f.vmin, f.vmax, 40, 40};
    auto collect = [&](bool depths, int threads) {
        std::vector<unsigned char> all;
        tessellatebytes(p, f.x, f.y, f.z, g, 2, threads, 4096,
                        [&all](const unsigned char *b, size_t n, double) {
                            all.insert(all.end(), b, b + n);
                            return true;
                        },
                        nullptr, depths);
        return all;
    };
    const std::vector<unsigned char> patches = collect(false, 1), depths = collect(true, 1);
    ASSERT_EQ(patches.size() / patchsize, 1600u);
    ASSERT_EQ(depths.size(), 1600u * depthsize);
    EXPECT_EQ(collect(true, 4), depths);
    long fronts = 0;
    for (size_t k = 0; k < 1600; ++k) {
        patchrec a;
        depthrec b;
        decodepatch(patches.data() + k * patchsize, a);
        decodedepth(depths.data() + k * depthsize, b);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(a.corner[c].x, b.corner[c].x);
            EXPECT_EQ(a.corner[c].y, b.corner[c].y);
            // A sphere of radius 3 about the origin: depths within 3.
            EXPECT_LE(std::fabs(b.depth[c]), 3.0 + 1e-12);
        }
        EXPECT_EQ(b.back, a.shade < 0);
        EXPECT_EQ(b.surface, 2);
        fronts += !b.back;
        // The mean of the corners' depths is the depth key less the eye's
        // distance, to within the key's curvature over the sphere.
        double mean = (((b.depth[0] + b.depth[1]) + b.depth[2]) + b.depth[3]) / 4;
        EXPECT_NEAR(mean, a.depth - p.eyedist, 1e-3);
    }
    EXPECT_GT(fronts, 600);
}

// A failing disk under the exact pass: every call on the scratch folder (and
// on the picture, named relative to the folder the command runs in) fails
// in turn. Either the picture comes out the same (a failure the pass
// survives) or the command ends with one line naming the scratch file or
// the picture and status 1, leaving no scratch file and no picture.
TEST(exact, everyscratchcallfailsinturn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
    tempfolder top;
    // One thread: the calls come in one order, the n-th always the same one
    // (and the shim's counter is not made for threads).
    const std::vector<std::string> args = {SOURCE_DIR "/scenes/tubedome.toml", "--grid", "150",
                                           "--hidden", "exact", "--threads", "1",
                                           "--scratch", "scratch", "-o", "out.png"};
    auto settings = [&](const std::string &dir, long at, const char *kind) {
        return std::vector<std::string>{"LD_PRELOAD=" FAULTSHIM_PATH,
                                        "FAULT_DIR=" + dir + "/scratch",
                                        "FAULT_AT=" + std::to_string(at),
                                        std::string("FAULT_KIND=") + kind,
                                        "FAULT_COUNT=" + top.file("count")};
    };
    std::string clean;
    long calls = 0;
    {
        tempfolder dir;
        ::mkdir(dir.file("scratch").c_str(), 0777);
        runresult r = runcommand(SURFRENDER_PATH, args, dir.path, settings(dir.path, 0, "eio"));
        ASSERT_EQ(r.status, 0) << r.err;
        clean = readfile(dir.file("out.png"));
        calls = std::stol(readfile(top.file("count")));
    }
    ASSERT_GT(calls, 10) << "the bins reach the scratch file";
    for (const char *kind : {"eio", "short"}) {
        int failures = 0;
        for (long at = 1; at <= calls && at <= 150; ++at) {
            SCOPED_TRACE(testing::Message() << "call " << at << " of " << calls << ": " << kind);
            tempfolder dir;
            ::mkdir(dir.file("scratch").c_str(), 0777);
            runresult r = runcommand(SURFRENDER_PATH, args, dir.path, settings(dir.path, at, kind));
            EXPECT_TRUE(entries(dir.file("scratch")).empty()) << "no scratch file left";
            if (r.status == 0) {
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(readfile(dir.file("out.png")) == clean) << "the same picture";
                continue;
            }
            ++failures;
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            EXPECT_TRUE(r.err.find("scratch file") != std::string::npos ||
                        r.err.find("\"out.png\"") != std::string::npos)
                << r.err;
            EXPECT_FALSE(fileexists(dir.file("out.png")));
        }
        if (std::string(kind) == "eio") {
            EXPECT_GT(failures, 0) << "some calls' failure must show";
        }
    }
}

// The crossing planes as SVG and PDF, rasterised at their size: beyond a
// pixel and a half of the line where the planes meet, every pixel on both
// shows the nearer one, as in the PNG (anti-aliasing decides the pixels on
// the line). Painter's order in vector fails the same check.
TEST(exact, vectorcrossingplanesmeetonthestraightline)
{
    const char *const rsvg = "/usr/bin/rsvg-convert", *const pdftoppm = "/usr/bin/pdftoppm";
    if (access(rsvg, X_OK) != 0 || access(pdftoppm, X_OK) != 0)
        GTEST_SKIP() << "rsvg-convert or pdftoppm missing (librsvg2-bin, poppler-utils)";
    tempfolder dir;
    surfrender::scene s = crossingplanes(5);
    // The raster's pixels as the nearest of the 16 colours.
    auto rastered = [&](const std::string &png) {
        rgbimage rgb = readrgbpng(png);
        surfrender::image pic;
        EXPECT_TRUE(rgb.ok && rgb.width == s.view.width && rgb.height == s.view.height);
        if (!rgb.ok)
            return pic;
        pic.width = rgb.width;
        pic.height = rgb.height;
        for (size_t i = 0; i < size_t(rgb.width) * size_t(rgb.height); ++i) {
            const uint8_t *p = rgb.pixels.data() + i * size_t(rgb.channels);
            int best = 0;
            long bestd = -1;
            for (int n = 0; n < 16; ++n) {
                long d = 0;
                for (int k = 0; k < 3; ++k)
                    d += long(p[k] - surfrender::palette[n][k]) * (p[k] - surfrender::palette[n][k]);
                if (bestd < 0 || d < bestd) {
                    bestd = d;
                    best = n;
                }
            }
            pic.pixels.push_back(uint8_t(best));
        }
        return pic;
    };
    for (surfrender::hiddenmode mode :
         {surfrender::hiddenmode::exact, surfrender::hiddenmode::painter}) {
        s.hidden = mode;
        const bool exact = mode == surfrender::hiddenmode::exact;
        for (bool svg : {true, false}) {
            SCOPED_TRACE(std::string(exact ? "exact " : "painter ") + (svg ? "svg" : "pdf"));
            const std::string out = dir.file(svg ? "planes.svg" : "planes.pdf");
            (svg ? surfrender::writesvg : surfrender::writepdf)(s, out, {});
            const std::string size[] = {std::to_string(s.view.width),
                                        std::to_string(s.view.height)};
            runresult r =
                svg ? runcommand(rsvg, {"-w", size[0], "-h", size[1], "-o", "raster.png", out},
                                 dir.path, {})
                    : runcommand(pdftoppm, {"-r", "72", "-png", "-singlefile", out, "raster"},
                                 dir.path, {});
            ASSERT_EQ(r.status, 0) << r.err;
            crossingcheck c = checkcrossing(rastered(dir.file("raster.png")), s, 1.5);
            EXPECT_GT(c.checked, 20000);
            if (exact)
                EXPECT_EQ(c.wrong, 0) << "of " << c.checked << " pixels on both planes";
            else
                EXPECT_GT(c.wrong, 1000);
        }
    }
}

// What of each patch shows is found on many threads but drawn in one order:
// the files of scenes where surfaces cross and hide each other are the same
// bytes at 1, 3 and 8 threads.
TEST(exact, vectorbytesthesameforanythreads)
{
    tempfolder dir;
    for (const char *name : {"tubedome", "crosstubes"}) {
        SCOPED_TRACE(name);
        surfrender::scene s = asscene(name[0] == 't' ? tubedome : crosstubes);
        s.hidden = surfrender::hiddenmode::exact;
        for (bool svg : {true, false}) {
            SCOPED_TRACE(svg ? "svg" : "pdf");
            std::string first;
            for (int threads : {1, 3, 8}) {
                surfrender::options o;
                o.threads = threads;
                const std::string out = dir.file("out");
                (svg ? surfrender::writesvg : surfrender::writepdf)(s, out, o);
                const std::string bytes = readfile(out);
                if (first.empty())
                    first = bytes;
                EXPECT_EQ(bytes == first, true) << threads << " threads";
            }
            EXPECT_GT(first.size(), 10000u);
        }
    }
}

// Exact visibility in SVG and PDF holds every patch in memory: a scene of
// more grid cells than the limit is refused before anything is written, by
// the library and by the command in one line that suggests PNG; painter's
// order, which streams, draws it. Lit sides and full colour, which it does
// not draw, are refused the same way.
TEST(exact, vectorpicturesbeyondthelimitarerefused)
{
    tempfolder dir;
    surfrender::scene s = crossingplanes(5);
    s.surfaces[0].nu = 400;
    s.surfaces[0].nv = 500;  // 200 000 cells, at the limit, with the second plane's 25
    static_assert(surfrender::exactvectorlimit == 200000, "the limit the files below say");
    for (bool svg : {true, false}) {
        SCOPED_TRACE(svg ? "svg" : "pdf");
        const std::string out = dir.file(svg ? "a.svg" : "a.pdf");
        try {
            (svg ? surfrender::writesvg : surfrender::writepdf)(s, out, {});
            ADD_FAILURE() << "not refused";
        } catch (const surfrender::error &e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot write \"" + out +
                          "\": exact hidden surfaces in SVG and PDF hold every patch in memory, "
                          "and the grids come to 200025 patches, more than the 200000 allowed: "
                          "write a PNG (-o NAME.png), or draw in painter's order (--hidden "
                          "painter)");
        }
    }
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
    writefile(dir.file("big.toml"), readfile(SOURCE_DIR "/scenes/rings.toml") +
                                        "\n[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"0\"\nu = [0, 1]\nv = [0, 1]\n"
                                        "grid = [500, 400]\n");
    for (const char *file : {"b.svg", "b.pdf"}) {
        SCOPED_TRACE(file);
        runresult r = runcommand(SURFRENDER_PATH, {"big.toml", "-o", file}, dir.path, {});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("surfrender: -o ") + file +
                             ": exact hidden surfaces in SVG and PDF hold every patch in memory, "
                             "and the grids come to 202592 patches, more than the 200000 "
                             "allowed: write a PNG (-o NAME.png), or draw in painter's order "
                             "(--hidden painter)\n");
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"big.toml"});
    }
    // Lit sides and full colour are not drawn there: refused so too.
    surfrender::scene lit = crossingplanes(5);
    lit.surfaces[0].front.shade = surfrender::shading::light;
    lit.surfaces[0].front.ramp = {1, 9};
    EXPECT_THROW(surfrender::writesvg(lit, dir.file("lit.svg")), surfrender::error);
    surfrender::scene full = crossingplanes(5);
    full.colours = surfrender::colours::full;
    EXPECT_THROW(surfrender::writepdf(full, dir.file("full.pdf")), surfrender::error);
    for (const char *scene : {"litspherefull", "heightsaddlefull"}) {
        SCOPED_TRACE(scene);
        runresult refused = runcommand(SURFRENDER_PATH,
                                       {std::string(SOURCE_DIR "/scenes/") + scene + ".toml",
                                        "--hidden", "exact", "-o", "lit.pdf"},
                                       dir.path, {});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err,
                  "surfrender: -o lit.pdf: exact hidden surfaces in SVG and PDF draw flat sides "
                  "in 16 colours only, not lit or valued sides or full colour yet: write a PNG "
                  "(-o NAME.png), or draw in painter's order (--hidden painter)\n");
    }
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"big.toml"});
    // At the limit, and beyond it in painter's order, the pictures are drawn.
    s.surfaces[0].nv = 499;
    surfrender::writesvg(s, dir.file("c.svg"));
    runresult r = runcommand(SURFRENDER_PATH, {"big.toml", "--hidden", "painter", "-o", "d.pdf"},
                             dir.path, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"big.toml", "c.svg", "d.pdf"}));
}

// The exact pass paints each side in its own pattern; a lit or valued side
// in 16 colours would lose its shading there, so it is refused, in the
// library and through the command, while full colour (exact by its own
// depth test) takes the same scene.
TEST(exact, litsidesinsixteencoloursarerefused)
{
    surfrender::scene s = crossingplanes(5);
    s.surfaces[0].front.shade = surfrender::shading::light;
    s.surfaces[0].front.ramp = {1, 9};
    try {
        surfrender::validate(s);
        ADD_FAILURE() << "a lit side was taken in exact mode";
    } catch (const surfrender::error &e) {
        EXPECT_NE(std::string(e.what()).find("painter's order, or in full colour"),
                  std::string::npos)
            << e.what();
    }
    s.colours = surfrender::colours::full;
    EXPECT_NO_THROW(surfrender::validate(s));
    s.colours = surfrender::colours::sixteen;
    s.hidden = surfrender::hiddenmode::painter;
    EXPECT_NO_THROW(surfrender::validate(s));

    tempfolder dir;
    runresult r = runcommand(SURFRENDER_PATH,
                             {SOURCE_DIR "/scenes/litsphere.toml", "--hidden", "exact", "-o",
                              "a.png"},
                             dir.path, {});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("exact hidden surfaces do not draw lit or valued sides"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(entries(dir.path).empty());
}
