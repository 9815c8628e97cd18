// A scratch space: where a render keeps its records while it sorts them.
// Either a file open for reading and writing, reached by pread and pwrite on
// its descriptor, or bytes in memory, reached by copying with no system call
// at all (for a pass that needs no file). The scratch file (scratchfile.h)
// makes one; the sort and the render pass only read and write through it.
#pragma once

#include <cstddef>
#include <vector>

#include <sys/types.h>

// The handle: a descriptor (which stays its owner's) or a vector of bytes.
// A descriptor converts to one, so the sort is called on either alike.
class scratchspace {
public:
    scratchspace(int fd) : fd(fd) {}
    explicit scratchspace(std::vector<unsigned char> &bytes) : bytes(&bytes) {}
    int descriptor() const { return fd; }
    // The bytes, when in memory; null for a descriptor. Only a handle that
    // is not const gives them for writing.
    const std::vector<unsigned char> *memory() const { return bytes; }
    std::vector<unsigned char> *memory() { return bytes; }

private:
    int fd = -1;
    std::vector<unsigned char> *bytes = nullptr;  // when set, fd is not used
};

// Reads size bytes at offset at of the space into p, as far as it goes:
// the bytes read; when fewer than size, err is the errno value, or 0 where
// the records ended.
size_t readat(const scratchspace &space, unsigned char *p, size_t size, off_t at, int &err);
// Writes size bytes from p at offset at of the space, which grows as a file
// would: true, or false with err set.
bool writeat(scratchspace &space, const unsigned char *p, size_t size, off_t at,
             int &err);
