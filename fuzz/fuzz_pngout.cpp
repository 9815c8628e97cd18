// The PNG writer on any picture and any kind of target: a new name, an
// earlier picture (its permission bits to keep), a symbolic link to a file
// or to nothing, a folder, a FIFO with a reader, a character device; or the
// picture encoded in memory only.
//
// Checked: it succeeds exactly where a picture can go; a picture written is
// a 4-bit indexed PNG of the size asked for, with the screen's palette,
// whose pixels are the low four bits of the input's; a refusal or a failure
// leaves every target as it was; the folder never holds a temporary file
// afterwards; a link stays a link.
#include <png.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "pngout.h"
#include "screen.h"

namespace {

// The kinds of target, and last the picture encoded in memory only, as the
// writer encodes it for every target: most inputs (the kind is drawn from 0
// to 31) try the encoder at the cost of its own work, without the dozen
// system calls a file costs, each of which takes longer here than encoding
// a small picture. Every kind of target still comes in one input in 32.
enum target { newfile, earlier, linktofile, linktonothing, folder, fifo, chardevice, inmemory };
constexpr int kinds = 32;

// The decoder's memory: one block kept for the process, handed out in
// order and all taken back before each picture. The decoder is the check,
// not what is tested; through the sanitizer's allocator its dozen blocks a
// picture (each filled, traced and quarantined) cost a tenth of the
// target's time. A picture that needed more would fail to decode, loudly.
struct decoderarena {
    alignas(16) unsigned char bytes[1 << 18];
    size_t used;
} arena;

HARNESSLOOP png_voidp arenamalloc(png_structp, png_alloc_size_t n)
{
    n = (n + 15) & ~png_alloc_size_t(15);
    if (n > sizeof arena.bytes - arena.used)
        return nullptr;
    arena.used += n;
    return arena.bytes + arena.used - n;
}

void arenafree(png_structp, png_voidp) {}

// The encoded bytes still to be read.
struct source {
    const unsigned char *at;
    size_t left;
};

void readsource(png_structp png, png_bytep to, png_size_t n)
{
    auto *from = static_cast<source *>(png_get_io_ptr(png));
    if (n > from->left)
        png_error(png, "read past the end");
    std::memcpy(to, from->at, n);
    from->at += n;
    from->left -= n;
}

void decodefailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void decodewarned(png_structp, png_const_charp) {}

// The pixels of a PNG in memory, as palette indices, read through its end
// chunk; false when it is not a 4-bit indexed picture of width x height
// with the screen's 16 colours. No C++ object lives in this frame, which
// libpng leaves by longjmp on failure.
bool decode(const void *bytes, size_t size, int width, int height, std::vector<uint8_t> &pixels)
{
    pixels.assign(size_t(width) * size_t(height), 0);
    arena.used = 0;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, decodefailed,
                                               decodewarned, nullptr, arenamalloc, arenafree);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    source from = {static_cast<const unsigned char *>(bytes), size};
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &from, readsource);
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, type, interlace, count = 0;
    png_colorp colours = nullptr;
    png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    bool right = w == png_uint_32(width) && h == png_uint_32(height) && depth == 4 &&
                 type == PNG_COLOR_TYPE_PALETTE && interlace == PNG_INTERLACE_NONE &&
                 png_get_PLTE(png, info, &colours, &count) && count == 16;
    for (int n = 0; right && n < 16; ++n)
        right = colours[n].red == palette[n][0] && colours[n].green == palette[n][1] &&
                colours[n].blue == palette[n][2];
    if (right) {
        png_set_packing(png);  // an index a byte
        png_read_update_info(png, info);
        for (int y = 0; y < height; ++y)
            png_read_row(png, pixels.data() + size_t(y) * size_t(width), nullptr);
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return right;
}

// Whether every pixel read back is the low four bits of the one written.
// Plain pointers: a checked call would not be inlined into this unchecked
// loop.
HARNESSLOOP bool lowbits(const uint8_t *back, const uint8_t *pixels, size_t n)
{
    for (size_t k = 0; k < n; ++k)
        if (back[k] != (pixels[k] & 15))
            return false;
    return true;
}

// The picture in bytes is a 4-bit indexed PNG of width x height with the
// screen's palette whose pixels are the low four bits of the input's.
void checkpicture(const void *bytes, size_t size, int width, int height,
                  const std::vector<uint8_t> &pixels)
{
    static std::vector<uint8_t> back;
    FUZZCHECK(decode(bytes, size, width, height, back));
    FUZZCHECK(back.size() == pixels.size() && lowbits(back.data(), pixels.data(), back.size()));
}

// Entries of the folder open on fd, "." and ".." aside, read afresh from
// its start: straight from the kernel into a buffer on the stack, where a
// directory stream would allocate its own 32 KiB every time.
size_t entries(int fd)
{
    FUZZCHECK(::lseek(fd, 0, SEEK_SET) == 0);
    alignas(dirent64) char buf[4096];
    size_t n = 0;
    for (;;) {
        ssize_t got = ::getdents64(fd, buf, sizeof buf);
        FUZZCHECK(got >= 0);
        if (got == 0)
            return n;
        for (ssize_t at = 0; at < got;) {
            const auto *e = reinterpret_cast<const dirent64 *>(buf + at);
            n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
            at += e->d_reclen;
        }
    }
}

// What stands at the picture's name, or at the link's far end, between runs.
enum standing { none, regular, linked };

// Brings a name to what this run needs from what the last one left: an
// earlier file is written afresh in place (the contents and permission bits
// a new one would have), a link to the far end is kept, anything else is
// removed first. Each run meets the targets a fresh folder would give it,
// without a file made and removed for every run.
void bring(const std::string &name, standing &now, standing want, mode_t mode)
{
    static const std::string old = "an earlier picture";
    if (now != none && now != want) {
        FUZZCHECK(::unlink(name.c_str()) == 0);
        now = none;
    }
    if (want == regular) {
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FUZZCHECK(fd >= 0 && ::write(fd, old.data(), old.size()) == ssize_t(old.size()));
        FUZZCHECK(::fchmod(fd, mode) == 0 && ::close(fd) == 0);
    } else if (want == linked && now == none) {
        FUZZCHECK(::symlink("file.png", name.c_str()) == 0);
    }
    now = want;
}

// A folder kept open for the process.
int openfolder(const std::string &dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZCHECK(fd >= 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    int kind = std::min<int>(in.ConsumeIntegralInRange<int>(0, kinds - 1), inmemory);
    int width = in.ConsumeIntegralInRange<int>(1, 16), height = in.ConsumeIntegralInRange<int>(1, 16);
    mode_t mode = in.ConsumeIntegralInRange<mode_t>(0, 0777) | 0600;  // ours to read back
    static std::vector<uint8_t> pixels;  // kept, as are the buffers below, with their memory
    pixels.assign(size_t(width) * size_t(height), 0);
    in.ConsumeData(pixels.data(), pixels.size());  // the writer keeps the low four bits

    if (kind == inmemory) {
        static std::vector<unsigned char> encoded;
        static std::string why;
        FUZZCHECK(encodepng(pixels.data(), width, height, 0, encoded, why) && why.empty());
        checkpicture(encoded.data(), encoded.size(), width, height, pixels);
        return 0;
    }

    // The folder, and the folder and FIFO that stand as targets, made once:
    // each run finds them as it would new ones (the folder empty, the FIFO
    // with nothing in it), which the checks below hold them to.
    static const std::string dir = scratchfolder();  // the process's own, fresh
    static const std::string path = dir + "/picture.png", file = dir + "/file.png";
    static const std::string folderpath = dir + "/folder.png", fifopath = dir + "/fifo.png";
    static const bool made = ::mkdir(folderpath.c_str(), 0755) == 0 &&
                             ::mkfifo(fifopath.c_str(), 0600) == 0;
    FUZZCHECK(made);
    static const int dirfd = openfolder(dir), folderfd = openfolder(folderpath);
    static struct stat folderat;
    static const bool folderknown = ::fstat(folderfd, &folderat) == 0;
    FUZZCHECK(folderknown);
    static const std::string devnull = "/dev/null";
    static standing atpath = none, atfile = none;
    int reader = -1;
    // What stands at the picture's name and at the link's far end, by kind.
    static const standing wants[][2] = {
        {none, none}, {regular, none}, {linked, regular}, {linked, none}};
    switch (kind) {
    case newfile:
    case earlier:
    case linktofile:
    case linktonothing:
        bring(path, atpath, wants[kind][0], mode);
        bring(file, atfile, wants[kind][1], mode);
        break;
    case fifo:
        // A reader that is there before the writer opens, and a pipe that
        // holds the whole picture (16 x 16 is far below 64 KiB).
        reader = ::open(fifopath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        FUZZCHECK(reader >= 0);
        break;
    default:  // written elsewhere: what stands at the two names stays
        break;
    }
    const std::string &written = kind == chardevice ? devnull
                                 : kind == folder   ? folderpath
                                 : kind == fifo     ? fifopath
                                                    : path;

    std::string why;
    bool ok = writepng(written, pixels.data(), width, height, why);
    FUZZCHECK(ok == (kind != folder));
    FUZZCHECK(ok == why.empty());

    static std::string got;
    if (kind == fifo) {
        FUZZCHECK(readrest(reader, got));
        ::close(reader);
    } else if (ok && kind != chardevice) {
        // Through the link, if there is one: its far end holds the picture.
        FUZZCHECK(readall(written, got));
    }
    if (ok && kind != chardevice)
        checkpicture(got.data(), got.size(), width, height, pixels);

    struct stat st;
    if (kind == linktofile || kind == linktonothing)
        FUZZCHECK(::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    if (kind == linktofile || kind == linktonothing || kind == earlier) {
        FUZZCHECK(::stat(kind == earlier ? path.c_str() : file.c_str(), &st) == 0 &&
                  S_ISREG(st.st_mode));
        if (kind != linktonothing)
            FUZZCHECK((st.st_mode & 07777) == mode);
    }
    if (kind == folder)  // the same folder, still empty
        FUZZCHECK(::lstat(folderpath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                  st.st_ino == folderat.st_ino && st.st_dev == folderat.st_dev &&
                  entries(folderfd) == 0);
    // Nothing else in the folder: no temporary file stayed. The kept folder
    // and FIFO are two of its entries, and the picture stays for the next
    // run to find.
    if (kind == newfile || kind == earlier)
        atpath = regular;
    if (kind == linktonothing)
        atfile = regular;
    FUZZCHECK(entries(dirfd) == 2 + size_t(atpath != none) + size_t(atfile != none));
    return 0;
}
