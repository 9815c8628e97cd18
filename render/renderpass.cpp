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
#include <cstdio>
#include <cstring>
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

std::string countof(double n)
{
    char text[40];
    std::snprintf(text, sizeof text, n < 1e18 ? "%.0f" : "%.3g", n);
    return text;
}

// Refuses, before anything is written, a scene whose patches the 32-bit
// record numbers cannot count (the rest would be neither sorted nor
// painted) or whose scratch file would not fit the free space of its
// folder (it would fill the disk before failing). The count is an upper
// bound: a cell with a corner that is no point makes no patch.
bool roomforpatches(const passjob &job, std::string &error)
{
    const long long cap = INT32_MAX + 1LL;  // beyond it the walk is not counted out
    double patches = 0;
    for (const passsurface &s : job.surfaces) {
        const surfgrid &g = s.grid;
        long long a = walksteps(g.umin, g.umax, g.nu, cap);
        long long b = walksteps(g.vmin, g.vmax, g.nv, cap);
        patches += (a == cap ? g.nu : double(a)) * (b == cap ? g.nv : double(b));
    }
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

// Surface k (from 1) paints surface k's styles; an id no surface has paints
// like the last surface.
const paintstyle &chosenstyle(const patchrec &rec, const std::vector<passsurface> &surfaces)
{
    size_t k = rec.surface >= 1 && size_t(rec.surface) <= surfaces.size()
                   ? size_t(rec.surface) - 1
                   : surfaces.size() - 1;
    const passsurface &s = surfaces[k];
    return rec.shade < 0 ? s.back : s.front;  // 0 exactly is the front
}

// The tessellation's chunks and the paint loop's blocks, in bytes and
// records; between two of them the pass asks whether to go on.
constexpr size_t chunkbytes = 256 * 1024;
constexpr int32_t readbackrecords = 4096;

}  // namespace

passresult tessellatepass(const passjob &job, bool depths, const recordsink &put)
{
    // Cells done over cells in all, for the progress report.
    double cells = 0, done = 0;
    for (const passsurface &s : job.surfaces)
        cells += s.grid.nu * s.grid.nv;
    bool written = true, cancelled = false;
    for (size_t k = 0; k < job.surfaces.size() && written; ++k) {
        const passsurface &s = job.surfaces[k];
        const double own = s.grid.nu * s.grid.nv;
        auto write = [&](const unsigned char *bytes, size_t size, double rows) {
            if (!put(bytes, size))
                return false;
            if (job.progress && !job.progress(phasetessellate, (done + rows * own) / cells)) {
                cancelled = true;
                return false;
            }
            return true;
        };
        written = tessellatebytes(job.view, s.x, s.y, s.z, s.grid, int16_t(k + 1),
                                  job.threads, chunkbytes, write, depths);
        done += own;
    }
    return cancelled ? passcancelled : written ? passdone : passfailed;
}

passresult runpass(passjob &job, std::string &error)
{
    error.clear();
    setdirection(job.view);
    const std::string &name = job.scratch;
    auto scratchfailed = [&](const std::string &doing, int err, const char *detail = "") {
        return failed(error, "cannot " + doing + " the scratch file \"" + printable(name) + "\"" + detail,
                      err);
    };
    auto goon = [&job](passphase phase, double done) {
        return !job.progress || job.progress(phase, done);
    };

    if (job.exact && (job.sink || !job.target.pixels || job.target.width < 1 ||
                      job.target.height < 1))
        return failed(error, "exact hidden surfaces need a picture of pixels to paint");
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
    passresult written = tessellatepass(job, false, [&](const unsigned char *bytes, size_t size) {
        if (size && !writeat(space, bytes, size, length, err))
            return false;
        length += off_t(size);
        return true;
    });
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
                                    [&goon](double f) { return goon(phasesort, f); }, doing, err);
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
    // read back a block at a time from the end.
    int32_t unread = 0;
    rasterstate ownraster;
    rasterstate &raster = job.raster ? *job.raster : ownraster;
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
        for (int32_t i = end - 1; i >= first; --i) {
            if (size_t(i - first + 1) * patchsize > got) {
                ++unread;
                continue;
            }
            decodepatch(block.data() + size_t(i - first) * patchsize, rec);
            const paintstyle &s = chosenstyle(rec, job.surfaces);
            if (job.sink) {
                if (!job.sink->paint(rec, s, error))
                    return passfailed;
                continue;
            }
            quadwith(raster, job.target, rec.corner[0].x, rec.corner[0].y, rec.corner[1].x,
                     rec.corner[1].y, rec.corner[2].x, rec.corner[2].y, rec.corner[3].x,
                     rec.corner[3].y, s);
        }
        end = first;
    }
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
