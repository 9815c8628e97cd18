// Patch geometry (normal, shading cosine, depth key) and the ordering of a
// projected quad's corners.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "surfrender.h"

namespace {

// ---- surfnormal, shadecos, patchdepth ------------------------------------

void lookfrom(double a, double b)
{
    // shadecos, patchdepth and the expected values built on viewx, viewy and viewz all depend on
    // this shared view state, so each test that needs it calls lookfrom first. The angles alone
    // change nothing there until setviewdirection has run.
    azimuth = a;
    elevation = b;
    setviewdirection();
}

// Surfaces that log every call, to check the order of the twelve calls.
std::vector<std::string> calls;
const double u0 = 0.25, v0 = 0.5;

// Names the sample point by exact comparison, so surfnormal has to form its arguments as u +
// diffstep and u - diffstep from the same doubles. A point reached with other rounding or another
// step comes out as "u?" or "v?" and fails the comparison.
std::string where(double u, double v)
{
    const double h = diffstep;
    std::string s = u == u0 + h ? "u+" : u == u0 - h ? "u-" : u == u0 ? "u" : "u?";
    return s + (v == v0 + h ? "v+" : v == v0 - h ? "v-" : v == v0 ? "v" : "v?");
}
// The logging surface is the plane x = u, y = v, z = 0, so surfnormal gets ordinary values while
// the log fills.
double logx(double u, double v) { calls.push_back("x " + where(u, v)); return u; }
double logy(double u, double v) { calls.push_back("y " + where(u, v)); return v; }
double logz(double u, double v) { calls.push_back("z " + where(u, v)); return 0; }

TEST(surfnormal, callsinorderplusstepfirst)
{
    // The log is a global that the surfaces only append to.
    calls.clear();
    double nx, ny, nz;
    surfnormal(nx, ny, nz, logx, logy, logz, u0, v0);
    // Both samples of a difference are taken before the next coordinate, and all six in u come
    // before the six in v. "x u+v" means x with u stepped up and v left alone.
    const std::vector<std::string> want = {
        "x u+v", "x u-v", "y u+v", "y u-v", "z u+v", "z u-v",
        "x uv+", "x uv-", "y uv+", "y uv-", "z uv+", "z uv-",
    };
    EXPECT_EQ(calls, want);
}

double planex(double u, double) { return u; }
double planey(double, double v) { return v; }
double planez(double, double) { return 0; }

TEST(surfnormal, planefacesupandswappingparametersturnsit)
{
    lookfrom(-0.9, -0.8);
    double nx, ny, nz;
    // Here r_u = (1, 0, 0) and r_v = (0, 1, 0), whose cross product is (0, 0, 1). The tolerance
    // covers rounding in the difference quotients.
    surfnormal(nx, ny, nz, planex, planey, planez, 1.5, -2.0);
    EXPECT_NEAR(nx, 0, 1e-9);
    EXPECT_NEAR(ny, 0, 1e-9);
    EXPECT_NEAR(nz, 1, 1e-9);
    // The dot product of (0, 0, 1) with the view direction leaves just viewz.
    EXPECT_NEAR(shadecos(nx, ny, nz), viewz, 1e-9);

    // x = v, y = u: r_u x r_v now points down, the front becomes the back.
    surfnormal(nx, ny, nz, planey, planex, planez, -2.0, 1.5);
    // The arguments are exchanged too, so this is the same point, x = 1.5 and y = -2.
    EXPECT_NEAR(nz, -1, 1e-9);
    EXPECT_NEAR(shadecos(nx, ny, nz), -viewz, 1e-9);
}

TEST(shadecos, cosinetowardtheviewer)
{
    lookfrom(0, 0);  // view direction (1, 0, 0)
    EXPECT_DOUBLE_EQ(viewx, 1);
    // The normal's length must divide out: 3 / 3 = 1.
    EXPECT_DOUBLE_EQ(shadecos(3, 0, 0), 1);
    EXPECT_DOUBLE_EQ(shadecos(-2, 0, 0), -1);
    EXPECT_DOUBLE_EQ(shadecos(0, 5, 0), 0);  // in the view plane: front
    EXPECT_NEAR(shadecos(1, 1, 0), std::sqrt(0.5), 1e-15);
}

TEST(shadecos, degeneratenormalshadesfront)
{
    lookfrom(-0.9, -0.8);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Besides zero, NaN and infinite components, two finite normals are here because their squares
    // leave the range of a double: 1e300 squared overflows to infinity, 1e-200 squared underflows
    // to 0.
    const double normals[][3] = {
        {0, 0, 0}, {nan, 0, 0}, {0, inf, 0}, {-inf, 0, 1}, {1e300, 1e300, 0}, {1e-200, 0, 0},
    };
    for (const auto &n : normals) {
        SCOPED_TRACE(testing::Message() << n[0] << " " << n[1] << " " << n[2]);
        // A NaN result would fail too, since NaN equals nothing.
        EXPECT_EQ(shadecos(n[0], n[1], n[2]), 0.0);
    }
}

TEST(patchdepth, meandistancefromtheeye)
{
    lookfrom(0, 0);  // eye at (10000, 0, 0)
    EXPECT_EQ(patchdepth(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 10000.0);
    // The corners lie on the line of sight, so the distances are whole numbers and their mean,
    // 9997.5, is exact.
    EXPECT_EQ(patchdepth(1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0), (9999.0 + 9998 + 9997 + 9996) / 4);

    lookfrom(-0.9, -0.8);
    EXPECT_NEAR(patchdepth(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 10000.0, 1e-9);
    // Nearly eyedist minus the mean coordinate along the view direction, and
    // the order of the corners does not matter.
    double p[4][3] = {{1, 2, 3}, {-4, 0.5, 2}, {3, -3, -1}, {0, 6, -2}};
    double d = patchdepth(p[0][0], p[0][1], p[0][2], p[1][0], p[1][1], p[1][2], p[2][0],
                          p[2][1], p[2][2], p[3][0], p[3][1], p[3][2]);
    // The same corners in the order 2, 0, 3, 1; only the rounding of the sum may differ.
    double e = patchdepth(p[2][0], p[2][1], p[2][2], p[0][0], p[0][1], p[0][2], p[3][0],
                          p[3][1], p[3][2], p[1][0], p[1][1], p[1][2]);
    EXPECT_NEAR(d, e, 1e-9);
    double along = 0;
    for (auto &c : p)
        along += (c[0] * viewx + c[1] * viewy + c[2] * viewz) / 4;
    // A corner at distance s from the line of sight adds about s * s / 20000. The farthest corner
    // has s * s of at most 40, hence about 0.002, well inside the tolerance.
    EXPECT_NEAR(d, 10000 - along, 0.01);
}

// ---- segcross and fixquad ------------------------------------------------

TEST(segcross, propercrossingsonly)
{
    // Differences reach 4e9, past 32 bits, and their products 1.6e19, past the 9.2e18 of a signed
    // 64-bit integer.
    const int32_t big = 2000000000;
    struct {
        const char *what;
        // The ends of the first segment, then those of the second, as x, y pairs. In "near miss"
        // the second stops at (6, 4), short of the meeting point (5, 5); in "just crossing" it
        // runs on to (4, 6).
        int32_t p[8];
        int16_t want;
    } cases[] = {
        {"diagonals of a square", {0, 0, 10, 10, 10, 0, 0, 10}, 1},
        {"second starts on the first", {0, 0, 10, 0, 5, 0, 5, 10}, 0},
        {"first ends on the second", {5, 10, 5, 0, 0, 0, 10, 0}, 0},
        {"shared endpoint", {0, 0, 10, 10, 10, 10, 20, 0}, 0},
        {"collinear overlapping", {0, 0, 10, 0, 5, 0, 15, 0}, 0},
        {"parallel", {0, 0, 10, 0, 0, 1, 10, 1}, 0},
        {"zero length", {3, 3, 3, 3, 0, 0, 10, 10}, 0},
        {"lines cross beyond the ends", {0, 0, 1, 1, 10, 0, 9, 1}, 0},
        {"near miss", {0, 0, 10, 10, 10, 0, 6, 4}, 0},
        {"just crossing", {0, 0, 10, 10, 10, 0, 4, 6}, 1},
        // 32 or 64 bits would overflow in the products here.
        {"whole 16-bit range", {-32768, -32768, 32767, 32767, 32767, -32768, -32768, 32767}, 1},
        {"far beyond 16 bits", {-big, -big, big, big, big, -big, -big, big}, 1},
        {"far, touching", {-big, 0, big, 0, 0, 0, 0, big}, 0},
        {"extremes, crossing", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN,
                                INT32_MIN, INT32_MAX}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t *p = c.p;
        EXPECT_EQ(segcross(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]), c.want);
        // The same segments the other way round.
        EXPECT_EQ(segcross(p[4], p[5], p[6], p[7], p[0], p[1], p[2], p[3]), c.want);
    }
}

TEST(fixquad, outlinerunsaroundthequad)
{
    struct {
        const char *what;
        // Corners 0 to 3 as x, y pairs. In the first case sides 1-2 and 3-0 are the diagonals of
        // the square; exchanging slots 0 and 1 gives (0, 10), (10, 10), (10, 0), (0, 0), which
        // runs round the edge.
        int16_t in[8], want[8];
    } cases[] = {
        {"square in grid order: slots 0 and 1 exchanged",
         {10, 10, 0, 10, 10, 0, 0, 0}, {0, 10, 10, 10, 10, 0, 0, 0}},
        {"sides 0-1 and 2-3 cross: slots 0 and 3 exchanged",
         {0, 0, 10, 10, 10, 0, 0, 10}, {0, 10, 10, 10, 10, 0, 0, 0}},
        {"square in boundary order", {0, 0, 10, 0, 10, 10, 0, 10}, {0, 0, 10, 0, 10, 10, 0, 10}},
        {"concave, simple", {0, 0, 4, 4, 8, 0, 4, 8}, {0, 0, 4, 4, 8, 0, 4, 8}},
        {"all corners equal", {7, 7, 7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7, 7, 7}},
        {"all on one line", {0, 0, 9, 9, 3, 3, 6, 6}, {0, 0, 9, 9, 3, 3, 6, 6}},
        {"bow-tie over the whole 16-bit range",
         {32767, 32767, -32768, 32767, 32767, -32768, -32768, -32768},
         {-32768, 32767, 32767, 32767, 32767, -32768, -32768, -32768}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int16_t q[8];
        std::copy(c.in, c.in + 8, q);
        // fixquad changes its arguments in place, so it works on a copy and the table keeps the
        // input.
        fixquad(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]);
        EXPECT_EQ(std::vector<int16_t>(q, q + 8), std::vector<int16_t>(c.want, c.want + 8));
        // The result is simple: neither pair of opposite sides crosses.
        EXPECT_EQ(segcross(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]), 0);
        // Sides 3-0 and 1-2; the check above took 0-1 and 2-3. The collinear and all-equal cases
        // pass as well, because segcross counts touching and overlapping as no crossing.
        EXPECT_EQ(segcross(q[0], q[1], q[6], q[7], q[4], q[5], q[2], q[3]), 0);
    }
}

}  // namespace
