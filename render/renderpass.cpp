// The render pass: one complete picture of a scene. Tessellate every surface
// into the scratch file, sort it on disk by depth, paint from the farthest
// patch to the nearest, delete the file.
//
// The scratch file never costs the user a file: it is created exclusively,
// so anything already standing under its name is left alone and the pass
// refuses; and once created it is removed on every way out of the pass,
// an exception from a surface function included.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/statvfs.h>

#include "pipeline.h"
#include "paths.h"
#include "printable.h"
#include "scratchfile.h"
#include "screen.h"

namespace {

// Why the pass failed, with the reason errno gives where it has one.
passresult failed(std::string &error, const std::string &what, int err = 0)
{
    error = what;
    if (err)
        error += std::string(": ") + std::strerror(err);
    return passfailed;
}

// The scratch file could not be done with: what, and why.
passresult scratchfailure(std::string &error, const std::string &name, const std::string &doing,
                          int err, const char *detail = "")
{
    return failed(error, "cannot " + doing + " the scratch file \"" + printable(name) + "\"" + detail,
                  err);
}

std::string countof(double n)
{
    char text[40];
    std::snprintf(text, sizeof text, n < 1e18 ? "%.0f" : "%.3g", n);
    return text;
}

}  // namespace

// The count is an upper bound: a cell with a corner that is no point makes
// no patch.
double patchbound(const passjob &job)
{
    const long long cap = INT32_MAX + 1LL;  // beyond it the walk is not counted out
    double patches = 0;
    for (const passsurface &s : job.surfaces) {
        const surfgrid &g = s.grid;
        long long a = walksteps(g.umin, g.umax, g.nu, cap);
        long long b = walksteps(g.vmin, g.vmax, g.nv, cap);
        patches += (a == cap ? g.nu : double(a)) * (b == cap ? g.nv : double(b));
    }
    // A cell cut by a clip box may come out as up to four records.
    if (job.clip)
        patches *= 4;
    return patches + double(job.segments.size());
}

// Refuses, before anything is written, a scene whose patches the 32-bit
// record numbers cannot count (the rest would be neither sorted nor
// painted) or whose scratch file would not fit the free space of its
// folder (it would fill the disk before failing).
bool roomforpatches(const passjob &job, std::string &error)
{
    const double patches = patchbound(job);
    // Exact visibility keeps a depth record a patch, more where one reaches
    // two bands; what it needs beyond fails as the disk fills.
    const double bytes = patches * (job.exact ? depthsize : patchsize);
    // The file and what the grids make of it, said only when refused.
    auto filemade = [&] {
        std::string grids;
        for (const passsurface &s : job.surfaces)
            grids += (grids.empty() ? "" : ", ") + countof(s.grid.nu) + " x " +
                     countof(s.grid.nv);
        const std::string file = job.scratchdir.empty()
                                     ? "the scratch file \"" + printable(job.scratch) + "\""
                                     : "a scratch file in \"" + printable(job.scratchdir) + "\"";
        return file + ": the grids (" + grids + " cells) make up to " + countof(patches) +
               " patches, " + countof(bytes) + " bytes";
    };
    if (patches > INT32_MAX) {
        error = "too many patches for " + filemade() + ", beyond the " +
                std::to_string(INT32_MAX) + " records it can number";
        return false;
    }
    if (job.scratchinmemory)
        return true;
    std::string folder = job.scratchdir.empty() ? folderof(job.scratch) : "the folder";
    std::string dir = job.scratchdir.empty() ? folderpath(job.scratch) : job.scratchdir;
    struct statvfs disk;
    if (::statvfs(dir.c_str(), &disk) == 0) {
        double room = double(disk.f_bavail) * double(disk.f_frsize);
        if (bytes > room) {
            error = "not enough room for " + filemade() + ", and " + folder + " has " +
                    countof(room) + " bytes free";
            return false;
        }
    }
    return true;  // a folder that cannot be asked fails at the creation instead
}

namespace {

// Surface k (from 1) paints surface k's styles; an id no surface has paints
// like the last surface. A lit or valued surface's records carry the side
// in the id's sign, the others in the cosine's.
struct chosen {
    const passsurface *surface;
    bool back;
};
chosen chosenside(const patchrec &rec, const std::vector<passsurface> &surfaces)
{
    const int id = rec.surface < 0 ? -int(rec.surface) : int(rec.surface);
    size_t k = id >= 1 && size_t(id) <= surfaces.size() ? size_t(id) - 1 : surfaces.size() - 1;
    const passsurface &s = surfaces[k];
    if (shaded(s.frontshade, s.backshade))
        return {&s, rec.surface < 0};
    return {&s, rec.shade < 0};  // 0 exactly is the front
}

// The ramp shade of a lit or valued side's patch: paper where its number is
// not finite.
rampshade rampfor(const patchrec &rec, const sideshade &side, const paintstyle &s)
{
    if (!std::isfinite(rec.shade))
        return {uint8_t(s.face.paper), uint8_t(s.face.paper), 0};
    return rampof(side.ramp, side.lo, side.hi, rec.shade);
}

// The style a patch sink draws a patch in: a flat side's own; a lit or
// valued side as the two ramp colours and the level of the ordered dither
// between them that paintpatch paints it in.
paintstyle sinkstyle(const patchrec &rec, const std::vector<passsurface> &surfaces)
{
    const chosen c = chosenside(rec, surfaces);
    paintstyle s = c.back ? c.surface->back : c.surface->front;
    const sideshade &side = c.back ? c.surface->backshade : c.surface->frontshade;
    if (side.kind == sideflat)
        return s;
    const rampshade r = rampfor(rec, side, s);
    s.face.ink = r.upper;
    s.face.paper = r.lower;
    s.ramplevel = int16_t(r.level);
    return s;
}

// The least and greatest value over a lit or valued surface's records, for
// the sides whose range the pass is to find.
struct valuespan {
    double lo = INFINITY, hi = -INFINITY;
};
void spanofrecords(const passsurface &s, const unsigned char *bytes, size_t size, valuespan &span)
{
    for (size_t at = 0; at + patchsize <= size; at += patchsize) {
        patchrec rec;
        decodepatch(bytes + at, rec);
        const sideshade &side = rec.surface < 0 ? s.backshade : s.frontshade;
        if (side.kind != sidevalue || side.ranged || !std::isfinite(rec.shade))
            continue;
        if (rec.shade < span.lo)
            span.lo = rec.shade;
        if (rec.shade > span.hi)
            span.hi = rec.shade;
    }
}

// The range of a side not given one: 0 to 1 for the light, the surface's
// values otherwise (one value, or none that is finite: lo = hi, the middle
// of the ramp).
void settlerange(sideshade &side, const valuespan &span)
{
    if (side.kind == sideflat || side.ranged)
        return;
    if (side.kind == sidelight) {
        side.lo = 0;
        side.hi = 1;
    } else if (span.lo <= span.hi) {
        side.lo = span.lo;
        side.hi = span.hi;
    } else {
        side.lo = side.hi = 0;
    }
}

// One patch onto the target: a flat side by its pattern, a lit or valued
// side by its ramp (paper where its number is not finite).
void paintpatch(rasterstate &raster, const canvas &target, const patchrec &rec,
                const std::vector<passsurface> &surfaces)
{
    const chosen c = chosenside(rec, surfaces);
    const paintstyle &s = c.back ? c.surface->back : c.surface->front;
    const sideshade &side = c.back ? c.surface->backshade : c.surface->frontshade;
    const patchpoint *p = rec.corner;
    if (side.kind == sideflat) {
        quadwith(raster, target, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y,
                 s);
        return;
    }
    const rampshade shade = rampfor(rec, side, s);
    rampquadwith(raster, target, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x,
                 p[3].y, shade, s);
}

// A segment as a record: its ends as corners 0 and 1 (and again as 3 and 2,
// for the depth key of the four corners), its colour in the id after the
// surfaces' first.
patchrec segmentrecord(const viewparams &p, const passsegment &g, size_t surfaces)
{
    double h, v;
    patchrec rec;
    projectwith(p, g.x0, g.y0, g.z0, h, v);
    mapwith(p, h, v, rec.corner[0].x, rec.corner[0].y);
    projectwith(p, g.x1, g.y1, g.z1, h, v);
    mapwith(p, h, v, rec.corner[1].x, rec.corner[1].y);
    rec.corner[2] = rec.corner[1];
    rec.corner[3] = rec.corner[0];
    rec.depth = depthwith(p, g.x0, g.y0, g.z0, g.x1, g.y1, g.z1, g.x1, g.y1, g.z1, g.x0, g.y0,
                          g.z0);
    rec.shade = 1;
    rec.surface = int16_t(surfaces + 1 + size_t(g.colour & 15));
    return rec;
}

// Whether the patch has a pixel on the picture, and whether it is a speck
// whose outline covers all of it.
void tally(passstats &stats, const patchrec &rec, const paintstyle &s, const canvas &c)
{
    int16_t x0 = rec.corner[0].x, x1 = x0, y0 = rec.corner[0].y, y1 = y0;
    for (const patchpoint &k : rec.corner) {
        x0 = std::min(x0, k.x);
        x1 = std::max(x1, k.x);
        y0 = std::min(y0, k.y);
        y1 = std::max(y1, k.y);
    }
    ++stats.patches;
    if (x1 < 0 || y1 < 0 || x0 >= c.width || y0 >= c.height)
        return;
    ++stats.inside;
    if (s.outlined && x1 - x0 <= 1 && y1 - y0 <= 1)
        ++stats.specks;
}

// The tessellation's chunks and the paint loop's blocks, in bytes and
// records; between two of them the pass asks whether to go on.
constexpr size_t chunkbytes = 256 * 1024;
constexpr int32_t readbackrecords = 4096;
constexpr int32_t bandedpaint = 1024;     // fewer patches on this thread
constexpr int32_t parallelpaint = 16384;  // more on every thread
constexpr int smallpaintthreads = 8;      // fewer on up to this many

}  // namespace

// Whether the job's segments go into the depth order: the ids after the
// surfaces' must hold one for each colour.
bool linessorted(const passjob &job)
{
    return !job.segments.empty() && job.surfaces.size() + 16 <= size_t(INT16_MAX);
}

bool putsegments(passjob &job, const recordsink &put)
{
    if (!linessorted(job)) {
        for (const passsegment &g : job.segments) {
            const patchrec rec = segmentrecord(job.view, g, 0);
            canvasline(job.target, rec.corner[0].x, rec.corner[0].y, rec.corner[1].x,
                       rec.corner[1].y, g.colour);
        }
        return true;
    }
    std::vector<unsigned char> bytes(job.segments.size() * patchsize);
    for (size_t k = 0; k < job.segments.size(); ++k)
        encodepatch(segmentrecord(job.view, job.segments[k], job.surfaces.size()),
                    bytes.data() + k * patchsize);
    return put(bytes.data(), bytes.size());
}

namespace {

// The colour of a segment's record, or -1 for a patch's.
int16_t segmentcolour(const passjob &job, const patchrec &rec, bool segmentsorted)
{
    if (segmentsorted && rec.surface > int16_t(job.surfaces.size()))
        return int16_t(rec.surface - job.surfaces.size() - 1);
    return -1;
}

const paintstyle &styleof(const patchrec &rec, const std::vector<passsurface> &surfaces)
{
    const chosen c = chosenside(rec, surfaces);
    return c.back ? c.surface->back : c.surface->front;
}

}  // namespace

void paintrecord(passjob &job, rasterstate &raster, const patchrec &rec, bool segmentsorted)
{
    const int16_t colour = segmentcolour(job, rec, segmentsorted);
    if (colour >= 0) {
        canvasline(job.target, rec.corner[0].x, rec.corner[0].y, rec.corner[1].x,
                   rec.corner[1].y, colour);
        return;
    }
    tally(job.stats, rec, styleof(rec, job.surfaces), job.target);
    paintpatch(raster, job.target, rec, job.surfaces);
}

void paintitemof(const passjob &job, const patchrec &rec, bool segmentsorted, passstats &stats,
                 paintitem &item)
{
    const int16_t colour = segmentcolour(job, rec, segmentsorted);
    if (colour >= 0) {
        // In bands, in its place among the patches: drawn at once it would
        // be painted over by farther patches the bands have yet to paint
        // (and race with them).
        item.setline(rec, colour);
        return;
    }
    const paintstyle &s = styleof(rec, job.surfaces);
    tally(stats, rec, s, job.target);
    item.set(rec, s);
}

bool bandable(const passjob &job)
{
    for (const passsurface &s : job.surfaces)
        if (shaded(s.frontshade, s.backshade))
            return false;
    return !job.sink;
}

namespace {

// The records as the bands read them: flat sides' patches and the lines
// among them, each band's thread with stats of its own.
struct passreader : recordreader {
    const passjob &job;
    bool segmentsorted;
    std::vector<passstats> stats;

    passreader(const passjob &job, bool segmentsorted, int threads)
        : job(job), segmentsorted(segmentsorted), stats(size_t(threads))
    {
    }
    void item(const unsigned char *record, paintitem &out) const override
    {
        patchrec rec;
        decodepatch(record, rec);
        const int16_t colour = segmentcolour(job, rec, segmentsorted);
        if (colour >= 0)
            out.setline(rec, colour);
        else
            out.set(rec, styleof(rec, job.surfaces));
    }
    void tally(const unsigned char *record, int w) override
    {
        patchrec rec;
        decodepatch(record, rec);
        if (segmentcolour(job, rec, segmentsorted) < 0)
            ::tally(stats[size_t(w)], rec, styleof(rec, job.surfaces), job.target);
    }
};

// The paint loop of flat sides on the threads, each reading the sorted
// records back itself.
passresult paintonbands(passjob &job, const scratchspace &space, int32_t count,
                        bool segmentsorted, scratchfile &scratch, std::string &error)
{
    rasterstate ownraster;
    rasterstate &raster = job.raster ? *job.raster : ownraster;
    passreader reader(job, segmentsorted, job.threads);
    int32_t unread = 0;
    int err = 0;
    auto goon = [&job](double done) { return !job.progress || job.progress(phasepaint, done); };
    if (!paintrecordsinbands(job.target, job.threads, raster, reader, space, count, goon, unread,
                             err))
        return passcancelled;
    for (const passstats &s : reader.stats) {
        job.stats.patches += s.patches;
        job.stats.inside += s.inside;
        job.stats.specks += s.specks;
    }
    if (unread)
        return scratchfailure(error, job.scratch,
                              "read back " + std::to_string(unread) + " patches of", err);
    if (!scratch.remove())  // a scratch file left behind makes the next run refuse
        return scratchfailure(error, job.scratch, "remove", errno);
    goon(1);
    return passdone;
}

}  // namespace

passresult tessellatepass(passjob &job, bool depths, const recordsink &put,
                          const std::vector<valuewalk> *shading, const chunkplacer *place)
{
    uint64_t before = 0;  // the bytes of the surfaces before
    // Cells done over cells in all, for the progress report.
    double cells = 0, done = 0;
    for (const passsurface &s : job.surfaces)
        cells += s.grid.nu * s.grid.nv;
    bool written = true, cancelled = false;
    for (size_t k = 0; k < job.surfaces.size() && written; ++k) {
        passsurface &s = job.surfaces[k];
        const double own = s.grid.nu * s.grid.nv;
        const bool lit = shading && shaded(s.frontshade, s.backshade);
        valuespan span;
        auto write = [&](const unsigned char *bytes, size_t size, double rows) {
            if (lit)
                spanofrecords(s, bytes, size, span);
            if (!put(bytes, size))
                return false;
            before += size;
            if (job.progress && !job.progress(phasetessellate, (done + rows * own) / cells)) {
                cancelled = true;
                return false;
            }
            return true;
        };
        // A lit surface's records are looked at for their range as they
        // come: those are handed on here, not put by the walk's threads.
        const uint64_t base = before;
        const chunkplacer here = [place, base](const unsigned char *bytes, size_t size,
                                               uint64_t at) {
            return (*place)(bytes, size, base + at);
        };
        written = tessellatebytes(job.view, s.x, s.y, s.z, s.grid, int16_t(k + 1), job.threads,
                                  chunkbytes, write, lit ? &(*shading)[k] : nullptr, depths,
                                  job.clip, s.cells, place && !lit ? &here : nullptr);
        done += own;
        if (lit) {
            // Values not ranged share one range over the surface, both sides.
            settlerange(s.frontshade, span);
            settlerange(s.backshade, span);
        }
    }
    return cancelled ? passcancelled : written ? passdone : passfailed;
}

passresult runpass(passjob &job, std::string &error)
{
    error.clear();
    setdirection(job.view);
    const std::string &name = job.scratch;
    auto scratchfailed = [&](const std::string &doing, int err, const char *detail = "") {
        return scratchfailure(error, name, doing, err, detail);
    };
    auto goon = [&job](passphase phase, double done) {
        return !job.progress || job.progress(phase, done);
    };

    if (job.exact && (job.sink || (!job.target.pixels && !job.exactvector) ||
                      job.target.width < 1 || job.target.height < 1))
        return failed(error, "exact hidden surfaces need a picture of pixels to paint");
    if (job.exact)
        for (const passsurface &s : job.surfaces)
            if (shaded(s.frontshade, s.backshade))
                return failed(error, "exact hidden surfaces do not draw lit or valued sides in "
                                     "16 colours yet: draw the scene in painter's order, or in "
                                     "full colour, whose visibility is exact");
    if (job.surfaces.empty() || job.surfaces.size() > size_t(INT16_MAX))
        return failed(error, "a scene needs 1 to 32767 surfaces");
    for (const passsurface &s : job.surfaces) {
        const surfgrid &g = s.grid;
        if (!validgrid(g.umin, g.umax, g.vmin, g.vmax, g.nu, g.nv))
            return failed(error,
                          "the scene's parameter ranges or grid counts make no grid "
                          "(a range is empty, not finite or too narrow for its steps, or a "
                          "count is not a whole number of at least 1)");
    }

    lightparams light;
    light.ambient = job.ambient;
    std::vector<valuewalk> shading(job.surfaces.size());
    for (size_t k = 0; k < job.surfaces.size(); ++k) {
        const passsurface &s = job.surfaces[k];
        for (const sideshade *side : {&s.frontshade, &s.backshade})
            if (side->kind != sideflat && (side->ramp.size() < 2 || side->ramp.size() > 16 ||
                                           (side->kind == sidevalue && !side->value)))
                return failed(error, "a lit or valued side needs a ramp of 2 to 16 colours "
                                     "(and a value, for a valued side)");
        if (shaded(s.frontshade, s.backshade) &&
            (!worldlight(job.view, job.lightright, job.lightup, job.lighttoward, light) ||
             !(light.ambient >= 0 && light.ambient <= 1)))
            return failed(error, "the light needs a direction of some length and an ambient "
                                 "share of 0 to 1");
    }
    for (size_t k = 0; k < job.surfaces.size(); ++k)
        shading[k] = {&job.surfaces[k].frontshade, &job.surfaces[k].backshade, light};

    if (job.exact && job.exactvector)  // in memory, with no scratch file
        return runexactvector(job, *job.exactvector, error);
    // Records that fit in the memory a caller lent stay there; more go
    // through the scratch file, counted and checked against its folder.
    const double most = patchbound(job);
    if (!job.exact && !job.sink && job.memory && job.memory->holds(most) && most <= INT32_MAX)
        return runmemorypass(job, shading, error);
    if (!roomforpatches(job, error))
        return passfailed;
    scratchfile scratch;  // removed on every way out, an exception included
    if (job.scratchinmemory)
        scratch.createinmemory();
    else if (job.scratchdir.empty() ? !scratch.create(name, error)
                                    : !scratch.createin(job.scratchdir, error))
        return passfailed;
    job.scratch = scratch.path();
    // The file is written, sorted and read back by whole chunks and blocks
    // on its own descriptor, never through a stream: no buffer between the
    // records and the file, and no system calls but the transfers (none at
    // all for records in memory).
    scratchspace space = scratch.space();
    if (job.exact) {
        passresult r = runexactpass(job, space, error);
        if (r != passdone)
            return r;
        if (!scratch.remove())
            return scratchfailed("remove", errno);
        goon(phasepaint, 1);
        return passdone;
    }

    // The records reach the file in chunks of whole records, each in one
    // write, one after the other.
    int err = 0;
    off_t length = 0;
    // The walk's threads put their bands in place themselves (null bytes:
    // already there), each write at its own offset, so that the thread
    // handing bands on in order writes none of them. Several write at once
    // into a file; records in memory grow as they are written, so there
    // one at a time. The first failure's error is the pass's.
    std::mutex placing;
    const bool together = space.memory() != nullptr;
    const chunkplacer place = [&](const unsigned char *bytes, size_t size, uint64_t at) {
        std::unique_lock<std::mutex> one(placing, std::defer_lock);
        if (together)
            one.lock();
        int own = 0;
        if (!size || writeat(space, bytes, size, off_t(at), own))
            return true;
        if (!together)
            one.lock();
        if (!err)
            err = own;
        return false;
    };
    passresult written = tessellatepass(
        job, false,
        [&](const unsigned char *bytes, size_t size) {
            if (bytes && size && !writeat(space, bytes, size, length, err))
                return false;
            length += off_t(size);
            return true;
        },
        &shading, &place);
    // The segments after the patches, each a record of its two ends.
    const bool segmentsorted = linessorted(job);
    if (written == passdone && !putsegments(job, [&](const unsigned char *bytes, size_t size) {
            if (size && !writeat(space, bytes, size, length, err))
                return false;
            length += off_t(size);
            return true;
        }))
        written = passfailed;
    if (written == passcancelled)
        return passcancelled;
    if (written == passfailed)
        return scratchfailed("write", err);

    if (!goon(phasesort, 0))
        return passcancelled;
    // The records written, whole ones only, each chunk in full; no more than
    // the count check allowed.
    const int32_t count = int32_t(length / patchsize);
    std::string doing;
    sortresult sorted = sortscratch(space, count, job.cache,
                                    [&goon](double f) { return goon(phasesort, f); }, doing, err,
                                    sorttasks{job.threads, 0});
    if (sorted == sortcancelled)
        return passcancelled;
    if (sorted != sortdone) {
        if (!err)
            return scratchfailed(doing, 0, " while sorting: it is shorter than its records");
        return scratchfailed(doing, err, " while sorting");
    }
    if (!goon(phasesort, 1))
        return passcancelled;

    // Farthest first: each nearer patch paints over what lies behind it,
    // read back a block at a time from the end. A large pass of flat sides
    // is painted in bands by threads that each read the records themselves.
    if (bandable(job) && job.threads > 1 && count >= parallelpaint)
        return paintonbands(job, space, count, segmentsorted, scratch, error);
    int32_t unread = 0;
    rasterstate ownraster;
    rasterstate &raster = job.raster ? *job.raster : ownraster;
    // Flat sides are painted in bands on the threads; a lit or valued side,
    // a sink, or too few patches to pay for the threads' start on this
    // thread, one patch after the other. Patches that all come in one block
    // are painted in one band a thread. A small pass takes a few threads:
    // each patch that reaches two bands is traced twice, which more bands
    // pay for no more.
    const bool onelist = count <= readbackrecords;
    const int threads = count < parallelpaint ? std::min(job.threads, smallpaintthreads)
                                              : job.threads;
    const bool banded = bandable(job) && threads > 1 && count >= bandedpaint;
    patchpainter painter(job.target, banded ? threads : 1, raster, onelist);
    patchrec rec;
    std::vector<unsigned char> block(size_t(std::min(readbackrecords, count)) * patchsize);
    err = 0;
    for (int32_t end = count; end > 0;) {
        if (!goon(phasepaint, double(count - end) / count))
            return passcancelled;
        const int32_t first = end > readbackrecords ? end - readbackrecords : 0;
        const size_t want = size_t(end - first) * patchsize;
        int readerr = 0;
        size_t got = readat(space, block.data(), want, off_t(first) * patchsize, readerr);
        if (got < want)
            err = readerr;
        // Never paint what was not read: records beyond what arrived.
        std::vector<paintitem> &items = painter.list();
        for (int32_t i = end - 1; i >= first; --i) {
            if (size_t(i - first + 1) * patchsize > got) {
                ++unread;
                continue;
            }
            decodepatch(block.data() + size_t(i - first) * patchsize, rec);
            if (!job.sink) {
                if (banded) {
                    items.emplace_back();
                    paintitemof(job, rec, segmentsorted, job.stats, items.back());
                } else {
                    paintrecord(job, raster, rec, segmentsorted);
                }
                continue;
            }
            const int16_t colour = segmentcolour(job, rec, segmentsorted);
            if (colour >= 0) {
                if (!job.sink->line(rec.corner[0], rec.corner[1], colour, error))
                    return passfailed;
                continue;
            }
            tally(job.stats, rec, styleof(rec, job.surfaces), job.target);
            if (!job.sink->paint(rec, sinkstyle(rec, job.surfaces), error))
                return passfailed;
        }
        painter.paint();
        end = first;
    }
    painter.finish();
    if (unread)
        return scratchfailed("read back " + std::to_string(unread) + " patches of", err);
    if (!scratch.remove())  // a scratch file left behind makes the next run refuse
        return scratchfailed("remove", errno);
    goon(phasepaint, 1);
    return passdone;
}

int processorcount()
{
    unsigned n = std::thread::hardware_concurrency();
    return n < 1 ? 1 : int(n);
}
