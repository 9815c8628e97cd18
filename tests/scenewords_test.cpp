// How a scene is written in the words a newcomer reaches for: a graph
// z = f(x, y) without the u and v around it, angles in degrees, names the
// reader does not know answered with those it does, and numbers printed
// back as short as they read back.
#include <gtest/gtest.h>

#include <cmath>

#include "scenefile.h"
#include "testutil.h"

namespace {

std::string errorof(const std::string &text)
{
    try {
        parsescene(text, "s.toml");
    } catch (const sceneerror &e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// A graph draws the same surface as x = "u", y = "v" with z in u and v, to
// the pixel.
TEST(scenewords, graphisthesurfaceofitsfunction)
{
    const std::string style = "front = { ink = \"yellow\" }\n";
    loadedscene graph = parsescene("[params]\nk = 2\n[[surface]]\nz = \"sin(k*x)*cos(y) + exp(-x)\"\n"
                                   "x = [-3, 3]\ny = [-2, 2]\ngrid = [20, 16]\n" + style,
                                   "g.toml");
    loadedscene plain = parsescene("[params]\nk = 2\n[[surface]]\nx = \"u\"\ny = \"v\"\n"
                                   "z = \"sin(k*u)*cos(v) + exp(-u)\"\nu = [-3, 3]\nv = [-2, 2]\n"
                                   "grid = [20, 16]\n" + style,
                                   "p.toml");
    ASSERT_EQ(graph.scene.surfaces.size(), 1u);
    const surfrender::surface &g = graph.scene.surfaces[0];
    EXPECT_EQ(g.umin, -3);
    EXPECT_EQ(g.vmax, 2);
    EXPECT_EQ(g.nu, 20);
    EXPECT_EQ(g.x(1.5, 0.25), 1.5);
    EXPECT_EQ(g.y(1.5, 0.25), 0.25);
    for (loadedscene *f : {&graph, &plain})
        f->scene.view.scale = 40;
    EXPECT_EQ(surfrender::render(graph.scene).pixels, surfrender::render(plain.scene).pixels);
}

TEST(scenewords, faultsofgraphsandnames)
{
    struct fault {
        std::string text;
        const char *says;
    };
    const fault cases[] = {
        // The names that are known, as the file writes them.
        {"[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"sin(x)*cos(y)\"\nu = [0, 1]\nv = [0, 1]\n",
         "s.toml:4:10: surface 1 z: unknown name \"x\" (known: u, v, pi, e)"},
        {"[params]\nr = 2\n[[surface]]\nz = \"r*w\"\nx = [0, 1]\ny = [0, 1]\n",
         "s.toml:4:8: surface 1 z: unknown name \"w\" (known: x, y, pi, e, r)"},
        {"[view]\nazimuth = \"q\"\n[[surface]]\nz = \"x\"\nx = [0, 1]\ny = [0, 1]\n",
         "s.toml:2:11: azimuth: \"q\": unknown name \"q\" (known: pi, e)"},
        // A graph has no u or v, and needs both ranges.
        {"[[surface]]\nz = \"u + x\"\nx = [0, 1]\ny = [0, 1]\n",
         "s.toml:2:6: surface 1 z: a graph's z is written in x and y, not \"u\""},
        {"[[surface]]\nz = \"x\"\nx = [0, 1]\n",
         "s.toml:1:1: surface 1 has no y"},
        {"[[surface]]\nz = \"x\"\nx = [0, 1]\ny = \"v\"\n",
         "s.toml:1:1: surface 1 has no u (or, for a graph z = f(x, y), give x and y as ranges)"},
        {"[[surface]]\nz = \"x\"\nx = [1, 1]\ny = [0, 1]\n",
         "s.toml:3:5: surface 1 x: the range is empty"},
        {"[params]\nx = 2\n[[surface]]\nz = \"x\"\nx = [0, 1]\ny = [0, 1]\n",
         "s.toml:4:5: surface 1: the parameter \"x\" has the name of the graph's x"},
        // Degrees: only as a suffix of a number or an expression.
        {"[view]\nazimuth = \"deg\"\n[[surface]]\nz = \"x\"\nx = [0, 1]\ny = [0, 1]\n",
         "s.toml:2:11: azimuth: \"deg\": unknown name \"deg\""},
        {"[view]\nelevation = \"30 dog\"\n[[surface]]\nz = \"x\"\nx = [0, 1]\ny = [0, 1]\n",
         "s.toml:2:13: elevation: \"30 dog\""},
    };
    for (const fault &c : cases) {
        SCOPED_TRACE(c.text);
        std::string got = errorof(c.text);
        EXPECT_EQ(got.rfind(c.says, 0), 0u) << got;
    }
}

TEST(scenewords, anglesindegrees)
{
    struct onecase {
        const char *text;
        double radians;
        bool degrees;
    };
    const double pi = 3.141592653589793;
    const onecase cases[] = {
        {"30deg", 30 * pi / 180, true},
        {"-30 deg", -30 * pi / 180, true},
        {"-pi/6", -pi / 6, false},
        {"90/2deg", 45 * pi / 180, true},
        {"-0.7", -0.7, false},
    };
    for (const onecase &c : cases) {
        SCOPED_TRACE(c.text);
        bool degrees = !c.degrees;
        EXPECT_EQ(anglevalue(c.text, "azimuth", degrees), c.radians);
        EXPECT_EQ(degrees, c.degrees);
        loadedscene f = parsescene(std::string("[view]\nazimuth = \"") + c.text +
                                       "\"\n[[surface]]\nz = \"x\"\nx = [0, 1]\ny = [0, 1]\n",
                                   "s.toml");
        EXPECT_EQ(f.scene.view.azimuth, c.radians);
        EXPECT_EQ(f.degrees, c.degrees);
    }
    // 30 degrees is the sixth of pi the constants give.
    bool degrees;
    EXPECT_EQ(anglevalue("30deg", "a", degrees), anglevalue("pi/6", "a", degrees));
}

// Printed numbers are the shortest that read back to the same double, in
// the unit the file wrote; an angle no short decimal of degrees gives back
// is printed in radians.
TEST(scenewords, numbersprintedshortest)
{
    struct onecase {
        double value;
        bool degrees;
        const char *text;
    };
    const double pi = 3.141592653589793;
    const onecase cases[] = {
        {-0.7, false, "-0.7"},
        {-0.3375, false, "-0.3375"},
        {30, false, "30"},
        {0, false, "0"},
        {1e-20, false, "1e-20"},
        {1e300, false, "1e+300"},
        {0.1 + 0.2, false, "0.30000000000000004"},
        {fromdegrees(30), true, "30deg"},
        {fromdegrees(-22.5), true, "-22.5deg"},
        {-0.7, true, "-40.10704565915762deg"},
        {pi / 7, true, "25.714285714285715deg"},
    };
    for (const onecase &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = angletext(c.value, c.degrees);
        EXPECT_EQ(text, c.text);
        bool degrees;
        EXPECT_EQ(anglevalue(text, "a", degrees), c.value);
    }
}
