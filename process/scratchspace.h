// A scratch space: where a render keeps its records while it sorts them.
// Either a file open for reading and writing, reached by pread and pwrite on
// its descriptor, or bytes in memory, reached by copying with no system call
// at all (for a pass that needs no file), or a file striped over several
// (scratchstripes below). The scratch file (scratchfile.h) makes one; the
// sort and the render pass only read and write through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

// One file to the reader and writer, kept in several: its segments of
// `segment` bytes taken in turn by `files` files, the k-th by file k %
// files, each at its own offset of the whole (the others' segments are
// holes in it). A file system writes one file one call at a time; writes
// from several threads over disjoint ranges rarely wait on each other when
// the ranges lie in different files.
//
// File 0 is the descriptor given (its owner's, named and locked); the
// others are made without a name in folder when a segment of theirs is
// first written, so that a small file never makes one, and they vanish with
// their descriptors on every way out, even a SIGKILL: nothing is left to
// find. Where one cannot be made, its segments stay in file 0 at their
// offsets, so the bytes are the same either way. Reads and writes give the
// outcomes of the one file: a read past the end of what was written is
// short, a gap never written reads as zeros, and a file cut short by
// someone else reads short where it was cut.
class scratchstripes {
public:
    static constexpr off_t defaultsegment = off_t(1) << 20;
    static constexpr int defaultfiles = 32;
    static constexpr int mostfiles = 64;

    scratchstripes(int first, std::string folder, off_t segment = defaultsegment,
                   int files = defaultfiles);
    ~scratchstripes();
    scratchstripes(const scratchstripes &) = delete;
    scratchstripes &operator=(const scratchstripes &) = delete;

    int first() const { return fds[0].load(std::memory_order_relaxed); }
    // The files made besides the first so far.
    int made() const;

    size_t read(unsigned char *p, size_t size, off_t at, int &err);
    bool write(const unsigned char *p, size_t size, off_t at, int &err);

private:
    // The file holding segment k: its own, or the first where its own is
    // not made (never written: a hole there too) or could not be.
    int holder(int64_t k, bool writing);

    std::atomic<int> fds[mostfiles];  // -1 not yet made, -2 cannot be made
    std::atomic<int64_t> ends[mostfiles];  // how far each file was written
    std::string folder;
    off_t segment;
    int files;
    std::mutex making;
    std::atomic<int64_t> end{0};  // the bytes written so far, to the last
};

// The handle: a descriptor (which stays its owner's), a vector of bytes, or
// stripes. A descriptor converts to one, so the sort is called on any alike.
class scratchspace {
public:
    scratchspace(int fd) : fd(fd) {}
    explicit scratchspace(std::vector<unsigned char> &bytes) : bytes(&bytes) {}
    explicit scratchspace(scratchstripes &striped) : fd(striped.first()), striped(&striped) {}
    int descriptor() const { return fd; }
    // The bytes, when in memory; null for a descriptor. Only a handle that
    // is not const gives them for writing.
    const std::vector<unsigned char> *memory() const { return bytes; }
    std::vector<unsigned char> *memory() { return bytes; }
    scratchstripes *stripes() const { return striped; }

private:
    int fd = -1;
    std::vector<unsigned char> *bytes = nullptr;  // when set, fd is not used
    scratchstripes *striped = nullptr;            // when set, fd is its first file
};

// Reads size bytes at offset at of the space into p, as far as it goes:
// the bytes read; when fewer than size, err is the errno value, or 0 where
// the records ended.
size_t readat(const scratchspace &space, unsigned char *p, size_t size, off_t at, int &err);
// Writes size bytes from p at offset at of the space, which grows as a file
// would: true, or false with err set.
bool writeat(scratchspace &space, const unsigned char *p, size_t size, off_t at,
             int &err);
