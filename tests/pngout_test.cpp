// The PNG encoder: two pixels a byte, so odd widths end in half a byte;
// every colour in both halves; sizes down to a single pixel.
#include <gtest/gtest.h>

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
    } sizes[] = {{1, 1}, {2, 1}, {3, 2}, {17, 5}, {641, 3}, {640, 480}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        std::vector<uint8_t> pixels(size_t(s.width) * size_t(s.height));
        for (size_t k = 0; k < pixels.size(); ++k)
            pixels[k] = uint8_t((k * 7 + k / 5) % 16);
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
        EXPECT_TRUE(img.index == pixels);
    }
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"p.png"});
}

}  // namespace
