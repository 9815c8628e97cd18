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

    // The records the cache's bytes hold at once.
    int64_t capacity() const { return int64_t(slots.size()) * per; }

    // Records a to b of the range (at most capacity() of them) read into
    // the cache's bytes in one transfer, every block written back and let
    // go first: the bytes of record a on, or nullptr when that failed.
    unsigned char *readwhole(int32_t a, int32_t b)
    {
        if (!flush())
            return nullptr;
        for (slot &t : slots) {
            if (t.block >= 0)
                where[size_t(t.block)] = -1;
            t = slot{};
        }
        for (recent &r : hits)
            r.slot = -1;
        const size_t size = size_t(int64_t(b) - a + 1) * patchsize;
        if (readat(space, data.get(), size, off_t(a) * patchsize, err) != size) {
            doing = "read";
            return nullptr;
        }
        ++loads;
        return data.get();
    }
    // Writes records a to b back from the cache's bytes after readwhole.
    bool writewhole(int32_t a, int32_t b)
    {
        const size_t size = size_t(int64_t(b) - a + 1) * patchsize;
        if (!writeat(space, data.get(), size, off_t(a) * patchsize, err)) {
            doing = "write back";
            return false;
        }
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

    // The records of a range the cache holds whole, sorted by the same
    // quicksort in its bytes: read in one transfer, written back in one,
    // and no lookup of a block for every key.
    struct inbytes {
        unsigned char *records;
        int32_t first;
        watch &meter;
        bool key(int32_t i, double &k)
        {
            k = recordkey(records + size_t(i - first) * patchsize);
            return true;
        }
        bool exchange(int32_t i, int32_t j)
        {
            swaprecords(records + size_t(i - first) * patchsize,
                        records + size_t(j - first) * patchsize);
            return true;
        }
        bool round(int64_t scanned, int64_t) { return meter.add(scanned); }
    };
    // For quicksortwith: lo..hi sorted so when it fits; ok false when a
    // transfer failed (the cache tells which) or the sort was stopped.
    bool whole(int32_t lo, int32_t hi, bool &ok)
    {
        if (int64_t(hi) - lo + 1 > cache.capacity())
            return false;
        unsigned char *bytes = cache.readwhole(lo, hi);
        inbytes m{bytes, lo, meter};
        ok = bytes && quicksortwith(m, lo, hi) && cache.writewhole(lo, hi);
        return true;
    }
};

// The quicksort through a cache, the ranges it holds whole sorted in its
// bytes.
template <class watch>
bool sortthrough(cachestore<watch> &s, int32_t lo, int32_t hi)
{
    return quicksortwith(s, lo, hi, [&s](int32_t a, int32_t b, bool &ok) { return s.whole(a, b, ok); });
}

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
    int threads = 1;
    int64_t n = 1;
    int64_t spread = 0;  // ranges from which a partition is on several threads

    bool finished() const { return (queue.empty() && running == 0) || failed; }
};

// What a task's sort reports: the records its partitions scanned, and
// whether the sort as a whole goes on.
// The records are told to the shared count a batch at a time: a count
// that every thread adds to at every partition, small ones included, keeps
// its line of memory moving between the processors.
struct taskwatch {
    sharedsort &shared;
    int64_t pending = 0;
    ~taskwatch() { tell(); }
    bool add(int64_t records)
    {
        pending += records;
        if (pending >= 65536)
            tell();
        return ask();
    }
    bool ask() const { return !shared.stop.load(std::memory_order_relaxed); }
    void tell()
    {
        shared.scanned.fetch_add(pending, std::memory_order_relaxed);
        pending = 0;
    }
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

// ---- one partition on several threads ---------------------------------------
//
// The serial partition's k-th exchange, while the scans have not met, pairs
// the k-th record from lo whose key stops the left scan (!(key < pivot))
// with the k-th from hi that stops the right one (!(pivot < key)), in the
// keys as they were: neither scan has yet reached a record an exchange
// moved. That holds for every k with left(k) < right(k), and those k are
// 1 to K where K is the greatest over x of min(left stoppers up to x,
// right stoppers after x). So the stoppers are counted in chunks on
// several threads, K found from the counts, the K exchanges (disjoint
// pairs) made by several threads over disjoint ranges, each through caches
// of its own, and the serial loop then finishes on the file as changed,
// starting each scan at the record where the serial scan would have
// stopped. The end (i, j and any exchange at i = j) is the serial one.
struct spreadpartition {
    const scratchspace &space;
    cacheshape own;  // each cache's shape
    int32_t lo, hi;
    double pivot;
    int threads;
    const std::atomic<bool> *stop;

    spreadpartition(const scratchspace &space, const cacheshape &own, int32_t lo, int32_t hi,
                    double pivot, int threads, const std::atomic<bool> *stop)
        : space(space), own(own), lo(lo), hi(hi), pivot(pivot), threads(threads), stop(stop)
    {
    }

    // chunk c is lo + c * per to its end (the last one shorter)
    int32_t per = 1, chunks = 0;
    std::vector<int64_t> upto;   // left stoppers in chunks before c (chunks + 1)
    std::vector<int64_t> after;  // right stoppers in chunks from c on (chunks + 1)
    std::mutex lock;
    std::atomic<bool> failed{false};
    std::string doing;
    int err = 0;
    std::exception_ptr thrown;

    int32_t first(int32_t c) const { return int32_t(lo + int64_t(c) * per); }
    int32_t last(int32_t c) const
    {
        return int32_t(std::min<int64_t>(hi, lo + int64_t(c + 1) * per - 1));
    }
    bool left(double k) const { return !(k < pivot); }
    bool right(double k) const { return !(pivot < k); }

    void fail(const blockcache *c)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!failed && c) {
            doing = c->doing;
            err = c->err;
        }
        failed = true;
    }
    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }

    // job(0) to job(n - 1) on up to threads threads, this one included;
    // false: a job failed, threw, or the sort was told to stop.
    template <class body>
    bool share(int n, const body &job)
    {
        std::atomic<int> next{0};
        auto work = [&](int) {
            try {
                for (int k; !failed && !stopped() && (k = next++) < n;)
                    if (!job(k))
                        fail(nullptr);
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                if (!thrown)
                    thrown = std::current_exception();
                failed = true;
            }
        };
        {
            workgroup helpers(std::min(threads, n) - 1, work);
            work(0);
        }
        if (thrown)
            std::rethrow_exception(thrown);
        return !failed && !stopped();
    }

    // Key of record x through cache c; false: failed, told to the partition.
    bool key(blockcache &c, int32_t x, double &k)
    {
        const unsigned char *p = c.record(x);
        if (!p) {
            fail(&c);
            return false;
        }
        k = recordkey(p);
        return true;
    }

    bool count()
    {
        int64_t n = int64_t(hi) - lo + 1;
        // Sixteen chunks a thread: the one the count meets in is read
        // again alone, and the finds below read one each.
        int64_t want = int64_t(threads) * 16;
        per = int32_t(std::max<int64_t>(1, (n + want - 1) / want));
        chunks = int32_t((n + per - 1) / per);
        std::vector<int64_t> l(size_t(chunks), 0), r(size_t(chunks), 0);
        bool ok = share(chunks, [&](int c) {
            blockcache cache(space, first(c), last(c) - first(c) + 1, own);
            int64_t nl = 0, nr = 0;
            double k;
            for (int32_t x = first(c); x <= last(c); ++x) {
                if (!key(cache, x, k))
                    return true;  // the failure is told
                nl += left(k);
                nr += right(k);
            }
            l[size_t(c)] = nl;
            r[size_t(c)] = nr;
            return true;
        });
        if (!ok)
            return false;
        upto.assign(size_t(chunks) + 1, 0);
        after.assign(size_t(chunks) + 1, 0);
        for (int32_t c = 0; c < chunks; ++c)
            upto[size_t(c) + 1] = upto[size_t(c)] + l[size_t(c)];
        for (int32_t c = chunks; c-- > 0;)
            after[size_t(c)] = after[size_t(c) + 1] + r[size_t(c)];
        return true;
    }

    // K: the exchanges made before the scans meet. min(left up to x, right
    // after x) rises while the first is the smaller and falls after, so its
    // greatest value lies within the first chunk at whose end the left
    // count has reached the right one.
    bool crossing(int64_t &K)
    {
        int32_t c = 0;
        while (upto[size_t(c) + 1] < after[size_t(c) + 1])
            ++c;
        int64_t a = upto[size_t(c)], b = after[size_t(c)];
        K = std::min(a, b);
        blockcache cache(space, first(c), last(c) - first(c) + 1, own);
        double k;
        for (int32_t x = first(c); x <= last(c); ++x) {
            if (!key(cache, x, k))
                return false;
            a += left(k);
            b -= right(k);
            K = std::max(K, std::min(a, b));
        }
        return true;
    }

    // The place of the k-th left stopper from lo (1 <= k <= all of them).
    bool findleft(int64_t k, int32_t &at)
    {
        int32_t c = int32_t(std::lower_bound(upto.begin() + 1, upto.end(), k) - upto.begin()) - 1;
        int64_t seen = upto[size_t(c)];
        blockcache cache(space, first(c), last(c) - first(c) + 1, own);
        double v;
        for (int32_t x = first(c); x <= last(c); ++x) {
            if (!key(cache, x, v))
                return false;
            if (left(v) && ++seen == k) {
                at = x;
                return true;
            }
        }
        return false;  // not reached: the counts say it is here
    }
    // The place of the k-th right stopper from hi.
    bool findright(int64_t k, int32_t &at)
    {
        int32_t c = chunks - 1;
        while (after[size_t(c)] < k)
            --c;
        int64_t seen = after[size_t(c) + 1];
        blockcache cache(space, first(c), last(c) - first(c) + 1, own);
        double v;
        for (int32_t x = last(c); x >= first(c); --x) {
            if (!key(cache, x, v))
                return false;
            if (right(v) && ++seen == k) {
                at = x;
                return true;
            }
        }
        return false;
    }

    // Exchanges k0 to k1 - 1, the left stoppers from at lf within lf..le
    // and the right ones from rf down within rl..rf.
    bool exchanges(int64_t k0, int64_t k1, int32_t lf, int32_t le, int32_t rl, int32_t rf)
    {
        // Each cache is read in one direction only: two slots of the
        // cache's records, in place of more and shorter reads.
        cacheshape two;
        two.blocks = 2;
        two.blockrecords = std::max<int32_t>(1, int32_t(int64_t(own.blockrecords) * own.blocks / 2));
        blockcache lc(space, lf, le - lf + 1, two), rc(space, rl, rf - rl + 1, two);
        int32_t l = lf, r = rf;
        double v;
        for (int64_t k = k0;; ++k) {
            unsigned char *a = lc.record(l, true);
            if (!a) {
                fail(&lc);
                return false;
            }
            unsigned char *b = rc.record(r, true);
            if (!b) {
                fail(&rc);
                return false;
            }
            swaprecords(a, b);
            if (k + 1 == k1)
                break;
            do {
                ++l;
                if (!key(lc, l, v))
                    return false;
            } while (!left(v));
            do {
                --r;
                if (!key(rc, r, v))
                    return false;
            } while (!right(v));
            if ((k & 1023) == 0 && stopped())
                return false;
        }
        if (!lc.flush()) {
            fail(&lc);
            return false;
        }
        if (!rc.flush()) {
            fail(&rc);
            return false;
        }
        return true;
    }

    // The partition's exchanges before the scans meet, then where each
    // scan of the serial loop goes on from: false with i > j when the
    // serial loop ends there.
    bool run(int64_t &i, int64_t &j, bool &more)
    {
        if (!count())
            return false;
        int64_t K;
        if (!crossing(K))
            return false;
        const int64_t lefts = upto.back(), rights = after.front();
        // Exchanges 1 to K in parts of at least a chunk's worth; the places
        // of each part's first stoppers, and of stoppers K and K + 1.
        int parts = int(std::max<int64_t>(1, std::min<int64_t>(threads, K / per)));
        std::vector<int64_t> from(size_t(parts) + 1);
        for (int t = 0; t <= parts; ++t)
            from[size_t(t)] = 1 + K * t / parts;
        std::vector<int32_t> lat(size_t(parts) + 2, -1), rat(size_t(parts) + 2, -1);
        // lat[t], rat[t] for t < parts: stoppers from[t]; [parts]: K;
        // [parts + 1]: K + 1
        auto which = [&](int t) { return t < parts ? from[size_t(t)] : t == parts ? K : K + 1; };
        bool ok = share(2 * (parts + 2), [&](int q) {
            int t = q / 2;
            int64_t k = which(t);
            if (q % 2 == 0)
                return k < 1 || k > lefts || findleft(k, lat[size_t(t)]);
            return k < 1 || k > rights || findright(k, rat[size_t(t)]);
        });
        if (!ok)
            return false;
        if (K > 0) {
            // Left ranges cover lat[0] to right(K) - 1, right ones right(K)
            // to rat[0]: each thread changes only records of its own.
            const int32_t lk = lat[size_t(parts)], rk = rat[size_t(parts)];
            ok = share(parts, [&](int t) {
                int32_t le = t + 1 < parts ? lat[size_t(t) + 1] - 1 : rk - 1;
                int32_t rl = t + 1 < parts ? rat[size_t(t) + 1] + 1 : rk;
                return exchanges(from[size_t(t)], from[size_t(t) + 1], lat[size_t(t)], le, rl,
                                 rat[size_t(t)]);
            });
            if (!ok)
                return false;
            i = int64_t(lk) + 1;
            j = int64_t(rk) - 1;
            more = i <= j;
            if (!more)
                return true;
            // Records between left(K) and right(K) are as they were;
            // right(K) now holds a left stopper and left(K) a right one.
            int32_t ln = lat[size_t(parts) + 1], rn = rat[size_t(parts) + 1];
            i = ln >= 0 && ln < rk ? ln : rk;
            j = rn >= 0 && rn > lk ? rn : lk;
        } else {
            int32_t l1 = lat[0], r1 = rat[0];
            i = l1 >= 0 ? l1 : hi;
            j = r1 >= 0 ? r1 : lo;
            more = true;
        }
        return true;
    }
};

// Records from which a partition pays on several threads.
constexpr int32_t spreadleast = 1 << 18;

// One partition of lo..hi on up to threads threads, caches of shape own:
// the serial one's file, i and j. false: doing and err say why, or both
// are empty when told to stop.
bool spreadpartitionof(const scratchspace &space, int32_t lo, int32_t hi, const cacheshape &own,
                       int threads, const std::atomic<bool> *stop, int64_t &i, int64_t &j,
                       std::string &doing, int &err)
{
    struct nowatch {
        bool add(int64_t) { return true; }
        bool ask() { return true; }
    } watch;
    double pivot;
    {
        blockcache cache(space, middleof(lo, hi), 1, own);
        const unsigned char *p = cache.record(middleof(lo, hi));
        if (!p) {
            doing = cache.doing;
            err = cache.err;
            return false;
        }
        pivot = recordkey(p);
    }
    i = lo;
    j = hi;
    bool more = true;
    if (threads > 1 && hi > lo) {
        spreadpartition p(space, own, lo, hi, pivot, threads, stop);
        if (!p.run(i, j, more)) {
            doing = p.doing;
            err = p.err;
            return false;
        }
    }
    if (!more)
        return true;
    // The serial loop from there, through a cache read anew: the threads'
    // changes are in the file.
    blockcache tail(space, lo, hi - lo + 1, own);
    cachestore<nowatch> t{tail, watch};
    if (!partitionfrom(t, lo, hi, pivot, i, j) || !tail.flush()) {
        doing = tail.doing;
        err = tail.err;
        return false;
    }
    return true;
}

}  // namespace

bool partitionscratch(scratchspace space, int32_t lo, int32_t hi, const cacheshape &shape,
                      int threads, int64_t &i, int64_t &j, std::string &doing, int &err)
{
    doing.clear();
    err = 0;
    threads = threads < 1 ? 1 : threads > 64 ? 64 : threads;
    return spreadpartitionof(space, lo, hi, shareof(shape, 2 * threads), threads, nullptr, i, j,
                             doing, err);
}

namespace {

// Sorts lo..hi, or partitions it and queues its parts: true, or false
// with the failure left in the cache.
bool runtask(sharedsort &shared, const scratchspace &space, const cacheshape &own,
             int32_t least, int32_t lo, int32_t hi, blockcache *&cacheout,
             std::unique_ptr<blockcache> &cache)
{
    // A range that is a large share of the file is partitioned on as many
    // threads as its share of them, each through caches of half a task's
    // share: the threads at work at once stay about the sort's. Its task's
    // own cache then only carries a failure: one record. On fewer than four
    // threads the count's second reading of the range is not won back.
    int64_t size = int64_t(hi) - lo + 1;
    int helpers = int(int64_t(shared.threads) * size / shared.n);
    bool spread = size >= least && size >= shared.spread && helpers >= 4;
    cache.reset(new blockcache(space, lo, spread ? 1 : hi - lo + 1, own));
    cacheout = cache.get();
    taskwatch watch{shared};
    cachestore<taskwatch> s{*cache, watch};
    if (size < least)
        return sortthrough(s, lo, hi) && cache->flush();
    int64_t i, j;
    if (spread) {
        if (!spreadpartitionof(space, lo, hi, shareof(own, 4), helpers, &shared.stop, i, j,
                               cache->doing, cache->err) ||
            !s.round(size, placedby(lo, hi, i, j)))
            return false;
    } else {
        if (!partitionwith(s, lo, hi, i, j) || !s.round(size, placedby(lo, hi, i, j)))
            return false;
        // Written back before the parts are handed on: their tasks read
        // the file itself.
        if (!cache->flush())
            return false;
    }
    std::lock_guard<std::mutex> hold(shared.lock);
    if (lo < j)
        shared.queue.emplace_back(lo, int32_t(j));
    if (i < hi)
        shared.queue.emplace_back(int32_t(i), hi);
    // A waiting thread for each part queued, not every one: a thread woken
    // to an empty queue costs a wake-up (a tenth of a millisecond on a busy
    // machine) for nothing.
    shared.wake.notify_one();
    if (lo < j && i < hi)
        shared.wake.notify_one();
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
                       int threads, int32_t least, int32_t spread, bool &started)
{
    sharedsort shared;
    shared.queue.emplace_back(0, n - 1);
    shared.threads = threads;
    shared.n = n;
    shared.spread = spread;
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
        sortresult r = sortontasks(space, n, shape, progress, doing, err, threads, least,
                                    tasks.spread > 0 ? tasks.spread : spreadleast, started);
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
    bool sorted = sortthrough(s, 0, n - 1);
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
