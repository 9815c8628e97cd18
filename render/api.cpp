// The scene interface of surfrender.hpp over the pipeline: a scene value in,
// a picture out, every piece of state the render's own.
#include "surfrender/surfrender.hpp"

#include <algorithm>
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

// A colour as a palette number: itself (its low four bits), or for an RGB
// colour the nearest of the palette (the first of equals).
int number(int colour)
{
    if (!isrgb(colour))
        return colour & 15;
    const int r = colour >> 16 & 255, g = colour >> 8 & 255, b = colour & 255;
    int best = 0;
    long bestdistance = -1;
    for (int n = 0; n < 16; ++n) {
        const long dr = r - ::palette[n][0], dg = g - ::palette[n][1], db = b - ::palette[n][2];
        const long d = dr * dr + dg * dg + db * db;
        if (bestdistance < 0 || d < bestdistance) {
            best = n;
            bestdistance = d;
        }
    }
    return best;
}

// A colour as RGB: an RGB colour itself, a palette number its colour.
rgbcolour rgbof(int colour)
{
    if (isrgb(colour))
        return {uint8_t(colour >> 16 & 255), uint8_t(colour >> 8 & 255), uint8_t(colour & 255)};
    const uint8_t *c = ::palette[colour & 15];
    return {c[0], c[1], c[2]};
}

paintstyle topaint(const style &s)
{
    return {{int16_t(number(s.outline)), int16_t(number(s.ink)), int16_t(number(s.paper)),
             int16_t(s.pattern & 255)},
            s.outlined};
}

sidekind kindof(const style &s)
{
    return s.shade == shading::flat ? sideflat : s.shade == shading::light ? sidelight : sidevalue;
}

valuecall valueof(const style &s)
{
    if (!s.value)
        return nullptr;
    auto f = s.value;
    return [f](double u, double v, double x, double y, double z, double light) {
        return f(shadepoint{u, v, x, y, z, light});
    };
}

sideshade toshade(const style &s)
{
    sideshade out;
    out.kind = kindof(s);
    out.value = valueof(s);
    if (s.ramp.empty())
        out.ramp = {uint8_t(number(s.paper)), uint8_t(number(s.ink))};
    for (int c : s.ramp)
        out.ramp.push_back(uint8_t(number(c)));
    out.ranged = s.ranged;
    out.lo = s.lo;
    out.hi = s.hi;
    return out;
}

// A side in full colour: a flat side the mean of ink and paper by its
// pattern's bits, a shaded one its map or ramp (paper to ink by default).
fullside tofull(const style &s)
{
    fullside out;
    out.kind = kindof(s);
    out.value = valueof(s);
    if (!s.map.empty())
        namedcolourmap(s.map, out.ramp);
    else if (s.ramp.empty())
        out.ramp = {rgbof(s.paper), rgbof(s.ink)};
    for (int c : s.map.empty() ? s.ramp : std::vector<int>())
        out.ramp.push_back(rgbof(c));
    out.ranged = s.ranged;
    out.lo = s.lo;
    out.hi = s.hi;
    out.lit = s.lit;
    out.specular = s.specular;
    out.shininess = s.shininess;
    int inks = 0;
    for (int bit = 0; bit < 8; ++bit)
        inks += s.pattern >> bit & 1;
    const rgbcolour ink = rgbof(s.ink), paper = rgbof(s.paper);
    auto mean = [inks](uint8_t a, uint8_t b) { return uint8_t((a * inks + b * (8 - inks) + 4) / 8); };
    out.flat = {mean(ink.r, paper.r), mean(ink.g, paper.g), mean(ink.b, paper.b)};
    out.outline = rgbof(s.outline);
    out.outlined = s.outlined;
    return out;
}

// The first lit or valued side of the scene, front before back, surface by
// surface: the one the colour bar shows. nullptr for none.
const passsurface *barsurface(const std::vector<passsurface> &surfaces, bool &back)
{
    for (const passsurface &f : surfaces) {
        back = f.frontshade.kind == sideflat;
        if (shaded(f.frontshade, f.backshade))
            return &f;
    }
    return nullptr;
}

bool anyshaded(const scene &s)
{
    for (const surface &f : s.surfaces)
        if (f.front.shade != shading::flat || f.back.shade != shading::flat)
            return true;
    return false;
}

// Labels on the background: black on a light one, white on a dark one
// (black where there is none, for the page or screen under it).
int16_t labelcolour(int background)
{
    const rgbcolour c = rgbof(background);
    return 299 * c.r + 587 * c.g + 114 * c.b > 128000 ? 0 : 15;
}

void validateside(const style &f, const std::string &which, bool full)
{
    if (full && !(std::isfinite(f.specular) && f.specular >= 0 && std::isfinite(f.shininess) &&
                  f.shininess > 0))
        throw error(which + ": specular must be 0 or more and shininess above 0");
    if (f.shade == shading::flat)
        return;
    if (full && !f.map.empty() && !iscolourmap(f.map))
        throw error(which + ": no colour map \"" + f.map +
                    "\" (viridis, magma, cividis, greys, coolwarm, each also with _r)");
    const size_t most = full ? 256 : 16;
    if ((!full || f.map.empty()) && !f.ramp.empty() && (f.ramp.size() < 2 || f.ramp.size() > most))
        throw error(which + ": a ramp of " + std::to_string(f.ramp.size()) + " colours; 2 to " +
                    std::to_string(most) + " are wanted");
    if (f.shade == shading::value && !f.value)
        throw error(which + " is shaded by a value but has no value function");
    if (f.ranged && !(std::isfinite(f.lo) && std::isfinite(f.hi) && f.lo < f.hi))
        throw error(which + ": the range must be finite with lo below hi");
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
    if (s.hidden == hiddenmode::exact && s.colours != colours::full && anyshaded(s))
        throw error("exact hidden surfaces do not draw lit or valued sides in 16 colours yet: "
                    "draw the scene in painter's order, or in full colour, whose visibility is "
                    "exact");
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
        const bool full = s.colours == colours::full;
        validateside(f.front, which + " front", full);
        validateside(f.back, which + " back", full);
    }
    const light &l = s.light;
    if (!std::isfinite(l.x) || !std::isfinite(l.y) || !std::isfinite(l.z) ||
        (l.x == 0 && l.y == 0 && l.z == 0))
        throw error("the light's direction must be finite and not 0, 0, 0");
    if (!(l.ambient >= 0 && l.ambient <= 1))
        throw error("the light's ambient share must be 0 to 1");
    if (s.colourbar && v.width > maxsize - colourbarwidth)
        throw error("a picture " + std::to_string(v.width) + " wide leaves no room for the "
                    "colour bar within " + std::to_string(maxsize) + " pixels");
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

// The caller's progress callback for the pass: a callback that throws
// stops the pass as one that says stop would, so that the pass removes its
// scratch file on the way out; the exception is kept in thrown, for the
// caller of render.
passprogress progressfor(const options &o, std::exception_ptr &thrown)
{
    if (!o.progress)
        return nullptr;
    return [&o, &thrown](passphase p, double done) {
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
}

void finish(passresult r, const std::exception_ptr &thrown, const std::string &why)
{
    if (thrown)
        std::rethrow_exception(thrown);
    if (r == passcancelled)
        throw cancelled();
    if (r != passdone)
        throw error(why);
}

// The pass of a scene under o, the job's target or sink already set: its
// view, scratch folder, threads, progress, surfaces and light from s and o.
// Throws as render says.
void runscene(const scene &s, const options &o, passjob &job)
{
    job.scratchdir = scratchfolder(o);
    job.threads = o.threads;
    job.exact = s.hidden == hiddenmode::exact;
    std::exception_ptr thrown;
    job.progress = progressfor(o, thrown);
    for (const surface &f : s.surfaces)
        job.surfaces.push_back({f.x, f.y, f.z, gridof(f), topaint(f.front), topaint(f.back),
                                toshade(f.front), toshade(f.back)});
    job.lightright = s.light.x;
    job.lightup = s.light.y;
    job.lighttoward = s.light.z;
    job.ambient = s.light.ambient;
    std::string why;
    passresult r = runpass(job, why);
    finish(r, thrown, why);
}

image renderfull(const scene &s, const options &o)
{
    const bool bar = s.colourbar && anyshaded(s);
    fulljob job;
    job.view = toview(s.view);
    job.width = s.view.width;
    job.height = s.view.height;
    job.background = rgbof(s.background);
    job.transparent = s.transparent;
    job.lightright = s.light.x;
    job.lightup = s.light.y;
    job.lighttoward = s.light.z;
    job.ambient = s.light.ambient;
    job.scratchdir = scratchfolder(o);
    job.threads = o.threads;
    std::exception_ptr thrown;
    job.progress = progressfor(o, thrown);
    for (const surface &f : s.surfaces)
        job.surfaces.push_back({f.x, f.y, f.z, gridof(f), tofull(f.front), tofull(f.back)});
    if (s.axes.shown) {
        // The axes lie under the surfaces, as in 16 colours: drawn first,
        // on a layer of their own that every surface covers.
        std::vector<uint8_t> layer(size_t(job.width) * size_t(job.height), 16);
        canvas c{layer.data(), job.width, job.height};
        const int16_t colour = int16_t(number(s.axes.colour));
        axeswith(job.view, c, int16_t(s.axes.length), colour, colour);
        job.under.resize(layer.size());
        job.undercolour.assign(layer.size(), rgbof(s.axes.colour));
        for (size_t k = 0; k < layer.size(); ++k)
            job.under[k] = layer[k] != 16;
    }
    std::string why;
    passresult r = runfullpass(job, why);
    finish(r, thrown, why);

    image pic;
    pic.channels = s.transparent ? 4 : 3;
    pic.width = s.view.width + (bar ? colourbarwidth : 0);
    pic.height = s.view.height;
    if (!bar) {
        pic.pixels.swap(job.pixels);
        return pic;
    }
    const size_t channels = size_t(pic.channels);
    pic.pixels.assign(size_t(pic.width) * size_t(pic.height) * channels, 0);
    const rgbcolour back = rgbof(s.background);
    for (int y = 0; y < pic.height; ++y) {
        uint8_t *row = pic.pixels.data() + size_t(y) * size_t(pic.width) * channels;
        std::copy_n(job.pixels.data() + size_t(y) * size_t(job.width) * channels,
                    size_t(job.width) * channels, row);
        if (s.transparent)
            continue;
        for (int x = job.width; x < pic.width; ++x) {
            row[size_t(x) * channels] = back.r;
            row[size_t(x) * channels + 1] = back.g;
            row[size_t(x) * channels + 2] = back.b;
        }
    }
    for (const fullsurface &f : job.surfaces) {
        if (f.front.kind == sideflat && f.back.kind == sideflat)
            continue;
        const fullside &side = f.front.kind != sideflat ? f.front : f.back;
        fullcolourbarwith(pic.pixels, pic.width, pic.height, pic.channels, job.width, side.ramp,
                          side.lo, side.hi,
                          rgbof(s.transparent ? 0 : labelcolour(s.background)));
        break;
    }
    return pic;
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
            const bool bar = s.colourbar && anyshaded(s);
            const int background = s.transparent ? -1 : number(s.background);
            vectorwriter w(kind, write, s.view.width + (bar ? colourbarwidth : 0),
                           s.view.height, background);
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
            bool back = false;
            if (const passsurface *f = bar ? barsurface(job.surfaces, back) : nullptr) {
                const sideshade &side = back ? f->backshade : f->frontshade;
                vectorcolourbarwith(w, s.view.width, colourbarwidth, s.view.height, background,
                                    side.ramp, side.lo, side.hi,
                                    s.transparent ? int16_t(0) : labelcolour(s.background));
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
    if (s.colours == colours::full)
        return renderfull(s, o);
    image pic;
    const bool bar = s.colourbar && anyshaded(s);
    pic.width = s.view.width + (bar ? colourbarwidth : 0);
    pic.height = s.view.height;
    pic.pixels.assign(size_t(pic.width) * size_t(pic.height), uint8_t(number(s.background)));

    passjob job;
    job.view = toview(s.view);
    job.target = canvas{pic.pixels.data(), pic.width, pic.height};
    if (s.axes.shown)
        axeswith(job.view, job.target, int16_t(s.axes.length), int16_t(number(s.axes.colour)),
                 int16_t(number(s.axes.colour)));
    runscene(s, o, job);
    bool back = false;
    if (const passsurface *f = bar ? barsurface(job.surfaces, back) : nullptr) {
        // Whatever reached into the bar's columns gives way to it.
        const int left = s.view.width;
        for (int y = 0; y < pic.height; ++y)
            for (int x = left; x < pic.width; ++x)
                pic.pixels[size_t(y) * size_t(pic.width) + size_t(x)] =
                    uint8_t(number(s.background));
        const sideshade &side = back ? f->backshade : f->frontshade;
        colourbarwith(job.target, left, colourbarwidth, side.ramp, side.lo, side.hi,
                      labelcolour(s.background));
    }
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

bool iscolourmap(const std::string &name)
{
    std::vector<rgbcolour> ramp;
    return namedcolourmap(name, ramp);
}

namespace {

// The image's pixels, checked: what both the encoder and the writer take.
void checkpixels(const image &picture, const std::string &name)
{
    if (picture.width < 1 || picture.height < 1 ||
        (picture.channels != 1 && picture.channels != 3 && picture.channels != 4) ||
        picture.pixels.size() !=
            size_t(picture.width) * size_t(picture.height) * size_t(picture.channels))
        throw error("cannot write picture \"" + printable(name) + "\": the image has no pixels");
}

std::vector<uint8_t> encoded(const image &picture, const std::string &name)
{
    checkpixels(picture, name);
    std::vector<unsigned char> png;
    std::string why;
    const bool done =
        picture.channels == 1
            ? ::encodepng(picture.pixels.data(), picture.width, picture.height, 0, png, why)
            : encodergbpng(picture.pixels.data(), picture.width, picture.height,
                           picture.channels, png, why);
    if (!done)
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
