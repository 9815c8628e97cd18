// Encoding frames as an animated WebP that loops, losslessly (every pixel
// keeps its colour, of the palette or in full colour), with libwebp's
// animation encoder, which keeps what it has encoded until the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WebPAnimEncoder;

class webpencoder {
public:
    webpencoder() = default;
    ~webpencoder();
    webpencoder(const webpencoder &) = delete;
    webpencoder &operator=(const webpencoder &) = delete;

    // Frame after frame of width x height pixels (row by row) of channels
    // bytes: a colour number (0..15) of the palette (1), red, green and
    // blue (3), and alpha (4), shown from ms milliseconds after the start.
    // false with why set when libwebp failed or the size is not the first
    // frame's.
    bool frame(const uint8_t *pixels, int width, int height, int channels, int ms,
               std::string &why);
    // The whole file, the last frame shown until end milliseconds; false
    // with why set when libwebp failed or there was no frame.
    bool finish(int end, std::vector<unsigned char> &bytes, std::string &why);

private:
    WebPAnimEncoder *enc = nullptr;
    int width = 0, height = 0;
};

// When frame k begins, in milliseconds, at fps frames a second (rounded to
// the nearest millisecond, so the whole keeps fps).
int webptime(int k, double fps);
