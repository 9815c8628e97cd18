// The image way of showing the screen: an indexed PNG with the exact
// 16-colour palette, encoded once in memory by libpng and then written
// through a temporary file that is renamed onto the target only when
// complete.
#include "pngout.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "screen.h"

namespace {

std::string reason(const std::string &path, const char *what, int err)
{
    return "cannot write picture \"" + path + "\": " + what + std::strerror(err);
}

// Writes all of data to fd; false with errno set on failure.
bool writeall(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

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
        size_t want = out->capacity ? out->capacity : 65536;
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

// The screen as a 4-bit indexed PNG with the 16-colour palette and an sRGB
// chunk, rows unfiltered at zlib's default level. false with message set
// (200 bytes) when libpng failed. No C++ object lives in this frame, which
// libpng leaves by longjmp on failure.
bool encodepng(const uint8_t *pixels, int width, int height, encoding &out, char *message)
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
    for (int y = 0; y < height; ++y) {
        const uint8_t *line = pixels + size_t(y) * size_t(width);
        for (size_t k = 0; k < rowbytes; ++k) {
            unsigned hi = line[2 * k] & 15u;
            unsigned lo = 2 * k + 1 < size_t(width) ? line[2 * k + 1] & 15u : 0u;
            row[k] = static_cast<unsigned char>(hi << 4 | lo);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    std::free(row);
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
    bool encodedok = encodepng(pixels, width, height, out, message);
    std::unique_ptr<unsigned char, void (*)(void *)> owned(out.data, std::free);
    if (!encodedok) {
        why = "cannot write picture \"" + path + "\": " + message;
        return false;
    }
    const unsigned char *encoded = out.data;
    const size_t size = out.size;

    // Standard output takes the picture as it comes: there is no file to
    // replace, so nothing to write beside.
    if (path == "-") {
        if (!writeall(1, encoded, size)) {
            why = reason(path, "", errno);
            return false;
        }
        return true;
    }

    // A fresh file of our own beside the target, so the rename cannot cross
    // file systems and nothing that stands there already is touched.
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        why = reason(path, "", errno);
        return false;
    }
    temp = name.data();
    mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    ok = ok && writeall(fd, encoded, size);
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        why = reason(path, "", err);
        return false;
    }
    return true;
}
