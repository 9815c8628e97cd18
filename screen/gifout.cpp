// GIF frames with giflib, the palette's 16 colours as the one colour table.
// giflib writes whole files: each frame is written as a file of its own in
// memory, and its header and trailer cut off but for the first frame's
// header, which begins the animation.
#include "gifout.h"

#include <cmath>
#include <cstring>

#include <gif_lib.h>

#include "screen.h"

namespace {

// The header giflib writes for a 16-colour picture: the signature, the
// screen descriptor, the colour table of 16 entries.
constexpr size_t headerbytes = 6 + 7 + 3 * 16;

int putbytes(GifFileType *gif, const GifByteType *bytes, int count)
{
    auto *out = static_cast<std::vector<unsigned char> *>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

bool failed(const char *call, int code, std::string &why)
{
    const char *text = GifErrorString(code);
    why = std::string(call) + ": " + (text ? text : "failed");
    return false;
}

}  // namespace

gifrect gifchanged(const uint8_t *before, const uint8_t *pixels, int w, int h)
{
    gifrect r{0, 0, w, h};
    if (!before)
        return r;
    int left = w, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t *a = pixels + size_t(y) * size_t(w), *b = before + size_t(y) * size_t(w);
        if (std::memcmp(a, b, size_t(w)) == 0)
            continue;
        if (top < 0)
            top = y;
        bottom = y;
        int x0 = 0, x1 = w - 1;
        while (a[x0] == b[x0])
            ++x0;
        while (a[x1] == b[x1])
            --x1;
        left = x0 < left ? x0 : left;
        right = x1 > right ? x1 : right;
    }
    if (top < 0)
        return {0, 0, 1, 1};
    return {left, top, right - left + 1, bottom - top + 1};
}

bool gifframe(const uint8_t *pixels, int width, int height, gifrect r, int delay, bool first,
              std::vector<unsigned char> &bytes, std::string &why)
{
    std::vector<unsigned char> file;
    int code = 0;
    GifFileType *gif = EGifOpen(&file, putbytes, &code);
    if (!gif)
        return failed("EGifOpen", code, why);
    auto fail = [&](const char *call) {
        int ignored;
        code = gif->Error;
        EGifCloseFile(gif, &ignored);
        return failed(call, code, why);
    };
    GifColorType colours[16];
    for (int n = 0; n < 16; ++n)
        colours[n] = {palette[n][0], palette[n][1], palette[n][2]};
    ColorMapObject *map = GifMakeMapObject(16, colours);
    if (!map)
        return fail("GifMakeMapObject");
    EGifSetGifVersion(gif, true);  // the extensions below are GIF89a's
    int ok = EGifPutScreenDesc(gif, width, height, 4, 0, map);
    GifFreeMapObject(map);
    if (ok != GIF_OK)
        return fail("EGifPutScreenDesc");
    if (first) {
        // The application extension every reader takes as "loop": count 0, for ever.
        const GifByteType loop[3] = {1, 0, 0};
        if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_OK ||
            EGifPutExtensionBlock(gif, 3, loop) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK)
            return fail("EGifPutExtension");
    }
    GraphicsControlBlock control;
    control.DisposalMode = DISPOSE_DO_NOT;  // the next frame is drawn over this one
    control.UserInputFlag = false;
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType block[4];
    size_t length = EGifGCBToExtension(&control, block);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), block) != GIF_OK)
        return fail("EGifPutExtension");
    if (EGifPutImageDesc(gif, r.left, r.top, r.width, r.height, false, nullptr) != GIF_OK)
        return fail("EGifPutImageDesc");
    std::vector<GifPixelType> row(static_cast<size_t>(r.width));
    for (int y = r.top; y < r.top + r.height; ++y) {
        const uint8_t *from = pixels + size_t(y) * size_t(width) + size_t(r.left);
        for (int x = 0; x < r.width; ++x)
            row[size_t(x)] = GifPixelType(from[x] & 15);
        if (EGifPutLine(gif, row.data(), r.width) != GIF_OK)
            return fail("EGifPutLine");
    }
    if (EGifCloseFile(gif, &code) != GIF_OK)
        return failed("EGifCloseFile", code, why);
    // A global table of 16 colours, the last byte the trailer.
    if (file.size() < headerbytes + 1 || (file[10] & 0x87) != 0x83 || file.back() != gifend) {
        why = "giflib wrote a file of an unexpected form";
        return false;
    }
    bytes.assign(file.begin() + (first ? 0 : long(headerbytes)), file.end() - 1);
    return true;
}

int gifdelay(int k, double fps)
{
    return int(std::llround(double(k + 1) * 100 / fps) - std::llround(double(k) * 100 / fps));
}
