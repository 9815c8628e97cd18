// Edge tracing into the edge buffer and the dithered span fill, observed on
// the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "linewalk.h"
#include "pipeline.h"
#include "rastertest.h"
#include "surfrender.h"

namespace {

typedef std::vector<std::pair<int, int>> points;

points buffered()
{
    points p;
    for (int i = 0; i < edgecount; ++i)
        p.push_back({edgebuf[i].x, edgebuf[i].y});
    return p;
}

// The walk itself is the screen layer's line rule, tested with it; here it
// has to land in the buffer, point by point in walk order, either way round.
TEST(traceedge, storesthelinewalk)
{
    struct {
        int16_t x1, y1, x2, y2;
    } cases[] = {
        {0, 0, 4, 2}, {0, 2, 4, 0}, {0, 0, 2, 4}, {0, 4, 2, 0}, {0, 0, 5, 2},
        {6, -3, 6, -3}, {0, 5, 9, 5}, {3, 9, 3, 0}, {0, 0, 5, 5}, {-700, 20, 900, -13},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << ","
                                        << c.y2 << ")");
        points want;
        linewalk(c.x1, c.y1, c.x2, c.y2, [&](int16_t x, int16_t y) { want.push_back({x, y}); });
        ASSERT_EQ(int32_t(want.size()), linewalklength(c.x1, c.y1, c.x2, c.y2));
        edgecount = 0;
        traceedge(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(buffered(), want);
        edgecount = 0;
        traceedge(c.x2, c.y2, c.x1, c.y1);
        EXPECT_EQ(buffered(), want) << "ends exchanged";
    }
    // One case by hand: y-major, walked from the smaller y.
    edgecount = 0;
    traceedge(0, 4, 2, 0);
    EXPECT_EQ(buffered(), (points{{2, 0}, {1, 1}, {1, 2}, {0, 3}, {0, 4}}));
}

TEST(traceedge, appendsandneverwritespastthebuffer)
{
    edgecount = 0;
    traceedge(1, 1, 2, 1);
    traceedge(7, 8, 7, 7);
    EXPECT_EQ(buffered(), (points{{1, 1}, {2, 1}, {7, 7}, {7, 8}}));

    // 65536 points do not fit: the first 3000 are kept, the rest dropped.
    edgecount = 0;
    traceedge(32767, 0, -32768, 0);
    ASSERT_EQ(edgecount, edgebufsize);
    EXPECT_EQ(edgebuf[0].x, -32768);
    EXPECT_EQ(edgebuf[edgebufsize - 1].x, -32768 + edgebufsize - 1);
    traceedge(5, 5, 6, 6);
    EXPECT_EQ(edgecount, edgebufsize);
    EXPECT_EQ(edgebuf[edgebufsize - 1].x, -32768 + edgebufsize - 1);

    edgecount = -1;  // a count no caller should leave: nothing is stored
    traceedge(5, 5, 6, 6);
    EXPECT_EQ(edgecount, -1);
}

struct spanfill : rastertest {};

// The 11-point triangle (0, 0), (3, 0), (0, 2), traced side by side.
void tracesmalltriangle()
{
    edgecount = 0;
    traceedge(0, 0, 3, 0);
    traceedge(3, 0, 0, 2);
    traceedge(0, 0, 0, 2);
}

TEST_F(spanfill, smalltriangledithersinpaintingorder)
{
    tracesmalltriangle();
    ASSERT_EQ(edgecount, 11);
    patchpoint before[11];
    std::memcpy(before, edgebuf, sizeof before);
    fillspans(4, 1, 85);
    // Row 1 goes on from k = 4 where row 0 stopped: the phase follows the order.
    EXPECT_EQ(region(0, 0, 5, 4), (std::vector<std::string>{
                                      "1414.",
                                      "141..",
                                      "4....",
                                      ".....",
                                  }));
    EXPECT_EQ(painted(), 8);
    EXPECT_EQ(edgecount, 11);
    EXPECT_EQ(std::memcmp(before, edgebuf, sizeof before), 0);
}

TEST_F(spanfill, onlypatternbitszerotosevencount)
{
    struct {
        int16_t pattern;
        char all;  // the colour every pixel takes
    } cases[] = {{0, '1'}, {255, '4'}, {256, '1'}, {-1, '4'}, {-256, '1'}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pattern);
        cleardevice();
        tracesmalltriangle();
        fillspans(4, 1, c.pattern);
        std::string r0(4, c.all), r1(3, c.all), r2(1, c.all);
        EXPECT_EQ(region(0, 0, 5, 3),
                  (std::vector<std::string>{r0 + ".", r1 + "..", r2 + "...."}));
        EXPECT_EQ(painted(), 8);
    }
}

TEST_F(spanfill, singlepointtestsbitoneeverycall)
{
    edgecount = 0;
    fillspans(4, 1, 255);
    EXPECT_EQ(painted(), 0) << "empty buffer";

    // Three coinciding corners: one pixel, ink exactly when bit 1 is set. A
    // second call without a reset paints it again from k = 0.
    edgecount = 0;
    traceedge(9, 7, 9, 7);
    traceedge(9, 7, 9, 7);
    traceedge(9, 7, 9, 7);
    for (int16_t pattern : {2, 253, 2}) {
        SCOPED_TRACE(testing::Message() << "pattern " << pattern);
        putpixel(9, 7, 0);
        fillspans(4, 1, pattern);
        EXPECT_EQ(getpixel(9, 7), pattern == 2 ? 4 : 1);
        EXPECT_EQ(painted(), 1);
    }
}

// The fill as it is defined: rows ymin..ymax, each scanning the whole buffer
// for its extent, searches starting at +-10000, every pixel counted, off-screen
// ones dropped as putpixel drops them. Slow, and only for points in that range.
std::vector<uint8_t> modelfill(int16_t ink, int16_t paper, int16_t pattern)
{
    std::vector<uint8_t> screen(screenwidth * screenheight, 0);
    int ymin = 10000, ymax = -10000;
    for (int i = 0; i < edgecount; ++i) {
        if (edgebuf[i].y < ymin)
            ymin = edgebuf[i].y;
        if (edgebuf[i].y > ymax)
            ymax = edgebuf[i].y;
    }
    int k = 0;
    for (int y = ymin; y <= ymax; ++y) {
        int xmin = 10000, xmax = -10000;
        for (int i = 0; i < edgecount; ++i) {
            if (edgebuf[i].y != y)
                continue;
            if (edgebuf[i].x < xmin)
                xmin = edgebuf[i].x;
            if (edgebuf[i].x > xmax)
                xmax = edgebuf[i].x;
        }
        for (int x = xmin; x <= xmax; ++x) {
            k = (k + 1) % 8;
            int16_t c = (uint16_t(pattern) >> k) & 1 ? ink : paper;
            if (x >= 0 && x < screenwidth && y >= 0 && y < screenheight)
                screen[y * screenwidth + x] = uint8_t(c & 15);
        }
    }
    return screen;
}

void expectscreen(const std::vector<uint8_t> &want)
{
    const uint8_t *got = screenpixels();
    int differ = 0, first = -1;
    for (int i = 0; i < screenwidth * screenheight; ++i)
        if (got[i] != want[i] && differ++ == 0)
            first = i;
    EXPECT_EQ(differ, 0) << "first at (" << first % screenwidth << ", " << first / screenwidth
                         << "): " << int(got[first]) << " instead of " << int(want[first]);
}

TEST_F(spanfill, samepixelsasthedefinedfillacrosstheborders)
{
    // Hand-made buffers: a row above the screen shifts the phase of row 0,
    // whose span starts left of the screen and ends right of it; a buffer of
    // scattered points with empty rows between them.
    const std::vector<points> buffers = {
        {{-3, -1}, {3, -1}, {-100, 0}, {700, 0}},
        {{5, 3}, {-7, 3}, {20, 9}, {630, 479}, {700, 479}, {2, 480}, {0, 10}},
    };
    for (const points &b : buffers) {
        cleardevice();
        edgecount = 0;
        for (auto p : b)
            edgebuf[edgecount++] = patchpoint{int16_t(p.first), int16_t(p.second)};
        fillspans(12, 3, 0x4b);
        SCOPED_TRACE(testing::Message() << "buffer of " << b.size());
        expectscreen(modelfill(12, 3, 0x4b));
    }

    // Pseudo-random triangles, most of them crossing one or more borders.
    unsigned seed = 2024;
    auto next = [&](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return int16_t(lo + int((seed >> 8) % unsigned(hi - lo + 1)));
    };
    for (int n = 0; n < 60; ++n) {
        int16_t x[3], y[3];
        for (int c = 0; c < 3; ++c) {
            x[c] = n % 3 ? next(-300, 940) : next(300, 340);
            y[c] = n % 3 ? next(-300, 780) : next(220, 260);
        }
        int16_t pattern = next(-400, 400);
        SCOPED_TRACE(testing::Message() << "triangle " << n << ": (" << x[0] << "," << y[0]
                                        << ") (" << x[1] << "," << y[1] << ") (" << x[2]
                                        << "," << y[2] << ") pattern " << pattern);
        cleardevice();
        edgecount = 0;
        traceedge(x[0], y[0], x[1], y[1]);
        traceedge(x[1], y[1], x[2], y[2]);
        traceedge(x[0], y[0], x[2], y[2]);
        ASSERT_LE(edgecount, edgebufsize - 1) << "the case must fit the buffer";
        fillspans(5, 10, pattern);
        expectscreen(modelfill(5, 10, pattern));
    }
}

TEST_F(spanfill, sparserowsfarabovethescreen)
{
    // Scattered points over thousands of rows above the screen, a few of
    // them sharing a row, then rows on it: the rows above paint nothing but
    // set the phase of every row below, however they are counted.
    unsigned seed = 7;
    auto next = [&](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return int16_t(lo + int((seed >> 8) % unsigned(hi - lo + 1)));
    };
    for (int n = 0; n < 40; ++n) {
        cleardevice();
        edgecount = 0;
        int above = next(1, 60), on = next(0, 40);
        for (int i = 0; i < above; ++i) {
            int16_t y = i % 4 == 3 ? edgebuf[edgecount - 1].y : next(-9000, -1);
            edgebuf[edgecount++] = patchpoint{next(-9000, 9000), y};
        }
        for (int i = 0; i < on; ++i)
            edgebuf[edgecount++] = patchpoint{next(-50, 700), next(-3, 500)};
        std::swap(edgebuf[0], edgebuf[edgecount - 1]);  // the order of the buffer is free
        int16_t pattern = next(0, 255);
        SCOPED_TRACE(testing::Message() << "buffer " << n << ": " << above << " above, " << on
                                        << " on, pattern " << pattern);
        fillspans(5, 10, pattern);
        expectscreen(modelfill(5, 10, pattern));
    }
}

TEST_F(spanfill, rowsabovekeptacrosscallsandthecallnumberswrapping)
{
    // One set of rows serves call after call without being cleared, growing
    // as rows farther above the screen come. The
    // calls' numbers wrap after 2^32 calls, here set just short of that:
    // the row the first call saw must not pass for one seen by the call
    // that, after the wrap, has the same number.
    spanrows rows;
    const std::vector<points> buffers = {
        {{-40, -5}, {90, -5}, {0, 0}},        // call 1
        {{7, -3}, {0, 1}},                    // call 2^32 - 1
        {{2, -5}, {0, 0}, {9, 0}, {4, -3}},   // call 1 again
        {{-9, -5}, {3, -5}, {0, 0}, {9, 0}},  // call 2
        {{0, -60}, {5, -60}, {4, -5}, {0, 0}, {9, 1}},  // call 3, rows farther up
    };
    for (size_t b = 0; b < buffers.size(); ++b) {
        SCOPED_TRACE(testing::Message() << "buffer " << b);
        if (b == 1)
            rows.call = UINT32_MAX - 1;
        cleardevice();
        edgecount = 0;
        for (auto p : buffers[b])
            edgebuf[edgecount++] = patchpoint{int16_t(p.first), int16_t(p.second)};
        spanswith(edgebuf, edgecount, rows, screencanvas(), 12, 3, 0x4b);
        expectscreen(modelfill(12, 3, 0x4b));
    }
}

TEST_F(spanfill, regionatthesixteenbitlimits)
{
    // One point on the top row of the 16-bit range, then row 0 from one end
    // of the range to the other. Pixel x of row 0 is pixel x + 32770 of the
    // fill, so with pattern 85 the even columns are ink.
    edgecount = 0;
    traceedge(-32768, -32768, -32768, -32768);
    traceedge(-32768, 0, -32768, 0);
    traceedge(32767, 0, 32767, 0);
    traceedge(0, 32767, 0, 32767);
    fillspans(4, 1, 85);
    for (int x = 0; x < screenwidth; ++x)
        ASSERT_EQ(getpixel(x, 0), x % 2 ? 1 : 4) << "x = " << x;
    EXPECT_EQ(painted(), screenwidth);

    // A count beyond the buffer reads only the buffer.
    cleardevice();
    tracesmalltriangle();
    for (int i = edgecount; i < edgebufsize; ++i)
        edgebuf[i] = edgebuf[0];
    edgecount = edgebufsize + 100;
    fillspans(4, 1, 85);
    EXPECT_EQ(painted(), 8);
}

}  // namespace
