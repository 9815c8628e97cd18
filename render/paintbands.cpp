// The paint loop's painter: the patches, far to near, onto the canvas, on
// the calling thread or in horizontal bands of rows on several. Each band's
// thread paints every patch that reaches its rows, in the same order,
// clipped to them; a patch's pixels in a band do not depend on what the
// band's neighbours paint (the dither counter of a row follows from the
// widths of the rows above it, counted within the band's own call), so
// the bands together give the picture of one pass, to the pixel.
//
// The caller fills one list while the bands paint the ones before: a ring
// of four lists of at most a block of records each, whatever the count.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "canvas.h"
#include "canvasrows.h"
#include "patch.h"
#include "pipeline.h"
#include "workpool.h"

namespace {

void paintitems(rasterstate &r, const canvas &c, const std::vector<paintitem> &items)
{
    for (const paintitem &p : items) {
        if (!p.style)
            canvasline(c, p.x[0], p.y[0], p.x[1], p.y[1], p.colour);
        else
            quadwith(r, c, p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.x[3], p.y[3],
                     *p.style);
    }
}

// Thread w of count paints bands w, w + count, w + 2 count, ... of `total`
// equal bands of the canvas's rows: thin bands taken in turn share the rows
// where the patches crowd among all threads. One look at each patch finds
// the bands it reaches; each band gets its patches in the list's order,
// which is all its pixels depend on.
void paintbands(rasterstate &r, const canvas &c, const std::vector<paintitem> &items, int w,
                int count, int total)
{
    const int64_t h = c.height;
    auto bandof = [&](int32_t y) { return int32_t(((int64_t(y) + 1) * total - 1) / h); };
    for (const paintitem &p : items) {
        if (p.bottom < 0 || p.top >= c.height)
            continue;
        // Band k holds rows h k / total to h (k + 1) / total - 1.
        int32_t first = p.top <= 0 ? 0 : bandof(p.top);
        int32_t last = p.bottom >= c.height ? total - 1 : bandof(p.bottom);
        int32_t k = first + ((w - first) % count + count) % count;
        for (; k <= last; k += count) {
            const int32_t top = int32_t(h * k / total), bottom = int32_t(h * (k + 1) / total);
            if (!p.style)
                canvaslinerows(c, p.x[0], p.y[0], p.x[1], p.y[1], p.colour, top, bottom);
            else
                quadrows(r, c, p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.x[3], p.y[3],
                         *p.style, {top, bottom});
        }
    }
}

// Every item that reaches rows top to bottom - 1, clipped to them: one
// band of its own rows.
void paintband(rasterstate &r, const canvas &c, const std::vector<paintitem> &items,
               int32_t top, int32_t bottom)
{
    if (top >= bottom)
        return;
    for (const paintitem &p : items) {
        if (p.bottom < top || p.top >= bottom)
            continue;
        if (!p.style)
            canvaslinerows(c, p.x[0], p.y[0], p.x[1], p.y[1], p.colour, top, bottom);
        else
            quadrows(r, c, p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.x[3], p.y[3],
                     *p.style, {top, bottom});
    }
}

// Row edges of count bands, one a thread, each holding about the same share
// of the list's work: a patch costs about as much to trace as 16 of its rows
// to fill (counted at its first row on the canvas), and a row a little more
// the wider it is. Any edges give the same pixels; these only spread the
// time.
std::vector<int32_t> evenbands(const canvas &c, const std::vector<paintitem> &items, int count)
{
    const int32_t h = c.height;
    std::vector<int64_t> step(size_t(h) + 1, 0);  // the weight a row adds over the row before
    std::vector<int64_t> once(size_t(h), 0);      // the tracing of the patches starting there
    for (const paintitem &p : items) {
        const int32_t top = std::max<int32_t>(p.top, 0);
        const int32_t bottom = std::min<int32_t>(p.bottom, h - 1);
        if (top > bottom)
            continue;
        int32_t left = p.x[0], right = p.x[0];
        for (int k = 1; k < (p.style ? 4 : 2); ++k) {
            left = std::min<int32_t>(left, p.x[k]);
            right = std::max<int32_t>(right, p.x[k]);
        }
        left = std::max<int32_t>(left, 0);
        right = std::min<int32_t>(right, c.width - 1);
        const int64_t w = 16 + (right >= left ? right - left + 1 : 0);  // in 16ths of a row
        step[size_t(top)] += w;
        step[size_t(bottom) + 1] -= w;
        once[size_t(top)] += 16 * 16;
    }
    int64_t total = 0, row = 0;
    for (int32_t y = 0; y < h; ++y) {
        row += step[size_t(y)];
        step[size_t(y)] = row + once[size_t(y)];
        total += step[size_t(y)];
    }
    std::vector<int32_t> edges(size_t(count) + 1, h);
    edges[0] = 0;
    int64_t sum = 0;
    int k = 1;
    for (int32_t y = 0; y < h && k < count; ++y) {
        sum += step[size_t(y)];
        // Band k starts after the row that brings the sum to k shares.
        while (k < count && sum * count >= total * k)
            edges[size_t(k++)] = y + 1;
    }
    return edges;
}

// The screen y of corner k of an encoded record (its little-endian bits at
// 10 + 4 k, as decodepatch reads them).
int16_t cornery(const unsigned char *record, int k)
{
    const unsigned char *p = record + 10 + 4 * k;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    int16_t y;
    std::memcpy(&y, p, sizeof y);  // the machine's own order: one load
    return y;
#else
    int bits = p[0] | p[1] << 8;
    return int16_t(bits - ((bits & 0x8000) << 1));
#endif
}

// The bands of a picture: total bands of equal rows, band k painted by
// thread k mod count; each canvas row's band and each band's thread.
struct bandlayout {
    int count, total;
    std::vector<int32_t> bandofrow, ownerof;

    bandlayout(int32_t height, int count, int total) : count(count), total(total)
    {
        // Band k holds rows h k / total to h (k + 1) / total - 1.
        const int64_t h = height;
        bandofrow.resize(size_t(h));
        for (int64_t y = 0; y < h; ++y)
            bandofrow[size_t(y)] = int32_t(((y + 1) * total - 1) / h);
        ownerof.resize(size_t(total));
        for (int k = 0; k < total; ++k)
            ownerof[size_t(k)] = k % count;
    }
};

// Encoded records first..end - 1 painted from the last by thread w of the
// layout: it looks at the rows of each and decodes only those that reach
// one of its bands; record i is tallied by thread i mod count.
void paintrecordbands(rasterstate &r, const canvas &c, const unsigned char *records,
                      int32_t first, int32_t end, recordreader &reader, const bandlayout &b,
                      int w)
{
    const int64_t h = c.height;
    const int count = b.count, total = b.total;
    paintitem p;
    int teller = int((end - 1) % count);  // the thread that tallies record i
    for (int32_t i = end - 1; i >= first; --i) {
        const unsigned char *record = records + size_t(i - first) * patchsize;
        if (teller == w)
            reader.tally(record, w);
        teller = teller == 0 ? count - 1 : teller - 1;
        const int16_t y0 = cornery(record, 0), y1 = cornery(record, 1), y2 = cornery(record, 2),
                      y3 = cornery(record, 3);
        // A line's record repeats its ends as corners 3 and 2: the same rows.
        const int16_t top = std::min(std::min(y0, y1), std::min(y2, y3));
        const int16_t bottom = std::max(std::max(y0, y1), std::max(y2, y3));
        if (bottom < 0 || top >= c.height)
            continue;
        const int32_t reached = top <= 0 ? 0 : b.bandofrow[size_t(top)];
        const int32_t last = bottom >= c.height ? total - 1 : b.bandofrow[size_t(bottom)];
        const int32_t ahead = w - b.ownerof[size_t(reached)];
        int32_t k = reached + (ahead < 0 ? ahead + count : ahead);  // this thread's first
        if (k > last)
            continue;
        reader.item(record, p);
        for (; k <= last; k += count) {
            const int32_t from = int32_t(h * k / total), to = int32_t(h * (k + 1) / total);
            if (!p.style)
                canvaslinerows(c, p.x[0], p.y[0], p.x[1], p.y[1], p.colour, from, to);
            else
                quadrows(r, c, p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.x[3], p.y[3],
                         *p.style, {from, to});
        }
    }
}

}  // namespace

bool paintrecordsinbands(const canvas &target, int threads, rasterstate &own,
                         recordreader &reader, const scratchspace &space, int32_t n,
                         const std::function<bool(double done)> &goon, int32_t &unread,
                         int &err)
{
    unread = 0;
    err = 0;
    // Up to four bands a thread, of at least 8 rows; a picture of fewer rows
    // is painted whole, on this thread.
    const int total = std::max(1, std::min(4 * std::max(threads, 1), target.height / 8));
    const int wanted = std::max(1, std::min(threads, total));
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable decided;
    const bandlayout *layout = nullptr;  // set once the threads are known
    bool settled = false;
    std::exception_ptr thrown;
    std::vector<int32_t> missed(size_t(wanted), 0);
    std::vector<int> why(size_t(wanted), 0);
    std::vector<rasterstate> rasters(size_t(wanted - 1));
    auto run = [&](int w, const bandlayout &b) {
        rasterstate &r = w == 0 ? own : rasters[size_t(w - 1)];
        try {
            // Each thread's block of its own, from the memory its thread had
            // for the sort: made on this thread, the blocks of all came on
            // top of that (2 MiB more at the peak on 15 threads).
            std::vector<unsigned char> block(size_t(std::min(bandblockrecords, n)) * patchsize);
            for (int32_t end = n; end > 0 && !stop.load(std::memory_order_relaxed);) {
                if (w == 0 && goon && !goon(double(n - end) / n)) {
                    stop = true;
                    return;
                }
                const int32_t first = end > bandblockrecords ? end - bandblockrecords : 0;
                const size_t want = size_t(end - first) * patchsize;
                int readerr = 0;
                size_t got = readat(space, block.data(), want, off_t(first) * patchsize, readerr);
                // Never paint what was not read: records beyond what arrived.
                const int32_t arrived = int32_t(got / patchsize);
                if (got < want) {
                    missed[size_t(w)] += (end - first) - arrived;
                    why[size_t(w)] = readerr;
                }
                paintrecordbands(r, target, block.data(), first, first + arrived, reader, b, w);
                end = first;
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock);
            if (!thrown)
                thrown = std::current_exception();
            stop = true;
        }
    };
    {
        // The helpers wait until it is known how many of them run: the bands
        // are dealt among the threads there are. However this block is left,
        // they are told before the group waits for them (none, if the layout
        // could not be made).
        std::unique_ptr<workgroup> helpers;
        if (wanted > 1)
            helpers.reset(new workgroup(wanted - 1, [&](int k) {
                std::unique_lock<std::mutex> hold(lock);
                decided.wait(hold, [&] { return settled; });
                hold.unlock();
                if (layout && k + 1 < layout->count)
                    run(k + 1, *layout);
            }));
        auto settle = [&](const bandlayout *chosen) {
            {
                std::lock_guard<std::mutex> hold(lock);
                layout = chosen;
                settled = true;
            }
            decided.notify_all();
        };
        struct atend {
            const decltype(settle) &tell;
            ~atend() { tell(nullptr); }
        } ending{settle};
        const int count = helpers ? helpers->started() + 1 : 1;
        const bandlayout bands(target.height, count, count > 1 ? total : 1);
        settle(&bands);
        run(0, bands);
        helpers.reset();  // every helper done before the layout goes
    }
    if (thrown)
        std::rethrow_exception(thrown);
    for (size_t w = 0; w < missed.size(); ++w)
        if (missed[w] > unread) {
            unread = missed[w];
            err = why[w];
        }
    return !stop;
}

void paintitem::set(const patchrec &rec, const paintstyle &s)
{
    for (int k = 0; k < 4; ++k) {
        x[k] = rec.corner[k].x;
        y[k] = rec.corner[k].y;
    }
    top = std::min(std::min(y[0], y[1]), std::min(y[2], y[3]));
    bottom = std::max(std::max(y[0], y[1]), std::max(y[2], y[3]));
    style = &s;
    colour = 0;
}

void paintitem::setline(const patchrec &rec, int16_t c)
{
    for (int k = 0; k < 4; ++k) {
        x[k] = rec.corner[k].x;
        y[k] = rec.corner[k].y;
    }
    top = std::min(y[0], y[1]);
    bottom = std::max(y[0], y[1]);
    style = nullptr;
    colour = c;
}

struct patchpainter::bands {
    std::mutex lock;
    std::condition_variable work, free;
    // A ring of lists: the bands may be as many lists apart as it holds
    // less one, so a band whose thread is held up a while (a machine busy
    // with other work) does not stop the others at once.
    static constexpr uint64_t ring = 4;
    std::vector<paintitem> lists[ring];
    uint64_t published = 0;      // lists handed to the bands so far
    std::vector<uint64_t> done;  // lists each band has painted
    std::vector<rasterstate> rasters;
    // A painter of one list: its bands' row edges, one band a thread, set
    // from that list before it is handed over (empty: thin bands in turn).
    // The calling thread paints the last band itself, as it hands each list
    // over, rather than wait for a thread of its own to wake.
    bool onelist = false;
    std::vector<int32_t> edges;
    std::unique_ptr<workgroup> threads;
    bool quit = false;
    bool abandoned = false;  // quit without painting what is left
    std::exception_ptr thrown;

    uint64_t slowest() const { return *std::min_element(done.begin(), done.end()); }

    void run(const canvas &c, size_t w, int count, int total, rasterstate &r)
    {
        std::unique_lock<std::mutex> hold(lock);
        for (uint64_t mine = 0;; ++mine) {
            work.wait(hold, [&] { return quit || published > mine; });
            if (quit && (abandoned || thrown || published == mine))
                return;
            const std::vector<paintitem> &items = lists[mine % ring];
            hold.unlock();
            try {
                if (!edges.empty())
                    paintband(r, c, items, edges[w], edges[w + 1]);
                else
                    paintbands(r, c, items, int(w), count, total);
            } catch (...) {
                hold.lock();
                if (!thrown)
                    thrown = std::current_exception();
                quit = true;
                work.notify_all();
                free.notify_all();
                return;
            }
            hold.lock();
            done[w] = mine + 1;
            free.notify_all();
        }
    }

    void stop(bool abandon)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            quit = true;
            abandoned = abandon;
        }
        work.notify_all();
        if (threads)
            threads->wait();
        threads.reset();
    }
};

patchpainter::patchpainter(const canvas &target, int threads, rasterstate &own, bool onelist)
    : target(target), own(own)
{
    // Up to four bands a thread, of at least 8 rows; a picture of fewer
    // rows is painted whole.
    int total = std::min(4 * std::max(threads, 1), target.height / 8);
    int count = std::min(threads, total);
    if (count < 2)
        return;
    shared.reset(new bands);
    bands &b = *shared;
    b.onelist = onelist;
    const int workers = onelist ? count - 1 : count;  // one list: this thread paints a band
    b.done.assign(size_t(workers), 0);
    b.rasters.resize(size_t(count - 1));
    // Each band's table of rows as large as a patch ever needs, made here:
    // a band's thread that allocates nothing sets up no memory arena of its
    // own (mappings that wait on each other's locks).
    for (rasterstate &r : b.rasters) {
        r.rows.lo.resize(size_t(edgebufsize));
        r.rows.hi.resize(size_t(edgebufsize));
    }
    // Pointers, not references, into the lambda: it runs on after this
    // constructor's references are gone.
    rasterstate *first = &own;
    bands *all = &b;
    b.threads.reset(new workgroup(workers, [all, target, count, total, first, onelist](int w) {
        rasterstate &r = onelist ? all->rasters[size_t(w)]
                         : w == 0 ? *first
                                  : all->rasters[size_t(w - 1)];
        all->run(target, size_t(w), count, total, r);
    }));
    if (b.threads->started() < workers) {
        // Fewer threads than bands: the whole picture on this one instead.
        b.stop(true);
        shared.reset();
    }
}

patchpainter::~patchpainter()
{
    if (shared)
        shared->stop(true);  // a pass that ends early: cancelled or failed
}

std::vector<paintitem> &patchpainter::list()
{
    if (!shared) {
        single.clear();
        return single;
    }
    bands &b = *shared;
    std::unique_lock<std::mutex> hold(b.lock);
    // The list a ring ago is free once every band is past it.
    b.free.wait(hold, [&] { return b.thrown || b.slowest() + bands::ring - 1 >= b.published; });
    if (b.thrown)
        std::rethrow_exception(b.thrown);
    std::vector<paintitem> &items = b.lists[b.published % bands::ring];
    items.clear();
    return items;
}

void patchpainter::paint()
{
    if (!shared) {
        paintitems(own, target, single);
        return;
    }
    bands &b = *shared;
    const std::vector<paintitem> *mine = nullptr;
    {
        std::lock_guard<std::mutex> hold(b.lock);
        // The bands see the edges only once the list is published.
        if (b.onelist && b.published == 0)
            b.edges = evenbands(target, b.lists[0], int(b.done.size()) + 1);
        if (b.onelist)
            mine = &b.lists[b.published % bands::ring];
        ++b.published;
    }
    b.work.notify_all();
    // This thread's band of the list, while the others paint theirs; the
    // list stays until every band is past it.
    if (mine)
        paintband(own, target, *mine, b.edges[b.done.size()], b.edges[b.done.size() + 1]);
}

void patchpainter::finish()
{
    if (!shared)
        return;
    bands &b = *shared;
    {
        std::unique_lock<std::mutex> hold(b.lock);
        b.free.wait(hold, [&] { return b.thrown || b.slowest() == b.published; });
    }
    b.stop(false);
    std::exception_ptr thrown = b.thrown;
    shared.reset();
    if (thrown)
        std::rethrow_exception(thrown);
}
