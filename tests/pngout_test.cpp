// The PNG encoder: two pixels a byte, so odd widths end in half a byte;
// every colour in both halves; sizes down to a single pixel, and widths
// on both sides of the eight pixels packed at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pngout.h"
#include "screen.h"
#include "testutil.h"

namespace {

TEST(pngout, everysizeandcolourreadsback)
{
    tempfolder dir;
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {2, 1}, {3, 2}, {7, 2}, {8, 2}, {9, 1}, {16, 3},
                 {17, 5}, {23, 2}, {641, 3}, {640, 480}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        std::vector<uint8_t> pixels(size_t(s.width) * size_t(s.height)), colours(pixels.size());
        for (size_t k = 0; k < pixels.size(); ++k) {
            colours[k] = uint8_t((k * 7 + k / 5) % 16);
            // Bits above the colour number are not the picture's.
            pixels[k] = uint8_t(colours[k] | (k % 3 == 0 ? 0xa0 : 0));
        }
        std::string path = dir.file("p.png"), why;
        ASSERT_TRUE(writepng(path, pixels.data(), s.width, s.height, why)) << why;
        EXPECT_EQ(why, "");
        pngimage img = readpng(path);
        ASSERT_TRUE(img.ok);
        EXPECT_EQ(img.width, s.width);
        EXPECT_EQ(img.height, s.height);
        ASSERT_EQ(img.palette.size(), 48u);
        for (int n = 0; n < 16; ++n)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(img.palette[size_t(3 * n + c)], palette[n][c]);
        EXPECT_TRUE(img.index == colours);
    }
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"p.png"});
}

// The memory level picked by the picture's size against zlib's default:
// the same bytes. Rows of noise give a symbol a byte, the most a picture
// can fill zlib's buffer with; runs and stripes give fewer. One row each,
// its bytes on both sides of where each level's buffer would be full, and
// pictures of many rows on both sides of the smallest level's limit.
TEST(pngout, memorylevelforthesizegivesthedefaultstream)
{
    struct picture {
        int width, height;
    };
    std::vector<picture> pictures = {{1, 1}, {16, 16}, {16, 13}, {16, 14}, {16, 15},
                                     {17, 5}, {641, 3}, {640, 24}, {640, 480}};
    for (int level = 1; level <= 8; ++level) {
        const int full = (1 << (level + 6)) - 1;  // the bytes in a row of that many symbols
        for (int bytes = full - 2; bytes <= full + 1; ++bytes)
            pictures.push_back({2 * (bytes - 1), 1});  // the filter byte and two pixels a byte
    }
    uint32_t noise = 12345;
    for (const picture &p : pictures)
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << p.width << " x " << p.height << ", kind " << kind);
            std::vector<uint8_t> pixels(size_t(p.width) * size_t(p.height));
            for (size_t k = 0; k < pixels.size(); ++k) {
                noise = noise * 1103515245u + 12345u;
                pixels[k] = kind == 0 ? uint8_t(noise >> 16) : kind == 1 ? uint8_t(k / 37) : 5;
            }
            std::vector<unsigned char> picked, fixed;
            std::string why;
            ASSERT_TRUE(encodepng(pixels.data(), p.width, p.height, 0, picked, why)) << why;
            ASSERT_TRUE(encodepng(pixels.data(), p.width, p.height, 8, fixed, why)) << why;
            EXPECT_TRUE(picked == fixed);
        }
}

// A level below the one picked ends a block early on rows of noise: the
// comparison above is made where the choice matters.
TEST(pngout, alowermemorylevelendsablockearly)
{
    for (int level = 1; level <= 7; ++level) {
        SCOPED_TRACE(level);
        const int bytes = (1 << (level + 6)) - 1, width = 2 * (bytes - 1);
        std::vector<uint8_t> pixels(static_cast<size_t>(width));
        uint32_t noise = 777;
        for (uint8_t &p : pixels) {
            noise = noise * 1103515245u + 12345u;
            p = uint8_t(noise >> 16);
        }
        std::vector<unsigned char> lower, fixed;
        std::string why;
        ASSERT_TRUE(encodepng(pixels.data(), width, 1, level, lower, why)) << why;
        ASSERT_TRUE(encodepng(pixels.data(), width, 1, 8, fixed, why)) << why;
        EXPECT_FALSE(lower == fixed);
    }
}

}  // namespace
