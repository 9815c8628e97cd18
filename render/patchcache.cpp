// The block cache under the render pass's sort. The quicksort's two scans
// move through the file from both ends of a range toward each other and its
// ranges shrink as it goes, so a handful of blocks holds what it is working
// on: each block is read whole once per visit and written back whole, once,
// when it leaves the cache, in place of one seek and transfer per key and
// per exchange.
#include "patchcache.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "recordsort.h"
#include "patch.h"

namespace {

void swaprecords(unsigned char *a, unsigned char *b)
{
    unsigned char t[patchsize];
    std::memcpy(t, a, patchsize);
    std::memcpy(a, b, patchsize);
    std::memcpy(b, t, patchsize);
}

// Reports the sort's progress by an estimate of its work: the records
// scanned by the partitions so far against n log2 n, what a quicksort whose
// pivots split near the middle scans in all. The fraction only grows, stays
// below 1 until the end, and is reported about every `step` records.
struct progressmeter {
    const sortprogress &progress;
    double expected;
    int64_t step, scanned = 0, next;
    double shown = 0;
    bool cancelled = false;

    progressmeter(const sortprogress &p, int32_t n)
        : progress(p), expected(n > 1 ? double(n) * std::log2(double(n)) : 1.0),
          step(n / 64 > 65536 ? n / 64 : 65536), next(step)
    {
    }

    bool add(int64_t records)
    {
        if (records > 0)
            scanned += records;
        if (!progress || scanned < next)
            return true;
        next = scanned + step;
        double f = double(scanned) / expected;
        if (f > 0.99)
            f = 0.99;
        if (f > shown)
            shown = f;
        return ask();
    }

    // Asks whether to go on, with the fraction as it stands.
    bool ask()
    {
        cancelled = progress && !progress(shown);
        return !cancelled;
    }
};

class blockcache {
public:
    blockcache(scratchspace space, int32_t n, const cacheshape &shape)
        : space(space), n(n), per(shape.blockrecords > 0 ? shape.blockrecords : 1),
          where(size_t((int64_t(n) + per - 1) / per), -1)
    {
        // An exchange needs the blocks of both its records at once; a
        // small file needs no more slots than it has blocks (one that fits
        // in one block still gets the two). The bytes are left
        // uninitialised: every block is read in before it is used.
        size_t count = size_t(shape.blocks > 2 ? shape.blocks : 2);
        if (count > where.size())
            count = where.size() > 2 ? where.size() : 2;
        slots.resize(count);
        data.reset(new unsigned char[count * size_t(per) * patchsize]);
    }

    // Record i, its block read in if need be; nullptr when that failed.
    // With changing, the block is to be written back when it leaves.
    unsigned char *record(int32_t i, bool changing = false)
    {
        // The two scans move record by record: most accesses fall in the
        // block one of them used last, found without a division.
        for (int h = 0; h < 2; ++h) {
            const recent &r = hits[h];
            if (uint32_t(i - r.first) < uint32_t(per) && r.slot >= 0) {
                slot &t = slots[size_t(r.slot)];
                t.used = ++clock;
                t.dirty = t.dirty || changing;
                lasthit = h;
                return r.data + size_t(i - r.first) * patchsize;
            }
        }
        return lookup(i, changing);
    }

    std::string doing;  // what failed
    int err = 0;
    uint64_t loads = 0;  // blocks read in so far

private:
    // Record i by the table of blocks, read in if need be.
    __attribute__((noinline)) unsigned char *lookup(int32_t i, bool changing)
    {
        int32_t b = i / per;
        int32_t s = where[size_t(b)];
        if (s < 0 && (s = load(b)) < 0)
            return nullptr;
        slot &t = slots[size_t(s)];
        t.used = ++clock;
        t.dirty = t.dirty || changing;
        lasthit = 1 - lasthit;  // the other scan's block stays remembered
        hits[lasthit] = {s, b * per, block(s)};
        return block(s) + size_t(i - b * per) * patchsize;
    }

public:
    // Writes every changed block back, in the order of the file.
    bool flush()
    {
        for (size_t b = 0; b < where.size(); ++b)
            if (where[b] >= 0 && !writeback(where[b]))
                return false;
        return true;
    }

private:

    struct slot {
        int64_t block = -1;
        uint64_t used = 0;  // clock of the last use
        bool dirty = false;
    };

    scratchspace space;
    int32_t n, per;
    std::vector<slot> slots;
    std::vector<int32_t> where;  // slot holding each block of the file, or -1
    std::unique_ptr<unsigned char[]> data;
    uint64_t clock = 0;
    // The blocks of the last accesses: slot (or -1), first record, bytes.
    struct recent {
        int32_t slot, first;
        unsigned char *data;
    } hits[2] = {{-1, 0, nullptr}, {-1, 0, nullptr}};
    int lasthit = 0;

    unsigned char *block(int32_t s) { return data.get() + size_t(s) * size_t(per) * patchsize; }

    // Bytes of block b in the file (the last one may be short) and where it starts.
    size_t bytesof(int64_t b) const
    {
        int64_t records = int64_t(n) - b * per < per ? int64_t(n) - b * per : per;
        return size_t(records) * patchsize;
    }
    off_t offsetof_(int64_t b) const { return off_t(b) * per * patchsize; }

    bool writeback(int32_t s)
    {
        slot &t = slots[size_t(s)];
        if (!t.dirty)
            return true;
        if (!writeat(space, block(s), bytesof(t.block), offsetof_(t.block), err)) {
            doing = "write back";
            return false;
        }
        t.dirty = false;
        return true;
    }

    // Brings block b into the least recently used slot, writing back what
    // that slot held first: the slot, or -1.
    int32_t load(int64_t b)
    {
        int32_t s = 0;
        for (size_t k = 1; k < slots.size(); ++k)
            if (slots[k].used < slots[size_t(s)].used)
                s = int32_t(k);
        slot &t = slots[size_t(s)];
        for (recent &r : hits)
            if (r.slot == s)
                r.slot = -1;
        if (t.block >= 0) {
            if (!writeback(s))
                return -1;
            where[size_t(t.block)] = -1;
            t.block = -1;
        }
        // A file shorter than its records fails with err 0.
        if (readat(space, block(s), bytesof(b), offsetof_(b), err) != bytesof(b)) {
            doing = "read";
            return -1;
        }
        t.block = b;
        t.dirty = false;
        where[size_t(b)] = s;
        ++loads;
        return s;
    }
};

struct cachestore {
    blockcache &cache;
    progressmeter &meter;
    uint64_t nextask = askloads;
    // A partition of a large range takes long: between its block reads,
    // too, the sort asks whether to go on.
    static constexpr uint64_t askloads = 64;

    bool key(int32_t i, double &k)
    {
        const unsigned char *p = cache.record(i);
        if (!p)
            return false;
        k = recordkey(p);
        if (cache.loads >= nextask) {
            nextask = cache.loads + askloads;
            return meter.ask();
        }
        return true;
    }
    bool exchange(int32_t i, int32_t j)
    {
        // The block of i is the most recently used when j's is brought in,
        // and a cache has at least two slots: both stay.
        unsigned char *a = cache.record(i, true);
        unsigned char *b = a ? cache.record(j, true) : nullptr;
        if (!b)
            return false;
        swaprecords(a, b);
        return true;
    }
    bool round(int64_t scanned, int64_t) { return meter.add(scanned); }
};

struct memorystore {
    unsigned char *records;
    bool key(int32_t i, double &k)
    {
        k = recordkey(records + size_t(i) * patchsize);
        return true;
    }
    bool exchange(int32_t i, int32_t j)
    {
        swaprecords(records + size_t(i) * patchsize, records + size_t(j) * patchsize);
        return true;
    }
    bool round(int64_t, int64_t) { return true; }
};

}  // namespace

sortresult sortscratch(scratchspace space, int32_t n, const cacheshape &shape,
                       const sortprogress &progress, std::string &doing, int &err)
{
    doing.clear();
    err = 0;
    if (n <= 0)
        return sortdone;
    blockcache cache(space, n, shape);
    progressmeter meter(progress, n);
    cachestore s{cache, meter};
    bool sorted = quicksortwith(s, 0, n - 1);
    if (meter.cancelled)
        return sortcancelled;
    if (!sorted || !cache.flush()) {
        doing = cache.doing;
        err = cache.err;
        return sortfailed;
    }
    return sortdone;
}

void sortpatchrecords(unsigned char *records, int32_t n)
{
    memorystore s{records};
    if (n > 0)
        quicksortwith(s, 0, n - 1);
}
