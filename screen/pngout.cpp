// The image way of showing the screen: an indexed PNG with the exact
// 16-colour palette, encoded once in memory by libpng, then delivered to
// its target (process/deliver.h).
#include "pngout.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deliver.h"
#include "printable.h"
#include "screen.h"

namespace {

// The encoded picture as libpng hands it over, in a buffer grown with
// realloc: libpng's callbacks run between C frames, where nothing may throw.
struct encoding {
    unsigned char *data = nullptr;
    size_t size = 0, capacity = 0;
};

void append(png_structp png, png_bytep bytes, png_size_t n)
{
    auto *out = static_cast<encoding *>(png_get_io_ptr(png));
    if (n > out->capacity - out->size) {
        size_t want = out->capacity ? out->capacity : 1024;  // a small picture whole
        while (want - out->size < n)
            want *= 2;
        auto *grown = static_cast<unsigned char *>(std::realloc(out->data, want));
        if (!grown)
            png_error(png, "out of memory");
        out->data = grown;
        out->capacity = want;
    }
    std::memcpy(out->data + out->size, bytes, n);
    out->size += n;
}

void noflush(png_structp) {}

void pngfailed(png_structp png, png_const_charp text)
{
    char *message = static_cast<char *>(png_get_error_ptr(png));
    std::snprintf(message, 200, "%s", text);
    png_longjmp(png, 1);
}

void pngwarned(png_structp, png_const_charp) {}

// zlib's memory level for a picture of width x height, whose rows (a
// filter byte each) take size bytes: the smallest that gives the default
// level's stream, byte for byte. Z_RLE never looks at the hash table, so
// the level only sets the symbol buffer, 2^(level + 6) entries, whose
// filling (one entry short) ends a block; while it holds a symbol for every
// byte, no block ends early. The default's 64 KiB hash table and 64 KiB
// buffer, allocated and the table cleared for every picture, are most of
// what a small picture costs; a screen-sized one keeps the default.
int memlevelfor(int width, int height)
{
    const size_t size = size_t(height) * ((size_t(width) + 1) / 2 + 1);
    int level = 1;
    while (level < 8 && (size_t(1) << (level + 6)) <= size + 1)
        ++level;
    return level;
}

// libpng's writer and its picture's information, failures reported into
// message (200 bytes); false, with nothing left to free, for no memory.
bool startencoding(png_structp &png, png_infop &info, char *message)
{
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, pngfailed, pngwarned);
    info = png ? png_create_info_struct(png) : nullptr;
    if (info)
        return true;
    std::snprintf(message, 200, "out of memory");
    png_destroy_write_struct(&png, &info);
    return false;
}

// The screen as a 4-bit indexed PNG with the 16-colour palette and an sRGB
// chunk, rows unfiltered at zlib's default level, at memory level memlevel.
// false with message set (200 bytes) when libpng failed. No C++ object
// lives in this frame, which libpng leaves by longjmp on failure.
bool encodeinto(const uint8_t *pixels, int width, int height, int memlevel, encoding &out,
                char *message)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, pngfailed,
                                              pngwarned);
    if (!png) {
        std::snprintf(message, 200, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    unsigned char *volatile row = nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        if (!info)
            std::snprintf(message, 200, "out of memory");
        std::free(row);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, noflush);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_mem_level(png, memlevel);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 4, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_color colours[16];
    for (int n = 0; n < 16; ++n)
        colours[n] = {palette[n][0], palette[n][1], palette[n][2]};
    png_set_PLTE(png, info, colours, 16);
    png_write_info(png, info);
    const size_t rowbytes = (size_t(width) + 1) / 2;
    row = static_cast<unsigned char *>(std::malloc(rowbytes));
    if (!row)
        png_error(png, "out of memory");
    const size_t pairs = size_t(width) / 2;  // the whole bytes; an odd last pixel pads
    for (int y = 0; y < height; ++y) {
        const uint8_t *line = pixels + size_t(y) * size_t(width);
        size_t k = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Eight pixels at a time: each pair's byte (first << 4 | second)
        // made in place of the pair's first pixel, then the four gathered.
        for (; k + 4 <= pairs; k += 4) {
            uint64_t v;
            std::memcpy(&v, line + 2 * k, 8);
            v &= 0x0f0f0f0f0f0f0f0full;
            v = ((v << 4) | (v >> 8)) & 0x00ff00ff00ff00ffull;
            v = (v | (v >> 8)) & 0x0000ffff0000ffffull;
            const uint32_t four = uint32_t(v | (v >> 16));
            std::memcpy(row + k, &four, 4);
        }
#endif
        for (; k < pairs; ++k)
            row[k] = static_cast<unsigned char>((line[2 * k] & 15u) << 4 | (line[2 * k + 1] & 15u));
        if (pairs < rowbytes)
            row[pairs] = static_cast<unsigned char>((line[2 * pairs] & 15u) << 4);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    std::free(row);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A full-colour picture as an 8-bit RGB PNG (RGBA for channels 4) with an
// sRGB chunk, its rows as row gives them. The same frame rules as
// encodeinto.
bool encodergbinto(const std::function<const uint8_t *(int y)> &row, int width, int height,
                   int channels, encoding &out, char *message)
{
    png_structp png;
    png_infop info;
    if (!startencoding(png, info, message))
        return false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, noflush);
    // Smooth shading predicts well from the pixel to the left: the Sub
    // filter with run-length deflate makes files within a few per cent of
    // the smallest the usual choices give (Paeth's), in two thirds the time
    // (26 against 37 ms for a 1920 x 1080 sphere; the default level with
    // every filter tried takes 160 ms for a file a sixth smaller).
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint8_t *bytes = row(y);
        if (!bytes) {
            png_destroy_write_struct(&png, &info);
            return false;
        }
        png_write_row(png, bytes);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writepng(const std::string &path, const uint8_t *pixels, int width, int height,
              std::string &why)
{
    // Encoded once, into a buffer that grows as libpng writes.
    encoding out;
    char message[200] = "";
    bool encodedok = encodeinto(pixels, width, height, memlevelfor(width, height), out, message);
    std::unique_ptr<unsigned char, void (*)(void *)> owned(out.data, std::free);
    if (!encodedok) {
        why = "cannot write picture \"" + printable(path) + "\": " + message;
        return false;
    }
    return deliver(path, out.data, out.size, "picture", why);
}

bool encodepng(const uint8_t *pixels, int width, int height, int memlevel,
               std::vector<unsigned char> &png, std::string &why)
{
    encoding out;
    char message[200] = "";
    bool encodedok = encodeinto(pixels, width, height,
                                memlevel ? memlevel : memlevelfor(width, height), out, message);
    std::unique_ptr<unsigned char, void (*)(void *)> owned(out.data, std::free);
    png.assign(out.data, out.data + out.size);
    if (!encodedok)
        why = message;
    return encodedok;
}

bool encodergbpng(const uint8_t *pixels, int width, int height, int channels,
                  std::vector<unsigned char> &png, std::string &why)
{
    const size_t rowbytes = size_t(width) * size_t(channels);
    return encodergbrows([pixels, rowbytes](int y) { return pixels + size_t(y) * rowbytes; },
                         width, height, channels, png, why);
}

bool encodergbrows(const std::function<const uint8_t *(int y)> &row, int width, int height,
                   int channels, std::vector<unsigned char> &png, std::string &why)
{
    encoding out;
    char message[200] = "";
    bool encodedok = encodergbinto(row, width, height, channels, out, message);
    std::unique_ptr<unsigned char, void (*)(void *)> owned(out.data, std::free);
    png.assign(out.data, out.data + out.size);
    if (!encodedok)
        why = message;
    return encodedok;
}
