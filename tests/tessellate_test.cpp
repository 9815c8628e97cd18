// Tessellation: the grid walk, the cells' corners, order and records, and
// the grids that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "scene.h"
#include "surfrender.h"
#include "testutil.h"

namespace {

const double pi = 3.141592653589793, twopi = 6.283185307179586;
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The first tube of crosstubes, around the x axis.
const surffn xtubex = crosstubes.one.x, xtubey = crosstubes.one.y, xtubez = crosstubes.one.z;

// A plane facing the viewer at azimuth = elevation = 0: screen x follows u,
// screen y runs against v.
double zero(double, double) { return 0; }
double useu(double u, double) { return u; }
double usev(double, double v) { return v; }

// A tessellation into "PONTOS.DAT" in a folder of its own, read back.
struct tessellation : testing::Test {
    // The order of these two members matters: dir is made first, so that here can enter it, and it
    // is destroyed last, once here has gone back to the former folder.
    tempfolder dir;
    inside here{dir.path};

    // The view is state shared by the whole program, so it is set anew before each test. With
    // these numbers a point with screen axes (u, v) lands on the pixel (100 + 10u, 100 - 10v), so
    // (2, 3) goes to (120, 70). The angles must be set before setviewdirection is called.
    void SetUp() override
    {
        azimuth = 0;
        elevation = 0;
        scale = 10;
        centrex = 100;
        centrey = 100;
        setviewdirection();
    }

    // Runs write on a fresh file and returns what the file holds.
    template <class F> std::vector<patchrec> run(F write)
    {
        // Opening with "wb" empties the file, so a second run within one test does not see the
        // records of the first. The checks here are EXPECT and not ASSERT because ASSERT can only
        // be used in a function that returns void.
        std::FILE *f = std::fopen(patchfilename, "wb");
        EXPECT_NE(f, nullptr);
        write(f);
        EXPECT_EQ(std::fclose(f), 0);
        // Counting has to wait for the fclose above, since records may sit in the stream's buffer
        // until then.
        std::vector<patchrec> recs(patchcount(patchfilename));
        f = std::fopen(patchfilename, "rb");
        for (size_t i = 0; i < recs.size(); ++i)
            EXPECT_EQ(readpatch(f, int32_t(i), recs[i]), 1);
        std::fclose(f);
        return recs;
    }

    // Walks the flat plane x = 0, y = u, z = v as surface 1. The last argument is what tessellate
    // itself must return, so a refused grid is tested by passing 0.
    std::vector<patchrec> plane(double umin, double umax, double vmin, double vmax, double nu,
                                double nv, int16_t result = 1)
    {
        return run([&](std::FILE *f) {
            EXPECT_EQ(tessellate(zero, useu, usev, umin, umax, vmin, vmax, nu, nv, 1, f),
                      result);
        });
    }
};

std::vector<int16_t> corners(const patchrec &r)
{
    // Flattened to x, y, x, y in stored order, so that one comparison covers the order of the
    // corners as well as their places.
    std::vector<int16_t> c;
    for (const patchpoint &p : r.corner) {
        c.push_back(p.x);
        c.push_back(p.y);
    }
    return c;
}

TEST_F(tessellation, scenegridsgiveonerecordpercell)
{
    // A grid of g gives g * g cells on each of the two surfaces: 1800 is 2 * 30 * 30 and 4050 is 2
    // * 45 * 45.
    struct {
        const programscene *sc;
        size_t records;
    } cases[] = {{&crosstubes, 1800}, {&tubedome, 4050}};
    for (const auto &c : cases) {
        const programscene &s = *c.sc;
        SCOPED_TRACE(s.name);
        usescene(s);
        setviewdirection();
        // Both surfaces go into one open file, one after the other, which is why the first half of
        // the records must carry the number 1 and the second half the number 2.
        std::vector<patchrec> recs = run([&](std::FILE *f) {
            for (const scenesurface *t : {&s.one, &s.two})
                EXPECT_EQ(tessellate(t->x, t->y, t->z, t->umin, t->umax, t->vmin, t->vmax,
                                     s.grid, s.grid, t == &s.one ? 1 : 2, f),
                          1);
        });
        ASSERT_EQ(recs.size(), c.records);
        EXPECT_EQ(readfile(patchfilename).size(), c.records * patchsize);
        for (size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(recs[i].surface, i < c.records / 2 ? 1 : 2) << i;
            EXPECT_GT(recs[i].depth, 9950) << i;
            EXPECT_LT(recs[i].depth, 10050) << i;
            EXPECT_LE(std::fabs(recs[i].shade), 1.0) << i;
        }
    }
}

// Every cell's record as the walk is defined, each corner's point asked of
// the functions anew (the walk reuses a neighbour's corner where its
// parameters are the very same numbers): the same bytes, for the scenes'
// surfaces at grids whose steps do and do not add up exactly.
std::vector<patchrec> definedwalk(surffn xf, surffn yf, surffn zf, double umin, double umax,
                                  double vmin, double vmax, double nu, double nv, int16_t id)
{
    std::vector<patchrec> out;
    // The steps and half steps must be computed by these very expressions: the test compares
    // bytes, and an equal formula with other rounding could differ in the last bit.
    const double du = (umax - umin) / nu, dv = (vmax - vmin) / nv;
    const double uhalf = (umax - umin) / (2.0 * nu), vhalf = (vmax - vmin) / (2.0 * nv);
    // Adding du again and again gathers rounding errors, so the last column may lie slightly above
    // umax. The half step of slack lets that column in and still keeps out the next one, which
    // lies about a whole step beyond.
    for (double u = umin + du; u <= umax + uhalf; u = u + du)
        for (double v = vmin + dv; v <= vmax + vhalf; v = v + dv) {
            // The corners A, B, C and D of the cell that ends at (u, v). The lower parameters are
            // found by subtracting the step, not by remembering the previous u or v.
            const double at[4][2] = {{u, v}, {u - du, v}, {u, v - dv}, {u - du, v - dv}};
            double w[4][3];
            bool finite = true;
            patchrec r;
            for (int k = 0; k < 4; ++k) {
                w[k][0] = xf(at[k][0], at[k][1]);
                w[k][1] = yf(at[k][0], at[k][1]);
                w[k][2] = zf(at[k][0], at[k][1]);
                finite = finite && std::isfinite(w[k][0]) && std::isfinite(w[k][1]) &&
                         std::isfinite(w[k][2]);
                double h, vv;
                project3d(w[k][0], w[k][1], w[k][2], h, vv);
                screenpoint(h, vv, r.corner[k].x, r.corner[k].y);
            }
            // A single corner that is infinite or not a number drops the whole cell, without a
            // record to mark the gap.
            if (!finite)
                continue;
            // Turns the corners from the order A, B, C, D into a walk around the boundary. Only
            // the screen corners in r are rearranged; w keeps its order for patchdepth below.
            fixquad(r.corner[0].x, r.corner[0].y, r.corner[1].x, r.corner[1].y, r.corner[2].x,
                    r.corner[2].y, r.corner[3].x, r.corner[3].y);
            double nx, ny, nz;
            // The normal is taken half a step back from (u, v), at the centre of the cell.
            surfnormal(nx, ny, nz, xf, yf, zf, u - uhalf, v - vhalf);
            r.shade = shadecos(nx, ny, nz);
            r.depth = patchdepth(w[0][0], w[0][1], w[0][2], w[1][0], w[1][1], w[1][2], w[2][0],
                                 w[2][1], w[2][2], w[3][0], w[3][1], w[3][2]);
            r.surface = id;
            out.push_back(r);
        }
    return out;
}

TEST_F(tessellation, recordsofthedefinedwalk)
{
    for (const programscene *sc : {&crosstubes, &tubedome})
        for (double grid : {7.0, 30.0, 45.0, 113.0}) {
            usescene(*sc);
            setviewdirection();
            for (const scenesurface *t : {&sc->one, &sc->two}) {
                SCOPED_TRACE(testing::Message() << sc->name << ", grid " << grid << ", surface "
                                                << (t == &sc->one ? 1 : 2));
                std::vector<patchrec> recs = run([&](std::FILE *f) {
                    EXPECT_EQ(tessellate(t->x, t->y, t->z, t->umin, t->umax, t->vmin, t->vmax,
                                         grid, grid, 1, f),
                              1);
                });
                const std::vector<patchrec> want =
                    definedwalk(t->x, t->y, t->z, t->umin, t->umax, t->vmin, t->vmax, grid, grid, 1);
                ASSERT_EQ(recs.size(), want.size());
                for (size_t i = 0; i < recs.size(); ++i) {
                    // Compares the encoded bytes and not the structs, whose padding may hold
                    // anything. Shade and depth must therefore agree to the last bit, with no
                    // tolerance.
                    unsigned char a[patchsize], b[patchsize];
                    encodepatch(recs[i], a);
                    encodepatch(want[i], b);
                    ASSERT_EQ(std::memcmp(a, b, patchsize), 0) << "record " << i;
                }
            }
        }
}

TEST_F(tessellation, onecellisthewholerectangle)
{
    std::vector<patchrec> recs = run([](std::FILE *f) {
        EXPECT_EQ(tessellate(zero, useu, usev, 0, 2, 0, 3, 1, 1, 2, f), 1);
    });
    ASSERT_EQ(recs.size(), 1u);
    const patchrec &r = recs[0];
    // A (2, 3) at (120, 70), B (0, 3) at (100, 70), C (2, 0) at (120, 100),
    // D (0, 0) at (100, 100); stored as the boundary B, A, C, D.
    EXPECT_EQ(corners(r), (std::vector<int16_t>{100, 70, 120, 70, 120, 100, 100, 100}));
    EXPECT_EQ(r.depth, patchdepth(0, 2, 3, 0, 0, 3, 0, 2, 0, 0, 0, 0));
    EXPECT_NEAR(r.shade, 1, 1e-9);  // the normal (1, 0, 0) points at the eye
    EXPECT_EQ(r.surface, 2);

    // On a curved surface the normal is the one at the centre of the cell.
    azimuth = -0.9;
    elevation = -0.8;
    setviewdirection();
    recs = run([](std::FILE *f) {
        EXPECT_EQ(tessellate(xtubex, xtubey, xtubez, 0.5, 2, -1, 3, 1, 1, 1, f), 1);
    });
    ASSERT_EQ(recs.size(), 1u);
    double nx, ny, nz;
    // The centre is spelled out as the walk computes it, since the shade is compared exactly: u is
    // 0.5 + 1.5 = 2 less 0.75, giving 1.25, and v is -1 + 4 = 3 less 2, giving 1.
    surfnormal(nx, ny, nz, xtubex, xtubey, xtubez, (0.5 + 1.5) - 1.5 / 2.0, (-1 + 4.0) - 4.0 / 2.0);
    EXPECT_EQ(recs[0].shade, shadecos(nx, ny, nz));
}

TEST_F(tessellation, recordsstandcolumnbycolumnasboundaries)
{
    // 3 columns along u, 2 rows along v, each cell 10 by 10 pixels.
    std::vector<patchrec> recs = plane(0, 3, 0, 2, 3, 2);
    ASSERT_EQ(recs.size(), 6u);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 2; ++j) {
            SCOPED_TRACE(testing::Message() << "cell " << i << ", " << j);
            int16_t right = int16_t(100 + 10 * i), left = int16_t(right - 10);
            int16_t top = int16_t(100 - 10 * j), bottom = int16_t(top + 10);
            // The rows along v run fastest, so with 2 rows the cell (2, 1) is record 2, and its
            // corners span x from 110 to 120 and y from 90 to 100.
            EXPECT_EQ(corners(recs[(i - 1) * 2 + (j - 1)]),
                      (std::vector<int16_t>{left, top, right, top, right, bottom, left, bottom}));
        }
}

TEST_F(tessellation, reversedrangeyieldsnothing)
{
    // A reversed range is accepted but ends before its first cell: u starts at 2 - 0.5 = 1.5,
    // already above the limit 0 - 0.25.
    EXPECT_TRUE(plane(2, 0, 0, 3, 4, 4).empty());
    EXPECT_TRUE(plane(0, 2, 3, 0, 4, 4).empty());
}

TEST_F(tessellation, gridsthatcannotbewalkedarerefused)
{
    // The last rows are about the limits of a double. The span from -1e308 to 1e308 is 2e308,
    // which overflows. The span of 1.7e308 fits, but the limit with its half step, 2.55e308, does
    // not. Near 1e20 neighbouring doubles lie 16384 apart, so adding a step of 0.016384 would
    // leave u where it was, for ever. A quarter of 5e-324, the smallest double, rounds to 0.
    struct {
        const char *what;
        double umin, umax, vmin, vmax, nu, nv;
        // What validgrid must return. The reversed row has 1, because such a range is walkable and
        // merely yields no cells.
        int16_t valid;
    } cases[] = {
        {"ordinary", 0, twopi, -3.5, 3.5, 30, 30, 1},
        {"reversed", 3.5, -3.5, 0, 1, 30, 30, 1},
        {"huge but resolvable", -1e300, 1e300, 0, 1, 4, 1, 1},
        {"empty u range", 1, 1, 0, 1, 4, 4, 0},
        {"empty v range", 0, 1, -2, -2, 4, 4, 0},
        {"NaN bound", nan, 1, 0, 1, 4, 4, 0},
        {"infinite bound", 0, 1, 0, inf, 4, 4, 0},
        {"count 0", 0, 1, 0, 1, 0, 4, 0},
        {"negative count", 0, 1, 0, 1, 4, -3, 0},
        {"fractional count", 0, 1, 0, 1, 2.5, 4, 0},
        {"count below 1", 0, 1, 0, 1, 0.5, 4, 0},
        {"NaN count", 0, 1, 0, 1, 4, nan, 0},
        {"infinite count", 0, 1, 0, 1, inf, 4, 0},
        {"range overflows", -1e308, 1e308, 0, 1, 4, 4, 0},
        {"limit overflows", 0, 1.7e308, 0, 1, 1, 1, 0},
        {"step below resolution", 1e20, 1e20 + 16384, 0, 1, 1e6, 1, 0},
        {"step underflows", 0, 5e-324, 0, 1, 4, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(validgrid(c.umin, c.umax, c.vmin, c.vmax, c.nu, c.nv), c.valid);
        if (!c.valid) {  // nothing written, and no endless loop
            EXPECT_TRUE(plane(c.umin, c.umax, c.vmin, c.vmax, c.nu, c.nv, 0).empty());
        }
    }
}

// The largest u any coordinate function of the tube was called with.
double largestu;
// Gives the tube's own x and notes the largest u on the way. The note is kept in a global because
// a coordinate function receives nothing but u and v.
double seamx(double u, double v)
{
    largestu = std::max(largestu, u);
    return xtubex(u, v);
}

TEST_F(tessellation, seamcolumnisusedandnoneafterit)
{
    // Repeats the walk's additions one by one, because 30 * (twopi / 30) need not give the same
    // double.
    double u = 0;
    for (int k = 0; k < 30; ++k)
        u = u + twopi / 30;
    ASSERT_GT(u, twopi);  // the accumulated 30th column lies above 2 pi

    largestu = -inf;
    std::vector<patchrec> recs = run([](std::FILE *f) {
        EXPECT_EQ(tessellate(seamx, xtubey, xtubez, 0, twopi, -3.5, 3.5, 30, 1, 1, f), 1);
    });
    EXPECT_EQ(recs.size(), 30u);
    // Exact equality shows two things at once: the column above 2 pi was evaluated, and no later
    // column was.
    EXPECT_EQ(largestu, u);
}

// With columns at u = 0, 1, 2, 3 and 4, both functions spoil only the points at u = 0, which
// belong to the first column of cells alone.
double nanbelowone(double u, double v) { return u < 0.5 ? nan : v; }
double infatzero(double u, double v) { return u == 0 ? inf : v; }

TEST_F(tessellation, cellswithapointoutsidespaceareleftout)
{
    for (surffn z : {nanbelowone, infatzero}) {
        std::vector<patchrec> recs = run([z](std::FILE *f) {
            EXPECT_EQ(tessellate(zero, useu, z, 0, 4, 0, 1, 4, 1, 1, f), 1);
        });
        ASSERT_EQ(recs.size(), 3u);  // the column from u = 0 to 1 is missing
        // The first stored corner is the upper left one, so the first record kept begins at u = 1,
        // on pixel 100 + 10.
        EXPECT_EQ(recs[0].corner[0].x, 110);
    }
}

double far(double u, double) { return u * 1e6; }

TEST_F(tessellation, farscreencoordinatessaturate)
{
    // The columns are at u = -2, 0 and 2. The outer ones would fall about 20 million pixels from
    // the centre, far outside 16 bits, and must stop at the ends of the range instead of wrapping
    // round.
    std::vector<patchrec> recs = run([](std::FILE *f) {
        EXPECT_EQ(tessellate(zero, far, usev, -2, 2, 0, 1, 2, 1, 1, f), 1);
    });
    ASSERT_EQ(recs.size(), 2u);
    std::vector<int16_t> xs;
    for (const patchrec &r : recs)
        for (const patchpoint &p : r.corner)
            xs.push_back(p.x);
    EXPECT_EQ(*std::min_element(xs.begin(), xs.end()), -32768);
    EXPECT_EQ(*std::max_element(xs.begin(), xs.end()), 32767);
    // Both cells share the edge at u = 0, and each has two corners on it.
    EXPECT_EQ(std::count(xs.begin(), xs.end(), 100), 4);  // u = 0
}

TEST(tessellate, reportsawritethatfails)
{
    std::FILE *full = std::fopen("/dev/full", "wb");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    // Without a buffer each write meets the full device at once, so the failure shows inside
    // tessellate and not only at a later flush or fclose.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(tessellate(zero, useu, usev, 0, 1, 0, 1, 30, 30, 1, full), 0);
    std::fclose(full);
}

}  // namespace
