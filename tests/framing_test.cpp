// Framing: where fit puts a scene and how large, what it does with a few
// points far from the rest, the clip box, and the pictures that would show
// nothing, through the command as a new user meets them and through the
// library.
#include <gtest/gtest.h>

#include <cmath>

#include "pipeline.h"
#include "surfrender/surfrender.hpp"
#include "testutil.h"

namespace {

// The box of the pixels that are not the background colour.
struct painted {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    long long count = 0;
};

painted paintedof(const pngimage &png, int background)
{
    painted p;
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x)
            if (png.index[size_t(y) * size_t(png.width) + size_t(x)] != background) {
                p.x0 = std::min(p.x0, x);
                p.x1 = std::max(p.x1, x);
                p.y0 = std::min(p.y0, y);
                p.y1 = std::max(p.y1, y);
                ++p.count;
            }
    return p;
}

const char sphereat[] = R"toml(
[[surface]]
x = "10 + cos(u)*cos(v)"
y = "sin(u)*cos(v)"
z = "5 + sin(v)"
u = ["-pi", "pi"]
v = ["-pi/2", "pi/2"]
)toml";

// 1/u over [-1, 1] at grid 10: the walk meets u = 2.8e-17, where z is
// 3.6e16, along a whole column of 11 grid points.
const char pole[] = R"toml(
[[surface]]
x = "u"
y = "v"
z = "1/u"
u = [-1, 1]
v = [-1, 1]
grid = 10
)toml";

const char logspike[] = R"toml(
[[surface]]
x = "u"
y = "v"
z = "ln(u^2 + v^2)"
u = [-2, 2]
v = [-2, 2]
)toml";

}  // namespace

// Each trap a newcomer meets, with what the command must give: its status,
// a part of its standard error ("" for none at all), and where the picture
// lies (its painted box centred on the picture to within a few pixels, and
// spanning at least a share of the picture's height or width).
TEST(framing, commandframesthescene)
{
    struct onecase {
        const char *name;
        std::string scene;
        std::vector<std::string> args;
        int status;
        const char *err;  // "" for silence
        bool centred;     // the painted box centred on the picture
        double span;      // its larger share of the width or height, at least
    };
    const std::vector<onecase> cases = {
        {"off-centre sphere", sphereat, {}, 0, "", true, 0.85},
        {"off-centre sphere, centre given", std::string(sphereat) + "[view]\ncentre = [10, 0, 5]\n",
         {}, 0, "", true, 0.85},
        {"off-centre sphere, --centre", sphereat, {"--centre", "10,0,5", "--scale", "100"}, 0, "",
         true, 0.3},
        {"off-centre sphere about the origin", sphereat, {"--centre", "origin"}, 0, "", false, 0.1},
        {"pole", pole, {}, 0, "surface 1: 12 grid points lie far outside the rest", false, 0.5},
        {"pole, clipped", std::string(pole) + "[clip]\nz = [-5, 5]\n", {}, 0, "", true, 0.85},
        {"log spike", logspike, {}, 0, "surface 1: 1 grid point lies far outside the rest", false,
         0.5},
        // Black outlines on black: the PNG is all black.
        {"a scale that makes a speck", sphereat, {"--scale", "1.25e-14"}, 0,
         "the picture in out.png is all outline", false, 0},
        {"a centre that puts it off the picture", sphereat, {"--centre", "100,0,0", "--scale", "50"}, 0,
         "the picture in out.png is blank", false, 0},
    };
    for (const onecase &c : cases) {
        SCOPED_TRACE(c.name);
        tempfolder dir;
        writefile(dir.file("s.toml"), c.scene);
        std::vector<std::string> args = {"s.toml", "-o", "out.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        runresult r = runcommand(SURFRENDER_PATH, args, dir.path, {});
        ASSERT_EQ(r.status, c.status) << r.err;
        if (*c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            EXPECT_EQ(r.err.rfind("surfrender: warning: ", 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        pngimage png = readpng(dir.file("out.png"));
        ASSERT_TRUE(png.ok);
        painted p = paintedof(png, 0);
        if (c.centred) {
            ASSERT_GT(p.count, 0);
            EXPECT_NEAR((p.x0 + p.x1) / 2.0, 319.5, 3);
            EXPECT_NEAR((p.y0 + p.y1) / 2.0, 239.5, 3);
        } else if (c.span == 0.1) {
            EXPECT_GT(std::fabs((p.x0 + p.x1) / 2.0 - 319.5), 40);
        }
        if (c.span > 0) {
            double share = std::fmax((p.x1 - p.x0 + 1) / 640.0, (p.y1 - p.y0 + 1) / 480.0);
            EXPECT_GE(share, c.span);
        }
    }
}

TEST(framing, badcentreorclipisrefused)
{
    struct onecase {
        std::string scene;
        std::vector<std::string> args;
        const char *err;
    };
    const std::vector<onecase> cases = {
        {std::string(sphereat) + "[view]\ncentre = [1, 2]\n", {}, "s.toml:9:10: centre must be"},
        {std::string(sphereat) + "[view]\ncentre = \"middle\"\n", {}, "centre must be"},
        {std::string(sphereat) + "[clip]\nx = [1, 1]\n", {}, "s.toml:9:5: clip x: the range is empty"},
        {std::string(sphereat) + "[clip]\nw = [1, 2]\n", {}, "unknown key \"w\" in [clip]"},
        {sphereat, {"--centre", "1,2"}, "--centre: \"1,2\": write it as X,Y,Z"},
        {sphereat, {"--centre", "1,2,q"}, "--centre z"},
    };
    for (const onecase &c : cases) {
        SCOPED_TRACE(c.err);
        tempfolder dir;
        writefile(dir.file("s.toml"), c.scene);
        std::vector<std::string> args = {"s.toml", "-o", "out.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        runresult r = runcommand(SURFRENDER_PATH, args, dir.path, {});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_FALSE(fileexists(dir.file("out.png")));
    }
}

namespace {

surfrender::surface flat(double umin, double umax, int n)
{
    surfrender::surface f;  // the square in the view plane at A = B = 0: y right, z up
    f.x = [](double, double) { return 0.0; };
    f.y = [](double u, double) { return u; };
    f.z = [](double, double v) { return v; };
    f.umin = f.vmin = umin;
    f.umax = f.vmax = umax;
    f.nu = f.nv = n;
    return f;
}

surfrender::scene flatscene(const surfrender::surface &f)
{
    surfrender::scene s;
    s.view.azimuth = s.view.elevation = 0;
    s.view.scale = 40;
    s.view.width = 320;
    s.view.height = 240;
    s.surfaces.push_back(f);
    return s;
}

}  // namespace

TEST(framing, frameofthepoints)
{
    surfrender::scene s = flatscene(flat(2, 6, 8));
    surfrender::framing f = surfrender::frame(s);
    ASSERT_TRUE(f.any);
    EXPECT_EQ(f.points, 81);
    EXPECT_EQ(f.faroutside, std::vector<long long>{0});
    EXPECT_EQ(f.lo[1], 2);
    EXPECT_EQ(f.hi[1], 6);
    EXPECT_EQ(f.middle[0], 0);
    EXPECT_EQ(f.middle[1], 4);
    EXPECT_EQ(f.middle[2], 4);

    // The clip box moves points onto its faces: the box is the clip's.
    s.clip.lo[1] = 3;
    s.clip.hi[2] = 5;
    f = surfrender::frame(s);
    EXPECT_EQ(f.lo[1], 3);
    EXPECT_EQ(f.hi[2], 5);
    EXPECT_EQ(f.middle[1], 4.5);

    // With the middle there, the fit puts the square around the picture's middle.
    s = flatscene(flat(2, 6, 8));
    for (int a = 0; a < 3; ++a)
        s.view.middle[a] = surfrender::frame(s).middle[a];
    s.view.scale = surfrender::fitscale(s);
    EXPECT_NEAR(s.view.scale, (240 - 1 - 2 * 12) / 4.0, 1);
}

// The middle moves the origin by whole pixels: a middle at the origin draws
// what no middle drew, and one at a point of the grid puts that point on the
// middle pixel.
TEST(framing, middlemovestheoriginbywholepixels)
{
    surfrender::scene s = flatscene(flat(-1, 1, 4));
    surfrender::image before = surfrender::render(s);
    s.view.middle[1] = 0.5;  // 20 pixels at scale 40
    surfrender::image moved = surfrender::render(s);
    for (int y = 0; y < 240; ++y)
        for (int x = 20; x < 320; ++x)
            ASSERT_EQ(moved.at(x - 20, y), before.at(x, y)) << x << "," << y;
}

// The cut is a straight edge: a square in the view plane cut at y = 0.3
// (between grid lines) ends in one column of pixels on every row it
// covers, with its outline there; unclipped, its edge is a grid line. And
// across diamonds (the grid turned by 45 degrees), where the cut makes
// pentagons and triangles of the cells, the same.
TEST(framing, clipcutsastraightedge)
{
    struct onecase {
        const char *name;
        bool turned;
    };
    for (const onecase &c : {onecase{"square cells", false}, onecase{"diamond cells", true}}) {
        SCOPED_TRACE(c.name);
        surfrender::surface f = flat(-1.5, 1.5, 6);
        if (c.turned) {
            f.y = [](double u, double v) { return (u + v) / 2; };
            f.z = [](double u, double v) { return (v - u) / 2; };
        }
        f.front.ink = 14;
        f.front.outline = 1;
        surfrender::scene s = flatscene(f);
        s.clip.hi[1] = 0.3;  // x = 159 + 12 = 171
        surfrender::image pic = surfrender::render(s);
        int rows = 0;
        for (int y = 0; y < 240; ++y) {
            int last = -1;
            for (int x = 0; x < 320; ++x)
                if (pic.at(x, y) != 0)
                    last = x;
            if (last < 0)
                continue;
            ++rows;
            // Rows where the surface reaches past the cut (all, for the
            // square; those within 1.1 of the middle, for the diamond)
            // end at it, in the outline colour.
            if (!c.turned || std::abs(119 - y) <= 44) {
                EXPECT_EQ(last, 171) << "row " << y;
                EXPECT_EQ(pic.at(last, y), 1) << "row " << y;
            }
        }
        EXPECT_GT(rows, 40);
    }
}

// A clip box that holds the whole surface changes no byte of the records;
// one that cuts it leaves the records of the cells wholly inside as they
// were, in their order.
TEST(framing, clipkeepsthecellsinsideasbefore)
{
    viewparams p;
    p.azimuth = -0.7;
    p.elevation = -0.3;
    p.scale = 30;
    setdirection(p);
    surfcall x = [](double u, double v) { return u * v; };
    surfcall y = [](double u, double) { return std::sin(u); };
    surfcall z = [](double u, double v) { return u + v * v; };
    const surfgrid g = {-2, 2, -1.5, 1.5, 17, 13};
    auto records = [&](const cellclip *clip) {
        std::vector<patchrec> out;
        tessellatewith(
            p, x, y, z, g, 3,
            [&out](const patchrec &r) {
                out.push_back(r);
                return true;
            },
            nullptr, clip);
        return out;
    };
    auto same = [](const patchrec &a, const patchrec &b) {
        unsigned char ea[patchsize], eb[patchsize];
        encodepatch(a, ea);
        encodepatch(b, eb);
        return std::equal(ea, ea + patchsize, eb);
    };
    const std::vector<patchrec> plain = records(nullptr);
    const cellclip wide = {{-100, -100, -100}, {100, 100, 100}};
    const std::vector<patchrec> all = records(&wide);
    ASSERT_EQ(all.size(), plain.size());
    for (size_t k = 0; k < all.size(); ++k)
        EXPECT_TRUE(same(all[k], plain[k])) << k;

    const cellclip cut = {{-HUGE_VAL, -0.5, -HUGE_VAL}, {HUGE_VAL, HUGE_VAL, 1.2}};
    const std::vector<patchrec> some = records(&cut);
    EXPECT_GT(some.size(), 0u);
    size_t matched = 0, at = 0;
    for (const patchrec &r : some) {
        size_t found = at;
        while (found < plain.size() && !same(plain[found], r))
            ++found;
        if (found < plain.size()) {
            ++matched;
            at = found + 1;
        }
    }
    EXPECT_GT(matched, 20u);
    EXPECT_LT(matched, plain.size());
}

// A quick look from a sample: with room for every point and cell it is
// the whole walk, to the bit; with less, its cells are cells of the
// tessellation (the same records, in order), its points include the
// grid's corners, and its counts estimate the whole.
TEST(framing, asampleiswholewhenitfitsandspreadotherwise)
{
    surfrender::surface half = flat(-1, 1, 40);  // left out where u < 0
    half.nv = 60;
    half.x = [](double u, double) { return std::sqrt(u); };
    surfrender::surface bent = flat(-2, 3, 30);
    bent.x = [](double u, double v) { return std::sin(u * v); };
    struct samplecase {
        const char *name;
        std::vector<surfrender::surface> surfaces;
        bool clipped;
    } cases[] = {
        {"one square", {flat(2, 6, 8)}, false},
        {"half undefined", {half}, false},
        {"two of different sizes", {bent, flat(-1, 1, 5)}, false},
        {"clipped", {bent}, true},
    };
    for (const samplecase &c : cases) {
        SCOPED_TRACE(c.name);
        surfrender::scene s = flatscene(c.surfaces[0]);
        s.surfaces = c.surfaces;
        if (c.clipped)
            s.clip.hi[0] = 0.5;
        long long cells = 0;
        for (const surfrender::surface &f : s.surfaces)
            cells += (long long)f.nu * f.nv;

        // Room for all: the same as the whole walk.
        const std::vector<surfrender::surfacesurvey> whole = surfrender::survey(s);
        const surfrender::framing all = surfrender::frame(s);
        EXPECT_FALSE(all.sampled);
        for (long long most : {0LL, cells, 4 * cells}) {
            const std::vector<surfrender::surfacesurvey> same = surfrender::survey(s, most);
            ASSERT_EQ(same.size(), whole.size());
            for (size_t k = 0; k < same.size(); ++k) {
                EXPECT_EQ(same[k].cells, (long long)s.surfaces[k].nu * s.surfaces[k].nv);
                EXPECT_EQ(same[k].looked, same[k].cells);
                EXPECT_EQ(same[k].patches, whole[k].patches);
                EXPECT_EQ(same[k].skipped, whole[k].skipped);
            }
            const surfrender::framing f = surfrender::frame(s, 4 * most);
            EXPECT_FALSE(f.sampled);
            EXPECT_EQ(f.points, all.points);
            EXPECT_EQ(f.faroutside, all.faroutside);
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(f.lo[a], all.lo[a]);
                EXPECT_EQ(f.hi[a], all.hi[a]);
            }
            EXPECT_EQ(surfrender::fitscale(s, 4 * most), surfrender::fitscale(s));
        }

        // A sample of about 60 cells and points.
        const std::vector<surfrender::surfacesurvey> part = surfrender::survey(s, 60);
        long long looked = 0;
        for (size_t k = 0; k < part.size(); ++k) {
            looked += part[k].looked;
            EXPECT_GE(part[k].looked, 1);
            EXPECT_LT(part[k].looked, part[k].cells);
            if (!c.clipped) {
                EXPECT_EQ(part[k].patches + part[k].skipped, part[k].looked);
            }
        }
        EXPECT_LE(looked, 60);
        EXPECT_GE(looked, 30);
        const surfrender::framing f = surfrender::frame(s, 60);
        EXPECT_TRUE(f.sampled);
        long long points = 0;
        for (long long n : f.looked)
            points += n;
        EXPECT_LE(points, 60);
        EXPECT_GE(points, 30);
        EXPECT_GT(surfrender::fitscale(s, 60), 0);
    }

    // The half undefined: about half its cells left out, as in the whole.
    surfrender::scene h = flatscene(half);
    const surfrender::surfacesurvey est = surfrender::survey(h, 200)[0];
    EXPECT_NEAR(double(est.skipped) / double(est.looked), 0.5, 0.1);
    // The square: its corners are in every sample, so its box is the
    // whole walk's.
    surfrender::scene q = flatscene(flat(2, 6, 400));
    const surfrender::framing box = surfrender::frame(q, 50), exact = surfrender::frame(q);
    EXPECT_TRUE(box.sampled);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(box.lo[a], exact.lo[a]);
        EXPECT_EQ(box.hi[a], exact.hi[a]);
    }
}

// The cells of a sample are the tessellation's own: each record one of the
// whole walk's, byte for byte, in the walk's order, the first and the last
// cell among them.
TEST(framing, samplecellsaretheverycellsofthewalk)
{
    viewparams p;
    p.azimuth = -0.7;
    p.elevation = -0.3;
    p.scale = 30;
    setdirection(p);
    surfcall x = [](double u, double v) { return u * v; };
    surfcall y = [](double u, double) { return std::sin(u); };
    surfcall z = [](double u, double v) { return u + v * v; };
    const surfgrid g = {-2, 2.3, -1.5, 1.1, 97, 61};
    std::vector<std::vector<unsigned char>> plain, part;
    auto keep = [](std::vector<std::vector<unsigned char>> &into) {
        return [&into](const patchrec &r) {
            std::vector<unsigned char> bytes(patchsize);
            encodepatch(r, bytes.data());
            into.push_back(bytes);
            return true;
        };
    };
    tessellatewith(p, x, y, z, g, 1, keep(plain));
    long long cells = 0;
    for (long long most : {100LL, 1000LL, 5000LL}) {
        SCOPED_TRACE(most);
        part.clear();
        const long long looked = tessellatesample(p, x, y, z, g, most, keep(part), cells);
        EXPECT_EQ(cells, 97 * 61);
        EXPECT_EQ(looked, (long long)part.size());
        EXPECT_LE(looked, most);
        EXPECT_GT(looked, most / 2);
        ASSERT_FALSE(part.empty());
        EXPECT_EQ(part.front(), plain.front());
        EXPECT_EQ(part.back(), plain.back());
        size_t at = 0;
        for (const std::vector<unsigned char> &r : part) {
            while (at < plain.size() && plain[at] != r)
                ++at;
            ASSERT_LT(at, plain.size()) << "a record of the sample is none of the walk's";
            ++at;
        }
    }
    part.clear();
    EXPECT_EQ(tessellatesample(p, x, y, z, g, 0, keep(part), cells), 97 * 61);
    EXPECT_EQ(part, plain);
}
// The fit's walks over the grid points on several threads: the same frame
// and scale, bit for bit, as one thread's, for surfaces with holes (NaN),
// points far outside the rest and a clip box; and a coordinate function that
// throws stops the walk with its own exception, on any number of threads.
TEST(framing, samefitonanythreads)
{
    surfrender::scene s;
    surfrender::surface a;
    a.x = [](double u, double v) { return std::cos(u) * (2 + std::cos(v)); };
    a.y = [](double u, double v) { return std::sin(u) * (2 + std::cos(v)); };
    a.z = [](double u, double v) { return u > 1 && u < 1.1 ? NAN : std::sin(v) + 0.01 * u; };
    a.umin = 0;
    a.umax = 6.283;
    a.vmin = 0;
    a.vmax = 6.283;
    a.nu = 311;  // about 97 000 points: three blocks of rows, on threads
    a.nv = 307;
    surfrender::surface b;  // a pole of 1/u: a column of points far outside
    b.x = [](double u, double) { return u; };
    b.y = [](double, double v) { return v; };
    b.z = [](double u, double) { return 1 / u; };
    b.umin = b.vmin = -1;
    b.umax = b.vmax = 1;
    b.nu = b.nv = 90;
    s.surfaces = {a, b};
    s.clip.hi[0] = 2.5;
    surfrender::options one, many;
    many.threads = 7;
    const surfrender::framing f1 = surfrender::frame(s, one), f7 = surfrender::frame(s, many);
    EXPECT_EQ(f1.points, f7.points);
    EXPECT_GT(f1.points, 90000);
    EXPECT_EQ(f1.faroutside, f7.faroutside);
    EXPECT_GT(f1.faroutside[1], 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(f1.lo[k], f7.lo[k]) << k;
        EXPECT_EQ(f1.hi[k], f7.hi[k]) << k;
        EXPECT_EQ(f1.middle[k], f7.middle[k]) << k;
    }
    EXPECT_EQ(surfrender::frame(s).points, f1.points);
    EXPECT_EQ(surfrender::fitscale(s, one), surfrender::fitscale(s, many));
    EXPECT_EQ(surfrender::fitscale(s), surfrender::fitscale(s, many));

    s.surfaces[0].y = [](double u, double v) {
        if (u > 4 && v > 3)
            throw surfrender::error("y gave up");
        return u * v;
    };
    for (const surfrender::options *o : {&one, &many}) {
        SCOPED_TRACE(o->threads);
        try {
            surfrender::fitscale(s, *o);
            ADD_FAILURE() << "no exception";
        } catch (const surfrender::error &e) {
            EXPECT_STREQ(e.what(), "y gave up");
        }
    }
}
