// Encoding frames of colour numbers as a GIF that loops. Each frame is
// encoded on its own, from its pixels and the frame before, so that frames
// can be encoded side by side; their bytes, put one after the other in
// order and closed by gifend, are the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The rectangle in which a frame differs from the frame before (both
// width x height colour numbers): the whole picture for the first frame
// (before null); one pixel at (0, 0) for a frame the same as the one before,
// so that every frame stays a frame with its delay.
struct gifrect {
    int left = 0, top = 0, width = 0, height = 0;
};
gifrect gifchanged(const uint8_t *before, const uint8_t *pixels, int width, int height);

// The bytes of one frame of a width x height animation: the rectangle r of
// pixels (row by row, each 0..15), shown for delay hundredths of a second
// and drawn over the frame before. The first frame (first true, r the whole
// picture) begins the file: the header with the 16 colours of the palette
// and the extension that makes it loop for ever. false with why set when
// giflib failed.
bool gifframe(const uint8_t *pixels, int width, int height, gifrect r, int delay, bool first,
              std::vector<unsigned char> &bytes, std::string &why);

// The byte that ends the file after the last frame.
constexpr unsigned char gifend = 0x3b;

// The delay of frame k, in hundredths of a second, at fps frames a second:
// the frames' ends fall on the hundredth nearest their time, so the whole
// runs at fps however the hundredths divide (30 fps: 3, 4, 3, 3, 4, 3, ...).
int gifdelay(int k, double fps);
