// Exact visibility: every pixel shows the surface nearest the viewer there,
// so that where two surfaces cross, the line between them is their
// intersection and not the staircase of whole patches painted in order.
//
// The projection is parallel, so the depth of a flat triangle is linear in
// the place of the pixel: the plane through its three corners' depths. The
// depth buffer is held for one band of rows at a time, never for all
// patches: the tessellation's records go once into the scratch space,
// binned by the bands their corners reach, and each band then reads back
// its own bins, paints them into its depth buffer and resolves its rows of
// the picture. Bands share nothing, so they run on as many threads as
// allowed, and every pixel is decided by its own band's records in
// generation order: the same pixels whatever the threads or band height.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "linerows.h"
#include "pipeline.h"

namespace {

// What all bins together hold in memory before they go to the scratch space.
constexpr size_t binbudget = 1024 * 1024;
// About this many pixels a band: 38 bytes of depth buffer each.
constexpr int bandpixels = 32768;

// A run of one band's records in the scratch space.
struct binchunk {
    off_t at;
    size_t size;
};

// The bands of the picture and the records binned for each.
struct bandbins {
    int width, height, rows, bands;
    size_t room;  // bytes of whole records a bin holds before it is written
    std::vector<std::vector<unsigned char>> held;
    std::vector<std::vector<binchunk>> written;
};

int chooserows(int width, int height, int threads, int asked)
{
    if (asked > 0)
        return std::min(asked, height);
    int rows = std::max(1, bandpixels / width);
    // At least two bands a thread, so that no thread waits long for another.
    const int share = (height + 2 * threads - 1) / (2 * threads);
    return std::max(1, std::min({rows, share, height}));
}

// What one band's thread holds: its depth buffer and a chunk read back.
// The buffer's pixels are made ready only as far as a row is reached
// (reached[lo, hi]), so that a band costs what its patches cover.
template <class T>
using pixelrow = std::unique_ptr<T[]>;  // left unset until reached
struct bandbuffer {
    pixelrow<double> nearest;  // depth of the nearest fill so far
    pixelrow<double> farbound;  // that depth plus the fill's slope over a pixel
    pixelrow<double> linebound;  // nearest outline's depth less its slope over a pixel
    pixelrow<double> linedepth;  // that outline's own depth
    pixelrow<uint8_t> fillcolour, linecolour;
    pixelrow<int16_t> fillsurface, linesurface;
    std::vector<int32_t> reachedlo, reachedhi;  // each row's pixels made ready
    std::vector<int32_t> lo, hi;  // one triangle's leftmost and rightmost x in each row
    std::vector<unsigned char> chunk;
};

// One band being painted: rows top to top + rows - 1 of the picture.
struct band {
    int top, rows, width;
    bandbuffer &b;
};

constexpr double none = INFINITY;

// Pixels x0 to x1 of band row r ready: no fill, no outline.
inline void reach(bandbuffer &b, int32_t r, size_t at, int32_t x0, int32_t x1)
{
    int32_t &lo = b.reachedlo[size_t(r)], &hi = b.reachedhi[size_t(r)];
    if (x0 >= lo && x1 <= hi)
        return;  // ready already: the usual case
    auto clear = [&](int32_t from, int32_t to) {
        for (int32_t x = from; x <= to; ++x) {
            b.nearest[at + size_t(x)] = none;
            b.linebound[at + size_t(x)] = none;
        }
    };
    if (lo > hi) {
        clear(x0, x1);
        lo = x0;
        hi = x1;
        return;
    }
    if (x0 < lo) {
        clear(x0, lo - 1);
        lo = x0;
    }
    if (x1 > hi) {
        clear(hi + 1, x1);
        hi = x1;
    }
}

// The fill of one triangle: the same rows and spans as the painter's
// triangle fill (the traced sides' extents, row by row), each pixel taken
// where the triangle's plane lies nearer than what the band has there. Its
// depth is clamped to the corners' range, so a triangle seen almost
// edge-on cannot reach beyond its own corners. The dither is anchored to
// the picture, so the patterns of neighbouring patches join.
void filltriangle(const band &bd, const patchpoint &p0, double d0, const patchpoint &p1,
                  double d1, const patchpoint &p2, double d2, const facestyle &f,
                  int16_t surface)
{
    // As the painter's fill: a triangle whose sides do not fit the edge
    // buffer is not filled (only patches reaching far beyond the picture).
    int32_t need = linewalklength(p0.x, p0.y, p1.x, p1.y) + linewalklength(p1.x, p1.y, p2.x, p2.y) +
                   linewalklength(p0.x, p0.y, p2.x, p2.y);
    if (need > edgebufsize)
        return;
    const int32_t ymin = std::min({p0.y, p1.y, p2.y}), ymax = std::max({p0.y, p1.y, p2.y});
    const int32_t first = std::max(ymin, int32_t(bd.top));
    const int32_t last = std::min(ymax, int32_t(bd.top + bd.rows - 1));
    if (first > last)
        return;
    // Row y's extent at y - top.
    int32_t *lo = bd.b.lo.data(), *hi = bd.b.hi.data();
    for (int32_t y = first; y <= last; ++y) {
        lo[y - bd.top] = INT32_MAX;
        hi[y - bd.top] = INT32_MIN;
    }
    auto extent = [&](int32_t y, int32_t x0, int32_t x1) {
        lo[y - bd.top] = std::min(lo[y - bd.top], x0);
        hi[y - bd.top] = std::max(hi[y - bd.top], x1);
    };
    linerows(p0.x, p0.y, p1.x, p1.y, first, last, extent);
    linerows(p1.x, p1.y, p2.x, p2.y, first, last, extent);
    linerows(p0.x, p0.y, p2.x, p2.y, first, last, extent);

    // The plane d = d0 + a (x - x0) + b (y - y0) through the three corners.
    const int64_t ax = p1.x - p0.x, ay = p1.y - p0.y, bx = p2.x - p0.x, by = p2.y - p0.y;
    const int64_t det = ax * by - bx * ay;  // exact: 34 bits at most
    const double dmin = std::min({d0, d1, d2}), dmax = std::max({d0, d1, d2});
    double a = 0, b = 0, slope = dmax - dmin;
    if (det != 0) {
        const double e1 = d1 - d0, e2 = d2 - d0;
        a = (e1 * double(by) - e2 * double(ay)) / double(det);
        b = (double(ax) * e2 - double(bx) * e1) / double(det);
        slope = std::min(slope, std::fabs(a) + std::fabs(b));
    }
    // A triangle of no area is a line of pixels seen edge-on: its farthest
    // depth, so that it shows only where nothing else is.
    const uint16_t bits = uint16_t(f.pattern);
    const uint8_t ink = uint8_t(f.ink & 15), paper = uint8_t(f.paper & 15);
    for (int32_t y = first; y <= last; ++y) {
        const int32_t left = lo[y - bd.top], right = hi[y - bd.top];
        if (left > right)
            continue;  // a row without a point gets no pixel
        const int32_t x0 = std::max(left, int32_t(0)), x1 = std::min(right, bd.width - 1);
        const double row = d0 + b * double(y - p0.y);
        const size_t at = size_t(y - bd.top) * size_t(bd.width);
        if (x0 > x1)
            continue;
        reach(bd.b, y - bd.top, at, x0, x1);
        double *nearest = bd.b.nearest.get() + at, *farbound = bd.b.farbound.get() + at;
        uint8_t *colour = bd.b.fillcolour.get() + at;
        int16_t *owner = bd.b.fillsurface.get() + at;
        auto take = [&](int32_t x, double d) {
            if (d < nearest[x]) {
                nearest[x] = d;
                farbound[x] = d + slope;
                colour[x] = (bits >> ((x + y) & 7)) & 1 ? ink : paper;
                owner[x] = surface;
            }
        };
        if (det == 0) {
            for (int32_t x = x0; x <= x1; ++x)
                take(x, dmax);
            continue;
        }
        for (int32_t x = x0; x <= x1; ++x) {
            double d = row + a * double(x - p0.x);
            take(x, d < dmin ? dmin : d > dmax ? dmax : d);
        }
    }
}

// One side of a patch's outline: the pixels of the system's line, each
// with the depth of the side at its place along the major axis. Over a fill
// of its own surface it shows where it lies no deeper than the fill, both
// allowed a pixel's worth of their slopes: the line's pixels lie up to half
// a pixel off the side, and a patch that meets it only at a corner may
// cover it. Over another surface it must lie nearer than that surface's
// fill, so that it stops where the surfaces cross.
void outlineside(const band &bd, const patchpoint &pa, double da, const patchpoint &pb,
                 double db, uint8_t colour, int16_t surface)
{
    const int32_t bottom = bd.top + bd.rows - 1;
    if (std::max(pa.y, pb.y) < bd.top || std::min(pa.y, pb.y) > bottom ||
        std::max(pa.x, pb.x) < 0 || std::min(pa.x, pb.x) > bd.width - 1)
        return;
    const linesegment g(pa.x, pa.y, pb.x, pb.y);
    const int64_t big = g.big;
    const int32_t ma = g.xmajor ? pa.x : pa.y, mb = g.xmajor ? pb.x : pb.y;
    const double slope = big == 0 ? 0 : std::fabs(db - da) / double(big);
    const double step = big == 0 ? 0 : (db - da) / double(mb - ma);  // depth a step along
    linerows(pa.x, pa.y, pb.x, pb.y, bd.top, bottom, [&](int32_t y, int32_t x0, int32_t x1) {
        x0 = std::max(x0, int32_t(0));
        x1 = std::min(x1, bd.width - 1);
        if (x0 > x1)
            return;
        const size_t row = size_t(y - bd.top) * size_t(bd.width);
        reach(bd.b, y - bd.top, row, x0, x1);
        for (int32_t x = x0; x <= x1; ++x) {
            const int32_t major = g.xmajor ? x : y;
            const double d = big == 0 ? std::min(da, db) : da + step * double(major - ma);
            const double bound = d - slope;
            const size_t at = row + size_t(x);
            if (bound < bd.b.linebound[at]) {
                bd.b.linebound[at] = bound;
                bd.b.linedepth[at] = d;
                bd.b.linecolour[at] = colour;
                bd.b.linesurface[at] = surface;
            }
        }
    });
}

// A patch as two triangles on the diagonal 0-2 and its four sides.
void paintpatch(const band &bd, const depthrec &rec, const paintstyle &s)
{
    const patchpoint *c = rec.corner;
    const double *d = rec.depth;
    filltriangle(bd, c[0], d[0], c[1], d[1], c[2], d[2], s.face, rec.surface);
    filltriangle(bd, c[0], d[0], c[2], d[2], c[3], d[3], s.face, rec.surface);
    if (!s.outlined)
        return;
    const uint8_t colour = uint8_t(s.face.outline & 15);
    for (int k = 0; k < 4; ++k)
        outlineside(bd, c[k], d[k], c[(k + 1) & 3], d[(k + 1) & 3], colour, rec.surface);
}

void paintrecords(const band &bd, const unsigned char *bytes, size_t size,
                  const std::vector<passsurface> &surfaces)
{
    depthrec rec;
    for (size_t at = 0; at + depthsize <= size; at += depthsize) {
        decodedepth(bytes + at, rec);
        paintpatch(bd, rec, depthstyle(rec, surfaces));
    }
}

// Where a record's corners reach: bands first to last, false when it
// reaches no pixel of the picture.
bool bandsof(const bandbins &bins, const unsigned char *bytes, int &first, int &last)
{
    // The corners' screen x and y only, as decodedepth reads them.
    auto get16 = [](const unsigned char *p) {
        int bits = p[0] | p[1] << 8;
        return int32_t(bits - ((bits & 0x8000) << 1));
    };
    int32_t xmin = INT32_MAX, xmax = INT32_MIN, ymin = INT32_MAX, ymax = INT32_MIN;
    for (int k = 0; k < 4; ++k) {
        const int32_t x = get16(bytes + 12 * k), y = get16(bytes + 12 * k + 2);
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    if (xmax < 0 || xmin > bins.width - 1 || ymax < 0 || ymin > bins.height - 1)
        return false;
    first = std::max(ymin, int32_t(0)) / bins.rows;
    last = std::min(ymax, int32_t(bins.height - 1)) / bins.rows;
    return true;
}

}  // namespace

const paintstyle &depthstyle(const depthrec &rec, const std::vector<passsurface> &surfaces)
{
    size_t k = rec.surface >= 1 && size_t(rec.surface) <= surfaces.size()
                   ? size_t(rec.surface) - 1
                   : surfaces.size() - 1;
    return rec.back ? surfaces[k].back : surfaces[k].front;
}

passresult runexactpass(passjob &job, scratchspace &space, std::string &error)
{
    const std::string &name = job.scratch;
    auto scratchfailed = [&](const std::string &doing, int err) {
        error = "cannot " + doing + " the scratch file \"" + name + "\"";
        if (err)
            error += std::string(": ") + std::strerror(err);
        return passfailed;
    };
    auto goon = [&job](passphase phase, double done) {
        return !job.progress || job.progress(phase, done);
    };
    const canvas &target = job.target;
    const int threads = std::max(1, job.threads);

    bandbins bins;
    bins.width = target.width;
    bins.height = target.height;
    bins.rows = chooserows(target.width, target.height, threads, job.bandrows);
    bins.bands = (target.height + bins.rows - 1) / bins.rows;
    const size_t records = std::clamp<size_t>(binbudget / size_t(bins.bands) / depthsize, 64, 4096);
    bins.room = records * depthsize;
    bins.held.resize(size_t(bins.bands));
    bins.written.resize(size_t(bins.bands));

    // Tessellate, every record into the bins of the bands it reaches; a full
    // bin goes to the end of the scratch space as one chunk.
    off_t length = 0;
    int err = 0;
    auto flush = [&](int k) {
        std::vector<unsigned char> &held = bins.held[size_t(k)];
        if (held.empty())
            return true;
        if (!writeat(space, held.data(), held.size(), length, err))
            return false;
        bins.written[size_t(k)].push_back({length, held.size()});
        length += off_t(held.size());
        held.clear();
        return true;
    };
    // Records from..to (bytes) into bin b, the bin written out whenever it
    // is full.
    auto hold = [&](int b, const unsigned char *from, const unsigned char *to) {
        std::vector<unsigned char> &held = bins.held[size_t(b)];
        while (from < to) {
            if (held.size() + depthsize > bins.room && !flush(b))
                return false;
            const size_t fits = (bins.room - held.size()) / depthsize * depthsize;
            const size_t n = std::min(size_t(to - from), std::max(fits, size_t(depthsize)));
            if (held.size() + n > held.capacity())  // doubling, up to room
                held.reserve(std::min(bins.room, std::max(2 * held.capacity(),
                                                          std::max(held.size() + n,
                                                                   size_t(64 * depthsize)))));
            held.insert(held.end(), from, from + n);
            from += n;
        }
        return true;
    };
    passresult written = tessellatepass(job, true, [&](const unsigned char *bytes, size_t size) {
        // Neighbouring patches mostly reach the same one band: a run of
        // them goes into its bin at once.
        const unsigned char *run = bytes;
        int runband = -1;
        for (size_t at = 0; at + depthsize <= size; at += depthsize) {
            int first = -1, last = -1;
            const bool seen = bandsof(bins, bytes + at, first, last);
            if (seen && first == last && first == runband)
                continue;
            if (runband >= 0 && !hold(runband, run, bytes + at))
                return false;
            runband = seen && first == last ? first : -1;
            run = bytes + at;
            if (!seen || first == last)
                continue;
            for (int b = first; b <= last; ++b)
                if (!hold(b, bytes + at, bytes + at + depthsize))
                    return false;
        }
        return runband < 0 || hold(runband, run, bytes + size / depthsize * depthsize);
    });
    if (written == passcancelled)
        return passcancelled;
    if (written == passfailed)
        return scratchfailed("write", err);
    // What each bin still holds stays in memory, painted after its chunks:
    // a small scene never reaches the disk at all.

    if (!goon(phasepaint, 0))
        return passcancelled;

    // Paint: each thread takes the next band not yet taken, until none is
    // left or one failed or the pass is cancelled. This thread takes bands
    // too, and alone asks whether to go on, between two chunks.
    // A thread for 64 KiB of records at least: a small scene is painted
    // before more threads and their depth buffers would be ready.
    size_t binned = size_t(length);
    for (const auto &held : bins.held)
        binned += held.size();
    const int workers =
        int(std::min<size_t>({size_t(threads), size_t(bins.bands), 1 + binned / (64 * 1024)}));
    std::vector<bandbuffer> buffers(static_cast<size_t>(workers));
    size_t longest = 0;
    for (const auto &chunks : bins.written)
        for (const binchunk &c : chunks)
            longest = std::max(longest, c.size);
    for (bandbuffer &b : buffers) {
        const size_t pixels = size_t(bins.rows) * size_t(target.width);
        b.nearest.reset(new double[pixels]);
        b.farbound.reset(new double[pixels]);
        b.linebound.reset(new double[pixels]);
        b.linedepth.reset(new double[pixels]);
        b.fillcolour.reset(new uint8_t[pixels]);
        b.linecolour.reset(new uint8_t[pixels]);
        b.fillsurface.reset(new int16_t[pixels]);
        b.linesurface.reset(new int16_t[pixels]);
        b.reachedlo.resize(size_t(bins.rows));
        b.reachedhi.resize(size_t(bins.rows));
        b.lo.resize(size_t(bins.rows));
        b.hi.resize(size_t(bins.rows));
        b.chunk.resize(longest);
    }
    std::atomic<int> next{0}, finished{0};
    std::atomic<bool> stop{false};
    bool cancelled = false;  // by the progress, asked on this thread only
    std::mutex failing;
    int readerr = 0;
    long long unread = -1;  // records not read back, once a read fell short
    std::exception_ptr thrown;

    // Band k into the picture; false when it stopped early.
    auto paintband = [&](int k, bandbuffer &buf, bool asks) {
        const band bd{k * bins.rows, std::min(bins.rows, target.height - k * bins.rows),
                      target.width, buf};
        std::fill_n(buf.reachedlo.begin(), bd.rows, INT32_MAX);
        std::fill_n(buf.reachedhi.begin(), bd.rows, INT32_MIN);
        const std::vector<binchunk> &chunks = bins.written[size_t(k)];
        for (size_t c = 0; c < chunks.size(); ++c) {
            if (stop.load(std::memory_order_relaxed))
                return false;
            if (asks &&
                !goon(phasepaint, (finished.load() + double(c) / chunks.size()) / bins.bands)) {
                cancelled = true;
                stop = true;
                return false;
            }
            int e = 0;
            const size_t got = readat(space, buf.chunk.data(), chunks[c].size, chunks[c].at, e);
            if (got < chunks[c].size) {
                std::lock_guard<std::mutex> hold(failing);
                if (unread < 0)
                    unread = 0;
                unread += (chunks[c].size - got + depthsize - 1) / depthsize;
                readerr = e;
                stop = true;
                return false;
            }
            paintrecords(bd, buf.chunk.data(), got, job.surfaces);
        }
        const std::vector<unsigned char> &held = bins.held[size_t(k)];
        paintrecords(bd, held.data(), held.size(), job.surfaces);
        // The band's rows of the picture: an outline where it is seen (see
        // outlineside), else the fill, else what stood there (the
        // background, the axes).
        for (int32_t r = 0; r < bd.rows; ++r) {
            const size_t row = size_t(r) * size_t(bd.width);
            uint8_t *pixels = target.pixels + size_t(bd.top) * size_t(bd.width) + row;
            for (int32_t x = buf.reachedlo[size_t(r)]; x <= buf.reachedhi[size_t(r)]; ++x) {
                const size_t i = row + size_t(x);
                const bool filled = buf.nearest[i] != none;
                const bool seen = buf.linebound[i] != none &&
                                  (!filled || (buf.linesurface[i] == buf.fillsurface[i]
                                                   ? buf.linebound[i] <= buf.farbound[i]
                                                   : buf.linedepth[i] <= buf.nearest[i]));
                if (seen)
                    pixels[x] = buf.linecolour[i];
                else if (filled)
                    pixels[x] = buf.fillcolour[i];
            }
        }
        return true;
    };
    auto work = [&](int t) {
        try {
            for (int k = next++; k < bins.bands && !stop; k = next++) {
                if (!paintband(k, buffers[size_t(t)], t == 0))
                    return;
                ++finished;
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(failing);
            if (!thrown)
                thrown = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> others;
    for (int t = 1; t < workers; ++t) {
        // A thread that cannot be had leaves its bands to the others.
        try {
            others.emplace_back(work, t);
        } catch (const std::system_error &) {
            break;
        }
    }
    work(0);
    for (std::thread &t : others)
        t.join();
    if (thrown)
        std::rethrow_exception(thrown);
    if (cancelled)
        return passcancelled;
    if (unread >= 0)
        return scratchfailed("read back " + std::to_string(unread) + " patches of", readerr);
    return passdone;
}
