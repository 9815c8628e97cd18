// surfrender: draws the surfaces of a scene file. A thin command over the
// library: it parses the options, reads the scene, turns failures into one
// line and an exit status (0 drawn, 1 failed while drawing or writing, 2 a
// bad command line or scene file), and shows or writes the picture.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "animate.h"
#include "guardmain.h"
#include "options.h"
#include "printable.h"
#include "progressbar.h"
#include "removeonsignal.h"
#include "scenefile.h"
#include "screen.h"
#include "surfrender/surfrender.hpp"
#include "window.h"
#include "viewer.h"

#ifndef SURFRENDER_VERSION
#define SURFRENDER_VERSION "unknown"
#endif

namespace {

const char usage[] = "usage: surfrender SCENE.toml [options]   (surfrender --help lists them)";

// What the command line asks beyond the scene file.
struct request {
    std::string scenepath, output, format, azimuth, elevation, scale, grid, background, size,
        scratch, maxpatches, colours, hidden, centre;
    std::vector<std::string> sets;
    int threads = 0;  // 0: every processor
    bool check = false;
    bool force = false;
    bool colourbar = false;
};

// A bad value on the command line: exit status 2.
struct badoption : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "N" or "A,B" (or "AxB") as two whole numbers within lo..hi.
void pair(const std::string &text, char sep, bool single, long lo, long hi, const char *what,
          int &a, int &b)
{
    auto whole = [&](const std::string &t) {
        char *end = nullptr;
        errno = 0;
        long n = t.empty() ? 0 : std::strtol(t.c_str(), &end, 10);
        if (t.empty() || *end || errno || n < lo || n > hi)
            throw badoption(std::string(what) + ": \"" + text + "\": whole numbers " +
                            std::to_string(lo) + " to " + std::to_string(hi) + " are wanted");
        return int(n);
    };
    size_t at = text.find(sep);
    if (at == std::string::npos) {
        if (!single)
            throw badoption(std::string(what) + ": \"" + text + "\": write it as A" + sep + "B");
        a = b = whole(text);
        return;
    }
    a = whole(text.substr(0, at));
    b = whole(text.substr(at + 1));
}

double constant(const std::string &text, const char *what)
{
    try {
        return constantvalue(text, what);
    } catch (const sceneerror &e) {
        throw badoption(e.what());
    }
}

// "X,Y,Z", each a number or an expression of constants.
void centreof(const std::string &text, double (&middle)[3])
{
    size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
    if (b == std::string::npos || text.find(',', b + 1) != std::string::npos)
        throw badoption("--centre: \"" + text + "\": write it as X,Y,Z, origin or fit");
    middle[0] = constant(text.substr(0, a), "--centre x");
    middle[1] = constant(text.substr(a + 1, b - a - 1), "--centre y");
    middle[2] = constant(text.substr(b + 1), "--centre z");
}

// The command line's overrides, over what the scene file says.
void override(const request &r, loadedscene &f)
{
    surfrender::scene &s = f.scene;
    bool degrees = false;
    try {
        if (!r.azimuth.empty()) {
            s.view.azimuth = anglevalue(r.azimuth, "--azimuth", degrees);
            f.degrees = f.degrees || degrees;
        }
        if (!r.elevation.empty()) {
            s.view.elevation = anglevalue(r.elevation, "--elevation", degrees);
            f.degrees = f.degrees || degrees;
        }
    } catch (const sceneerror &e) {
        throw badoption(e.what());
    }
    if (r.scale == "fit") {
        f.fitscale = true;
    } else if (!r.scale.empty()) {
        s.view.scale = constant(r.scale, "--scale");
        if (!(s.view.scale > 0))
            throw badoption("--scale: \"" + r.scale + "\": above 0, or fit");
        f.fitscale = false;
    }
    if (!r.grid.empty()) {
        int nu, nv;
        pair(r.grid, ',', true, 1, surfrender::maxgrid, "--grid", nu, nv);
        for (surfrender::surface &one : s.surfaces) {
            one.nu = nu;
            one.nv = nv;
        }
    }
    if (r.background == "none") {
        s.background = 0;
        s.transparent = true;
    } else if (!r.background.empty()) {
        s.background = colourvalue(r.background);
        s.transparent = false;
        if (s.background < 0)
            throw badoption("--background: \"" + r.background +
                            "\": 0 to 15 or a colour name (black, blue, ..., white)");
    }
    if (!r.size.empty())
        pair(r.size, 'x', false, 1, surfrender::maxsize, "--size", s.view.width, s.view.height);
    if (r.colourbar)
        s.colourbar = true;
    if (r.colours == "full")
        s.colours = surfrender::colours::full;
    else if (r.colours == "16")
        s.colours = surfrender::colours::sixteen;
    else if (!r.colours.empty())
        throw badoption("--colours: \"" + r.colours + "\": 16 or full");
    if (!r.hidden.empty() && !hiddenvalue(r.hidden, s.hidden))
        throw badoption("--hidden: \"" + r.hidden + "\": " + hiddenwords + " is wanted");
    if (r.centre == "fit") {
        f.fitcentre = true;
    } else if (r.centre == "origin") {
        f.fitcentre = false;
        s.view.middle[0] = s.view.middle[1] = s.view.middle[2] = 0;
    } else if (!r.centre.empty()) {
        centreof(r.centre, s.view.middle);
        f.fitcentre = false;
    }
    try {
        surfrender::validate(s);
    } catch (const surfrender::error &e) {
        throw badoption(e.what());
    }
}

// A number of bytes as a person reads it: exact, with MB or GB beside a
// large one.
std::string amount(long long bytes)
{
    char text[80];
    if (bytes < 1000000)
        std::snprintf(text, sizeof text, "%lld bytes", bytes);
    else if (bytes < 1000000000)
        std::snprintf(text, sizeof text, "%lld bytes (%.1f MB)", bytes, double(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%lld bytes (%.1f GB)", bytes, double(bytes) / 1e9);
    return text;
}

// The most patches a render may make unless --max-patches says otherwise:
// ten times the finest shipped scene's, about 3.4 GB of scratch file.
constexpr long long defaultmaxpatches = 100000000;

// The grids' cells, an upper bound of the patches, by arithmetic alone: a
// scene of a huge grid is told before a single point of it is evaluated
// (the fit of the scale and the render walk them all).
long long gridcells(const surfrender::scene &s)
{
    long long cells = 0;
    for (const surfrender::surface &one : s.surfaces)
        cells += (long long)one.nu * one.nv;
    return cells;
}

// The bytes and the budget as --check states them, or the one line that
// refuses a render over the budget (thrown as a bad scene: nothing is done).
void budget(const request &r, const loadedscene &f, bool check)
{
    long long most = defaultmaxpatches;
    if (!r.maxpatches.empty()) {
        int lo, hi;
        pair(r.maxpatches, ',', true, 1, INT32_MAX, "--max-patches", lo, hi);
        most = lo;
    }
    const long long cells = gridcells(f.scene);
    const long long bytes = cells * surfrender::patchbytes;
    char line[300];
    if (cells > most) {
        std::snprintf(line, sizeof line,
                      "the grids come to %lld patches, more than the %lld allowed "
                      "(--max-patches N allows more); they would need %s of scratch space",
                      cells, most, amount(bytes).c_str());
        throw sceneerror(printable(r.scenepath) + ": " + line);
    }
    if (check) {
        std::snprintf(line, sizeof line,
                      "%lld grid cells: up to %lld patches and %s of scratch space "
                      "(at most %lld patches allowed)",
                      cells, cells, amount(bytes).c_str(), most);
        std::printf("%s: %s\n", printable(r.scenepath).c_str(), line);
        std::fflush(stdout);  // said before the walks that follow
    }
}

// The picture formats -o writes, by --format or by the file's extension.
enum class outformat { png, svg, pdf, gif, webp };
struct formatrow {
    const char *name;
    outformat format;
};
const formatrow formats[] = {{"png", outformat::png},  {"svg", outformat::svg},
                             {"pdf", outformat::pdf},  {"gif", outformat::gif},
                             {"webp", outformat::webp}};

// The format of the picture for -o: --format's when given, else the one
// the file's extension names; a name without one (or "-") is PNG. An
// extension or a format of none of these is refused.
outformat formatfor(const request &r)
{
    auto lookup = [](std::string name, bool &found) {
        for (char &c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        found = true;
        for (const formatrow &row : formats)
            if (name == row.name)
                return row.format;
        found = false;
        return outformat::png;
    };
    bool found;
    if (!r.format.empty() && r.output.empty())
        throw badoption("--format " + r.format + ": a format is for the file of -o");
    if (!r.format.empty()) {
        outformat f = lookup(r.format, found);
        if (!found)
            throw badoption("--format: \"" + r.format + "\": png, svg, pdf, gif or webp");
        return f;
    }
    const std::string &path = r.output;
    size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    if (path.empty() || dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return outformat::png;  // no extension (a leading dot names no format)
    outformat f = lookup(path.substr(dot + 1), found);
    if (!found)
        throw badoption("-o \"" + path + "\": no picture format has the extension \"" +
                        path.substr(dot) +
                        "\" (.png, .svg, .pdf, .gif or .webp; or say it with --format)");
    return f;
}

// Exact visibility in SVG and PDF holds every patch in memory: a scene of
// more grid cells than that allows is refused before a point is walked, as
// is one with lit or valued sides or in full colour, which it does not draw. An output the
// formats do not know is left to its own refusal.
void exactvectorbudget(const request &r, const loadedscene &f)
{
    if (r.output.empty() || f.scene.hidden != surfrender::hiddenmode::exact)
        return;
    outformat format;
    try {
        format = formatfor(r);
    } catch (const badoption &) {
        return;
    }
    if (format != outformat::svg && format != outformat::pdf)
        return;
    bool flat = f.scene.colours != surfrender::colours::full;
    for (const surfrender::surface &one : f.scene.surfaces)
        flat = flat && one.front.shade == surfrender::shading::flat &&
               one.back.shade == surfrender::shading::flat;
    if (!flat)
        throw sceneerror("surfrender: -o " + printable(r.output) +
                         ": exact hidden surfaces in SVG and PDF draw flat sides in 16 colours "
                         "only, not lit or valued sides or full colour yet: write a PNG "
                         "(-o NAME.png), or draw in painter's order (--hidden painter)");
    const long long cells = gridcells(f.scene);
    if (cells <= surfrender::exactvectorlimit)
        return;
    char line[400];
    std::snprintf(line, sizeof line,
                  "exact hidden surfaces in SVG and PDF hold every patch in memory, and the "
                  "grids come to %lld patches, more than the %lld allowed: write a PNG "
                  "(-o NAME.png), or draw in painter's order (--hidden painter)",
                  cells, surfrender::exactvectorlimit);
    throw sceneerror("surfrender: -o " + printable(r.output) + ": " + line);
}

// What --check looks at of a scene of larger grids: a sample of about so
// many grid points for the fit and as many cells for the patch counts,
// each about a tenth of a second (a few microseconds a point or cell), so
// that it answers at once at any grid; a render walks them all.
constexpr long long checksample = 1 << 17;

// The middle and the scale that fit, once the budget allows the walks over
// every grid point they take (or, for most > 0, over a sample of about
// most of them, as --check takes); what the fit would have the user know
// (points far outside the rest) goes into warnings; the walks over every
// point run on up to threads threads. Returns what the scale's line adds
// when it comes from a sample, else "".
std::string fitview(const request &r, loadedscene &f, std::vector<std::string> &warnings,
                    long long most = 0, int threads = 1)
{
    surfrender::options o;
    o.threads = threads;
    surfrender::scene &s = f.scene;
    if (!f.fitcentre && !f.fitscale)
        return "";
    const surfrender::framing box = most > 0 ? surfrender::frame(s, most) : surfrender::frame(s, o);
    if (f.fitcentre)
        for (int a = 0; a < 3; ++a)
            s.view.middle[a] = box.middle[a];
    if (f.fitscale)
        s.view.scale = most > 0 ? surfrender::fitscale(s, most) : surfrender::fitscale(s, o);
    long long looked = 0;
    for (long long n : box.looked)
        looked += n;
    for (size_t k = 0; k < box.faroutside.size(); ++k) {
        if (!box.faroutside[k])
            continue;
        const std::string many = std::to_string(box.faroutside[k]);
        const bool one = box.faroutside[k] == 1;
        warnings.push_back("warning: " + printable(r.scenepath) + ": surface " +
                           std::to_string(k + 1) + ": " +
                           (box.sampled ? many + " of a sample of " +
                                              std::to_string(box.looked[k]) + " of its grid points"
                                        : many + (one ? " grid point" : " grid points")) +
                           (one ? " lies" : " lie") +
                           " far outside the rest, left out of the fit; a [clip] box "
                           "(x, y, z = [min, max]) cuts the surface to what it shows");
    }
    if (!box.sampled)
        return "";
    return " to a sample of " + std::to_string(looked) +
           " grid points; a render fits to every one, which may differ a little";
}

// A folder named in path that is not there, "" when there is none such:
// said before a long render, not after it.
std::string missingfolder(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "";
    const std::string folder = path.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0 || errno != ENOENT)
        return "";
    return folder;
}

std::string stemof(const std::string &path)
{
    if (path == "-")
        return "stdin";
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0)
        name.erase(name.size() - 5);
    return name.empty() ? "surfrender" : name;
}

// A count of the cells looked at, scaled to the whole grid.
long long estimate(long long counted, const surfrender::surfacesurvey &one)
{
    if (one.looked == one.cells || one.looked == 0)
        return counted;
    return std::llround(double(counted) * (double(one.cells) / double(one.looked)));
}

// The --check summary: what would be drawn (fitnote: what the scale's line
// adds). The patch counts are exact up to checksample cells, else
// estimates from a sample of that many, and said to be.
void summary(const request &r, const loadedscene &f, const std::string &fitnote)
{
    const surfrender::scene &s = f.scene;
    std::vector<surfrender::surfacesurvey> each = surfrender::survey(s, checksample);
    long long patches = 0, cells = 0, looked = 0;
    for (const auto &one : each) {
        patches += estimate(one.patches, one);
        cells += one.cells;
        looked += one.looked;
    }
    const bool sampled = looked != cells;
    std::printf("%s: %zu surface%s, %s%lld patches", printable(r.scenepath).c_str(), each.size(),
                each.size() == 1 ? "" : "s", sampled ? "about " : "", patches);
    if (sampled)
        std::printf(" (estimated from a sample of %lld of the %lld cells)", looked, cells);
    std::printf("\n");
    for (size_t k = 0; k < each.size(); ++k) {
        const surfrender::surfacesurvey &one = each[k];
        const bool part = one.looked != one.cells;
        std::printf("surface %zu: grid %d x %d, %s%lld patches", k + 1, s.surfaces[k].nu,
                    s.surfaces[k].nv, part ? "about " : "", estimate(one.patches, one));
        if (one.skipped)
            std::printf(", %s%lld cells left out (a corner is not a finite point)",
                        part ? "about " : "", estimate(one.skipped, one));
        if (part)
            std::printf(" (from %lld of its %lld cells)", one.looked, one.cells);
        std::printf("\n");
    }
    for (size_t k = 0; k < each.size(); ++k) {
        const surfrender::surfacesurvey &one = each[k];
        if (one.looked == 0 || one.patches > 0 || one.skipped != one.looked)
            continue;
        if (one.looked == one.cells)
            std::fprintf(stderr,
                         "surfrender: warning: %s: surface %zu is nowhere a finite point: it "
                         "draws nothing\n",
                         printable(r.scenepath).c_str(), k + 1);
        else
            std::fprintf(stderr,
                         "surfrender: warning: %s: surface %zu is not a finite point in any of "
                         "the %lld of its cells looked at: it may draw nothing\n",
                         printable(r.scenepath).c_str(), k + 1, one.looked);
    }
    char rgb[8];
    std::snprintf(rgb, sizeof rgb, "#%06x", unsigned(s.background & 0xffffff));
    std::printf("view: azimuth %s, elevation %s, scale %s%s, size %d x %d, background %s%s\n",
                angletext(s.view.azimuth, f.degrees).c_str(),
                angletext(s.view.elevation, f.degrees).c_str(),
                shortest(s.view.scale).c_str(),
                f.fitscale ? (" (fit" + fitnote + ")").c_str() : "",
                s.view.width, s.view.height,
                s.transparent                   ? "none"
                : surfrender::isrgb(s.background) ? rgb
                                                  : colournames[s.background & 15],
                s.colours == surfrender::colours::full ? ", full colour" : "");
}

// A picture target that must not be written, as the one line and its
// status, or status 0: the scene file itself (however it is named: through
// a link, another path); without force, a file this user could not write
// (renaming a new picture over it would still work in a folder of ours,
// and lose a picture somebody protected).
int refusedtarget(const std::string &target, const request &r, std::string &why)
{
    struct stat there, scene;
    if (target == "-" || ::stat(target.c_str(), &there) != 0)
        return 0;
    if (::stat(r.scenepath.c_str(), &scene) == 0 && there.st_dev == scene.st_dev &&
        there.st_ino == scene.st_ino) {
        why = "the picture \"" + target + "\" would replace the scene file \"" + r.scenepath +
              "\": name another file";
        return 2;
    }
    if (!r.force && S_ISREG(there.st_mode) &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM)) {
        why = "cannot write picture \"" + target +
              "\": it is read-only (--force replaces it all the same)";
        return 1;
    }
    return 0;
}

// Scratch files of renders that were killed, removed from the folder this
// one uses: said once, since nothing else would ever tell of them.
void sayleftovers(const surfrender::leftovers &gone, const std::string &scratch)
{
    if (gone.files == 0)
        return;
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = !scratch.empty() ? scratch : tmp && *tmp ? tmp : "/tmp";
    std::fprintf(stderr,
                 "surfrender: removed %d scratch file%s of %s that killed renders left in \"%s\"\n",
                 gone.files, gone.files == 1 ? "" : "s", amount(gone.bytes).c_str(),
                 printable(folder).c_str());
}


// Whether every pixel is the background: its colour number in 16 colours,
// its RGB in full colour, alpha 0 where the background is transparent.
bool blank(const surfrender::image &pic, const surfrender::scene &s)
{
    std::vector<uint8_t> background;
    const int b = s.background;
    if (pic.channels == 1)
        background = {uint8_t(b & 15)};
    else if (s.transparent)
        background = {0, 0, 0, 0};
    else if (surfrender::isrgb(b))
        background = {uint8_t(b >> 16 & 255), uint8_t(b >> 8 & 255), uint8_t(b & 255)};
    else
        background = {surfrender::palette[b & 15][0], surfrender::palette[b & 15][1],
                      surfrender::palette[b & 15][2]};
    const size_t n = background.size(), size = pic.pixels.size();
    if (n != size_t(pic.channels))
        return false;
    if (size < n)
        return true;  // no pixels
    // The first pixel the background's and every byte the same as the one
    // a pixel before it: memcmp's pace, not a pixel at a time through a
    // picture of up to 256 MiB.
    const uint8_t *at = pic.pixels.data();
    return std::memcmp(at, background.data(), n) == 0 && std::memcmp(at, at + n, size - n) == 0;
}

// A picture that shows nothing of the surfaces is written all the same (it
// is what was asked for), but a picture of nothing, or of nothing but
// outlines, is most often a mistake nothing else would point to. A
// full-colour render reports no patches: only its blankness is told.
void saynothingshown(const request &r, const std::string &target,
                     const surfrender::renderstats &drawn, const surfrender::image &pic,
                     const surfrender::scene &s)
{
    if (drawn.inside > 0 && drawn.specks * 10 >= drawn.inside * 9)
        std::fprintf(stderr,
                     "surfrender: warning: the picture in %s is all outline: %lld of the %lld "
                     "patches of %s in it are at most 2 pixels across at scale %s (a larger "
                     "--scale or a coarser --grid shows their colours)\n",
                     printable(target).c_str(), drawn.specks, drawn.inside,
                     printable(r.scenepath).c_str(), shortest(s.view.scale).c_str());
    else if (blank(pic, s))
        std::fprintf(stderr,
                     "surfrender: warning: the picture in %s is blank: no patch of %s came out "
                     "in it (where a surface is nowhere a finite point, --check says so; "
                     "or the view misses it)\n",
                     printable(target).c_str(), printable(r.scenepath).c_str());
}

int run(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "join")
        return runjoin(argc - 1, argv + 1);
    request r;
    animrequest ar;
    optiontable t;
    t.description = "Draws the shaded surfaces of a scene file: on a desktop in a window, "
                    "otherwise into a PNG file.";
    t.name = "surfrender";
    addtext(t, "SCENE", r.scenepath, "the scene file (TOML); - reads it from standard input", "",
            true);
    addtext(t, "-o,--output", r.output,
            "write the picture to FILE (PNG, or SVG or PDF by its extension) and open no "
            "window; - writes it to standard output",
            "FILE");
    addtext(t, "--format", r.format,
            "the picture's format for -o: png, svg or pdf, or an animation's gif or "
            "webp (default: from FILE's extension, png without one)",
            "FORMAT");
    addtext(t, "--azimuth", r.azimuth,
            "turn about the z axis, in radians (-pi/6) or degrees (-30deg); a larger "
            "azimuth moves the eye from +x toward -y, turning the scene counter-clockwise "
            "as seen from above",
            "ANGLE");
    addtext(t, "--elevation", r.elevation,
            "tilt of the view, in radians or degrees; below 0 the eye is above the xy "
            "plane looking down, above 0 below it looking up",
            "ANGLE");
    addtext(t, "--scale", r.scale,
            "pixels per world unit, or fit: the largest scale at which the whole scene "
            "fits",
            "PX");
    addtext(t, "--grid", r.grid, "grid intervals of every surface: N, or NU,NV", "N");
    addtext(t, "--background", r.background,
            "background colour: 0 to 15 or a name, or none (no background in SVG and "
            "PDF, black in PNG)",
            "COLOUR");
    addtext(t, "--size", r.size, "picture size in pixels", "WxH");
    addtexts(t, "--set", r.sets, "give parameter NAME of [params] the value VALUE", "NAME=VALUE");
    addtext(t, "--hidden", r.hidden,
            "how hidden surfaces are removed: painter (patches painted far to near) or "
            "exact (each pixel shows the nearest surface)",
            "painter|exact");
    addwhole(t, "--threads", r.threads, 1, 1024,
             "threads that evaluate the surfaces and paint (default: every processor)", "N");
    animationoptions(t, ar);
    addtext(t, "--scratch", r.scratch, "folder of the scratch file (default: $TMPDIR, else /tmp)",
            "DIR");
    addtext(t, "--max-patches", r.maxpatches,
            "refuse to draw more patches than N (default 100000000)", "N");
    addflag(t, "--force", r.force, "replace the picture file even when it is read-only");
    addtext(t, "--colours", r.colours,
            "16: dithered in the 16-colour palette (the default); full: RGB, smooth "
            "shading, anti-aliased",
            "16|full");
    addflag(t, "--colourbar", r.colourbar,
            "a colour bar to the right of the picture: the ramp of the first lit or "
            "valued side, with its values");
    addtext(t, "--centre", r.centre,
            "the world point at the middle of the picture: X,Y,Z, origin, or fit (the "
            "middle of the box of the scene's points, the default)",
            "X,Y,Z");
    addflag(t, "--check", r.check,
            "read and check the scene, print what would be drawn, draw nothing");
    t.version = "surfrender " SURFRENDER_VERSION;
    t.footer = "Exit status: 0 drawn, 1 a failure while drawing or writing, 2 a bad command "
               "line or scene file.";

    if (int status = parseoptions(t, argc, argv, usage); status >= 0)
        return status;

    loadedscene f;
    animplan plan;
    outformat format = outformat::png;
    std::vector<std::string> warnings;
    std::string fitnote;  // what --check says of a fit from a sample
    try {
        std::vector<std::pair<std::string, std::string>> sets;
        for (const std::string &s : r.sets) {
            size_t eq = s.find('=');
            if (eq == std::string::npos || eq == 0)
                throw badoption("--set \"" + s + "\": write it as NAME=VALUE");
            sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        }
        if (!r.format.empty())
            format = formatfor(r);  // the file's extension is asked once the target is allowed
        f = readscene(r.scenepath, sets);
        override(r, f);
        budget(r, f, r.check);
        if (!r.check)
            exactvectorbudget(r, f);
        const long long sample = r.check ? checksample : 0;
        fitnote = fitview(r, f, warnings, sample,
                          r.threads > 0 ? r.threads : surfrender::processors());
        // A frame of a sweep of a parameter is its own scene, fitted about
        // its own middle as the still of its values would be.
        auto frameoverrides = [&r, sample](loadedscene &g) {
            override(r, g);
            std::vector<std::string> ignored;
            fitview(r, g, ignored, sample);
        };
        ar.fitsample = sample;
        plan = plananimation(ar, f, r.scenepath, sets, frameoverrides, r.output, r.format,
                             stemof(r.scenepath),
                             r.threads > 0 ? r.threads : surfrender::processors());
        if (plan.on)
            f.scene.view.scale = plan.scene.view.scale;  // fitted over every frame
    } catch (const sceneerror &e) {
        std::fprintf(stderr, "%s\n", printable(e.what()).c_str());
        return 2;
    } catch (const animoptionerror &e) {
        std::fprintf(stderr, "surfrender: %s\n%s\n", printable(e.what()).c_str(), usage);
        return 2;
    } catch (const badoption &e) {
        std::fprintf(stderr, "surfrender: %s\n%s\n", printable(e.what()).c_str(), usage);
        return 2;
    }
    for (const std::string &w : warnings)
        std::fprintf(stderr, "surfrender: %s\n", w.c_str());
    if (r.check) {
        summary(r, f, fitnote);
        if (plan.on)
            describe(plan);
        return 0;
    }

    surfrender::options o;
    o.scratchdir = r.scratch;
    sayleftovers(surfrender::removeleftovers(o), r.scratch);
    // The evaluators may share a surface.
    o.threads = r.threads > 0 ? r.threads : surfrender::processors();
    if (plan.on) {
        std::string refusal;
        if (int status = plan.numbered ? 0 : refusedtarget(plan.output, r, refusal)) {
            std::fprintf(stderr, "surfrender: %s\n", printable(refusal).c_str());
            return status;
        }
        return runanimation(plan, o);
    }

    std::string target = r.output;
    std::string refusal;
    if (!target.empty()) {
        // The scene file itself or a protected picture first: those are
        // refused whatever the name's extension.
        if (int status = refusedtarget(target, r, refusal)) {
            std::fprintf(stderr, "surfrender: %s\n", printable(refusal).c_str());
            return status;
        }
        try {
            if (r.format.empty())
                format = formatfor(r);
            if (target == "-" && ::isatty(1))
                throw badoption("-o -: standard output is a terminal, which a picture would "
                                "fill with binary; send it to a file or a pipe");
        } catch (const badoption &e) {
            std::fprintf(stderr, "surfrender: %s\n%s\n", printable(e.what()).c_str(), usage);
            return 2;
        }
        std::string folder = missingfolder(target);
        if (!folder.empty()) {
            std::fprintf(stderr,
                         "surfrender: cannot write picture \"%s\": the folder \"%s\" does not "
                         "exist\n",
                         printable(target).c_str(), printable(folder).c_str());
            return 1;
        }
    }
    const char *chosen = std::getenv("SURFRENDER_PNG");
    if (target.empty() && chosen && *chosen)
        target = chosen;
    std::string stem = stemof(r.scenepath);
    bool fallback = false;
    if (target.empty()) {
        // On a desktop: the viewer, which draws the scene itself.
        viewerstart v{f.scene,   f.scene,       r.scenepath, stem, o, {},
                      f.degrees, f.fitcentre, f.fitscale};
        for (const std::string &s : r.sets)
            v.kept.insert(v.kept.end(), {"--set", s});
        if (!r.background.empty())
            v.kept.insert(v.kept.end(), {"--background", r.background});
        if (!r.size.empty())
            v.kept.insert(v.kept.end(), {"--size", r.size});
        if (!r.colours.empty())
            v.kept.insert(v.kept.end(), {"--colours", r.colours});
        if (r.colourbar)
            v.kept.push_back("--colourbar");
        if (!r.hidden.empty())
            v.kept.insert(v.kept.end(), {"--hidden", r.hidden});
        int status = runviewer(v);
        if (status >= 0)
            return status;
        target = stem + ".png";
        fallback = true;
    }
    if (int status = refusedtarget(target, r, refusal)) {
        std::fprintf(stderr, "surfrender: %s\n", printable(refusal).c_str());
        return status;
    }
    progressbar bar;
    if (::isatty(2))
        o.progress = [&bar](surfrender::phase p, double done) { return bar(p, done); };
    surfrender::renderstats drawn;
    o.stats = &drawn;
    if (!r.output.empty() && format == outformat::svg) {
        surfrender::writesvg(f.scene, target, o);
    } else if (!r.output.empty() && format == outformat::pdf) {
        surfrender::writepdf(f.scene, target, o);
    } else {
        surfrender::image pic = surfrender::renderpng(f.scene, target, o);
        saynothingshown(r, target, drawn, pic, f.scene);
    }
    if (fallback) {
        // A display that was named but would not open is worth saying as such.
        std::string declined = windowdeclined();
        if (declined.empty())
            std::fprintf(stderr, "surfrender: no display: the picture is in %s\n",
                         printable(target).c_str());
        else
            std::fprintf(stderr, "surfrender: %s; the picture is in %s\n",
                         printable(declined).c_str(), printable(target).c_str());
    }
    return 0;
}

// A standard stream closed by the caller ("surfrender ... >&-") gets
// /dev/null opened for reading in its place: no file opened later (the
// scene, the scratch file, a picture's temporary file) takes its number to
// be written into by what is printed, and a write to it still fails as a
// write to a closed stream does.
void fillclosedstreams()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
}

// What was printed on standard output reached it (a full disk, /dev/full,
// a closed stream fail here, at the latest): status 1 with one line when it
// did not, after a run that would otherwise have succeeded.
int printed(int status)
{
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    int err = errno;
    failed = std::ferror(stdout) || failed;
    if (!failed || status != 0)
        return status;
    std::fprintf(stderr, "surfrender: cannot write to standard output: %s\n",
                 err ? std::strerror(err) : "a write failed");
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    fillclosedstreams();
    // A file-size limit fails a write with a message instead of killing the
    // command; Ctrl-C, a kill or a closed terminal take the scratch file and
    // a picture's temporary file with the command.
    std::signal(SIGXFSZ, SIG_IGN);
    removeonfatalsignals();
    return printed(guardmain("surfrender", [&] { return run(argc, argv); }));
}
