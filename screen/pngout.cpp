// The image way of showing the screen: an indexed PNG with the exact
// 16-colour palette, encoded once in memory by libpng, then delivered to
// its target by the rules below.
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

#include "removeonsignal.h"
#include "screen.h"

namespace {

// Where a picture goes, and what it takes to get it there, by what stands
// at the path: nothing or a regular file is replaced whole through a
// temporary file beside it and a rename; a symbolic link has the file it
// points to replaced so (the link stays); a FIFO, a character device or
// standard output ("-") takes the bytes as they come, with nothing to
// rename. Anything else is refused before a byte is written.

// "cannot write picture "<path>": <call>: <cause>", the call that failed
// named as such.
bool failure(std::string &why, const std::string &path, const char *call, int err)
{
    why = "cannot write picture \"" + path + "\": " + call + ": " + std::strerror(err);
    return false;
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

std::string folderof(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    return path.substr(0, slash + 1);
}

// The file a chain of symbolic links ends at, whether or not it exists: a
// link to nothing gets its picture where the link points, as writing
// through it would. false with errno set (ELOOP for a cycle).
bool linkend(std::string path, std::string &end)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            end = path;  // nothing there yet
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            end = path;
            return true;
        }
        std::vector<char> text(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = ::readlink(path.c_str(), text.data(), text.size() - 1);
        if (n < 0)
            return false;
        std::string to(text.data(), size_t(n));
        path = to[0] == '/' ? to : folderof(path) + to;
    }
    errno = ELOOP;
    return false;
}

// Straight into a FIFO, a character device or standard output.
bool writestraight(const std::string &path, const unsigned char *data, size_t size,
                   std::string &why)
{
    int fd = path == "-" ? 1 : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(why, path, "open", errno);
    const char *call = "write";
    bool ok = writeall(fd, data, size);
    int err = errno;
    if (fd != 1 && ::close(fd) != 0 && ok) {
        ok = false;
        call = "close";
        err = errno;
    }
    return ok || failure(why, path, call, err);
}

// A temporary file of our own beside target, so the rename cannot cross
// file systems and nothing that stands there already is touched; renamed
// onto target once written and on disk. A signal on the way removes it.
// existing: what stands at target now (its permission bits and, as far as
// we may, its owner are kept), or null for a new file.
bool replacefile(const std::string &path, const std::string &target,
                 const struct stat *existing, const unsigned char *data, size_t size,
                 std::string &why)
{
    std::string temp = target + ".XXXXXX";
    int fd;
    signalremoval onsignal;
    {
        holdfatalsignals held;
        fd = ::mkostemp(&temp[0], O_CLOEXEC);
        if (fd < 0)
            return failure(why, path, "cannot create a file beside it (mkstemp)", errno);
        onsignal.arm(temp);
    }
    const char *call = "fchmod";
    bool ok = true;
    if (existing) {
        // Owner and group first: a change of owner clears the set-id bits.
        // Not ours to give away, it simply stays ours.
        if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
            int ignored = ::fchown(fd, existing->st_uid, existing->st_gid);
            (void)ignored;
        }
        ok = ::fchmod(fd, existing->st_mode & 07777) == 0;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ok = ::fchmod(fd, 0666 & ~mask) == 0;
    }
    if (ok && !(ok = writeall(fd, data, size)))
        call = "write";
    if (ok && !(ok = ::fsync(fd) == 0))
        call = "fsync";
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        call = "close";
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        call = "rename";
        err = errno;
    }
    if (!ok) {
        onsignal.removenow(temp);
        return failure(why, path, call, err);
    }
    onsignal.release();  // the user's picture now
    return true;
}

bool deliver(const std::string &path, const unsigned char *data, size_t size, std::string &why)
{
    if (path == "-")
        return writestraight(path, data, size, why);
    if (path.empty())
        return failure(why, path, "open", ENOENT);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return failure(why, path, "stat", errno);
        // Nothing there, or a link to nothing: a new file where it ends.
        std::string end;
        if (!linkend(path, end))
            return failure(why, path, "readlink", errno);
        return replacefile(path, end, nullptr, data, size, why);
    }
    if (S_ISDIR(st.st_mode))
        return failure(why, path, "open", EISDIR);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        return writestraight(path, data, size, why);
    if (!S_ISREG(st.st_mode)) {
        why = "cannot write picture \"" + path + "\": it is " +
              (S_ISBLK(st.st_mode) ? "a block device" : "a socket") +
              ", which takes no picture (a file, a FIFO or a character device does)";
        return false;
    }
    std::string end;
    if (!linkend(path, end))
        return failure(why, path, "readlink", errno);
    return replacefile(path, end, &st, data, size, why);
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
    if (!memory)
        return failure(why, path, "open_memstream", errno);
    bool encodedok = png_image_write_to_stdio(&image, memory, 0, pixels, width, palette) != 0;
    bool closed = std::fclose(memory) == 0;
    std::unique_ptr<char, void (*)(void *)> owned(data, std::free);
    if (!encodedok || !closed || size == 0) {
        why = "cannot write picture \"" + path + "\": " +
              (encodedok ? std::string("out of memory") : std::string(image.message));
        return false;
    }
    const auto *encoded = reinterpret_cast<const unsigned char *>(data);

    return deliver(path, encoded, size, why);
}
