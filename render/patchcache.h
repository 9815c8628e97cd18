// The render pass's sort of the scratch file: the quicksort of
// recordsort.h on the file itself, through a bounded cache of whole blocks
// of records read and written back with pread and pwrite (a file no larger
// than the cache, read in whole, sorted and written back in one transfer
// each). What it holds in memory is the cache, whatever the number of
// records.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "scratchspace.h"

// The cache's size: blocks of blockrecords records each. The default is
// about 2 MiB; the tests use a few records a block and a few blocks, so
// that every way of evicting and writing back runs.
struct cacheshape {
    int32_t blockrecords = 2048;  // 69 632 bytes a block
    int32_t blocks = 30;
};

enum sortresult { sortfailed = -1, sortcancelled = 0, sortdone = 1 };

// Told the fraction of the sort done (0 to 1) now and then; false cancels.
using sortprogress = std::function<bool(double done)>;

// How many threads the sort may use. A range of at least least records
// (0: chosen from the count and the threads) is partitioned by a task of its
// own, its two parts handed to other tasks; each task sorts through a cache
// of its own, of an equal share of twice the shape's records. The
// permutation is the same whatever the values.
//
// A range of at least spread records (0: chosen) that is a large share of
// the file is itself partitioned on several threads, with the serial
// partition's result.
struct sorttasks {
    int threads = 1;
    int32_t least = 0;
    int32_t spread = 0;
};

// Sorts the first n records of the space (a file open for reading and
// writing, or bytes in memory) by depth, as sortpatches would. On failure,
// doing says what could not be done ("read", "write back") and err is the
// errno value, or 0 when the space ended before its n records (its bytes are
// then not to be trusted).
sortresult sortscratch(scratchspace space, int32_t n, const cacheshape &shape,
                       const sortprogress &progress, std::string &doing, int &err,
                       const sorttasks &tasks = {});

// One partition of records lo..hi (lo <= hi) of the space on up to threads
// threads, with exactly the file, i and j of partitionwith (recordsort.h)
// through one cache: what the sort does with the large ranges. false: doing
// and err as for sortscratch.
bool partitionscratch(scratchspace space, int32_t lo, int32_t hi, const cacheshape &shape,
                      int threads, int64_t &i, int64_t &j, std::string &doing, int &err);

// The same sort of n records of patchsize bytes each held in memory: the
// reference the file sort is measured and tested against.
void sortpatchrecords(unsigned char *records, int32_t n);

// The little-endian double at bytes: the depth key of an encoded record
// (its first 8 bytes). Inline, as the sort reads one a comparison.
inline double recordkey(const unsigned char *bytes)
{
    double value;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&value, bytes, sizeof value);  // the machine's own order: one load
#else
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k)
        bits |= uint64_t(bytes[k]) << (8 * k);
    std::memcpy(&value, &bits, sizeof value);
#endif
    return value;
}
