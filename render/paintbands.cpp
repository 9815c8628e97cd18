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
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "canvas.h"
#include "canvasrows.h"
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

}  // namespace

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
