// The block cache under the render pass's sort. The quicksort's two scans
// move through the file from both ends of a range toward each other and its
// ranges shrink as it goes, so a handful of blocks holds what it is working
// on: each block is read whole once per visit and written back whole, once,
// when it leaves the cache, in place of one seek and transfer per key and
// per exchange.
#include "patchcache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "recordsort.h"
#include "workpool.h"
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
    // Records base to base + n - 1 of the space, in blocks counted from
    // base: a cache never reads or writes a record outside its range, so
    // caches over disjoint ranges can work side by side on one file.
    blockcache(scratchspace space, int32_t base, int32_t n, const cacheshape &shape)
        : space(space), base(base), n(n), per(shape.blockrecords > 0 ? shape.blockrecords : 1),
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
        int32_t b = (i - base) / per;
        int32_t s = where[size_t(b)];
        if (s < 0 && (s = load(b)) < 0)
            return nullptr;
        slot &t = slots[size_t(s)];
        t.used = ++clock;
        t.dirty = t.dirty || changing;
        lasthit = 1 - lasthit;  // the other scan's block stays remembered
        hits[lasthit] = {s, base + b * per, block(s)};
        return block(s) + size_t(i - base - b * per) * patchsize;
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
    int32_t base, n, per;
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
    off_t offsetof_(int64_t b) const { return (off_t(base) + off_t(b) * per) * patchsize; }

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

// The store of a sort through a cache; watch is told of each partition
// (add) and asked between block reads whether to go on (ask).
template <class watch>
struct cachestore {
    blockcache &cache;
    watch &meter;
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

// ---- the sort on several threads --------------------------------------------
//
// The two parts of a partition are disjoint ranges of the file that no
// later decision of the other part reads, so they are sorted as tasks of
// their own on other threads, each through a cache of its own over its own
// range: the same partitions as the serial sort, so the same permutation,
// ties included. A range of at least `least` records is partitioned once
// by its task, which then writes its cache back and hands both parts on;
// a smaller one is sorted whole by its task. Only the calling thread talks
// to the progress callback.
struct sharedsort {
    std::mutex lock;
    std::condition_variable wake;   // a task is queued, or the sort ended
    std::condition_variable ended;  // told the caller: every task done or a failure
    std::vector<std::pair<int32_t, int32_t>> queue;  // ranges to sort
    int running = 0;                // tasks being worked on
    std::atomic<bool> stop{false};  // a failure or a cancel: every task stops
    std::atomic<int64_t> scanned{0};
    bool failed = false;
    std::string doing;
    int err = 0;
    std::exception_ptr thrown;

    bool finished() const { return (queue.empty() && running == 0) || failed; }
};

// What a task's sort reports: the records its partitions scanned, and
// whether the sort as a whole goes on.
struct taskwatch {
    sharedsort &shared;
    bool add(int64_t records)
    {
        shared.scanned.fetch_add(records, std::memory_order_relaxed);
        return ask();
    }
    bool ask() const { return !shared.stop.load(std::memory_order_relaxed); }
};

// Each task's cache: an equal share of twice the serial sort's records, in
// at least two blocks of at least one record, four blocks where the share
// allows, so that the caches of all threads together hold at most twice
// the one of the serial sort (or two one-record blocks a thread). Twice:
// the threads' reads and write-backs of one file take turns in the
// kernel, and blocks of a few records each would make them wait on each
// other more than they work.
cacheshape shareof(const cacheshape &shape, int threads)
{
    int64_t per = shape.blockrecords > 0 ? shape.blockrecords : 1;
    int64_t blocks = shape.blocks > 2 ? shape.blocks : 2;
    int64_t share = 2 * per * blocks / threads;
    cacheshape own;
    own.blocks = share >= 8 ? 4 : 2;
    own.blockrecords = int32_t(std::max<int64_t>(1, std::min<int64_t>(per, share / own.blocks)));
    return own;
}

// Sorts lo..hi, or partitions it and queues its parts: true, or false
// with the failure left in the cache.
bool runtask(sharedsort &shared, const scratchspace &space, const cacheshape &own,
             int32_t least, int32_t lo, int32_t hi, blockcache *&cacheout,
             std::unique_ptr<blockcache> &cache)
{
    cache.reset(new blockcache(space, lo, hi - lo + 1, own));
    cacheout = cache.get();
    taskwatch watch{shared};
    cachestore<taskwatch> s{*cache, watch};
    if (hi - lo + 1 < least)
        return quicksortwith(s, lo, hi) && cache->flush();
    int64_t i, j;
    if (!partitionwith(s, lo, hi, i, j) || !s.round(int64_t(hi) - lo + 1, placedby(lo, hi, i, j)))
        return false;
    // Written back before the parts are handed on: their tasks read the
    // file itself.
    if (!cache->flush())
        return false;
    std::lock_guard<std::mutex> hold(shared.lock);
    if (lo < j)
        shared.queue.emplace_back(lo, int32_t(j));
    if (i < hi)
        shared.queue.emplace_back(int32_t(i), hi);
    shared.wake.notify_all();
    return true;
}

void sortworker(sharedsort &shared, const scratchspace &space, const cacheshape &own,
                int32_t least)
{
    std::unique_lock<std::mutex> hold(shared.lock);
    for (;;) {
        shared.wake.wait(hold, [&] { return !shared.queue.empty() || shared.finished(); });
        if (shared.failed || shared.queue.empty())
            return;
        // The largest range first, so that the last tasks are small ones.
        auto largest = std::max_element(
            shared.queue.begin(), shared.queue.end(), [](const auto &a, const auto &b) {
                return a.second - a.first < b.second - b.first;
            });
        std::pair<int32_t, int32_t> range = *largest;
        shared.queue.erase(largest);
        ++shared.running;
        hold.unlock();
        std::unique_ptr<blockcache> cache;
        blockcache *used = nullptr;
        bool ok = false;
        std::exception_ptr thrown;
        try {
            ok = runtask(shared, space, own, least, range.first, range.second, used, cache);
        } catch (...) {
            thrown = std::current_exception();
        }
        hold.lock();
        --shared.running;
        if (!ok) {
            // The first failure of its own is the sort's; a task that
            // stopped because it was told to has none.
            bool own = thrown || (used && !used->doing.empty());
            if (own && !shared.thrown && shared.doing.empty()) {
                shared.thrown = thrown;
                if (used && !thrown) {
                    shared.doing = used->doing;
                    shared.err = used->err;
                }
            }
            shared.failed = true;
            shared.stop = true;
        }
        if (shared.finished()) {
            shared.wake.notify_all();
            shared.ended.notify_all();
        }
    }
}

sortresult sortontasks(const scratchspace &space, int32_t n, const cacheshape &shape,
                       const sortprogress &progress, std::string &doing, int &err,
                       int threads, int32_t least, bool &started)
{
    sharedsort shared;
    shared.queue.emplace_back(0, n - 1);
    const cacheshape own = shareof(shape, threads);
    // As many threads as the pool gives; with none, the caller sorts on
    // its own.
    workgroup workers(threads, [&](int) { sortworker(shared, space, own, least); });
    if (workers.started() == 0)
        return sortfailed;
    started = true;
    progressmeter meter(progress, n);
    bool cancelled = false;
    {
        std::unique_lock<std::mutex> hold(shared.lock);
        int64_t told = 0;
        while (!shared.ended.wait_for(hold, std::chrono::milliseconds(10),
                                      [&] { return shared.finished(); })) {
            if (!progress || cancelled)
                continue;
            hold.unlock();
            int64_t now = shared.scanned.load(std::memory_order_relaxed);
            bool goon = meter.add(now - told) && meter.ask();
            told = now;
            hold.lock();
            if (!goon) {
                cancelled = true;
                shared.stop = true;
            }
        }
    }
    workers.wait();
    if (shared.thrown)
        std::rethrow_exception(shared.thrown);
    if (!shared.failed)
        return sortdone;
    if (cancelled && shared.doing.empty())
        return sortcancelled;
    doing = shared.doing.empty() ? "sort" : shared.doing;
    err = shared.err;
    return sortfailed;
}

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

// The same on records read in whole, the partitions told to the meter.
struct meteredstore {
    memorystore records;
    progressmeter &meter;
    bool key(int32_t i, double &k) { return records.key(i, k); }
    bool exchange(int32_t i, int32_t j) { return records.exchange(i, j); }
    bool round(int64_t scanned, int64_t) { return meter.add(scanned); }
};

// A file no larger than the cache sorted on one thread: read in whole in
// one transfer, sorted in memory by the same quicksort and written back in
// one, instead of through the cache's slots a key at a time. The same
// memory as the cache would hold, and the same failures: "read" with err 0
// for a file shorter than its records, "write back".
sortresult sortwhole(scratchspace &space, int32_t n, const sortprogress &progress,
                     std::string &doing, int &err)
{
    const size_t size = size_t(n) * patchsize;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    if (readat(space, bytes.get(), size, 0, err) != size) {
        doing = "read";
        return sortfailed;
    }
    progressmeter meter(progress, n);
    meteredstore s{{bytes.get()}, meter};
    quicksortwith(s, 0, n - 1);
    if (meter.cancelled)
        return sortcancelled;
    if (!writeat(space, bytes.get(), size, 0, err)) {
        doing = "write back";
        return sortfailed;
    }
    return sortdone;
}

}  // namespace

sortresult sortscratch(scratchspace space, int32_t n, const cacheshape &shape,
                       const sortprogress &progress, std::string &doing, int &err,
                       const sorttasks &tasks)
{
    doing.clear();
    err = 0;
    if (n <= 0)
        return sortdone;
    // Tasks pay off once the file is many caches long; below that, and on
    // one thread, the serial sort through one cache.
    int threads = tasks.threads < 1 ? 1 : tasks.threads > 64 ? 64 : tasks.threads;
    int32_t least = tasks.least > 0 ? tasks.least : std::max(8192, std::min(65536, n / (4 * threads)));
    if (threads > 1 && n >= 2 * int64_t(least)) {
        bool started = false;
        sortresult r = sortontasks(space, n, shape, progress, doing, err, threads, least, started);
        if (started)
            return r;
        // no thread could be started: sorted on this one below
    }
    const int64_t cached = int64_t(shape.blockrecords > 0 ? shape.blockrecords : 1) *
                           (shape.blocks > 2 ? shape.blocks : 2);
    if (n <= cached)
        return sortwhole(space, n, progress, doing, err);
    blockcache cache(space, 0, n, shape);
    progressmeter meter(progress, n);
    cachestore<progressmeter> s{cache, meter};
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
