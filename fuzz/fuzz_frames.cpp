// The animation writers on arbitrary small frames: GIF frames of colour
// numbers, each the rectangle that changed since the frame before, with any
// delay; WebP frames of colour numbers, RGB or RGBA, at any rising times.
//
// Checked, by decoding what was written with giflib and libwebp: the GIF
// holds every frame, each with its delay, and drawing each over the one
// before gives the input's pixels (their low four bits); the WebP shows the
// input's colours (the palette's for colour numbers) at every frame's time,
// every pixel exact, alpha included (a pixel of alpha 0 only by its alpha);
// frames all alike may become a still picture.
#include <gif_lib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "gifout.h"
#include "screen.h"
#include "webpout.h"

namespace {

constexpr int maxside = 12, maxframes = 3;

struct memoryreader {
    const std::vector<unsigned char> *bytes;
    size_t at;
};

int readgif(GifFileType *g, GifByteType *to, int n)
{
    memoryreader &r = *static_cast<memoryreader *>(g->UserData);
    size_t left = r.bytes->size() - r.at, take = size_t(n) < left ? size_t(n) : left;
    std::memcpy(to, r.bytes->data() + r.at, take);
    r.at += take;
    return int(take);
}

void checkgif(const std::vector<std::vector<uint8_t>> &frames, const std::vector<int> &delays,
              int w, int h)
{
    std::vector<unsigned char> bytes;
    std::string why;
    const uint8_t *before = nullptr;
    for (size_t k = 0; k < frames.size(); ++k) {
        gifrect r = gifchanged(before, frames[k].data(), w, h);
        FUZZCHECK(r.width >= 1 && r.height >= 1 && r.left >= 0 && r.top >= 0 &&
                  r.left + r.width <= w && r.top + r.height <= h);
        std::vector<unsigned char> one;
        FUZZCHECK(gifframe(frames[k].data(), w, h, r, delays[k], k == 0, one, why));
        bytes.insert(bytes.end(), one.begin(), one.end());
        before = frames[k].data();
    }
    bytes.push_back(gifend);

    memoryreader mr{&bytes, 0};
    int err = 0;
    GifFileType *g = DGifOpen(&mr, readgif, &err);
    FUZZCHECK(g != nullptr);
    FUZZCHECK(DGifSlurp(g) == GIF_OK);
    FUZZCHECK(g->SWidth == w && g->SHeight == h && g->ImageCount == int(frames.size()));
    std::vector<uint8_t> shown(size_t(w) * size_t(h), 0);
    for (int k = 0; k < g->ImageCount; ++k) {
        const SavedImage &im = g->SavedImages[k];
        const GifImageDesc &d = im.ImageDesc;
        FUZZCHECK(d.Left >= 0 && d.Top >= 0 && d.Width >= 1 && d.Height >= 1 &&
                  d.Left + d.Width <= w && d.Top + d.Height <= h && !d.Interlace);
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x)
                shown[size_t(d.Top + y) * size_t(w) + size_t(d.Left + x)] =
                    im.RasterBits[size_t(y) * size_t(d.Width) + size_t(x)];
        for (size_t i = 0; i < shown.size(); ++i)
            FUZZCHECK(shown[i] == (frames[k][i] & 15));
        GraphicsControlBlock gcb;
        FUZZCHECK(DGifSavedExtensionToGCB(g, k, &gcb) == GIF_OK);
        FUZZCHECK(gcb.DelayTime == delays[k]);
    }
    const ColorMapObject *map = g->SColorMap;
    FUZZCHECK(map && map->ColorCount >= 16);
    for (int n = 0; n < 16; ++n)
        FUZZCHECK(map->Colors[n].Red == palette[n][0] && map->Colors[n].Green == palette[n][1] &&
                  map->Colors[n].Blue == palette[n][2]);
    DGifCloseFile(g, &err);
}

void checkwebp(const std::vector<std::vector<uint8_t>> &frames, const std::vector<int> &times,
               int end, int w, int h, int channels)
{
    std::vector<unsigned char> bytes;
    std::string why;
    {
        webpencoder enc;
        for (size_t k = 0; k < frames.size(); ++k)
            FUZZCHECK(enc.frame(frames[k].data(), w, h, channels, times[k], why));
        FUZZCHECK(enc.finish(end, bytes, why));
    }
    WebPData data = {bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    FUZZCHECK(WebPAnimDecoderOptionsInit(&options));
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPAnimDecoder *dec = WebPAnimDecoderNew(&data, &options);
    FUZZCHECK(dec != nullptr);
    WebPAnimInfo info;
    FUZZCHECK(WebPAnimDecoderGetInfo(dec, &info));
    FUZZCHECK(int(info.canvas_width) == w && int(info.canvas_height) == h);
    // The encoder may join a frame to the one before when they are alike:
    // each decoded frame stands for every input frame that ends by its time.
    size_t k = 0;
    int shownto = 0;
    while (WebPAnimDecoderHasMoreFrames(dec)) {
        uint8_t *rgba = nullptr;
        int stamp = 0;
        FUZZCHECK(WebPAnimDecoderGetNext(dec, &rgba, &stamp));
        // Frames all alike make a still picture, which has no time: it
        // stands for all of them.
        if (info.frame_count == 1)
            stamp = end;
        FUZZCHECK(stamp > shownto);
        for (; k < frames.size() && (k + 1 < frames.size() ? times[k + 1] : end) <= stamp; ++k) {
            for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
                const uint8_t *in = frames[k].data() + i * size_t(channels), *out = rgba + 4 * i;
                uint8_t want[4] = {0, 0, 0, 255};
                if (channels == 1)
                    std::memcpy(want, palette[in[0] & 15], 3);
                else
                    std::memcpy(want, in, size_t(channels));
                if (want[3] == 0)
                    FUZZCHECK(out[3] == 0);
                else
                    FUZZCHECK(std::memcmp(want, out, 4) == 0);
            }
        }
        shownto = stamp;
    }
    FUZZCHECK(k == frames.size() && shownto == end);
    WebPAnimDecoderDelete(dec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // WebP on one input in 256 besides: libwebp's encoder makes and clears
    // buffers of megabytes for every animation (fresh pages each time
    // through the sanitizer's allocator), some 3 milliseconds an input, the
    // time of 30 GIF inputs (at one in 128 it took a fifth of the time).
    // Chosen by a hash of the whole input, which no mutation
    // keeps, so that the fuzzer cannot crowd its corpus with WebP inputs;
    // an input found still makes the same choice when run again.
    const uint32_t hash = inputhash(data, size);
    const bool webp = hash % 256 == 0;
    const int w = in.ConsumeIntegralInRange<int>(1, maxside);
    const int h = in.ConsumeIntegralInRange<int>(1, maxside);
    const int count = in.ConsumeIntegralInRange<int>(1, maxframes);
    const int channels = webp ? in.PickValueInArray<int>({1, 3, 4}) : 1;
    const size_t n = size_t(w) * size_t(h) * size_t(channels);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> delays, times;
    int time = 0;
    for (int k = 0; k < count; ++k) {
        std::vector<uint8_t> f(n);
        // Most often the frame before with a few bytes changed, as frames of
        // an animation are; else new bytes throughout.
        if (k > 0 && in.ConsumeBool()) {
            f = frames.back();
            for (int c = in.ConsumeIntegralInRange<int>(0, 3); c > 0; --c)
                f[in.ConsumeIntegralInRange<size_t>(0, n - 1)] = in.ConsumeIntegral<uint8_t>();
        } else {
            std::vector<uint8_t> given = in.ConsumeBytes<uint8_t>(n);
            std::copy(given.begin(), given.end(), f.begin());
        }
        frames.push_back(std::move(f));
        delays.push_back(in.ConsumeIntegralInRange<int>(0, 65535));
        times.push_back(time);
        time += in.ConsumeIntegralInRange<int>(1, 2000);
    }
    if (channels == 1)
        checkgif(frames, delays, w, h);
    if (webp)
        checkwebp(frames, times, time, w, h, channels);
    return 0;
}
