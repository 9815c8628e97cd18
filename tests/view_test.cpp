// The view state, the projection and the screen mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "pipeline.h"
#include "surfrender.h"

namespace {

// Checks the path of a world point to a pixel: two angles turn it into view-plane h and v, then
// scale and centre turn those into 16-bit screen coordinates. The angles, scale and centre are
// process-wide variables, so each test that depends on them assigns them before the call and does
// not restore them. The projection is held to worked numbers, to its written formula bit for bit,
// and to the view direction; the screen step is held to its rounding and range limits.
struct viewcase {
    double a, b;        // azimuth, elevation
    double x, y, z;     // world point
    double h, v;        // expected view-plane coordinates
};

TEST(project3d, examples)
{
    const double pi = 3.141592653589793;
    const viewcase cases[] = {
        {0, 0, 1, 2, 3, 2, 3},
        {pi / 2, 0, 1, 2, 3, 1, 3},
        {-0.9, -0.8, 1, 0, 0, -0.783327, -0.445916},
        {-0.9, -0.8, 0, 0, 0, 0, 0},
    };
    for (const viewcase &c : cases) {
        SCOPED_TRACE(testing::Message() << "A=" << c.a << " B=" << c.b);
        azimuth = c.a;
        elevation = c.b;
        double h, v;
        project3d(c.x, c.y, c.z, h, v);
        // The expected values are written to six decimals, hence the tolerance. For the third case
        // h is sin(-0.9) = -0.783327 and v is cos(-0.9) * sin(-0.8) = -0.445916.
        EXPECT_NEAR(h, c.h, 1e-6);
        EXPECT_NEAR(v, c.v, 1e-6);
    }
}

// The projection with the angles' sines and cosines taken once for a walk
// against the formula as written, each taken where it stands: the same
// bits, for the process-wide call too.
TEST(project3d, sinestakenoncegivethebitsoftheformula)
{
    std::mt19937 random(99);
    std::uniform_real_distribution<double> angle(-7, 7), coordinate(-1e4, 1e4);
    // Comparing bytes tells 0.0 from -0.0, which == would call equal.
    auto same = [](double p, double q) { return std::memcmp(&p, &q, sizeof p) == 0; };
    for (int n = 0; n < 2000; ++n) {
        viewparams p;
        // The first two rounds pin signed zero angles, which the random draw would hardly ever
        // give.
        p.azimuth = n == 0 ? 0.0 : n == 1 ? -0.0 : angle(random);
        p.elevation = n < 2 ? -0.0 : angle(random);
        const double x = coordinate(random), y = coordinate(random), z = coordinate(random);
        const double a = p.azimuth, b = p.elevation;
        const double h = x * std::sin(a) + y * std::cos(a);
        // The order of the terms matters: regrouping the sum could round differently and change
        // the last bit.
        const double v =
            x * std::cos(a) * std::sin(b) + z * std::cos(b) - y * std::sin(a) * std::sin(b);
        double th, tv, ph, pv, gh, gv;
        projectwith(viewtrig(p), x, y, z, th, tv);
        projectwith(p, x, y, z, ph, pv);
        azimuth = a;
        elevation = b;
        project3d(x, y, z, gh, gv);
        SCOPED_TRACE(testing::Message() << "A=" << a << " B=" << b);
        EXPECT_TRUE(same(th, h) && same(tv, v));
        EXPECT_TRUE(same(ph, h) && same(pv, v));
        EXPECT_TRUE(same(gh, h) && same(gv, v));
    }
}

TEST(project3d, frameisrighthanded)
{
    // r x w = d for the view-plane axes r, w and the view direction d.
    azimuth = -0.9;
    elevation = -0.8;
    // Takes no arguments, so both angles must be assigned first.
    setviewdirection();
    double a = azimuth, b = elevation;
    double r[3] = {std::sin(a), std::cos(a), 0};
    double w[3] = {std::cos(a) * std::sin(b), -std::sin(a) * std::sin(b), std::cos(b)};
    EXPECT_NEAR(r[1] * w[2] - r[2] * w[1], viewx, 1e-12);
    EXPECT_NEAR(r[2] * w[0] - r[0] * w[2], viewy, 1e-12);
    // This component reduces to -sin(b), so elevation -0.8 gives 0.717356.
    EXPECT_NEAR(r[0] * w[1] - r[1] * w[0], viewz, 1e-12);
    EXPECT_NEAR(viewx, 0.433080, 1e-6);
    EXPECT_NEAR(viewy, 0.545749, 1e-6);
    EXPECT_NEAR(viewz, 0.717356, 1e-6);
}

TEST(screenpoint, truncatestowardzero)
{
    scale = 30;
    centrex = 319;
    centrey = 239;
    struct {
        double h, v;
        int16_t sx, sy;
    } cases[] = {
        {2, 3, 379, 149},
        {-0.783327, -0.445916, 295, 252},  // 295.5002 is 295, not 296
        {0, 0, 319, 239},
        {-319.6 / 30, 0, 0, 239},          // -0.6 lands on column 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "h=" << c.h << " v=" << c.v);
        int16_t sx, sy;
        // Screen y grows downward: v = 3 gives 239 - 3 * 30 = 149. Rounding down instead of toward
        // zero would put -0.6 in column -1.
        screenpoint(c.h, c.v, sx, sy);
        EXPECT_EQ(sx, c.sx);
        EXPECT_EQ(sy, c.sy);
    }
    // The full chain of the worked example.
    azimuth = -0.9;
    elevation = -0.8;
    double h, v;
    project3d(1, 0, 0, h, v);
    // Checks the position before truncation, which the integer results above cannot show.
    EXPECT_NEAR(h * scale + centrex, 295.5002, 1e-4);
    EXPECT_NEAR(centrey - v * scale, 252.3775, 1e-4);
}

TEST(screencoord, saturatesandnamesnonnumbers)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        double p;
        int16_t want;
    } cases[] = {
        {319.9, 319},     {-1.5, -1},       {-0.6, 0},         {32767.9, 32767},
        {32768.0, 32767}, {1e300, 32767},   {inf, 32767},      {-32768.9, -32768},
        {-1e300, -32768}, {-inf, -32768},   {nan, -32768},     {-32767.5, -32767},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.p);
        // Fractions are dropped before the limits matter: -32767.5 gives -32767, while 32768.0 is
        // held at 32767. NaN has no nearest value and gives -32768, the same as negative overflow.
        EXPECT_EQ(screencoord(c.p), c.want);
    }
}

}  // namespace
