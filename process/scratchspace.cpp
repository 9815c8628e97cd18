// Reading and writing a scratch space: pread and pwrite on a descriptor,
// retried where a signal cut them short, or copies in memory with the same
// outcomes (a read past the end is short, a write past it grows the space).
#include "scratchspace.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

size_t readat(const scratchspace &space, unsigned char *p, size_t size, off_t at, int &err)
{
    size_t got = 0;
    err = 0;
    if (const std::vector<unsigned char> *bytes = space.memory()) {
        if (at >= 0 && uint64_t(at) < bytes->size()) {
            got = std::min(size, bytes->size() - size_t(at));
            std::memcpy(p, bytes->data() + at, got);
        }
        return got;
    }
    const int fd = space.descriptor();
    while (got < size) {
        ssize_t k = ::pread(fd, p + got, size - got, at + off_t(got));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            err = k < 0 ? errno : 0;
            break;
        }
        got += size_t(k);
    }
    return got;
}

bool writeat(scratchspace &space, const unsigned char *p, size_t size, off_t at,
             int &err)
{
    if (std::vector<unsigned char> *bytes = space.memory()) {
        if (at < 0) {
            err = EINVAL;
            return false;
        }
        if (size == 0)
            return true;
        if (bytes->size() < size_t(at) + size)
            bytes->resize(size_t(at) + size);  // a gap reads as zeros, as in a file
        std::memcpy(bytes->data() + at, p, size);
        return true;
    }
    const int fd = space.descriptor();
    size_t put = 0;
    while (put < size) {
        ssize_t k = ::pwrite(fd, p + put, size - put, at + off_t(put));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            err = k < 0 ? errno : EIO;
            return false;
        }
        put += size_t(k);
    }
    return true;
}
