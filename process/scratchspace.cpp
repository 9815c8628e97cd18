// Reading and writing a scratch space: pread and pwrite on a descriptor,
// retried where a signal cut them short, or copies in memory with the same
// outcomes (a read past the end is short, a write past it grows the space),
// or the same over the files of stripes.
#include "scratchspace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// As much of size bytes at at as the file has: the bytes read, err 0 at
// the file's end.
size_t preadall(int fd, unsigned char *p, size_t size, off_t at, int &err)
{
    size_t got = 0;
    err = 0;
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

// All size bytes at at, put counting those written even on a failure.
bool pwriteall(int fd, const unsigned char *p, size_t size, off_t at, size_t &put, int &err)
{
    put = 0;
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

}  // namespace

scratchstripes::scratchstripes(int first, std::string folder, off_t segment, int files)
    : folder(std::move(folder)), segment(segment > 0 ? segment : defaultsegment),
      files(files < 1 ? 1 : files > mostfiles ? mostfiles : files)
{
    fds[0].store(first);
    for (int k = 1; k < mostfiles; ++k)
        fds[k].store(-1);
    for (std::atomic<int64_t> &e : ends)
        e.store(0);
}

scratchstripes::~scratchstripes()
{
    for (int k = 1; k < files; ++k)
        if (fds[k].load() >= 0)
            ::close(fds[k].load());
}

int scratchstripes::made() const
{
    int count = 0;
    for (int k = 1; k < files; ++k)
        count += fds[k].load() >= 0;
    return count;
}

int scratchstripes::holder(int64_t k, bool writing)
{
    const int s = int(k % files);
    int fd = fds[s].load(std::memory_order_acquire);
    if (fd >= 0)
        return s;
    if (fd == -2 || !writing)
        return 0;
    std::lock_guard<std::mutex> hold(making);
    fd = fds[s].load(std::memory_order_relaxed);
    if (fd == -1) {
        // Unnamed from the start, never linked: the kernel frees it with
        // its last descriptor, however the process ends.
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            fd = -2;
        fds[s].store(fd, std::memory_order_release);
    }
    return fd >= 0 ? s : 0;
}

namespace {

// Raises a count to at least value.
void raiseto(std::atomic<int64_t> &count, int64_t value)
{
    int64_t now = count.load(std::memory_order_relaxed);
    while (value > now && !count.compare_exchange_weak(now, value, std::memory_order_release))
        ;
}

}  // namespace

size_t scratchstripes::read(unsigned char *p, size_t size, off_t at, int &err)
{
    err = 0;
    if (at < 0) {
        err = EINVAL;
        return 0;
    }
    const int64_t last = end.load(std::memory_order_acquire);
    const size_t want = at >= last ? 0 : size_t(std::min<int64_t>(int64_t(size), last - at));
    size_t got = 0;
    while (got < want) {
        const off_t from = at + off_t(got);
        const int64_t k = from / segment;
        const size_t piece = size_t(std::min<int64_t>(int64_t(want - got), (k + 1) * segment - from));
        const int h = holder(k, false);
        size_t n = preadall(fds[h].load(std::memory_order_relaxed), p + got, piece, from, err);
        if (n < piece) {
            // Short of what this file was given: it was cut, as the one
            // file would have been. Beyond it: never written, zeros.
            if (err || from + off_t(n) < ends[h].load(std::memory_order_acquire))
                return got + n;
            std::memset(p + got + n, 0, piece - n);
        }
        got += piece;
    }
    return got;
}

bool scratchstripes::write(const unsigned char *p, size_t size, off_t at, int &err)
{
    if (at < 0) {
        err = EINVAL;
        return false;
    }
    size_t put = 0;
    bool ok = true;
    while (ok && put < size) {
        const off_t from = at + off_t(put);
        const int64_t k = from / segment;
        const size_t piece = size_t(std::min<int64_t>(int64_t(size - put), (k + 1) * segment - from));
        size_t n = 0;
        const int h = holder(k, true);
        ok = pwriteall(fds[h].load(std::memory_order_relaxed), p + put, piece, from, n, err);
        if (n > 0)
            raiseto(ends[h], int64_t(from) + int64_t(n));
        put += n;
    }
    // The end grows as the one file's would, by what was written.
    if (put > 0)
        raiseto(end, int64_t(at) + int64_t(put));
    return ok;
}

size_t readat(const scratchspace &space, unsigned char *p, size_t size, off_t at, int &err)
{
    err = 0;
    if (const std::vector<unsigned char> *bytes = space.memory()) {
        size_t got = 0;
        if (at >= 0 && uint64_t(at) < bytes->size()) {
            got = std::min(size, bytes->size() - size_t(at));
            std::memcpy(p, bytes->data() + at, got);
        }
        return got;
    }
    if (scratchstripes *s = space.stripes())
        return s->read(p, size, at, err);
    return preadall(space.descriptor(), p, size, at, err);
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
    if (scratchstripes *s = space.stripes())
        return s->write(p, size, at, err);
    size_t put = 0;
    return pwriteall(space.descriptor(), p, size, at, put, err);
}
