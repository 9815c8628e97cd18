// Triangle and quad fill: the pictures of small patches, worked out by hand
// from the fill rules, and what happens to patches far off the screen.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rastertest.h"
#include "surfrender.h"

namespace {

typedef std::vector<std::string> picture;

struct quadfill : rastertest {};

TEST(filltri, resetsandtracesthethreesidesinorder)
{
    edgecount = 50;  // left over from an earlier region
    filltri(0, 0, 3, 0, 0, 2);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < edgecount; ++i)
        got.push_back({edgebuf[i].x, edgebuf[i].y});
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{
                       {0, 0}, {1, 0}, {2, 0}, {3, 0},  // p0-p1
                       {0, 2}, {1, 1}, {2, 1}, {3, 0},  // p1-p2, walked from the smaller x
                       {0, 0}, {0, 1}, {0, 2},          // p0-p2
                   }));
}

TEST(filltri, refusesatrianglethatwouldnotfit)
{
    filltri(0, 0, 999, 0, 0, 999);  // 1000 points per side: exactly full
    EXPECT_EQ(edgecount, edgebufsize);
    filltri(0, 0, 1000, 0, 0, 998);  // 1001 + 1001 + 999: one too many
    EXPECT_EQ(edgecount, 0);
    filltri(-32768, -32768, 32767, 32767, -32768, 32767);
    EXPECT_EQ(edgecount, 0);
}

TEST_F(quadfill, smallpatches)
{
    struct {
        const char *name;
        int corners;  // 3: filltri and fillspans, 4: fillquad
        int16_t x[4], y[4];
        int16_t outline, ink, paper, pattern;
        picture want;  // from (0, 0); everything else stays 0
    } cases[] = {
        {"first triangle of the square: row y from x = y to 10, 66 pixels",
         3, {0, 10, 10}, {0, 0, 10}, 0, 4, 1, 85,
         {"14141414141.",
          ".4141414141.",
          "..414141414.",
          "...14141414.",
          "....1414141.",
          ".....414141.",
          "......41414.",
          ".......1414.",
          "........141.",
          ".........41.",
          "..........4.",
          "............"}},
        {"second triangle of the square: row y from x = 0 to y, 66 pixels",
         3, {0, 10, 0}, {0, 10, 10}, 0, 4, 1, 85,
         {"1...........",
          "41..........",
          "414.........",
          "1414........",
          "14141.......",
          "414141......",
          "4141414.....",
          "14141414....",
          "141414141...",
          "4141414141..",
          "41414141414.",
          "............"}},
        {"square, dithered: the diagonal keeps the second triangle's colours",
         4, {0, 10, 10, 0}, {0, 0, 10, 10}, 14, 4, 1, 85,
         {"eeeeeeeeeee.",
          "e114141414e.",
          "e141414141e.",
          "e414414141e.",
          "e414141414e.",
          "e141411414e.",
          "e141414141e.",
          "e414141441e.",
          "e414141414e.",
          "e141414141e.",
          "eeeeeeeeeee.",
          "............"}},
        {"square, solid: ink inside, outline on the sides",
         4, {0, 10, 10, 0}, {0, 0, 10, 10}, 14, 4, 1, 255,
         {"eeeeeeeeeee.",
          "e444444444e.",
          "e444444444e.",
          "e444444444e.",
          "e444444444e.",
          "e444444444e.",
          "e444444444e.",
          "e444444444e.",
          "e444444444e.",
          "e444444444e.",
          "eeeeeeeeeee.",
          "............"}},
        {"concave at corner 1: the fill covers the notch",
         4, {0, 4, 8, 4}, {0, 4, 0, 8}, 14, 4, 1, 255,
         {"e4444444e.",
          ".e44444e..",
          ".ee444ee..",
          "..ee4ee...",
          "..e4e4e...",
          "...e4e....",
          "...e4e....",
          "....e.....",
          "....e.....",
          ".........."}},
        {"three collinear corners: a flat first triangle",
         4, {0, 4, 8, 4}, {0, 0, 0, 4}, 14, 4, 1, 85,
         {"eeeeeeeee.",
          ".e14141e..",
          "..e414e...",
          "...e1e....",
          "....e.....",
          ".........."}},
        {"four coinciding corners: one pixel, outline last",
         4, {2, 2, 2, 2}, {3, 3, 3, 3}, 14, 4, 1, 255,
         {"....",
          "....",
          "....",
          "..e.",
          "...."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cleardevice();
        setcolor(9);
        if (c.corners == 3) {
            filltri(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2]);
            fillspans(c.ink, c.paper, c.pattern);
        } else {
            fillquad(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], c.x[3], c.y[3],
                     c.outline, c.ink, c.paper, c.pattern);
            EXPECT_EQ(getcolor(), c.outline);
        }
        EXPECT_EQ(region(0, 0, int(c.want[0].size()), int(c.want.size())), c.want);
        EXPECT_EQ(painted(), painted(c.want));
    }
}

TEST_F(quadfill, farofftrianglesarerefusedoutlinesstilldrawn)
{
    // Corner 1 far to the right: the first triangle does not fit the buffer
    // and is left out; the second is filled; the outline is drawn whole.
    fillquad(100, 100, 32767, 100, 200, 200, 100, 200, 14, 4, 1, 255);
    EXPECT_EQ(getpixel(120, 150), 4);  // inside the second triangle
    EXPECT_EQ(getpixel(300, 120), 0);  // inside the refused one
    for (int x = 100; x < screenwidth; ++x)
        ASSERT_EQ(getpixel(x, 100), 14) << "x = " << x;
    EXPECT_EQ(getcolor(), 14);

    // A patch spanning the whole 16-bit range: nothing fits, every side runs
    // off the screen, and the call simply returns.
    cleardevice();
    fillquad(-32768, -32768, 32767, -32768, 32767, 32767, -32768, 32767, 14, 4, 1, 255);
    EXPECT_EQ(painted(), 0);
    EXPECT_EQ(getcolor(), 14);
}

}  // namespace
