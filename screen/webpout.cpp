// Animated WebP through libwebp's animation encoder: each frame as ARGB in
// the palette's colours, encoded losslessly.
#include "webpout.h"

#include <cmath>

#include <webp/encode.h>
#include <webp/mux.h>

#include "screen.h"

// Turns a run of equally sized frames into one looping WebP held in memory. The first frame
// creates the encoder and fixes the size, each frame is converted to ARGB and added with its start
// time, and finish closes the last frame and assembles the file. The encoder lives until the
// destructor, so frames must all come before finish.
webpencoder::~webpencoder()
{
    if (enc)
        WebPAnimEncoderDelete(enc);
}

bool webpencoder::frame(const uint8_t *pixels, int w, int h, int channels, int ms,
                        std::string &why)
{
    if (!enc) {
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options)) {
            why = "libwebp: a version other than the one this was built with";
            return false;
        }
        options.anim_params.loop_count = 0;  // for ever
        options.anim_params.bgcolor = 0xff000000;
        // Every frame keeps to the lossless setting below; mixing would let the encoder pick lossy
        // for some.
        options.allow_mixed = 0;
        enc = WebPAnimEncoderNew(w, h, &options);
        if (!enc) {
            why = "WebPAnimEncoderNew: out of memory or a size WebP cannot hold";
            return false;
        }
        width = w;
        height = h;
    } else if (w != width || h != height) {
        why = "a frame of " + std::to_string(w) + " x " + std::to_string(h) +
              " after frames of " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        why = "libwebp: a version other than the one this was built with";
        return false;
    }
    config.lossless = 1;
    config.quality = 0;  // lossless: the least effort, the fastest
    config.method = 0;
    // Without this the encoder may change the colour under fully transparent pixels.
    config.exact = 1;
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) {
        why = "libwebp: a version other than the one this was built with";
        return false;
    }
    // Must be set before WebPPictureAlloc, which chooses between ARGB and YUV buffers by it.
    pic.use_argb = 1;
    pic.width = w;
    pic.height = h;
    if (!WebPPictureAlloc(&pic)) {
        why = "WebPPictureAlloc: out of memory";
        return false;
    }
    uint32_t colours[16];
    for (int n = 0; n < 16; ++n)
        colours[n] = 0xff000000u | uint32_t(palette[n][0]) << 16 | uint32_t(palette[n][1]) << 8 |
                     uint32_t(palette[n][2]);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The source rows are packed, while argb_stride may exceed the width: at w 320, pixel
            // (5, 2) is number 645, byte 1935 with 3 channels.
            const size_t at = size_t(y) * size_t(w) + size_t(x);
            const uint8_t *c = pixels + at * size_t(channels);
            pic.argb[size_t(y) * size_t(pic.argb_stride) + size_t(x)] =
                channels == 1 ? colours[c[0] & 15]
                              : uint32_t(channels == 4 ? c[3] : 255) << 24 | uint32_t(c[0]) << 16 |
                                    uint32_t(c[1]) << 8 | uint32_t(c[2]);
        }
    bool ok = WebPAnimEncoderAdd(enc, &pic, ms, &config) != 0;
    // Freed before the result is tested, so failure releases it too; the error text belongs to
    // enc.
    WebPPictureFree(&pic);
    if (!ok)
        why = std::string("WebPAnimEncoderAdd: ") + WebPAnimEncoderGetError(enc);
    return ok;
}

bool webpencoder::finish(int end, std::vector<unsigned char> &bytes, std::string &why)
{
    if (!enc) {
        why = "an animation of no frames";
        return false;
    }
    // A null frame only marks the time at which the last frame ends.
    if (!WebPAnimEncoderAdd(enc, nullptr, end, nullptr)) {
        why = std::string("WebPAnimEncoderAdd: ") + WebPAnimEncoderGetError(enc);
        return false;
    }
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(enc, &data)) {
        why = std::string("WebPAnimEncoderAssemble: ") + WebPAnimEncoderGetError(enc);
        return false;
    }
    bytes.assign(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return true;
}

// Rounding from the start keeps errors from adding up: at 30 fps, frames 1, 2, 3 begin at 33, 67,
// 100.
int webptime(int k, double fps) { return int(std::llround(double(k) * 1000 / fps)); }
