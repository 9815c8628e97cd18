// Helpers shared by the fuzz targets.
#include "fuzzutil.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace {

std::string folder;

void removefolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

const std::string &scratchfolder()
{
    if (folder.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/surffuzz.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("cannot make the fuzz scratch folder");
            std::abort();
        }
        folder = pattern;
        std::atexit(removefolder);
    }
    return folder;
}

void fuzzfail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

double fuzzdouble(FuzzedDataProvider &in)
{
    static const double special[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, 1e-6,
        INFINITY, -INFINITY, NAN, -NAN,
        DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN,
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        1e300, -1e300, 1e-300, 1e15, 9007199254740992.0,  // 2^53
        32767.0, 32767.999, 32768.0, -32768.0, -32768.999, -32769.0, 640.0, 480.0,
    };
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return in.ConsumeFloatingPointInRange<double>(-10.0, 10.0);
    case 1:
        return in.PickValueInArray(special);
    case 2: {
        uint64_t bits = in.ConsumeIntegral<uint64_t>();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    default:
        return in.ConsumeFloatingPoint<double>();
    }
}

int16_t fuzzcoord(FuzzedDataProvider &in)
{
    static const int16_t extreme[] = {
        INT16_MIN, INT16_MIN + 1, -1000, -1, 0, 1,
        fuzzscreenwidth - 1, fuzzscreenwidth, fuzzscreenheight - 1, fuzzscreenheight, 1000,
        INT16_MAX - 1, INT16_MAX,
    };
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        return in.ConsumeIntegral<int16_t>();
    case 1:
        return in.PickValueInArray(extreme);
    default:
        return in.ConsumeIntegralInRange<int16_t>(-20, fuzzscreenwidth + 20);
    }
}

HARNESSLOOP uint32_t inputhash(const uint8_t *data, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

bool samebits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool readall(const std::string &path, std::string &data)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool whole = readrest(fd, data);
    ::close(fd);
    return whole;
}

bool readrest(int fd, std::string &data)
{
    // Plain reads into the caller's string: a file stream's buffer and a
    // character-by-character copy cost more than the small files read here.
    data.clear();
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        data.append(buf, size_t(n));
    }
    return n == 0;
}

namespace {

// A stream's own position in the bytes of a memory stream, and the
// stream's buffer. The C library refills that buffer at every seek, even
// one within what it holds, so it is small: about two records. Without one
// of its own, setvbuf keeps the library's choice, 8 KiB: the whole file
// copied for every key read.
//
// The calls below run beneath the C library's stream, once or twice for
// every record the store reads or writes: they are HARNESSLOOPs.
struct memorycursor {
    std::vector<unsigned char> *data;
    off64_t at;
    char buffer[64];
};

HARNESSLOOP ssize_t memoryread(void *cookie, char *buf, size_t size)
{
    auto *c = static_cast<memorycursor *>(cookie);
    size_t have = c->data->size();
    size_t left = size_t(c->at) >= have ? 0 : have - size_t(c->at);
    size_t n = size < left ? size : left;
    if (n > 0)  // an empty file has no memory to copy from
        std::memcpy(buf, c->data->data() + c->at, n);
    c->at += off64_t(n);
    return ssize_t(n);
}

HARNESSLOOP ssize_t memorywrite(void *cookie, const char *buf, size_t size)
{
    auto *c = static_cast<memorycursor *>(cookie);
    size_t end = size_t(c->at) + size;
    if (end > c->data->size())
        c->data->resize(end);
    std::memcpy(c->data->data() + c->at, buf, size);
    c->at = off64_t(end);
    return ssize_t(size);
}

HARNESSLOOP int memoryseek(void *cookie, off64_t *offset, int whence)
{
    auto *c = static_cast<memorycursor *>(cookie);
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? c->at : off64_t(c->data->size());
    if (*offset < -base) {
        errno = EINVAL;
        return -1;
    }
    c->at = base + *offset;
    *offset = c->at;
    return 0;
}

int memoryclose(void *cookie)
{
    delete static_cast<memorycursor *>(cookie);
    return 0;
}

}  // namespace

std::FILE *memorystream(std::vector<unsigned char> &bytes, const char *mode)
{
    auto *c = new memorycursor{&bytes, 0, {}};
    std::FILE *s = ::fopencookie(c, mode, {memoryread, memorywrite, memoryseek, memoryclose});
    if (!s)
        delete c;
    else
        std::setvbuf(s, c->buffer, _IOFBF, sizeof c->buffer);
    return s;
}
