// The PNG writer on any picture and any kind of target: a new name, an
// earlier picture (its permission bits to keep), a symbolic link to a file
// or to nothing, a folder, a FIFO with a reader, a character device.
//
// Checked: it succeeds exactly where a picture can go; a picture written is
// an indexed PNG of the size asked for whose pixels are the low four bits of
// the input's; a refusal or a failure leaves every target as it was; the
// folder never holds a temporary file afterwards; a link stays a link.
#include <png.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "pngout.h"

namespace {

enum target { newfile, earlier, linktofile, linktonothing, folder, fifo, chardevice, kinds };

// The pixels of a PNG in memory, as palette indices; false when it is not
// an indexed picture of width x height.
bool decode(const std::string &bytes, int width, int height, std::vector<uint8_t> &pixels)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return false;
    bool right = int(image.width) == width && int(image.height) == height &&
                 (image.format & PNG_FORMAT_FLAG_COLORMAP) && image.colormap_entries == 16;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    pixels.assign(size_t(width) * size_t(height), 0);
    std::vector<uint8_t> colours(16 * 3);
    bool read = right && png_image_finish_read(&image, nullptr, pixels.data(), width,
                                               colours.data());
    png_image_free(&image);
    return read;
}

// Entries of a folder, "." and ".." aside.
size_t entries(const std::string &dir)
{
    DIR *d = ::opendir(dir.c_str());
    FUZZCHECK(d);
    size_t n = 0;
    while (const dirent *e = ::readdir(d))
        n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    ::closedir(d);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    int kind = in.ConsumeIntegralInRange<int>(0, kinds - 1);
    int width = in.ConsumeIntegralInRange<int>(1, 16), height = in.ConsumeIntegralInRange<int>(1, 16);
    mode_t mode = in.ConsumeIntegralInRange<mode_t>(0, 0777) | 0600;  // ours to read back
    std::vector<uint8_t> pixels(size_t(width) * size_t(height));
    for (uint8_t &p : pixels)
        p = in.ConsumeIntegral<uint8_t>();  // the writer keeps the low four bits

    static const std::string dir = scratchfolder() + "/png";
    static const bool made = ::mkdir(dir.c_str(), 0755) == 0;
    FUZZCHECK(made);
    const std::string path = dir + "/picture.png", file = dir + "/file.png";
    const std::string old = "an earlier picture";
    int reader = -1;
    switch (kind) {
    case earlier:
    case linktofile: {
        std::string at = kind == earlier ? path : file;
        int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        FUZZCHECK(fd >= 0 && ::write(fd, old.data(), old.size()) == ssize_t(old.size()));
        FUZZCHECK(::fchmod(fd, mode) == 0 && ::close(fd) == 0);
        if (kind == linktofile)
            FUZZCHECK(::symlink("file.png", path.c_str()) == 0);
        break;
    }
    case linktonothing:
        FUZZCHECK(::symlink("file.png", path.c_str()) == 0);
        break;
    case folder:
        FUZZCHECK(::mkdir(path.c_str(), 0755) == 0);
        break;
    case fifo:
        // A reader that is there before the writer opens, and a pipe that
        // holds the whole picture (16 x 16 is far below 64 KiB).
        FUZZCHECK(::mkfifo(path.c_str(), 0600) == 0);
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        FUZZCHECK(reader >= 0);
        break;
    default:
        break;
    }
    const std::string written = kind == chardevice ? "/dev/null" : path;

    std::string why;
    bool ok = writepng(written, pixels.data(), width, height, why);
    FUZZCHECK(ok == (kind != folder));
    FUZZCHECK(ok == why.empty());

    std::string got;
    if (kind == fifo) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(reader, buf, sizeof buf)) > 0)
            got.append(buf, size_t(n));
        ::close(reader);
    } else if (ok && kind != chardevice) {
        // Through the link, if there is one: its far end holds the picture.
        FUZZCHECK(readall(path, got));
    }
    if (ok && kind != chardevice) {
        std::vector<uint8_t> back;
        FUZZCHECK(decode(got, width, height, back));
        for (size_t k = 0; k < back.size(); ++k)
            FUZZCHECK(back[k] == (pixels[k] & 15));
    }

    struct stat st;
    if (kind == linktofile || kind == linktonothing) {
        FUZZCHECK(::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        FUZZCHECK(::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    }
    if (kind == earlier || kind == linktofile) {
        FUZZCHECK(::stat(kind == earlier ? path.c_str() : file.c_str(), &st) == 0);
        FUZZCHECK((st.st_mode & 07777) == mode);
    }
    if (kind == folder)
        FUZZCHECK(::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && entries(path) == 0);
    // Nothing else in the folder: no temporary file stayed.
    size_t want = kind == newfile || kind == earlier || kind == folder || kind == fifo ? 1
                  : kind == chardevice ? 0 : 2;
    FUZZCHECK(entries(dir) == want);
    // The folder empty again for the next input.
    if (kind == folder)
        FUZZCHECK(::rmdir(path.c_str()) == 0);
    else if (kind != chardevice)
        FUZZCHECK(::unlink(path.c_str()) == 0);
    if (kind == linktofile || kind == linktonothing)
        FUZZCHECK(::unlink(file.c_str()) == 0);
    return 0;
}
