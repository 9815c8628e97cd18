// The PNG encoder: two pixels a byte, so odd widths end in half a byte;
// every colour in both halves; sizes down to a single pixel, and widths
// on both sides of the eight pixels packed at a time; large pictures in
// blocks of rows.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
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

// Large pictures are encoded in blocks of rows deflated side by side. What
// the blocks must keep: the rows' bytes as the one stream holds them (the
// filtered rows inflated from the IDAT chunks, each chunk's CRC and the
// stream's Adler-32 checked on the way), the pixels as libpng reads them,
// and the same file whatever the threads.

// body(0) to body(n - 1) on threads of their own, as the library's pool
// runs them.
void onthreads(int n, const std::function<void(int)> &body)
{
    std::vector<std::thread> helpers;
    for (int k = 1; k < n; ++k)
        helpers.emplace_back(body, k);
    body(0);
    for (std::thread &t : helpers)
        t.join();
}

uint32_t get32(const unsigned char *at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// The PNG's IDAT chunks laid end to end and inflated: its rows, each its
// filter byte first. Fails the test on a bad CRC or a stream that does not
// inflate to its end (zlib checks the Adler-32 there); chunks counts them.
std::vector<unsigned char> inflatedrows(const std::vector<unsigned char> &png, int &chunks)
{
    std::vector<unsigned char> stream, rows;
    chunks = 0;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const size_t length = get32(&png[at]);
        if (at + 12 + length > png.size())
            break;
        EXPECT_EQ(crc32_z(0, &png[at + 4], length + 4), get32(&png[at + 8 + length]))
            << "the chunk at " << at;
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
            stream.insert(stream.end(), &png[at + 8], &png[at + 8] + length);
            ++chunks;
        }
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = stream.data();
    z.avail_in = uInt(stream.size());
    unsigned char piece[65536];
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        r = inflate(&z, Z_NO_FLUSH);
        rows.insert(rows.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    EXPECT_EQ(r, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);  // nothing after the stream's end
    inflateEnd(&z);
    return rows;
}

struct blockcase {
    int width, height;
    size_t blockbytes;
};

// Sizes odd and even, blocks of one row, of a few rows with a short last
// block, of exactly the picture and of more than it.
std::vector<blockcase> blockcases()
{
    std::vector<blockcase> cases = {{1, 1, 1},     {1, 5, 2},      {3, 2, 1},    {7, 9, 5},
                                    {17, 33, 27},  {17, 33, 9 * 4}, {64, 64, 33}, {641, 7, 700},
                                    {641, 7, 10000}, {2, 3, 6}};
    return cases;
}

std::vector<uint8_t> noisepixels(size_t n, uint32_t seed, int kind)
{
    std::vector<uint8_t> pixels(n);
    for (size_t k = 0; k < n; ++k) {
        seed = seed * 1103515245u + 12345u;
        // Noise, runs across the rows' ends, and stripes with bits above
        // the colour number that are not the picture's.
        pixels[k] = kind == 0 ? uint8_t(seed >> 16) : kind == 1 ? uint8_t(k / 37) : uint8_t(k % 5 | 0xf0);
    }
    return pixels;
}

TEST(pngblocks, indexedrowsandpixelsarethoseofonestream)
{
    tempfolder dir;
    for (const blockcase &c : blockcases())
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", blocks of "
                                            << c.blockbytes << " bytes, kind " << kind);
            const std::vector<uint8_t> pixels =
                noisepixels(size_t(c.width) * size_t(c.height), 99u + unsigned(kind), kind);
            std::vector<unsigned char> one, blocks;
            std::string why;
            ASSERT_TRUE(encodepng(pixels.data(), c.width, c.height, 0, one, why)) << why;
            ASSERT_TRUE(encodepngblocks(pixels.data(), c.width, c.height, c.blockbytes, 3,
                                        onthreads, blocks, why))
                << why;
            EXPECT_EQ(why, "");
            int onechunks = 0, blockchunks = 0;
            EXPECT_TRUE(inflatedrows(blocks, blockchunks) == inflatedrows(one, onechunks));
            const size_t rowlen = (size_t(c.width) + 1) / 2 + 1;
            const size_t rowsper = std::max<size_t>(1, c.blockbytes / rowlen);
            EXPECT_EQ(size_t(blockchunks), (size_t(c.height) + rowsper - 1) / rowsper);
            // Everything before the pixels as the one stream has it.
            const size_t head = 8 + 25 + 13 + 60;  // signature, IHDR, sRGB, PLTE
            EXPECT_TRUE(std::equal(one.begin(), one.begin() + head, blocks.begin()));
            writefile(dir.file("one.png"), std::string(one.begin(), one.end()));
            writefile(dir.file("blocks.png"), std::string(blocks.begin(), blocks.end()));
            pngimage a = readpng(dir.file("one.png")), b = readpng(dir.file("blocks.png"));
            ASSERT_TRUE(a.ok && b.ok);
            EXPECT_EQ(b.width, c.width);
            EXPECT_EQ(b.height, c.height);
            EXPECT_TRUE(a.palette == b.palette);
            EXPECT_TRUE(a.index == b.index);
        }
}

TEST(pngblocks, fullcolourrowsandpixelsarethoseofonestream)
{
    tempfolder dir;
    for (int channels : {3, 4})
        for (const blockcase &c : blockcases()) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", blocks of "
                                            << c.blockbytes << " bytes, " << channels
                                            << " channels");
            const size_t rowbytes = size_t(c.width) * size_t(channels);
            const std::vector<uint8_t> pixels = noisepixels(rowbytes * size_t(c.height), 5, 0);
            auto row = [&](int y) -> const uint8_t * { return pixels.data() + size_t(y) * rowbytes; };
            std::vector<unsigned char> one, blocks;
            std::string why;
            ASSERT_TRUE(encodergbrows(row, c.width, c.height, channels, one, why)) << why;
            ASSERT_TRUE(encodergbblocks(row, c.width, c.height, channels, c.blockbytes, 4,
                                        onthreads, blocks, why))
                << why;
            int chunks = 0;
            EXPECT_TRUE(inflatedrows(blocks, chunks) == inflatedrows(one, chunks));
            writefile(dir.file("one.png"), std::string(one.begin(), one.end()));
            writefile(dir.file("blocks.png"), std::string(blocks.begin(), blocks.end()));
            rgbimage a = readrgbpng(dir.file("one.png")), b = readrgbpng(dir.file("blocks.png"));
            ASSERT_TRUE(a.ok && b.ok);
            EXPECT_EQ(b.channels, channels);
            EXPECT_TRUE(a.pixels == b.pixels);
        }
}

// A row that is not to be had stops the encoding, as it stops the one
// stream: false, why empty.
TEST(pngblocks, amissingrowstopstheencoding)
{
    std::vector<uint8_t> pixels(size_t(9) * 3 * 40, 7);
    for (int missing : {0, 17, 39})
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "row " << missing << ", " << threads << " threads");
            auto row = [&](int y) -> const uint8_t * {
                return y == missing ? nullptr : pixels.data() + size_t(y) * 27;
            };
            std::vector<unsigned char> png;
            std::string why;
            EXPECT_FALSE(encodergbblocks(row, 9, 40, 3, 60, threads, onthreads, png, why));
            EXPECT_EQ(why, "");
        }
}

// The same bytes on 1 to 15 threads, a picture at the size where the
// blocks begin, encoded as encodepng encodes it; and a picture one row
// short of that size encoded as it always was, in one stream.
TEST(pngblocks, largepicturesarethesameonanythreads)
{
    const int width = 4096, height = int(pngblockedpixels / 4096);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height));
    uint32_t seed = 4242;
    for (size_t k = 0; k < pixels.size(); ++k) {
        if (k % 997 == 0)
            seed = seed * 1103515245u + 12345u;
        pixels[k] = uint8_t((seed >> 16) % 16);  // runs of 997, as painted patches give
    }
    std::string why;
    std::vector<unsigned char> first;
    ASSERT_TRUE(encodepng(pixels.data(), width, height, 0, first, why, 1, onthreads)) << why;
    std::vector<unsigned char> blocks;
    ASSERT_TRUE(encodepngblocks(pixels.data(), width, height, pngblockbytes, 1, {}, blocks, why));
    EXPECT_TRUE(first == blocks);
    for (int threads = 2; threads <= 15; ++threads) {
        SCOPED_TRACE(threads);
        std::vector<unsigned char> again;
        ASSERT_TRUE(encodepng(pixels.data(), width, height, 0, again, why, threads, onthreads));
        EXPECT_TRUE(again == first);
    }
    std::vector<unsigned char> short1, short8;
    ASSERT_TRUE(encodepng(pixels.data(), width, height - 1, 0, short1, why, 15, onthreads));
    ASSERT_TRUE(encodepng(pixels.data(), width, height - 1, 8, short8, why));
    EXPECT_TRUE(short1 == short8);
    ASSERT_TRUE(encodepngblocks(pixels.data(), width, height - 1, pngblockbytes, 1, {}, blocks, why));
    EXPECT_FALSE(short1 == blocks);
    // A full-colour picture of that size: the same bytes encoded whole on
    // threads as row by row on one, as the pass encodes while it draws.
    {
        std::vector<uint8_t> rgb(pixels.size() * 3);
        for (size_t k = 0; k < rgb.size(); ++k)
            rgb[k] = uint8_t(pixels[k / 3] * 16 + k % 3);
        std::vector<unsigned char> whole, byrow;
        ASSERT_TRUE(encodergbpng(rgb.data(), width, height, 3, whole, why, 7, onthreads));
        auto row = [&](int y) -> const uint8_t * { return rgb.data() + size_t(y) * width * 3; };
        ASSERT_TRUE(encodergbrows(row, width, height, 3, byrow, why));
        EXPECT_TRUE(whole == byrow);
        std::vector<unsigned char> rgbblocks;
        ASSERT_TRUE(encodergbblocks(row, width, height, 3, pngblockbytes, 1, {}, rgbblocks, why));
        EXPECT_TRUE(whole == rgbblocks);
    }
    // The blocks cost little in size.
    std::vector<unsigned char> one;
    ASSERT_TRUE(encodepng(pixels.data(), width, height - 1, 0, one, why));
    EXPECT_LT(double(blocks.size()), 1.05 * double(one.size()));
}

}  // namespace

