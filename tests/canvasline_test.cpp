// canvasline walks only the part of a segment that can reach the canvas; it
// must set exactly the pixels of the whole walk with each pixel clipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "canvas.h"
#include "linewalk.h"

namespace {

// Draws random segments twice, by canvasline into one picture and by linewalk with a canvasput for
// each point into another, and asserts that the two pixel arrays are equal. Members are
// initialised in the order they are declared, so pixels must stay ahead of c, whose pointer is
// taken from it.
struct picture {
    std::vector<uint8_t> pixels;
    canvas c;
    picture(int w, int h) : pixels(size_t(w) * size_t(h), 0), c{pixels.data(), w, h} {}
};

TEST(canvasline, clippedwalksetsthepixelsofthewholewalk)
{
    const int sizes[][2] = {{640, 480}, {1, 1}, {7, 3}, {3, 7}, {2, 300}};
    std::mt19937 random(13);
    std::vector<int16_t> extremes = {INT16_MIN, INT16_MIN + 1, -1000, -2, -1, 0, 1, 2, 6, 7};
    auto coordinate = [&](int span) -> int16_t {
        switch (random() % 3) {
        case 0: return int16_t(random());                               // anywhere
        case 1: return extremes[random() % extremes.size()];            // at the edges
        // For a span of 640 this gives -10 to 649, a little past either border.
        default: return int16_t(int(random() % unsigned(span + 20)) - 10);  // near the canvas
        }
    };
    for (const auto &size : sizes) {
        int w = size[0], h = size[1];
        // The list keeps growing, so later canvases also meet the edges of the earlier ones.
        extremes.push_back(int16_t(w - 1));
        extremes.push_back(int16_t(w));
        extremes.push_back(int16_t(h - 1));
        extremes.push_back(int16_t(h));
        extremes.push_back(INT16_MAX);
        for (int k = 0; k < 4000; ++k) {
            int16_t x1 = coordinate(w), y1 = coordinate(h), x2 = coordinate(w), y2 = coordinate(h);
            SCOPED_TRACE(testing::Message() << w << " x " << h << ": (" << x1 << ", " << y1
                                            << ") to (" << x2 << ", " << y2 << ")");
            picture clipped(w, h), whole(w, h);
            // Colours run from 1 to 15, never the 0 of an untouched pixel, so a pixel set by only
            // one walk shows.
            canvasline(clipped.c, x1, y1, x2, y2, int16_t(1 + k % 15));
            linewalk(x1, y1, x2, y2, [&](int16_t x, int16_t y) {
                canvasput(whole.c, x, y, int16_t(1 + k % 15));
            });
            ASSERT_EQ(clipped.pixels, whole.pixels);
        }
    }
}

}  // namespace
