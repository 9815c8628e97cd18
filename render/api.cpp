// The scene interface of surfrender.hpp over the pipeline: a scene value in,
// a picture out, every piece of state the render's own.
#include "surfrender/surfrender.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <system_error>
#include <mutex>
#include <condition_variable>

#include "deliver.h"
#include "pipeline.h"
#include "pngout.h"
#include "printable.h"
#include "scratchfile.h"
#include "screen.h"
#include "vectorout.h"
#include "workpool.h"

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
    if (v.centred) {
        // The middle point onto the middle pixel, the origin moved by whole
        // pixels: a middle at the origin leaves the origin where it was.
        double h, u;
        projectwith(p, v.middle[0], v.middle[1], v.middle[2], h, u);
        p.centrex = p.centrex - std::round(h * v.scale);
        p.centrey = p.centrey + std::round(u * v.scale);
    }
    setdirection(p);
    return p;
}

cellclip clipof(const clipbox &b)
{
    cellclip c;
    for (int a = 0; a < 3; ++a) {
        c.lo[a] = b.lo[a];
        c.hi[a] = b.hi[a];
    }
    return c;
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
    if (v.scale < 0)
        throw error("the view's scale must be above 0, or view::fit");
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(v.middle[a]))
            throw error("the view's middle point must be finite");
    if (v.centred) {
        viewparams p = toview(v);
        if (!std::isfinite(p.centrex) || !std::isfinite(p.centrey))
            throw error("the view's middle point lies too far out for its scale");
    }
    for (int a = 0; a < 3; ++a)
        if (!(s.clip.lo[a] < s.clip.hi[a]) || s.clip.lo[a] == HUGE_VAL ||
            s.clip.hi[a] == -HUGE_VAL)
            throw error(std::string("the clip box's ") + "xyz"[a] +
                        " range must have its min below its max");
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

class pointstore {
public:
    explicit pointstore(double budget) : budget(budget) {}
    // Each surface its own cells, kept while its grid stays, in the
    // surfaces' order as long as the budget lasts.
    void lend(std::vector<passsurface> &surfaces)
    {
        kept.resize(surfaces.size());
        double left = budget;
        for (size_t k = 0; k < surfaces.size(); ++k) {
            cellstore &c = kept[k];
            if (c.fit(surfaces[k].grid, left)) {
                surfaces[k].cells = &c;
                left -= double(c.cells.size() * sizeof(double));
            } else {
                c = cellstore();  // its memory back for the next surfaces
            }
        }
    }

private:
    double budget;
    std::vector<cellstore> kept;
};

std::shared_ptr<pointstore> keptpoints(std::size_t budget)
{
    return std::make_shared<pointstore>(double(budget));
}

class recordstore {
public:
    explicit recordstore(std::size_t budget) { memory.budget = budget; }
    passmemory memory;
};

std::shared_ptr<recordstore> keptrecords(std::size_t budget)
{
    return std::make_shared<recordstore>(budget);
}

leftovers removeleftovers(const options &o)
{
    ::leftovers gone = ::removeleftovers(scratchfolder(o));
    return {gone.files, gone.bytes};
}

namespace {

// The caller's progress callback for the pass: a callback that throws
// stops the pass as one that says stop would, so that the pass removes its
// scratch file on the way out; the exception is kept in thrown, for the
// caller of render. The caller is told one fraction of the whole render
// across the phases, each phase its share of the time (as measured at large
// grids: tessellation a fifth, the sort half, painting the rest), never
// going back (reached, the furthest told).
passprogress progressfor(const options &o, std::exception_ptr &thrown, double &reached)
{
    if (!o.progress)
        return nullptr;
    reached = 0;
    return [&o, &thrown, &reached](passphase p, double done) {
        static const double from[3] = {0, 0.2, 0.7}, share[3] = {0.2, 0.5, 0.3};
        const double whole = p == phasepaint && done >= 1 ? 1 : from[p] + share[p] * done;
        reached = whole > reached ? whole : reached;
        try {
            return o.progress(p == phasetessellate ? phase::tessellate
                              : p == phasesort     ? phase::sort
                                                   : phase::paint,
                              reached);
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
// Every surface of s into job, each cut to the clip box when there is one
// (clip, which must outlive the job).
void addsurfaces(const scene &s, passjob &job, const cellclip &clip)
{
    for (const surface &f : s.surfaces)
        job.surfaces.push_back({f.x, f.y, f.z, gridof(f), topaint(f.front), topaint(f.back),
                                toshade(f.front), toshade(f.back)});
    if (s.clip.cuts())
        job.clip = &clip;
}

// The view s is drawn with: view::fit resolved into the scale that fits,
// once a scene too large to draw has been refused (before its points are
// walked for the fit).
view drawnview(const scene &s, const options &o)
{
    if (s.view.scale != view::fit)
        return s.view;
    passjob probe;
    probe.scratchdir = scratchfolder(o);
    const cellclip clip = clipof(s.clip);
    addsurfaces(s, probe, clip);
    std::string why;
    if (!roomforpatches(probe, why))
        throw error(why);
    view v = s.view;
    v.scale = fitscale(s, o);
    return v;
}

void runscene(const scene &s, const options &o, passjob &job)
{
    job.scratchdir = scratchfolder(o);
    job.threads = o.threads;
    job.exact = s.hidden == hiddenmode::exact;
    std::exception_ptr thrown;
    double reached;
    job.progress = progressfor(o, thrown, reached);
    const cellclip clip = clipof(s.clip);
    addsurfaces(s, job, clip);
    if (o.points && !job.clip)
        o.points->lend(job.surfaces);
    if (o.records)
        job.memory = &o.records->memory;
    job.lightright = s.light.x;
    job.lightup = s.light.y;
    job.lighttoward = s.light.z;
    job.ambient = s.light.ambient;
    std::string why;
    passresult r = runpass(job, why);
    finish(r, thrown, why);
    if (o.stats) {
        o.stats->patches = job.stats.patches;
        o.stats->inside = job.stats.inside;
        o.stats->specks = job.stats.specks;
    }
}

// The full-colour job of s under o: its view, light, surfaces and where it
// works, nothing yet under the surfaces and no progress.
void setupfull(const scene &s, const options &o, fulljob &job)
{
    job.view = toview(drawnview(s, o));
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
    for (const surface &f : s.surfaces)
        job.surfaces.push_back({f.x, f.y, f.z, gridof(f), tofull(f.front), tofull(f.back)});
}

// The side of the full-colour job's surfaces that the colour bar shows, as
// barsurface chooses it; nullptr for none.
const fullside *fullbarside(const fulljob &job)
{
    for (const fullsurface &f : job.surfaces)
        if (f.front.kind != sideflat || f.back.kind != sideflat)
            return f.front.kind != sideflat ? &f.front : &f.back;
    return nullptr;
}

// A full-colour picture's PNG encoded on a thread of its own while the pass
// draws it, each row once the bands down to it are done: encodergbpng's
// bytes for the whole picture, most of the encoding's time hidden behind
// the drawing's. The pass's pixels must outlive it: it is made after the
// job, to be stopped and waited for before the job goes.
class rowencoder {
public:
    rowencoder() = default;
    rowencoder(const rowencoder &) = delete;
    rowencoder &operator=(const rowencoder &) = delete;
    ~rowencoder()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        grown.notify_all();
        if (worker.joinable())
            worker.join();
    }

    // false when no thread is to be had: the picture is then encoded after.
    // A large picture's blocks of rows on up to threads threads, each
    // waiting for its rows.
    bool start(int width, int height, int channels, int threads, std::vector<unsigned char> &png)
    {
        const size_t rowbytes = size_t(width) * size_t(channels);
        auto row = [this, rowbytes](int y) -> const uint8_t * {
            try {
                std::unique_lock<std::mutex> hold(lock);
                grown.wait(hold, [&] { return stop || ready > y; });
                return stop ? nullptr : pixels + size_t(y) * rowbytes;
            } catch (...) {
                return nullptr;  // nothing may throw inside the encoder
            }
        };
        try {
            worker = std::thread([this, row, width, height, channels, threads, &png] {
                try {
                    encoded = encodergbrows(row, width, height, channels, png, why,
                                            std::max(1, threads), onpool);
                } catch (...) {
                    thrown = std::current_exception();
                }
            });
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

    // From the pass: rows 0 to rows - 1 of pixels are final.
    void rowsdone(const uint8_t *done, int rows)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            pixels = done;
            ready = rows;
        }
        grown.notify_all();
    }

    // Once the pass has drawn every row: waits for the last of them to be
    // encoded; false, with why, when libpng failed.
    bool finish(std::string &failed)
    {
        worker.join();
        if (thrown)
            std::rethrow_exception(thrown);
        failed = why;
        return encoded;
    }

private:
    std::mutex lock;
    std::condition_variable grown;
    const uint8_t *pixels = nullptr;
    int ready = 0;
    bool stop = false;
    std::thread worker;
    bool encoded = false;
    std::string why;
    std::exception_ptr thrown;
};

// The full-colour picture; with png set (and no colour bar) its PNG is
// encoded into it as well, alongside the drawing (see rowencoder): encoded
// is then 1, or -1 with why when libpng failed; it stays 0 where the
// picture was not encoded (no thread to be had).
image renderfull(const scene &s, const options &o, std::vector<unsigned char> *png = nullptr,
                 int *encoded = nullptr, std::string *encodefailed = nullptr)
{
    const bool bar = s.colourbar && anyshaded(s);
    fulljob job;
    setupfull(s, o, job);
    std::exception_ptr thrown;
    double reached;
    job.progress = progressfor(o, thrown, reached);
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
    rowencoder encoder;  // after the job: stopped before its pixels go
    if (png && !bar &&
        encoder.start(job.width, job.height, job.transparent ? 4 : 3, o.threads, *png))
        job.rowsdone = [&encoder](const uint8_t *pixels, int rows) {
            encoder.rowsdone(pixels, rows);
        };
    std::string why;
    passresult r = runfullpass(job, why);
    finish(r, thrown, why);
    if (job.rowsdone)
        *encoded = encoder.finish(*encodefailed) ? 1 : -1;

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
    if (const fullside *side = fullbarside(job))
        fullcolourbarwith(pic.pixels, pic.width, pic.height, pic.channels, job.width, side->ramp,
                          side->lo, side->hi,
                          rgbof(s.transparent ? 0 : labelcolour(s.background)));
    return pic;
}



void boxfor(const scene &s, const framing &f, axesbox &b);

// Each axis in pieces short enough to take their place in the depth order
// among the patches they pass (exact visibility draws them under the
// surfaces, as the old style did).
void arrowsegments(const scene &s, int16_t colour, passjob &job)
{
    constexpr int pieces = 64;
    const double l = s.axes.length;
    for (int a = 0; a < 3; ++a)
        for (int k = 0; k < pieces; ++k) {
            double from[3] = {0, 0, 0}, to[3] = {0, 0, 0};
            from[a] = l * k / pieces;
            to[a] = l * (k + 1) / pieces;
            job.segments.push_back({from[0], from[1], from[2], to[0], to[1], to[2], colour});
        }
}

static_assert(exactvectorlimit == exactvectorpatches, "one limit of exact vector pictures");

void writevector(const scene &s, const std::string &path, vectorkind kind, const options &o)
{
    validate(s);
    if (s.hidden == hiddenmode::exact) {
        // Refused before the file is begun: exact visibility as shapes
        // holds every patch in memory.
        double cells = 0;
        for (const surface &f : s.surfaces)
            cells += double(f.nu) * double(f.nv);
        if (cells > double(exactvectorpatches))
            throw error("cannot write \"" + path + "\": " + exactvectorrefusal((long long)cells));
        if (anyshaded(s) || s.colours == colours::full)
            throw error("cannot write \"" + path + "\": " + exactvectorunshaded);
    }
    std::string why;
    bool written = deliverstream(
        path,
        [&](const bytesink &write, std::string &) {
            const bool bar = s.colourbar && anyshaded(s);
            const bool full = s.colours == colours::full;
            const int background = s.transparent || full ? -1 : number(s.background);
            const int width = s.view.width + (bar ? colourbarwidth : 0);
            // Smooth shading where a PDF can give it: Gouraud meshes, each
            // painted whole, which no outline may come between.
            bool smooth = full;
            for (const surface &f : s.surfaces)
                smooth = smooth && !f.front.outlined && !f.back.outlined;
            vectorwriter w(kind, write, width, s.view.height, background, smooth);
            const rgbcolour fullback = rgbof(s.background);
            if (full && !s.transparent) {
                w.moveto(0, 0);
                w.lineto(width, 0);
                w.lineto(width, s.view.height);
                w.lineto(0, s.view.height);
                vectorpaint back;
                back.truecolour = true;
                back.rgb[0] = fullback.r;
                back.rgb[1] = fullback.g;
                back.rgb[2] = fullback.b;
                w.paint(&back, nullptr);
            }
            passjob job;
            job.view = toview(drawnview(s, o));
            // The axes as the picture draws them: a box's far faces under
            // the surfaces (its near edges come after them), the half-axes
            // under them (in full colour whatever their style).
            axesbox box;
            const bool boxed = s.axes.shown && s.axes.style == axesstyle::box && !full;
            // Exact visibility draws the arrows under the surfaces, as its
            // picture does.
            const bool exact = s.hidden == hiddenmode::exact;
            const bool arrows =
                s.axes.shown && s.axes.style == axesstyle::arrows && !full && !exact;
            const int16_t axescolour = int16_t(number(s.axes.colour));
            if (boxed) {
                boxfor(s, frame(s), box);
                vectorboxbehind(w, width, s.view.height, job.view, box);
            } else if (arrows) {
                arrowsegments(s, axescolour, job);
            } else if (s.axes.shown) {
                vectoraxes(w, job.view, int16_t(s.axes.length), number(s.axes.colour));
            }
            std::unique_ptr<patchsink> sink;
            if (exact) {
                job.exactvector = &w;
                job.target = canvas{nullptr, s.view.width, s.view.height};
            } else {
                sink = vectorsink(w, s.view.height);
                job.sink = sink.get();
            }
            fulljob fj;
            try {
                if (full) {
                    setupfull(s, o, fj);
                    job.scratchdir = fj.scratchdir;
                    job.threads = fj.threads;
                    std::exception_ptr thrown;
                    double reached;
                    fj.progress = job.progress = progressfor(o, thrown, reached);
                    std::string why;
                    finish(vectorfullpass(fj, job, w, why), thrown, why);
                } else {
                    runscene(s, o, job);
                }
            } catch (const error &) {
                if (w.failed())
                    return false;  // the file failed first: the delivery says how
                throw;
            }
            if (boxed)
                vectorboxinfront(w, width, s.view.height, job.view, box);
            else if (arrows)
                vectorarrowlabels(w, job.view, int16_t(s.axes.length), axescolour,
                                  {s.axes.xlabel.c_str(), s.axes.ylabel.c_str(),
                                   s.axes.zlabel.c_str()});
            bool back = false;
            const int16_t labels = s.transparent ? int16_t(0) : labelcolour(s.background);
            if (const fullside *side = full && bar ? fullbarside(fj) : nullptr) {
                vectorfullcolourbarwith(w, s.view.width, colourbarwidth, s.view.height,
                                        s.transparent ? nullptr : &fullback, side->ramp,
                                        side->lo, side->hi, labels);
            } else if (const passsurface *f = bar && !full ? barsurface(job.surfaces, back)
                                                           : nullptr) {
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

// The box the axes are drawn on: the clip box along the axes it cuts, the
// box of the points along the others; an axis that has no width is given
// one of 1 around its middle.
void boxfor(const scene &s, const framing &f, axesbox &b)
{
    for (int a = 0; a < 3; ++a) {
        b.lo[a] = s.clip.lo[a] != -HUGE_VAL ? s.clip.lo[a] : f.any ? f.lo[a] : -1;
        b.hi[a] = s.clip.hi[a] != HUGE_VAL ? s.clip.hi[a] : f.any ? f.hi[a] : 1;
        if (!(b.hi[a] > b.lo[a])) {
            const double m = b.lo[a] / 2 + b.hi[a] / 2;
            b.lo[a] = m - 0.5;
            b.hi[a] = m + 0.5;
        }
    }
    b.labels[0] = s.axes.xlabel.c_str();
    b.labels[1] = s.axes.ylabel.c_str();
    b.labels[2] = s.axes.zlabel.c_str();
    b.colour = int16_t(number(s.axes.colour));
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
    const size_t size = size_t(pic.width) * size_t(pic.height);
    pic.pixels.reserve(size);
    readypages(pic.pixels.data(), size, o.threads);
    pic.pixels.assign(size, uint8_t(number(s.background)));

    passjob job;
    job.view = toview(drawnview(s, o));
    job.target = canvas{pic.pixels.data(), pic.width, pic.height};
    const int16_t axescolour = int16_t(number(s.axes.colour));
    axesbox box;
    const bool boxed = s.axes.shown && s.axes.style == axesstyle::box;
    if (boxed) {
        boxfor(s, frame(s), box);
        boxbehind(job.view, job.target, box);
    } else if (s.axes.shown && s.axes.style == axesstyle::arrows &&
               s.hidden == hiddenmode::painter) {
        arrowsegments(s, axescolour, job);
    } else if (s.axes.shown) {
        axeswith(job.view, job.target, int16_t(s.axes.length), axescolour, axescolour);
    }
    runscene(s, o, job);
    if (boxed)
        boxinfront(job.view, job.target, box);
    else if (s.axes.shown && s.axes.style == axesstyle::arrows &&
             s.hidden == hiddenmode::painter)
        arrowlabels(job.view, job.target, int16_t(s.axes.length), axescolour,
                    {s.axes.xlabel.c_str(), s.axes.ylabel.c_str(), s.axes.zlabel.c_str()});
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

namespace {

// A grid point moved into the clip box, onto its nearest face.
void clamped(const clipbox &c, double &x, double &y, double &z)
{
    double *at[3] = {&x, &y, &z};
    for (int a = 0; a < 3; ++a)
        *at[a] = *at[a] < c.lo[a] ? c.lo[a] : *at[a] > c.hi[a] ? c.hi[a] : *at[a];
}

// How far the points that count may lie along each axis, from a sample of
// the grid points: beyond these a point is far outside the others.
struct fences {
    double lo[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    double hi[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    bool holds(double x, double y, double z) const
    {
        return x >= lo[0] && x <= hi[0] && y >= lo[1] && y <= hi[1] && z >= lo[2] &&
               z <= hi[2];
    }
};

// Each surface's share of a sample of about most things in all (grid
// points, or cells), by its grid's count of them: 0 (all of them) for
// every surface when most < 1 or the scene has no more; else at least one.
std::vector<long long> sampleshares(const scene &s, long long most, bool points)
{
    std::vector<long long> share(s.surfaces.size(), 0);
    const int extra = points ? 1 : 0;
    double all = 0;
    for (const surface &f : s.surfaces)
        all += (double(f.nu) + extra) * (double(f.nv) + extra);
    if (most < 1 || all <= double(most))
        return share;
    for (size_t k = 0; k < share.size(); ++k) {
        const surface &f = s.surfaces[k];
        const double own = (double(f.nu) + extra) * (double(f.nv) + extra);
        share[k] = std::max(1LL, (long long)(double(most) * (own / all)));
    }
    return share;
}

// Every grid point of every surface in turn (or of a sample of about most
// of them), finite and moved into the clip box, with the number of its
// surface; looked, when given, counts each surface's points visited. The
// fit walks over the points more than once before a picture is drawn, so
// they are worked out a block of rows at a time on up to threads threads
// (the coordinate functions then called concurrently, as the passes call
// them), and visited here in the serial walk's order: a visit sees the same
// points in the same order on any number of threads, and an exception from
// a coordinate function comes out after the points before it were visited,
// as it would one by one.
template <class Visit>
void eachpoint(const scene &s, Visit visit, long long most = 0,
               std::vector<long long> *looked = nullptr, int threads = 1)
{
    constexpr size_t blockpoints = 32768;  // the points of a block, about
    constexpr size_t parallelpoints = 4096;  // fewer are not worth the threads
    struct rowpoints {
        std::vector<double> xyz;  // x, y, z of each point done
        size_t done = 0;
        std::exception_ptr thrown;  // what the point after the done ones threw
    };
    const std::vector<long long> share = sampleshares(s, most, true);
    if (looked)
        looked->assign(s.surfaces.size(), 0);
    std::vector<rowpoints> rows;
    std::vector<double> us, vs;
    for (size_t k = 0; k < s.surfaces.size(); ++k) {
        const surface &f = s.surfaces[k];
        gridcornervalues(gridof(f), share[k], us, vs);
        if (looked)
            (*looked)[k] = (long long)us.size() * (long long)vs.size();
        const size_t cols = vs.size();
        if (cols == 0)
            continue;
        const size_t perblock = std::max<size_t>(1, blockpoints / cols);
        rows.resize(std::min(perblock, us.size()));
        for (size_t first = 0; first < us.size(); first += perblock) {
            const size_t count = std::min(perblock, us.size() - first);
            // Made here: memory a pool thread takes stays with it.
            for (size_t r = 0; r < count; ++r)
                rows[r].xyz.resize(cols * 3);
            std::atomic<size_t> next{0};
            auto work = [&] {
                for (size_t r; (r = next++) < count;) {
                    rowpoints &o = rows[r];
                    o.done = 0;
                    o.thrown = nullptr;
                    const double u = us[first + r];
                    double *at = o.xyz.data();
                    size_t c = 0;  // counted here: o.done shares a cache line with others
                    try {
                        for (; c < cols; ++c, at += 3) {
                            const double v = vs[c];
                            at[0] = f.x(u, v);
                            at[1] = f.y(u, v);
                            at[2] = f.z(u, v);
                        }
                    } catch (...) {
                        o.thrown = std::current_exception();
                    }
                    o.done = c;
                }
            };
            if (threads > 1 && count * cols >= parallelpoints) {
                workgroup group(threads - 1, [&work](int) { work(); });
                work();
                group.wait();
            } else {
                work();
            }
            for (size_t r = 0; r < count; ++r) {
                const rowpoints &o = rows[r];
                for (size_t c = 0; c < o.done; ++c) {
                    double x = o.xyz[c * 3], y = o.xyz[c * 3 + 1], z = o.xyz[c * 3 + 2];
                    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
                        continue;
                    clamped(s.clip, x, y, z);
                    visit(k, x, y, z);
                }
                if (o.thrown)
                    std::rethrow_exception(o.thrown);
            }
        }
    }
}

fences fencesof(const scene &s, long long sample, int threads = 1)
{
    // Every point up to a sample of 65536, else every n-th, by the grids'
    // counts (or the sample's): the same points on every run.
    constexpr double most = 65536;
    double all = 0;
    for (const surface &f : s.surfaces)
        all += (double(f.nu) + 1) * (double(f.nv) + 1);
    if (sample > 0 && all > double(sample))
        all = double(sample);
    const long long every = all > most ? (long long)std::ceil(all / most) : 1;
    std::vector<double> at[3];
    long long seen = 0;
    eachpoint(
        s,
        [&](size_t, double x, double y, double z) {
            if (seen++ % every)
                return;
            at[0].push_back(x);
            at[1].push_back(y);
            at[2].push_back(z);
        },
        sample, nullptr, threads);
    fences f;
    const size_t n = at[0].size();
    if (n < 10)
        return f;  // too few to tell a few from the rest
    double lo[3], hi[3], widest = 0;
    const size_t l = (n - 1) / 10, h = (n - 1) - (n - 1) / 10;
    for (int a = 0; a < 3; ++a) {
        std::nth_element(at[a].begin(), at[a].begin() + long(l), at[a].end());
        lo[a] = at[a][l];
        std::nth_element(at[a].begin(), at[a].begin() + long(h), at[a].end());
        hi[a] = at[a][h];
        widest = std::fmax(widest, hi[a] - lo[a]);
    }
    if (!(widest > 0) || !std::isfinite(widest))
        return f;  // nearly every point in one place: none stands out
    for (int a = 0; a < 3; ++a) {
        f.lo[a] = lo[a] - 3 * widest;
        f.hi[a] = hi[a] + 3 * widest;
    }
    return f;
}

}  // namespace

framing frame(const scene &s)
{
    return frame(s, 0);
}

namespace {

framing framewith(const scene &s, long long most, int threads)
{
    validate(s);
    const fences f = fencesof(s, most, threads);
    framing out;
    out.faroutside.assign(s.surfaces.size(), 0);
    for (int a = 0; a < 3; ++a) {
        out.lo[a] = HUGE_VAL;
        out.hi[a] = -HUGE_VAL;
        out.middle[a] = 0;
    }
    eachpoint(
        s,
        [&](size_t k, double x, double y, double z) {
            if (!f.holds(x, y, z)) {
                ++out.faroutside[k];
                return;
            }
            const double at[3] = {x, y, z};
            for (int a = 0; a < 3; ++a) {
                out.lo[a] = std::fmin(out.lo[a], at[a]);
                out.hi[a] = std::fmax(out.hi[a], at[a]);
            }
            ++out.points;
        },
        most, &out.looked, threads);
    for (long long share : sampleshares(s, most, true))
        out.sampled = out.sampled || share > 0;
    out.any = out.points > 0;
    if (out.any)
        for (int a = 0; a < 3; ++a)
            out.middle[a] = out.lo[a] / 2 + out.hi[a] / 2;  // no overflow at the largest
    return out;
}

}  // namespace

framing frame(const scene &s, long long most) { return framewith(s, most, 1); }

framing frame(const scene &s, const options &o)
{
    return framewith(s, 0, o.threads < 1 ? 1 : o.threads);
}

double fitscale(const scene &s)
{
    return fitscale(s, 0);
}

namespace {

double fitscalewith(const scene &s, long long most, int threads)
{
    validate(s);
    viewparams p = toview(s.view);
    const int w = s.view.width, h = s.view.height;
    const bool boxed = s.axes.shown && s.axes.style == axesstyle::box;
    axesbox b;
    if (boxed)
        boxfor(s, framewith(s, most, threads), b);
    // A box's numbers and labels stand outside it.
    const double margin = (w < h ? w : h) / 20 + (boxed ? boxroom(b) : 0);
    // Where the middle point lands before the origin is moved: the points
    // are fitted about it.
    double mh = 0, mv = 0;
    if (s.view.centred)
        projectwith(p, s.view.middle[0], s.view.middle[1], s.view.middle[2], mh, mv);
    const double cx = s.view.centred ? double((w - 1) / 2) : p.centrex;
    const double cy = s.view.centred ? double((h - 1) / 2) : p.centrey;
    // Each point bounds the scale on the side it lies toward: h * scale +
    // centrex stays within margin .. w - 1 - margin, and likewise upward.
    double best = INFINITY;
    auto bound = [&best](double offset, double room) {
        if (offset != 0 && room / offset > 0 && room / offset < best)
            best = room / offset;
    };
    auto inside = [&](double x, double y, double z) {
        double ph, pv;
        projectwith(p, x, y, z, ph, pv);
        ph = ph - mh;
        pv = pv - mv;
        bound(ph, ph > 0 ? (w - 1 - margin) - cx : margin - cx);
        bound(pv, pv > 0 ? cy - margin : cy - (h - 1 - margin));
    };
    const fences f = fencesof(s, most, threads);
    eachpoint(
        s,
        [&](size_t, double x, double y, double z) {
            if (f.holds(x, y, z))
                inside(x, y, z);
        },
        most, nullptr, threads);
    if (boxed) {
        for (int k = 0; k < 8; ++k)
            inside(k & 1 ? b.hi[0] : b.lo[0], k & 2 ? b.hi[1] : b.lo[1],
                   k & 4 ? b.hi[2] : b.lo[2]);
    } else if (s.axes.shown) {  // the axes' ends, where their labels stand
        double l = s.axes.length;
        inside(l, 0, 0);
        inside(0, l, 0);
        inside(0, 0, l);
    }
    // A scene that is one point (or has none that is finite) keeps its
    // scale; asked to fit, it takes 50 pixels a unit.
    if (std::isfinite(best) && best > 0)
        return best;
    return s.view.scale == view::fit ? 50 : s.view.scale;
}

}  // namespace

double fitscale(const scene &s, long long most) { return fitscalewith(s, most, 1); }

double fitscale(const scene &s, const options &o)
{
    return fitscalewith(s, 0, o.threads < 1 ? 1 : o.threads);
}

std::vector<surfacesurvey> survey(const scene &s)
{
    return survey(s, 0);
}

std::vector<surfacesurvey> survey(const scene &s, long long most)
{
    validate(s);
    viewparams p = toview(s.view);
    const std::vector<long long> share = sampleshares(s, most, false);
    const cellclip clip = clipof(s.clip);
    std::vector<surfacesurvey> out;
    for (size_t k = 0; k < s.surfaces.size(); ++k) {
        const surface &f = s.surfaces[k];
        surfacesurvey one;
        one.looked = tessellatesample(
            p, f.x, f.y, f.z, gridof(f), share[k],
            [&one](const patchrec &) {
                ++one.patches;
                return true;
            },
            one.cells, &one.skipped, s.clip.cuts() ? &clip : nullptr);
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

// The picture's PNG, a large one's blocks on up to threads threads (the
// same bytes on any number).
std::vector<uint8_t> encoded(const image &picture, const std::string &name, int threads)
{
    checkpixels(picture, name);
    std::vector<unsigned char> png;
    std::string why;
    threads = std::max(1, threads);
    const bool done =
        picture.channels == 1
            ? ::encodepng(picture.pixels.data(), picture.width, picture.height, 0, png, why,
                          threads, onpool)
            : encodergbpng(picture.pixels.data(), picture.width, picture.height,
                           picture.channels, png, why, threads, onpool);
    if (!done)
        throw error("cannot write picture \"" + printable(name) + "\": " + why);
    return png;
}

void writepngon(const image &picture, const std::string &path, int threads)
{
    const std::vector<uint8_t> png = encoded(picture, path, threads);
    std::string why;
    if (!deliver(path, png.data(), png.size(), "picture", why))
        throw error(why);
}

}  // namespace

std::vector<uint8_t> encodepng(const image &picture)
{
    return encoded(picture, "in memory", processors());
}

void writepng(const image &picture, const std::string &path)
{
    writepngon(picture, path, processors());
}

image renderpng(const scene &s, const std::string &path, const options &o)
{
    validate(s);
    image pic;
    std::vector<unsigned char> png;
    int encoded = 0;
    std::string why;
    if (s.colours == colours::full && !(s.colourbar && anyshaded(s)) && o.threads > 1)
        pic = renderfull(s, o, &png, &encoded, &why);
    else
        pic = render(s, o);
    if (encoded == 0) {
        writepngon(pic, path, o.threads);  // drawn first, encoded after
        return pic;
    }
    if (encoded < 0)
        throw error("cannot write picture \"" + printable(path) + "\": " + why);
    if (!deliver(path, png.data(), png.size(), "picture", why))
        throw error(why);
    return pic;
}

}  // namespace surfrender
