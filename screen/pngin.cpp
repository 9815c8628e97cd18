// PNG files back into colour numbers, through libpng's simplified reader.
#include "pngin.h"

#include <cstdio>
#include <cstring>

#include <png.h>

#include "screen.h"

// Libpng decodes the whole file to 8-bit RGB, then each pixel is matched exactly against the
// palette. Every failure goes through one lambda that sets why and releases libpng's state. A
// colour failure comes after width, height and pixels have been changed, so callers must use them
// only on true.
bool readpalettepng(const std::string &path, std::vector<uint8_t> &pixels, int &width,
                    int &height, std::string &why)
{
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    auto failed = [&](const std::string &what) {
        why = "cannot read frame \"" + path + "\": " + what;
        png_image_free(&img);
        return false;
    };
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return failed(img.message);
    // Set after the header read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
    // which depends on it.
    img.format = PNG_FORMAT_RGB;
    if (img.width > 65535 || img.height > 65535)
        return failed("larger than a frame can be");
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    // With no background given, transparent pixels are blended onto the buffer, zero-filled and so
    // black.
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr))
        return failed(img.message);
    width = int(img.width);
    height = int(img.height);
    pixels.resize(size_t(width) * size_t(height));
    int last = 0;  // neighbours mostly share a colour: look there first
    for (size_t k = 0; k < pixels.size(); ++k) {
        const uint8_t *c = &rgb[3 * k];
        if (std::memcmp(c, palette[last], 3) != 0) {
            int n = 0;
            while (n < 16 && std::memcmp(c, palette[n], 3) != 0)
                ++n;
            if (n == 16) {
                char at[64];
                // Column, then row, from 0: k = 650 at width 640 gives (10, 1).
                std::snprintf(at, sizeof at, "(%zu, %zu)", k % size_t(width), k / size_t(width));
                return failed(std::string("the pixel at ") + at +
                              " has a colour outside the 16 of the palette");
            }
            last = n;
        }
        pixels[k] = uint8_t(last);
    }
    png_image_free(&img);
    return true;
}
