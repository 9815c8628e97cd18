// The image way of showing the screen: an indexed PNG with the exact
// 16-colour palette, encoded once in memory by libpng, then delivered to
// its target (process/deliver.h).
#include "pngout.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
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

// Room for n more bytes at the end of out; false for no memory.
bool makeroom(encoding &out, size_t n)
{
    if (n <= out.capacity - out.size)
        return true;
    size_t want = out.capacity ? out.capacity : 1024;  // a small picture whole
    while (want - out.size < n)
        want *= 2;
    auto *grown = static_cast<unsigned char *>(std::realloc(out.data, want));
    if (!grown)
        return false;
    out.data = grown;
    out.capacity = want;
    return true;
}

void append(png_structp png, png_bytep bytes, png_size_t n)
{
    auto *out = static_cast<encoding *>(png_get_io_ptr(png));
    if (!makeroom(*out, n))
        png_error(png, "out of memory");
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

// The picture's chunks before its pixels, as libpng sets them out: the
// screen as a 4-bit indexed PNG with the 16-colour palette (channels 1), a
// full-colour picture as an 8-bit RGB or RGBA one (channels 3 or 4), each
// with an sRGB chunk.
void describe(png_structp png, png_infop info, int width, int height, int channels)
{
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), channels == 1 ? 4 : 8,
                 channels == 1   ? PNG_COLOR_TYPE_PALETTE
                 : channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                                 : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (channels == 1) {
        png_color colours[16];
        for (int n = 0; n < 16; ++n)
            colours[n] = {palette[n][0], palette[n][1], palette[n][2]};
        png_set_PLTE(png, info, colours, 16);
    }
}

// One line of width colour numbers packed two to a byte (first << 4 |
// second), an odd last pixel in the high half of a last byte.
void packrow(const uint8_t *line, int width, unsigned char *row)
{
    const size_t pairs = size_t(width) / 2;  // the whole bytes; an odd last pixel pads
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
    if (size_t(width) % 2)
        row[pairs] = static_cast<unsigned char>((line[2 * pairs] & 15u) << 4);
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
    describe(png, info, width, height, 1);
    png_write_info(png, info);
    row = static_cast<unsigned char *>(std::malloc((size_t(width) + 1) / 2));
    if (!row)
        png_error(png, "out of memory");
    for (int y = 0; y < height; ++y) {
        packrow(pixels + size_t(y) * size_t(width), width, row);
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
    describe(png, info, width, height, channels);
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

// The signature and the chunks before the pixels, as encodeinto and
// encodergbinto write them. The same frame rules.
bool encodehead(int width, int height, int channels, encoding &out, char *message)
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
    describe(png, info, width, height, channels);
    png_write_info(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// fill(y0, y1, bytes): rows y0 to y1 - 1 as the PNG holds them, each its
// filter byte and then its bytes, one after another into bytes; false to
// stop the encoding there. Called on any of the encoding's threads, for
// each row once.
using rowfiller = std::function<bool(int y0, int y1, unsigned char *bytes)>;

void put32(unsigned char *at, uLong v)
{
    at[0] = static_cast<unsigned char>(v >> 24);
    at[1] = static_cast<unsigned char>(v >> 16);
    at[2] = static_cast<unsigned char>(v >> 8);
    at[3] = static_cast<unsigned char>(v);
}

// One block's deflated rows: its IDAT chunk's type and data (the zlib
// header first in the first block), the CRC of those, and the Adler-32 of
// the block's rows before deflating.
struct deflatedblock {
    std::vector<unsigned char> chunk;
    uLong crc = 0, adler = 1;
    size_t rows = 0;  // the bytes deflated
};

enum blockfailure { nofailure, nomemory, stopped, zlibfailed };

// Block k of rows rowsper each (fewer in the last), of rowlen bytes, of a
// picture height rows high, deflated with z into d; in is room for a
// block's rows, room the deflating's (grown as needed), d's chunk only as
// large as it holds. The bytes depend on the block's rows alone: the
// stream is reset for each, every block but the last ends on a byte
// boundary with zlib's sync flush (an empty stored block) and the last
// ends the stream.
blockfailure deflateblock(z_stream &z, int k, int rowsper, int height, size_t rowlen,
                          const rowfiller &fill, std::vector<unsigned char> &in,
                          std::vector<unsigned char> &room, deflatedblock &d)
{
    const int y0 = k * rowsper, y1 = std::min(height, y0 + rowsper);
    const bool first = k == 0, last = y1 == height;
    d.rows = size_t(y1 - y0) * rowlen;
    if (!fill(y0, y1, in.data()))
        return stopped;
    d.adler = adler32_z(1, in.data(), d.rows);
    if (deflateReset(&z) != Z_OK)
        return zlibfailed;
    // The chunk's type, the stream's header in the first (a 32 KiB window,
    // the level flags zlib gives run-length deflate), the deflated rows.
    const size_t head = first ? 6 : 4;
    size_t size = head + deflateBound(&z, uLong(d.rows)) + 16;  // the sync flush's few bytes
    try {
        if (room.size() < size)
            room.resize(size);
    } catch (const std::bad_alloc &) {
        return nomemory;
    }
    size = room.size();
    std::memcpy(room.data(), "IDAT", 4);
    if (first) {
        room[4] = 0x78;
        room[5] = 0x01;
    }
    z.next_in = in.data();
    z.avail_in = uInt(d.rows);
    z.next_out = room.data() + head;
    z.avail_out = uInt(size - head);
    for (;;) {
        const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (last ? r == Z_STREAM_END : r == Z_OK && z.avail_out > 0)
            break;
        if (r != Z_OK && r != Z_BUF_ERROR)
            return zlibfailed;
        // Out of room (not expected within the bound): more, and on.
        const size_t used = size - z.avail_out;
        size += size / 2;
        try {
            room.resize(size);
        } catch (const std::bad_alloc &) {
            return nomemory;
        }
        z.next_out = room.data() + used;
        z.avail_out = uInt(size - used);
    }
    try {
        d.chunk.assign(room.data(), room.data() + (size - z.avail_out));
    } catch (const std::bad_alloc &) {
        return nomemory;
    }
    d.crc = crc32_z(0, d.chunk.data(), d.chunk.size());
    return nofailure;
}

// A large picture's PNG with its rows in blocks of about blockbytes, each
// filled and deflated on its own, on up to threads threads side by side
// (by run), and the blocks' streams laid end to end as one zlib stream,
// one IDAT chunk a block. The bytes depend on the picture and blockbytes
// alone, never on the threads; the file is a little larger than one stream
// makes it (each block starts without the bytes before it and ends in a
// flush). false, message set (or empty when fill stopped), on failure.
bool encodeblocks(int width, int height, int channels, size_t rowlen, size_t blockbytes,
                  const rowfiller &fill, int memlevel, int threads, const sidebyside &run,
                  encoding &out, char *message)
{
    if (!encodehead(width, height, channels, out, message))
        return false;
    const int rowsper = int(std::max<size_t>(1, std::min<size_t>(blockbytes / rowlen, size_t(height))));
    const int blocks = (height + rowsper - 1) / rowsper;
    std::vector<deflatedblock> done;
    try {
        done.resize(size_t(blocks));
    } catch (const std::bad_alloc &) {
        std::snprintf(message, 200, "out of memory");
        return false;
    }
    std::atomic<int> next{0};
    std::atomic<int> failure{nofailure};
    auto work = [&](int) {
        std::vector<unsigned char> in, room;
        z_stream z{};
        blockfailure failed = nofailure;
        try {
            in.resize(size_t(rowsper) * rowlen);
        } catch (const std::bad_alloc &) {
            failed = nomemory;
        }
        if (!failed) {
            const int r = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, memlevel, Z_RLE);
            if (r != Z_OK)
                failed = r == Z_MEM_ERROR ? nomemory : zlibfailed;
        }
        if (!failed) {
            // The next block no thread has taken, until none is left or a
            // thread has failed.
            while (!failed && failure.load() == nofailure) {
                const int k = next.fetch_add(1);
                if (k >= blocks)
                    break;
                failed = deflateblock(z, k, rowsper, height, rowlen, fill, in, room,
                                      done[size_t(k)]);
            }
            deflateEnd(&z);
        }
        if (failed) {
            int none = nofailure;
            failure.compare_exchange_strong(none, failed);
        }
    };
    const int workers = std::max(1, std::min(threads, blocks));
    bool ran = false;
    if (workers > 1 && run) {
        try {
            run(workers, work);
            ran = true;
        } catch (const std::bad_alloc &) {
            // No memory to hand the work over: all of it on this thread.
        }
    }
    if (!ran)
        work(0);
    if (failure != nofailure) {
        if (failure == nomemory)
            std::snprintf(message, 200, "out of memory");
        else if (failure == zlibfailed)
            std::snprintf(message, 200, "zlib failed to compress the picture");
        return false;
    }
    // The stream's Adler-32 of every row, after the last block's data.
    uLong adler = done[0].adler;
    size_t total = 12;  // IEND
    for (size_t k = 0; k < done.size(); ++k) {
        if (k)
            adler = adler32_combine(adler, done[k].adler, z_off_t(done[k].rows));
        total += done[k].chunk.size() + 8;
    }
    unsigned char tail[4];
    put32(tail, adler);
    if (!makeroom(out, total + 4)) {
        std::snprintf(message, 200, "out of memory");
        return false;
    }
    for (size_t k = 0; k < done.size(); ++k) {
        const deflatedblock &c = done[k];
        const bool last = k + 1 == done.size();
        const size_t data = c.chunk.size() - 4 + (last ? 4 : 0);
        unsigned char *at = out.data + out.size;
        put32(at, uLong(data));
        std::memcpy(at + 4, c.chunk.data(), c.chunk.size());
        at += 4 + c.chunk.size();
        uLong crc = c.crc;
        if (last) {
            std::memcpy(at, tail, 4);
            at += 4;
            crc = crc32_combine(crc, crc32_z(0, tail, 4), 4);
        }
        put32(at, crc);
        out.size += 8 + c.chunk.size() + (last ? 4 : 0);
    }
    static const unsigned char iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    std::memcpy(out.data + out.size, iend, 12);
    out.size += 12;
    return true;
}

// The indexed picture's rows for encodeblocks: unfiltered, packed.
rowfiller indexedrows(const uint8_t *pixels, int width)
{
    const size_t rowlen = (size_t(width) + 1) / 2 + 1;
    return [pixels, width, rowlen](int y0, int y1, unsigned char *bytes) {
        for (int y = y0; y < y1; ++y, bytes += rowlen) {
            bytes[0] = 0;  // no filter
            packrow(pixels + size_t(y) * size_t(width), width, bytes + 1);
        }
        return true;
    };
}

// A full-colour picture's rows for encodeblocks: the Sub filter, as
// encodergbinto has libpng apply it, each byte less the same channel's
// byte of the pixel to its left; none for a picture one pixel wide, where
// libpng leaves the filters out (it would give the same bytes).
rowfiller rgbrows(const std::function<const uint8_t *(int y)> &row, int width, int channels)
{
    const size_t bytesper = size_t(width) * size_t(channels), rowlen = bytesper + 1;
    const size_t step = size_t(channels);
    const unsigned char filter = width > 1 ? 1 : 0;
    return [&row, bytesper, rowlen, step, filter](int y0, int y1, unsigned char *bytes) {
        for (int y = y0; y < y1; ++y, bytes += rowlen) {
            const uint8_t *line = row(y);
            if (!line)
                return false;
            bytes[0] = filter;
            unsigned char *to = bytes + 1;
            for (size_t i = 0; i < step; ++i)
                to[i] = line[i];
            for (size_t i = step; i < bytesper; ++i)
                to[i] = static_cast<unsigned char>(line[i] - line[i - step]);
        }
        return true;
    };
}

bool blocked(int width, int height)
{
    return size_t(width) * size_t(height) >= pngblockedpixels;
}

}  // namespace

bool writepng(const std::string &path, const uint8_t *pixels, int width, int height,
              std::string &why)
{
    std::vector<unsigned char> png;
    if (!encodepng(pixels, width, height, 0, png, why)) {
        why = "cannot write picture \"" + printable(path) + "\": " + why;
        return false;
    }
    return deliver(path, png.data(), png.size(), "picture", why);
}

namespace {

// out's bytes into png and message into why: the end of each encoding.
bool handover(bool encodedok, encoding &out, const char *message, std::vector<unsigned char> &png,
              std::string &why)
{
    std::unique_ptr<unsigned char, void (*)(void *)> owned(out.data, std::free);
    png.assign(out.data, out.data + out.size);
    if (!encodedok)
        why = message;
    return encodedok;
}

}  // namespace

bool encodepng(const uint8_t *pixels, int width, int height, int memlevel,
               std::vector<unsigned char> &png, std::string &why, int threads,
               const sidebyside &run)
{
    if (blocked(width, height))
        return encodepngblocks(pixels, width, height, pngblockbytes, threads, run, png, why);
    encoding out;
    char message[200] = "";
    bool encodedok = encodeinto(pixels, width, height,
                                memlevel ? memlevel : memlevelfor(width, height), out, message);
    return handover(encodedok, out, message, png, why);
}

bool encodepngblocks(const uint8_t *pixels, int width, int height, size_t blockbytes,
                     int threads, const sidebyside &run, std::vector<unsigned char> &png,
                     std::string &why)
{
    encoding out;
    char message[200] = "";
    bool encodedok = encodeblocks(width, height, 1, (size_t(width) + 1) / 2 + 1, blockbytes,
                                  indexedrows(pixels, width), 8, threads, run, out, message);
    return handover(encodedok, out, message, png, why);
}

bool encodergbpng(const uint8_t *pixels, int width, int height, int channels,
                  std::vector<unsigned char> &png, std::string &why, int threads,
                  const sidebyside &run)
{
    const size_t rowbytes = size_t(width) * size_t(channels);
    auto row = [pixels, rowbytes](int y) -> const uint8_t * { return pixels + size_t(y) * rowbytes; };
    if (blocked(width, height))
        return encodergbblocks(row, width, height, channels, pngblockbytes, threads, run, png,
                               why);
    return encodergbrows(row, width, height, channels, png, why);
}

bool encodergbrows(const std::function<const uint8_t *(int y)> &row, int width, int height,
                   int channels, std::vector<unsigned char> &png, std::string &why, int threads,
                   const sidebyside &run)
{
    if (blocked(width, height))
        return encodergbblocks(row, width, height, channels, pngblockbytes, threads, run, png,
                               why);
    encoding out;
    char message[200] = "";
    bool encodedok = encodergbinto(row, width, height, channels, out, message);
    return handover(encodedok, out, message, png, why);
}

bool encodergbblocks(const std::function<const uint8_t *(int y)> &row, int width, int height,
                     int channels, size_t blockbytes, int threads, const sidebyside &run,
                     std::vector<unsigned char> &png, std::string &why)
{
    encoding out;
    char message[200] = "";
    bool encodedok =
        encodeblocks(width, height, channels, size_t(width) * size_t(channels) + 1, blockbytes,
                     rgbrows(row, width, channels), 8, threads, run, out, message);
    return handover(encodedok, out, message, png, why);
}
