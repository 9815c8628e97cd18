// Points, segments and axes of the world on the screen, and the drawing
// colour each leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "font.h"
#include "rastertest.h"
#include "screen.h"
#include "surfrender.h"
#include "testutil.h"

namespace {

struct wireframe : rastertest {
    void SetUp() override
    {
        rastertest::SetUp();
        // A = B = 0: world y to the right, z up, so pixels are easy to name.
        azimuth = 0;
        elevation = 0;
        scale = 10;
        centrex = 100;
        centrey = 100;
    }
};

// Whether the label glyph c sits at (x, y) in colour: every set bit of it.
bool labelat(char c, int x, int y, int16_t colour)
{
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            if ((glyphrow(static_cast<unsigned char>(c), r) & (0x80 >> k)) &&
                getpixel(x + k, y + r) != colour)
                return false;
    return true;
}

TEST_F(wireframe, axesinthegivencolourlabelsinthecallers)
{
    struct {
        int16_t length;
        int xend[3][2];  // pixel of each axis end: x, y, z
    } cases[] = {
        {5, {{100, 100}, {150, 100}, {100, 50}}},   // x points at the viewer
        {-3, {{100, 100}, {70, 100}, {100, 130}}},  // toward the negative half-axes
        {0, {{100, 100}, {100, 100}, {100, 100}}},  // three points, labels on one another
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        cleardevice();
        setcolor(9);
        drawaxes(c.length, 4);
        EXPECT_EQ(getcolor(), 9);
        EXPECT_TRUE(labelat('x', c.xend[0][0], c.xend[0][1], 9));
        EXPECT_TRUE(labelat('y', c.xend[1][0], c.xend[1][1], 9));
        EXPECT_TRUE(labelat('z', c.xend[2][0], c.xend[2][1], 9));
        // Each axis line runs from the origin's pixel to its end in colour 4,
        // wherever a label did not paint over it.
        for (int a = 0; a < 3; ++a) {
            int ex = c.xend[a][0], ey = c.xend[a][1];
            for (int x = std::min(100, ex); x <= std::max(100, ex); ++x)
                for (int y = std::min(100, ey); y <= std::max(100, ey); ++y) {
                    int16_t got = getpixel(x, y);
                    EXPECT_TRUE(got == 4 || got == 9) << x << "," << y;
                }
        }
    }
}

TEST_F(wireframe, pointsandsegmentsandtheircolourstate)
{
    setcolor(6);
    plotpoint(0, 1, 2);  // pixel (110, 80)
    EXPECT_EQ(getpixel(110, 80), 6);
    plotpointc(0, -1, -2, 3);  // (90, 120)
    EXPECT_EQ(getpixel(90, 120), 3);
    EXPECT_EQ(getcolor(), 6);

    line3d(0, 0, 0, 0, 2, 0, 11);  // (100,100) to (120,100)
    EXPECT_EQ(getcolor(), 11);
    EXPECT_EQ(pixelsof(11), 21);
    edge3d(0, 0, 1, 0, 2, 1, 13);  // ten rows higher
    EXPECT_EQ(getcolor(), 13);
    EXPECT_EQ(pixelsof(13), 21);
    for (int x = 100; x <= 120; ++x) {
        EXPECT_EQ(getpixel(x, 100), 11);
        EXPECT_EQ(getpixel(x, 90), 13);
    }
}

TEST_F(wireframe, offscreenisclippednotguarded)
{
    line3d(0, -1e9, 0, 0, 1e9, 0, 2);  // saturates to the 16-bit range
    EXPECT_EQ(pixelsof(2), 640);
    plotpointc(0, 0, 1e300, 5);
    plotpointc(0, std::nan(""), 0, 5);
    EXPECT_EQ(pixelsof(5), 0);
}

}  // namespace
