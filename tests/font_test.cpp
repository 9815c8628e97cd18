// The layer's own glyphs, and outtextxy drawing them onto the screen.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "font.h"
#include "rastertest.h"
#include "screen.h"

namespace {

bool sameglyph(unsigned char a, unsigned char b)
{
    for (int r = 0; r < 8; ++r)
        if (glyphrow(a, r) != glyphrow(b, r))
            return false;
    return true;
}

bool emptyglyph(unsigned char c)
{
    for (int r = 0; r < 8; ++r)
        if (glyphrow(c, r))
            return false;
    return true;
}

TEST(glyphrow, everyprintableglyphisitsown)
{
    for (int c = 32; c <= 126; ++c) {
        SCOPED_TRACE(testing::Message() << "'" << char(c) << "' (" << c << ")");
        EXPECT_EQ(emptyglyph(c), c == ' ');
        // Row 7 and column 7 stay clear, so neighbours never touch; only
        // the tails below the line reach down into row 7.
        const bool tail = c == 'g' || c == 'j' || c == 'p' || c == 'q' || c == 'y';
        EXPECT_EQ(glyphrow(c, 7) != 0, tail);
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ(glyphrow(c, r) & 1, 0) << "row " << r;
        for (int d = 32; d < c; ++d)
            EXPECT_FALSE(sameglyph(c, d)) << "looks like '" << char(d) << "'";
    }
}

TEST(glyphrow, bit7istheleftmostpixel)
{
    // Worked out from the pictures: a mirrored or shifted table fails here.
    struct {
        char c;
        int r;
        uint8_t bits;
    } cases[] = {
        {'L', 0, 0x40},  // .#......
        {'L', 6, 0x7c},  // .#####..
        {'/', 1, 0x04},  // .....#..
        {'\\', 1, 0x40}, // .#......
        {'_', 6, 0xfe},  // #######.
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "'" << k.c << "' row " << k.r);
        EXPECT_EQ(glyphrow(k.c, k.r), k.bits);
    }
}

TEST(glyphrow, clearoutsidethetable)
{
    for (int c : {0, 1, 9, 10, 31, 127, 128, 200, 255}) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(emptyglyph(static_cast<unsigned char>(c)));
    }
    for (int r : {INT_MIN, -8, -1, 8, 9, 1000, INT_MAX}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(glyphrow('#', r), 0);
        EXPECT_EQ(glyphrow('M', r), 0);
    }
}

// Graphics mode with the picture going into a temporary folder.
struct text : rastertest {};

// A busy picture to draw over: no two neighbours alike, never colour 14.
int16_t backdrop(int x, int y) { return int16_t((x + 3 * y) % 13); }

void paintbackdrop()
{
    for (int y = 0; y < screenheight; ++y)
        for (int x = 0; x < screenwidth; ++x)
            putpixel(x, y, backdrop(x, y));
}

// What the screen must hold after outtextxy(x, y, s) in colour over the
// backdrop: each glyph's set bits in colour, everything else untouched.
int16_t expected(int px, int py, long x, long y, const std::string &s, int16_t colour)
{
    long dx = px - x, dy = py - y;
    if (dy >= 0 && dy < 8 && dx >= 0 && dx < 8 * long(s.size())) {
        uint8_t bits = glyphrow(static_cast<unsigned char>(s[dx / 8]), int(dy));
        if (bits & (0x80 >> (dx % 8)))
            return colour;
    }
    return backdrop(px, py);
}

// Compares the whole screen with expected(); reports how many pixels differ
// and the first of them.
void checkscreen(long x, long y, const std::string &s, int16_t colour)
{
    int wrong = 0, firstx = -1, firsty = -1;
    for (int py = 0; py < screenheight; ++py)
        for (int px = 0; px < screenwidth; ++px)
            if (getpixel(px, py) != expected(px, py, x, y, s, colour) && wrong++ == 0) {
                firstx = px;
                firsty = py;
            }
    EXPECT_EQ(wrong, 0) << "first at (" << firstx << ", " << firsty << "): "
                        << getpixel(firstx, firsty) << " instead of "
                        << expected(firstx, firsty, x, y, s, colour);
}

TEST_F(text, setbitsinthedrawingcolourrestshowsthrough)
{
    paintbackdrop();
    setcolor(14);
    outtextxy(100, 50, "Ab");
    checkscreen(100, 50, "Ab", 14);
    // The second glyph starts 8 pixels on: the stem of 'b' at x 109.
    for (int r = 0; r < 7; ++r)
        EXPECT_EQ(getpixel(109, 50 + r), 14) << "row " << r;
    EXPECT_EQ(getcolor(), 14);
}

TEST_F(text, pictureworkedoutbyhand)
{
    setcolor(14);
    outtextxy(0, 0, "L.");
    const std::vector<std::string> want = {
        ".e..............",
        ".e..............",
        ".e..............",
        ".e..............",
        ".e..............",
        ".e........ee....",
        ".eeeee....ee....",
        "................",
    };
    EXPECT_EQ(region(0, 0, 16, 8), want);
    EXPECT_EQ(painted(), painted(want));
}

TEST_F(text, colour0isdrawnlikeanyother)
{
    setbkcolor(15);
    cleardevice();
    setcolor(0);
    outtextxy(0, 0, "I");
    EXPECT_EQ(getpixel(3, 3), 0);   // the stem of 'I'
    EXPECT_EQ(getpixel(0, 3), 15);  // beside it
}

TEST_F(text, clippedateveryborder)
{
    const std::string s = "W#@M";  // wide glyphs, set bits near every edge
    struct {
        long x, y;
    } cases[] = {
        {-3, 100},       {-20, 100},      {620, 100},       {636, 100},
        {300, -5},       {300, -7},       {300, 474},       {300, 479},
        {-5, -5},        {630, 475},      {-32, 100},       {640, 100},
        {300, -8},       {300, 480},      {-100000, 200},   {100000, 200},
        {INT_MIN, 200},  {INT_MAX, 200},  {200, INT_MIN},   {200, INT_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "at (" << c.x << ", " << c.y << ")");
        paintbackdrop();
        setcolor(14);
        outtextxy(int(c.x), int(c.y), s.c_str());
        checkscreen(c.x, c.y, s, 14);
    }
}

TEST_F(text, nonprintabledrawsnothingbutkeepsitsplace)
{
    const char *cases[] = {"\x01", "\x1f", "\x7f", "\x80", "\xff", "\t\n", "", nullptr};
    for (const char *s : cases) {
        SCOPED_TRACE(s ? testing::PrintToString(std::string(s)) : "null");
        paintbackdrop();
        setcolor(14);
        outtextxy(40, 40, s);
        checkscreen(40, 40, "", 14);
    }
    // Between printable glyphs it is an empty cell 8 pixels wide.
    paintbackdrop();
    outtextxy(40, 40, "A\x7f" "B");
    checkscreen(40, 40, "A B", 14);
}

}  // namespace
