// The render pass: one complete picture of a two-surface scene. Tessellate
// both surfaces into the scratch file, sort it on disk by depth, paint from
// the farthest patch to the nearest, delete the file.
//
// The scratch file never costs the user a file: it is created exclusively,
// so anything already standing under its name is left alone and the pass
// refuses; and once created it is removed on every way out of the pass,
// an exception from a surface function included.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "surfrender.h"

namespace {

std::string lasterror;

// Records why the pass failed, with the reason errno gives where it has one.
int16_t failed(const std::string &what, int err = 0)
{
    lasterror = what;
    if (err)
        lasterror += std::string(": ") + std::strerror(err);
    return -1;
}

// Why the pass failed on its scratch file: "cannot <doing> the scratch
// file "PONTOS.DAT"" and what follows, with errno's reason.
int16_t scratchfailed(const std::string &doing, int err, const char *detail = "")
{
    return failed("cannot " + doing + " the scratch file \"" + patchfilename + "\"" + detail,
                  err);
}

// Closes the pass's own scratch file, if it is open, and deletes it.
void discard(std::FILE *stream)
{
    if (stream)
        std::fclose(stream);
    std::remove(patchfilename);
}

const facestyle &chosenstyle(const patchrec &rec, const facestyle styles[2][2])
{
    int surface = rec.surface == 1 ? 0 : 1;  // any other id paints like surface 2
    int side = rec.shade < 0 ? 1 : 0;        // 0 exactly is the front
    return styles[surface][side];
}

}  // namespace

const char *rendererror() { return lasterror.c_str(); }

int16_t rendersurfaces(surffn xf1, surffn yf1, surffn zf1, double umin1, double umax1,
                       double vmin1, double vmax1, int16_t frontoutline1,
                       int16_t backoutline1, int16_t frontink1, int16_t frontpaper1,
                       int16_t backink1, int16_t backpaper1, int16_t frontpattern1,
                       int16_t backpattern1, surffn xf2, surffn yf2, surffn zf2,
                       double umin2, double umax2, double vmin2, double vmax2,
                       int16_t frontoutline2, int16_t backoutline2, int16_t frontink2,
                       int16_t frontpaper2, int16_t backink2, int16_t backpaper2,
                       int16_t frontpattern2, int16_t backpattern2)
{
    lasterror.clear();
    setviewdirection();

    // [surface][front, back]
    const facestyle styles[2][2] = {
        {{frontoutline1, frontink1, frontpaper1, frontpattern1},
         {backoutline1, backink1, backpaper1, backpattern1}},
        {{frontoutline2, frontink2, frontpaper2, frontpattern2},
         {backoutline2, backink2, backpaper2, backpattern2}},
    };

    if (!validgrid(umin1, umax1, vmin1, vmax1, nu1, nv1) ||
        !validgrid(umin2, umax2, vmin2, vmax2, nu2, nv2))
        return failed("the scene's parameter ranges or grid counts make no grid "
                      "(a range is empty, not finite or too narrow for its steps, or a count "
                      "is not a whole number of at least 1)");

    // "x": exclusive creation; a file, folder or link of that name stays as it is.
    std::FILE *stream = std::fopen(patchfilename, "wbx");
    if (!stream) {
        int err = errno;
        if (err == EEXIST)
            return scratchfailed("make", 0,
                                 ": something of that name already exists in the current "
                                 "folder and was left untouched (if it is left over from an "
                                 "interrupted run, remove it)");
        return scratchfailed("create", err, " in the current folder");
    }

    bool written;
    try {
        written = tessellate(xf1, yf1, zf1, umin1, umax1, vmin1, vmax1, nu1, nv1, 1, stream) &&
                  tessellate(xf2, yf2, zf2, umin2, umax2, vmin2, vmax2, nu2, nv2, 2, stream);
    } catch (...) {
        discard(stream);
        throw;
    }
    int err = errno;
    if (std::fclose(stream) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        discard(nullptr);
        return scratchfailed("write", err);
    }

    stream = std::fopen(patchfilename, "r+b");
    if (!stream) {
        err = errno;
        discard(nullptr);
        return scratchfailed("reopen", err);
    }
    if (!sortpatchfile(stream, patchfilename)) {
        err = errno;
        discard(stream);
        return scratchfailed("sort", err);
    }

    // Farthest first: each nearer patch paints over what lies behind it.
    int32_t count = patchcount(patchfilename);
    int32_t unread = 0;
    patchrec rec;
    for (int32_t i = count - 1; i >= 0; --i) {
        if (!readpatch(stream, i, rec)) {
            ++unread;  // never paint what was not read
            continue;
        }
        const facestyle &s = chosenstyle(rec, styles);
        fillquad(rec.corner[0].x, rec.corner[0].y, rec.corner[1].x, rec.corner[1].y,
                 rec.corner[2].x, rec.corner[2].y, rec.corner[3].x, rec.corner[3].y, s.outline,
                 s.ink, s.paper, s.pattern);
    }
    err = errno;
    discard(stream);  // done with it
    if (unread)
        return scratchfailed("read back " + std::to_string(unread) + " patches of", err);
    return 1;
}
