// The screen layer: its pixels, its line rule, clipping, and the picture it
// writes when graphics mode is left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "linewalk.h"
#include "screen.h"
#include "testutil.h"

namespace {

// Enters graphics mode with the picture going into a temporary folder.
struct graphics : testing::Test {
    tempfolder dir;
    std::string png = dir.file("picture.png");
    void SetUp() override
    {
        setenv("SURFRENDER_PNG", png.c_str(), 1);
        int16_t driver = DETECT, mode;
        initgraph(&driver, &mode, "");
        ASSERT_EQ(graphresult(), grOk);
    }
    void TearDown() override { closegraph(); }

    // Pixels of the given colour, in row order.
    std::vector<std::pair<int, int>> inked(int16_t colour)
    {
        std::vector<std::pair<int, int>> at;
        for (int y = 0; y < screenheight; ++y)
            for (int x = 0; x < screenwidth; ++x)
                if (getpixel(x, y) == colour)
                    at.push_back({x, y});
        return at;
    }
};

typedef std::vector<std::pair<int, int>> points;

points walk(int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    points p;
    linewalk(x1, y1, x2, y2, [&](int16_t x, int16_t y) { p.push_back({x, y}); });
    return p;
}

TEST(linewalk, tracertable)
{
    struct {
        int16_t x1, y1, x2, y2;
        points want;
    } cases[] = {
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {0, 2, 4, 0, {{0, 2}, {1, 1}, {2, 1}, {3, 0}, {4, 0}}},
        {0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        {0, 4, 2, 0, {{2, 0}, {1, 1}, {1, 2}, {0, 3}, {0, 4}}},
        {0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {7, 7, 7, 7, {{7, 7}}},
        {3, 9, 3, 0, {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}, {3, 8}, {3, 9}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},  // a diagonal is x-major
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << ","
                                        << c.y2 << ")");
        EXPECT_EQ(walk(c.x1, c.y1, c.x2, c.y2), c.want);
        EXPECT_EQ(walk(c.x2, c.y2, c.x1, c.y1), c.want) << "ends exchanged";
        EXPECT_EQ(linewalklength(c.x1, c.y1, c.x2, c.y2), int32_t(c.want.size()));
    }
}

TEST(linewalk, symmetricandconnected)
{
    // Pseudo-random segments, some to the 16-bit extremes: the same points
    // either way round, each an 8-neighbour of the one before, ends included.
    unsigned seed = 12345;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return int16_t((seed >> 8) & 0xffff);
    };
    for (int n = 0; n < 200; ++n) {
        int16_t x1 = next(), y1 = next(), x2 = next(), y2 = next();
        if (n % 2) {  // short ones too
            x2 = int16_t(x1 / 2 + (x2 % 50));
            y2 = int16_t(y1 / 2 + (y2 % 50));
            x1 = int16_t(x1 / 2);
            y1 = int16_t(y1 / 2);
        }
        points a = walk(x1, y1, x2, y2);
        ASSERT_EQ(a, walk(x2, y2, x1, y1));
        ASSERT_EQ(int32_t(a.size()), linewalklength(x1, y1, x2, y2));
        for (size_t k = 1; k < a.size(); ++k) {
            ASSERT_LE(std::abs(a[k].first - a[k - 1].first), 1);
            ASSERT_LE(std::abs(a[k].second - a[k - 1].second), 1);
        }
        bool forward = a.front() == std::make_pair(int(x1), int(y1));
        EXPECT_EQ(forward ? a.back() : a.front(), std::make_pair(int(x2), int(y2)));
    }
}

TEST_F(graphics, startstate)
{
    EXPECT_EQ(getmaxx(), 639);
    EXPECT_EQ(getmaxy(), 479);
    EXPECT_EQ(getcolor(), 15);
    EXPECT_EQ(getbkcolor(), 0);
    EXPECT_EQ(inked(0).size(), size_t(640 * 480));
    EXPECT_EQ(graphshow(), 1);  // SURFRENDER_PNG set: image mode
}

TEST_F(graphics, colourslowfourbits)
{
    putpixel(1, 1, 16);
    putpixel(2, 1, 31);
    setcolor(20);
    EXPECT_EQ(getpixel(1, 1), 0);
    EXPECT_EQ(getpixel(2, 1), 15);
    EXPECT_EQ(getcolor(), 4);
    setbkcolor(17);
    cleardevice();
    EXPECT_EQ(getpixel(639, 479), 1);
    EXPECT_EQ(getpixel(0, 0), 1);
}

TEST_F(graphics, linepaintsthewalk)
{
    // Walked from (1, 9); the exact halves at x = 2 and x = 4 go one row on.
    setcolor(12);
    line(5, 7, 1, 9);
    EXPECT_EQ(inked(12), (points{{4, 7}, {5, 7}, {2, 8}, {3, 8}, {1, 9}}));  // row order
    EXPECT_EQ(getcolor(), 12);
}

TEST_F(graphics, clipsatallfourborders)
{
    // Lines and pixels that run off each border paint only what is on screen.
    setcolor(2);
    line(-5, 10, 5, 10);       // left
    line(635, 20, 645, 20);    // right
    line(30, -5, 30, 3);       // top
    line(40, 476, 40, 490);    // bottom
    line(-32768, -32768, 32767, 32767);  // the whole 16-bit range, corner to corner
    putpixel(-1, 0, 2);
    putpixel(640, 0, 2);
    putpixel(0, -1, 2);
    putpixel(0, 480, 2);
    putpixel(-100000, 100000, 2);
    points got = inked(2);
    auto has = [&](int x, int y) {
        for (auto &p : got)
            if (p == std::make_pair(x, y))
                return true;
        return false;
    };
    for (int x = 0; x <= 5; ++x)
        EXPECT_TRUE(has(x, 10));
    for (int x = 635; x <= 639; ++x)
        EXPECT_TRUE(has(x, 20));
    for (int y = 0; y <= 3; ++y)
        EXPECT_TRUE(has(30, y));
    for (int y = 476; y <= 479; ++y)
        EXPECT_TRUE(has(40, y));
    for (int k = 0; k < 480; ++k)
        EXPECT_TRUE(has(k, k));
    EXPECT_EQ(got.size(), size_t(6 + 5 + 4 + 4 + 480));  // and nothing else
}

}  // namespace

namespace {

// A small asymmetric picture with all 16 colours in different places, so a
// palette or nibble swap shows.
void drawfixture()
{
    for (int y = 0; y < screenheight; ++y)
        for (int x = 0; x < screenwidth; ++x)
            putpixel(x, y, int16_t((x / 3 + y * 7 + (x == y ? 5 : 0)) % 16));
}

TEST(picture, readsbackwiththeexactpalette)
{
    tempfolder dir;
    std::string png = dir.file("fixture.png");
    setenv("SURFRENDER_PNG", png.c_str(), 1);
    initgraph(nullptr, nullptr, "");
    drawfixture();
    std::vector<uint8_t> screen(screenpixels(), screenpixels() + screenwidth * screenheight);
    closegraph();
    ASSERT_EQ(graphresult(), grOk) << grapherrormsg();

    pngimage img = readpng(png);
    expectpicture(img);
    ASSERT_TRUE(img.ok && img.index.size() == screen.size());
    const uint8_t want[16][3] = {{0, 0, 0},     {0, 0, 170},     {0, 170, 0},
                                 {0, 170, 170}, {170, 0, 0},     {170, 0, 170},
                                 {170, 85, 0},  {170, 170, 170}, {85, 85, 85},
                                 {85, 85, 255}, {85, 255, 85},   {85, 255, 255},
                                 {255, 85, 85}, {255, 85, 255},  {255, 255, 85},
                                 {255, 255, 255}};
    for (int n = 0; n < 16; ++n)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(palette[n][c], want[n][c]);
    size_t differ = 0;
    for (size_t k = 0; k < screen.size(); ++k)
        differ += img.index[k] != screen[k];
    EXPECT_EQ(differ, size_t(0));
    // Nothing but the picture is left in the folder.
    EXPECT_EQ(entries(dir.path).size(), 1u);
}

TEST(picture, unwritablepathfailsleavingnothing)
{
    tempfolder dir;
    struct {
        std::string path;
        const char *reason;
    } cases[] = {
        {dir.file("missing/folder/x.png"), "No such file or directory"},
        {dir.path, ""},  // the target is a folder: the rename cannot replace it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        setenv("SURFRENDER_PNG", c.path.c_str(), 1);
        initgraph(nullptr, nullptr, "");
        closegraph();
        EXPECT_EQ(graphresult(), grIOerror);
        std::string msg = grapherrormsg();
        EXPECT_NE(msg.find(c.path), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
        EXPECT_EQ(msg.find('\n'), std::string::npos);
        EXPECT_EQ(graphresult(), grOk) << "reading the result clears it";
    }
    EXPECT_EQ(entries(dir.path).size(), 0u);
}

TEST(picture, keepsafileithasnotfinished)
{
    // An earlier picture at the target survives a failed write untouched:
    // the failure here is a folder in which no temporary file can be made.
    // The write runs in a child that, under root, drops to the user nobody,
    // for whom the permission bits count.
    tempfolder dir;
    std::string locked = dir.file("locked");
    mkdir(locked.c_str(), 0755);
    std::string png = locked + "/old.png";
    writefile(png, "earlier picture");
    opentoothers(locked);
    chmod(locked.c_str(), 0555);
    runresult got = inchild([&] {
        runresult r;
        if (!becomenobody()) {
            r.status = 10;
            return r;
        }
        setenv("SURFRENDER_PNG", png.c_str(), 1);
        initgraph(nullptr, nullptr, "");
        closegraph();
        r.err = grapherrormsg();  // before graphresult, which clears the result
        r.status = graphresult();
        return r;
    });
    EXPECT_EQ(got.status, grIOerror);
    EXPECT_NE(got.err.find("Permission denied"), std::string::npos) << got.err;
    EXPECT_EQ(readfile(png), "earlier picture");
    EXPECT_EQ(entries(locked).size(), 1u);
}

TEST(keys, nowindowmeansnowait)
{
    tempfolder dir;
    setenv("SURFRENDER_PNG", dir.file("k.png").c_str(), 1);
    initgraph(nullptr, nullptr, "");
    EXPECT_NE(getch(), 0);  // a character at once, no second code pending
    EXPECT_NE(getch(), 0);
    closegraph();
}

}  // namespace
