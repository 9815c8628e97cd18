// The render pass with its records in memory, for a caller that draws one
// scene at view after view and lends the pass its buffers: the records as
// the scratch file would hold them, sorted by their keys alone, painted
// from a list made on all threads, in bands of rows taken by whichever
// thread is free. Every step makes the file path's decisions, so the
// picture is its picture to the pixel:
//
// - the sort is the quicksort of recordsort.h over the keys, each exchange
//   made on the keys and on the records' numbers together: the same keys at
//   the same places at every step, hence the same permutation, ties
//   included; the two parts of a partition are disjoint, so they are
//   sorted side by side;
// - each band paints every patch that reaches its rows in the list's
//   order, clipped to them, as the file path's bands do.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "canvasrows.h"
#include "pipeline.h"
#include "recordsort.h"
#include "workpool.h"

namespace {

// The fraction of the sort done, estimated as the file sort's meter does:
// the records its partitions scanned against n log2 n, below 1 until the end.
double sortshare(int64_t scanned, int32_t n)
{
    const double expected = n > 1 ? double(n) * std::log2(double(n)) : 1.0;
    const double f = double(scanned) / expected;
    return f > 0.99 ? 0.99 : f;
}

// The keys and the records' numbers as a store of recordsort.h.
struct keystore {
    double *keys;
    int32_t *order;
    const std::atomic<bool> &stop;
    int64_t scanned = 0;
    bool key(int32_t i, double &k)
    {
        k = keys[i];
        return true;
    }
    bool exchange(int32_t i, int32_t j)
    {
        std::swap(keys[i], keys[j]);
        std::swap(order[i], order[j]);
        return true;
    }
    bool round(int64_t records, int64_t)
    {
        scanned += records;
        return !stop.load(std::memory_order_relaxed);
    }
};

// partitionwith on the keys, the same exchanges found faster: while the
// scans have not met, the serial loop's k-th exchange pairs the k-th key
// from lo that stops the left scan (!(key < pivot)) with the k-th from hi
// that stops the right one (!(pivot < key)), in the keys as they were (no
// scan has yet reached a key an exchange moved). So blocks of keys are
// looked at from both ends without a branch a key, the places of their
// stoppers noted, and the pairs exchanged in turn while the blocks on the
// two sides are apart; where they would meet, the serial loop goes on from
// the i and j the last exchange left, which it would have had too.
constexpr int32_t keyblock = 32;
template <class store>
bool blockpartition(store &s, int32_t lo, int32_t hi, int64_t &i, int64_t &j)
{
    const double *keys = s.keys;
    const double pivot = keys[middleof(lo, hi)];
    int32_t left[keyblock], right[keyblock];
    int nl = 0, nr = 0, tl = 0, tr = 0;  // stoppers noted, and taken
    int64_t li = lo, rj = hi;            // the next key each side would look at
    int64_t exchanged = 0;
    i = lo;
    j = hi;
    for (;;) {
        if (tl == nl) {
            if (rj - li + 1 < 2 * int64_t(keyblock))
                break;
            nl = tl = 0;
            for (int t = 0; t < keyblock; ++t) {
                left[nl] = int32_t(li) + t;
                nl += !(keys[li + t] < pivot);
            }
            li += keyblock;
        }
        if (tr == nr) {
            if (rj - li + 1 < int64_t(keyblock))
                break;
            nr = tr = 0;
            for (int t = 0; t < keyblock; ++t) {
                right[nr] = int32_t(rj) - t;
                nr += !(pivot < keys[rj - t]);
            }
            rj -= keyblock;
        }
        while (tl < nl && tr < nr) {
            const int32_t a = left[tl++], b = right[tr++];
            s.exchange(a, b);
            i = int64_t(a) + 1;
            j = int64_t(b) - 1;
            ++exchanged;
        }
    }
    if (exchanged && i > j)
        return true;  // the serial loop ends at its last exchange too
    return partitionfrom(s, lo, hi, pivot, i, j);
}

// quicksortwith on the keys, the larger partitions by blockpartition.
constexpr int32_t blockleast = 2 * keyblock;
template <class store>
bool sortrange(store &s, int32_t lo, int32_t hi)
{
    for (;;) {
        if (int64_t(hi) - lo + 1 < blockleast)
            return quicksortwith(s, lo, hi);
        int64_t i, j;
        blockpartition(s, lo, hi, i, j);
        if (!s.round(int64_t(hi) - lo + 1, placedby(lo, hi, i, j)))
            return false;
        switch (narrowto(lo, hi, i, j, [&s](int32_t a, int32_t b) { return sortrange(s, a, b); })) {
        case narrowed::failed: return false;
        case narrowed::done: return true;
        case narrowed::more: break;
        }
    }
}

// body(k, w) for k = 0 to count - 1 on the calling thread (w 0) and up to
// threads - 1 of the pool (w 1 on), each k taken by whichever is free, so
// that a thread held up by other work on the machine holds up only the k
// it has. between(done) is called on the calling thread after each of its
// own, done counting all finished so far; false stops the others at their
// next. An exception of a body stops them too and is passed on. true when
// every k was done.
template <class body, class after>
bool shareout(int threads, int64_t count, body each, after between)
{
    std::atomic<int64_t> next{0}, finished{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::exception_ptr thrown;
    auto work = [&](int w) {
        for (;;) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const int64_t k = next.fetch_add(1);
            if (k >= count)
                return;
            try {
                each(k, w);
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                if (!thrown)
                    thrown = std::current_exception();
                stop = true;
                return;
            }
            const int64_t done = finished.fetch_add(1) + 1;
            if (w == 0 && !between(done)) {
                stop = true;
                return;
            }
        }
    };
    int helpers = int(std::min<int64_t>(threads, count)) - 1;
    {
        workgroup group(helpers > 0 ? helpers : 0, [&work](int w) { work(w + 1); });
        work(0);
    }
    if (thrown)
        std::rethrow_exception(thrown);
    return finished.load() == count;
}

}  // namespace

sortresult sortkeys(double *keys, int32_t *order, int32_t n, int threads,
                    const sortprogress &progress, int32_t least)
{
    if (n <= 0)
        return sortdone;
    threads = threads < 1 ? 1 : threads > 64 ? 64 : threads;
    if (least <= 0)
        least = std::max(4096, n / (8 * threads));
    std::atomic<bool> stop{false};
    std::atomic<int64_t> scanned{0};
    if (threads == 1 || n < 2 * int64_t(least)) {
        // One thread: asked between partitions about every 65 536 records.
        struct asking : keystore {
            const sortprogress &progress;
            int32_t n;
            int64_t next = 65536;
            bool cancelled = false;
            bool round(int64_t records, int64_t placed)
            {
                keystore::round(records, placed);
                if (!progress || scanned < next)
                    return true;
                next = scanned + 65536;
                cancelled = !progress(sortshare(scanned, n));
                return !cancelled;
            }
        } s{{keys, order, stop}, progress, n};
        sortrange(s, 0, n - 1);
        return s.cancelled ? sortcancelled : sortdone;
    }

    // Ranges to sort, the largest taken first so that the last are small.
    // A range of at least least records is partitioned by its task, its two
    // parts queued; a smaller one is sorted whole.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int32_t, int32_t>> queue{{0, n - 1}};
    int running = 0;
    bool cancelled = false;
    std::exception_ptr thrown;
    auto work = [&](bool caller) {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return !queue.empty() || running == 0 || stop; });
            if (stop || queue.empty())
                return;
            auto largest = std::max_element(queue.begin(), queue.end(),
                                            [](const auto &a, const auto &b) {
                                                return a.second - a.first < b.second - b.first;
                                            });
            const std::pair<int32_t, int32_t> range = *largest;
            queue.erase(largest);
            ++running;
            hold.unlock();
            keystore s{keys, order, stop};
            int32_t lo = range.first, hi = range.second;
            int64_t i = 0, j = 0;
            bool parted = false;
            try {
                if (int64_t(hi) - lo + 1 < least) {
                    sortrange(s, lo, hi);
                } else {
                    blockpartition(s, lo, hi, i, j);
                    s.round(int64_t(hi) - lo + 1, 0);
                    parted = true;
                }
            } catch (...) {
                hold.lock();
                if (!thrown)
                    thrown = std::current_exception();
                stop = true;
                --running;
                changed.notify_all();
                return;
            }
            const int64_t now = scanned.fetch_add(s.scanned) + s.scanned;
            bool goon = true;
            if (caller && progress)
                goon = progress(sortshare(now, n));
            hold.lock();
            --running;
            if (!goon) {
                cancelled = true;
                stop = true;
            } else if (parted) {
                if (lo < j)
                    queue.emplace_back(lo, int32_t(j));
                if (i < hi)
                    queue.emplace_back(int32_t(i), hi);
            }
            changed.notify_all();
        }
    };
    {
        workgroup helpers(threads - 1, [&work](int) { work(false); });
        work(true);
    }
    if (thrown)
        std::rethrow_exception(thrown);
    return cancelled ? sortcancelled : sortdone;
}

namespace {

constexpr int32_t chunkitems = 8192;        // of the paint list, a thread's at a time
constexpr int32_t parallelpaint = 4096;     // fewer are painted on one thread
constexpr int32_t bandheight = 16;          // rows of a band, the last one's fewer

// The item's pixels in the band's rows.
inline void paintinband(const paintitem &p, rasterstate &r, const canvas &c, rowband band)
{
    if (!p.style)
        canvaslinerows(c, p.x[0], p.y[0], p.x[1], p.y[1], p.colour, band.top, band.bottom);
    else
        quadrows(r, c, p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.x[3], p.y[3], *p.style,
                 band);
}

// The list cut into chunks, and each chunk's items sorted by the bands of
// bandheight rows they reach (a counting sort, each band's items in the
// list's order, copied so that a band reads its own one after the other).
// A chunk whose items reach more bands than binsper an item (patches many
// rows high, under a strong zoom) is kept in the list's order instead, and
// every band looks through all of it.
struct bins {
    passmemory &m;
    int32_t n, height, bands;
    size_t stride;  // of binstart: bands + 2 a chunk
    size_t room;    // of binned: binsper a chunk's item
    std::vector<uint8_t> whole;  // a chunk every band looks through

    bins(passmemory &m, int32_t n, int32_t height, int64_t chunks)
        : m(m), n(n), height(height), bands((height + bandheight - 1) / bandheight),
          stride(size_t(bands) + 2), room(passmemory::binsper * size_t(chunkitems)),
          whole(size_t(chunks), 0)
    {
        m.binstart.resize(size_t(chunks) * stride);
        m.binned.resize(size_t(chunks) * room);
    }
    // The bands item p reaches, first to last; false for none.
    bool reach(const paintitem &p, int32_t &first, int32_t &last) const
    {
        if (p.bottom < 0 || p.top >= height)
            return false;
        first = p.top <= 0 ? 0 : p.top / bandheight;
        last = (p.bottom >= height ? height - 1 : p.bottom) / bandheight;
        return true;
    }
    // Chunk c's items, in the list's order, into its bands.
    void sort(int64_t c, const std::vector<paintitem> &items)
    {
        uint32_t *start = m.binstart.data() + size_t(c) * stride;
        paintitem *into = m.binned.data() + size_t(c) * room;
        std::fill(start, start + stride, 0u);
        // Counted into start[b + 1], summed to where each band ends, then
        // filled from the end back, so each start[b + 1] comes down to where
        // band b begins and start[b + 2] to where it ends.
        int32_t first, last;
        size_t total = 0;
        for (const paintitem &p : items)
            if (reach(p, first, last)) {
                for (int32_t b = first; b <= last; ++b)
                    ++start[b + 1];
                total += size_t(last - first + 1);
            }
        if (total > room) {
            whole[size_t(c)] = 1;
            start[0] = uint32_t(items.size());
            std::copy(items.begin(), items.end(), into);
            return;
        }
        for (int32_t b = 0; b < bands; ++b)
            start[b + 2] += start[b + 1];
        for (size_t k = items.size(); k-- > 0;)
            if (reach(items[k], first, last))
                for (int32_t b = first; b <= last; ++b)
                    into[--start[b + 1]] = items[k];
    }
    // Every item that reaches band b, in the list's order, clipped to it.
    void paint(int32_t b, rasterstate &r, const canvas &c) const
    {
        const rowband band = {b * bandheight, std::min(height, (b + 1) * bandheight)};
        const int64_t chunks = int64_t(whole.size());
        for (int64_t k = 0; k < chunks; ++k) {
            const uint32_t *start = m.binstart.data() + size_t(k) * stride;
            const paintitem *from = m.binned.data() + size_t(k) * room;
            if (whole[size_t(k)]) {
                for (const paintitem *p = from; p < from + start[0]; ++p)
                    if (p->bottom >= band.top && p->top < band.bottom)
                        paintinband(*p, r, c, band);
                continue;
            }
            for (uint32_t t = start[b + 1]; t < start[b + 2]; ++t)
                paintinband(from[t], r, c, band);
        }
    }
};

}  // namespace

passresult runmemorypass(passjob &job, const std::vector<valuewalk> &shading, std::string &)
{
    passmemory &m = *job.memory;
    auto goon = [&job](passphase phase, double done) {
        return !job.progress || job.progress(phase, done);
    };
    // The records as the tessellation hands them on, and their keys.
    m.records.clear();
    m.keys.clear();
    // Room for every record the grids can make, taken once: the budget
    // allows it, and a redraw then grows nothing.
    const size_t most = size_t(patchbound(job));
    m.records.reserve(most * patchsize);
    m.keys.reserve(most);
    auto put = [&m](const unsigned char *bytes, size_t size) {
        m.records.insert(m.records.end(), bytes, bytes + size);
        for (size_t at = 0; at + patchsize <= size; at += patchsize)
            m.keys.push_back(recordkey(bytes + at));
        return true;
    };
    passresult written = tessellatepass(job, false, put, &shading);
    if (written != passdone)
        return written;
    const bool segmentsorted = linessorted(job);
    putsegments(job, put);

    if (!goon(phasesort, 0))
        return passcancelled;
    const int32_t n = int32_t(m.keys.size());
    m.order.resize(size_t(n));
    for (int32_t k = 0; k < n; ++k)
        m.order[size_t(k)] = k;
    const sortresult sorted =
        sortkeys(m.keys.data(), m.order.data(), n, job.threads,
                 [&goon](double f) { return goon(phasesort, f); });
    if (sorted != sortdone)
        return passcancelled;
    if (!goon(phasesort, 1) || !goon(phasepaint, 0))
        return passcancelled;

    // The record painted k-th, farthest first. The records are read in the
    // sort's order, all over the store: the one a few on is asked for ahead.
    auto recordat = [&m, n](int32_t k, patchrec &rec) {
        if (k + 8 < n)
            __builtin_prefetch(m.records.data() + size_t(m.order[size_t(n - 9 - k)]) * patchsize);
        decodepatch(m.records.data() + size_t(m.order[size_t(n - 1 - k)]) * patchsize, rec);
    };
    const int threads = job.threads < 1 ? 1 : job.threads;
    const bool banded = bandable(job) && threads > 1 && n >= parallelpaint &&
                        job.target.height >= 2 * bandheight;
    if (m.rasters.size() < size_t(threads))
        m.rasters.resize(size_t(threads));
    if (!banded) {
        rasterstate &raster = job.raster ? *job.raster : m.rasters[0];
        patchrec rec;
        for (int32_t k = 0; k < n; ++k) {
            if (k % 4096 == 0 && !goon(phasepaint, double(k) / n))
                return passcancelled;
            recordat(k, rec);
            paintrecord(job, raster, rec, segmentsorted);
        }
        goon(phasepaint, 1);
        return passdone;
    }

    // The list, far to near, made a chunk at a time on every thread; each
    // chunk's counts apart, added up after.
    if (m.chunks.size() < size_t(threads))
        m.chunks.resize(size_t(threads));
    const int64_t chunks = (int64_t(n) + chunkitems - 1) / chunkitems;
    std::vector<passstats> counted(static_cast<size_t>(chunks));
    const canvas &c = job.target;
    bins binning(m, n, c.height, chunks);
    const bool listed = shareout(
        threads, chunks,
        [&](int64_t c, int w) {
            const int32_t from = int32_t(c * chunkitems);
            const int32_t to = std::min(n, from + chunkitems);
            std::vector<paintitem> &items = m.chunks[size_t(w)];
            items.resize(size_t(to - from));
            patchrec rec;
            for (int32_t k = from; k < to; ++k) {
                recordat(k, rec);
                paintitemof(job, rec, segmentsorted, counted[size_t(c)], items[size_t(k - from)]);
            }
            binning.sort(c, items);
        },
        [&](int64_t done) { return goon(phasepaint, 0.25 * double(done) / double(chunks)); });
    if (!listed)
        return passcancelled;
    for (const passstats &c : counted) {
        job.stats.patches += c.patches;
        job.stats.inside += c.inside;
        job.stats.specks += c.specks;
    }

    // Bands of a few rows, each taken by whichever thread is free, each on
    // that thread's raster state.
    const int32_t bands = binning.bands;
    const bool painted = shareout(
        threads, bands,
        [&](int64_t b, int w) { binning.paint(int32_t(b), m.rasters[size_t(w)], c); },
        [&](int64_t done) { return goon(phasepaint, 0.25 + 0.75 * double(done) / double(bands)); });
    if (!painted)
        return passcancelled;
    goon(phasepaint, 1);
    return passdone;
}
