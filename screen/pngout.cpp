// The image way of showing the screen: an indexed PNG with the exact
// 16-colour palette, encoded once in memory by libpng and then written through a
// temporary file that is renamed onto the target only when complete.
#include "pngout.h"

#include <png.h>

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

    // Encoded once, into a buffer that grows as libpng writes.
    char *data = nullptr;
    size_t size = 0;
    std::FILE *memory = ::open_memstream(&data, &size);
    if (!memory) {
        why = reason(path, "", errno);
        return false;
    }
    bool encodedok = png_image_write_to_stdio(&image, memory, 0, pixels, width, palette) != 0;
    bool closed = std::fclose(memory) == 0;
    std::unique_ptr<char, void (*)(void *)> owned(data, std::free);
    if (!encodedok || !closed || size == 0) {
        why = "cannot write picture \"" + path + "\": " +
              (encodedok ? std::string("out of memory") : std::string(image.message));
        return false;
    }
    const auto *encoded = reinterpret_cast<const unsigned char *>(data);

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
