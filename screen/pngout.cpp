// The image way of showing the screen: an indexed PNG with the exact
// 16-colour palette, encoded once in memory by libpng, then delivered to
// its target by the rules below.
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
    // What stands at the path itself first: only a link needs the second
    // look at what it leads to, and the links' walk to their end.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return failure(why, path, "stat", errno);
        return replacefile(path, path, nullptr, data, size, why);  // nothing there
    }
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return failure(why, path, "stat", errno);
        // A link to nothing: a new file where it ends.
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
    if (!link)
        return replacefile(path, path, &st, data, size, why);
    std::string end;
    if (!linkend(path, end))
        return failure(why, path, "readlink", errno);
    return replacefile(path, end, &st, data, size, why);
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
        why = "cannot write picture \"" + path + "\": " + message;
        return false;
    }
    return deliver(path, out.data, out.size, why);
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
