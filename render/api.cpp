// The scene interface of surfrender.hpp over the pipeline: a scene value in,
// a picture out, every piece of state the render's own.
#include "surfrender/surfrender.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>

#include "deliver.h"
#include "pipeline.h"
#include "pngout.h"
#include "printable.h"
#include "scratchfile.h"
#include "screen.h"
#include "vectorout.h"

namespace surfrender {

const uint8_t (&palette)[16][3] = ::palette;

namespace {

paintstyle topaint(const style &s)
{
    return {{int16_t(s.outline & 15), int16_t(s.ink & 15), int16_t(s.paper & 15),
             int16_t(s.pattern & 255)},
            s.outlined};
}

viewparams toview(const view &v)
{
    viewparams p;
    p.azimuth = v.azimuth;
    p.elevation = v.elevation;
    p.eyedist = v.eyedist;
    p.scale = v.scale;
    // Whole-pixel halving of the largest coordinate: 639 by 479 gives 319
    // and 239, as the scene programs place the origin.
    p.centrex = v.centred ? double((v.width - 1) / 2) : v.centrex;
    p.centrey = v.centred ? double((v.height - 1) / 2) : v.centrey;
    setdirection(p);
    return p;
}

}  // namespace

int processors() { return processorcount(); }

void validate(const scene &s)
{
    const view &v = s.view;
    if (v.width < 1 || v.height < 1 || v.width > maxsize || v.height > maxsize)
        throw error("the picture size " + std::to_string(v.width) + " x " +
                    std::to_string(v.height) + " is not within 1 to " +
                    std::to_string(maxsize) + " a side");
    if (!std::isfinite(v.azimuth) || !std::isfinite(v.elevation) || !std::isfinite(v.scale) ||
        !std::isfinite(v.eyedist) || !std::isfinite(v.centrex) || !std::isfinite(v.centrey))
        throw error("the view's angles, scale, eye distance and centre must be finite");
    if (s.hidden != hiddenmode::painter && s.hidden != hiddenmode::exact)
        throw error("the scene's hidden-surface mode is neither painter nor exact");
    if (s.surfaces.empty())
        throw error("a scene needs at least one surface");
    if (s.surfaces.size() > size_t(INT16_MAX))
        throw error("a scene has at most 32767 surfaces");
    for (size_t k = 0; k < s.surfaces.size(); ++k) {
        const surface &f = s.surfaces[k];
        std::string which = "surface " + std::to_string(k + 1);
        if (!f.x || !f.y || !f.z)
            throw error(which + " lacks a coordinate function");
        if (f.nu < 1 || f.nv < 1 || f.nu > maxgrid || f.nv > maxgrid)
            throw error(which + ": a grid of " + std::to_string(f.nu) + " x " +
                        std::to_string(f.nv) + " is not within 1 to " +
                        std::to_string(maxgrid) + " a side");
        if (!validgrid(f.umin, f.umax, f.vmin, f.vmax, f.nu, f.nv))
            throw error(which + ": its parameter ranges make no grid (a range is empty, not "
                                "finite or too narrow for its steps)");
    }
}

namespace {

surfgrid gridof(const surface &f)
{
    return {f.umin, f.umax, f.vmin, f.vmax, double(f.nu), double(f.nv)};
}

std::string scratchfolder(const options &o)
{
    if (!o.scratchdir.empty())
        return o.scratchdir;
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

static_assert(patchbytes == patchsize, "the record the scratch file holds");

leftovers removeleftovers(const options &o)
{
    ::leftovers gone = ::removeleftovers(scratchfolder(o));
    return {gone.files, gone.bytes};
}

namespace {

// The pass of a scene under o, the job's target or sink already set: its
// view, scratch folder, threads, progress and surfaces from s and o.
// Throws as render says.
void runscene(const scene &s, const options &o, passjob &job)
{
    job.scratchdir = scratchfolder(o);
    job.threads = o.threads;
    job.exact = s.hidden == hiddenmode::exact;
    // A callback that throws stops the pass as one that says stop would, so
    // that the pass removes its scratch file on the way out; the exception
    // then goes on to the caller.
    std::exception_ptr thrown;
    if (o.progress)
        job.progress = [&o, &thrown](passphase p, double done) {
            try {
                return o.progress(p == phasetessellate ? phase::tessellate
                                  : p == phasesort     ? phase::sort
                                                       : phase::paint,
                                  done);
            } catch (...) {
                thrown = std::current_exception();
                return false;
            }
        };
    for (const surface &f : s.surfaces)
        job.surfaces.push_back({f.x, f.y, f.z, gridof(f), topaint(f.front), topaint(f.back)});
    std::string why;
    passresult r = runpass(job, why);
    if (thrown)
        std::rethrow_exception(thrown);
    if (r == passcancelled)
        throw cancelled();
    if (r != passdone)
        throw error(why);
}

void writevector(const scene &s, const std::string &path, vectorkind kind, const options &o)
{
    validate(s);
    if (s.hidden == hiddenmode::exact)
        throw error("cannot write \"" + path + "\": SVG and PDF are drawn in painter's order; "
                    "exact hidden surfaces make pictures of pixels only");
    std::string why;
    bool written = deliverstream(
        path,
        [&](const bytesink &write, std::string &) {
            vectorwriter w(kind, write, s.view.width, s.view.height,
                           s.transparent ? -1 : s.background & 15);
            passjob job;
            job.view = toview(s.view);
            if (s.axes.shown)
                vectoraxes(w, job.view, int16_t(s.axes.length), s.axes.colour & 15);
            std::unique_ptr<patchsink> sink = vectorsink(w, s.view.height);
            job.sink = sink.get();
            try {
                runscene(s, o, job);
            } catch (const error &) {
                if (w.failed())
                    return false;  // the file failed first: the delivery says how
                throw;
            }
            return w.finish();
        },
        "picture", why);
    if (!written)
        throw error(why);
}

}  // namespace

image render(const scene &s, const options &o)
{
    validate(s);
    image pic;
    pic.width = s.view.width;
    pic.height = s.view.height;
    pic.pixels.assign(size_t(pic.width) * size_t(pic.height), uint8_t(s.background & 15));

    passjob job;
    job.view = toview(s.view);
    job.target = canvas{pic.pixels.data(), pic.width, pic.height};
    if (s.axes.shown)
        axeswith(job.view, job.target, int16_t(s.axes.length), int16_t(s.axes.colour & 15),
                 int16_t(s.axes.colour & 15));
    runscene(s, o, job);
    return pic;
}

void writesvg(const scene &s, const std::string &path, const options &o)
{
    writevector(s, path, vectorkind::svg, o);
}

void writepdf(const scene &s, const std::string &path, const options &o)
{
    writevector(s, path, vectorkind::pdf, o);
}

double fitscale(const scene &s)
{
    validate(s);
    viewparams p = toview(s.view);
    const int w = s.view.width, h = s.view.height;
    const double margin = (w < h ? w : h) / 20;
    // Each point bounds the scale on the side it lies toward: h * scale +
    // centrex stays within margin .. w - 1 - margin, and likewise upward.
    double best = INFINITY;
    auto bound = [&best](double offset, double room) {
        if (offset != 0 && room / offset > 0 && room / offset < best)
            best = room / offset;
    };
    auto inside = [&](double x, double y, double z) {
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            return;
        double ph, pv;
        projectwith(p, x, y, z, ph, pv);
        bound(ph, ph > 0 ? (w - 1 - margin) - p.centrex : margin - p.centrex);
        bound(pv, pv > 0 ? p.centrey - margin : p.centrey - (h - 1 - margin));
    };
    // Exactly the corners the tessellation evaluates, through its own walk.
    for (const surface &f : s.surfaces)
        gridcorners(gridof(f), [&](double u, double v) { inside(f.x(u, v), f.y(u, v), f.z(u, v)); });
    if (s.axes.shown) {  // the axes' ends, where their labels stand
        double l = s.axes.length;
        inside(l, 0, 0);
        inside(0, l, 0);
        inside(0, 0, l);
    }
    // A scene that is one point (or has none that is finite) keeps its scale.
    return std::isfinite(best) && best > 0 ? best : s.view.scale;
}

std::vector<surfacesurvey> survey(const scene &s)
{
    validate(s);
    viewparams p = toview(s.view);
    std::vector<surfacesurvey> out;
    for (const surface &f : s.surfaces) {
        surfacesurvey one;
        tessellatewith(
            p, f.x, f.y, f.z, gridof(f), 1,
            [&one](const patchrec &) {
                ++one.patches;
                return true;
            },
            &one.skipped);
        one.cells = one.patches + one.skipped;
        out.push_back(one);
    }
    return out;
}

namespace {

// The image's pixels, checked: what both the encoder and the writer take.
void checkpixels(const image &picture, const std::string &name)
{
    if (picture.width < 1 || picture.height < 1 ||
        picture.pixels.size() != size_t(picture.width) * size_t(picture.height))
        throw error("cannot write picture \"" + printable(name) + "\": the image has no pixels");
}

std::vector<uint8_t> encoded(const image &picture, const std::string &name)
{
    checkpixels(picture, name);
    std::vector<unsigned char> png;
    std::string why;
    if (!::encodepng(picture.pixels.data(), picture.width, picture.height, 0, png, why))
        throw error("cannot write picture \"" + printable(name) + "\": " + why);
    return png;
}

}  // namespace

std::vector<uint8_t> encodepng(const image &picture) { return encoded(picture, "in memory"); }

void writepng(const image &picture, const std::string &path)
{
    const std::vector<uint8_t> png = encoded(picture, path);
    std::string why;
    if (!deliver(path, png.data(), png.size(), "picture", why))
        throw error(why);
}

}  // namespace surfrender
