// The image way of showing the screen: an indexed PNG with the exact
// 16-colour palette, encoded in memory by libpng and then written through a
// temporary file that is renamed onto the target only when complete.
#include "pngout.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

}  // namespace

bool writepng(const std::string &path, const uint8_t *pixels, int width, int height,
              std::string &why)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;

    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, width, palette) ||
        size == 0) {
        why = "cannot write picture \"" + path + "\": " + image.message;
        return false;
    }
    std::vector<unsigned char> encoded(size);
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, pixels, width, palette)) {
        why = "cannot write picture \"" + path + "\": " + image.message;
        return false;
    }

    // Standard output takes the picture as it comes: there is no file to
    // replace, so nothing to write beside.
    if (path == "-") {
        if (!writeall(1, encoded.data(), encoded.size())) {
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
    ok = ok && writeall(fd, encoded.data(), encoded.size());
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
