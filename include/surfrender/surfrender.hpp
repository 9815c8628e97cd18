// surfrender.hpp: shaded pictures of parametric surfaces from a program of
// your own, hidden surfaces removed by painting order.
//
//   #include <surfrender/surfrender.hpp>
//
//   int main()
//   {
//       surfrender::surface dome;  // z = 1 - u^2 - v^2 over [-1, 1] x [-1, 1]
//       dome.x = [](double u, double) { return u; };
//       dome.y = [](double, double v) { return v; };
//       dome.z = [](double u, double v) { return 1 - u * u - v * v; };
//       dome.umin = dome.vmin = -1;
//       surfrender::scene s;
//       s.surfaces.push_back(dome);
//       surfrender::writepng(surfrender::render(s), "dome.png");
//   }
//
// Link with the CMake target surfrender::surfrender (find_package(surfrender))
// or with `pkg-config --cflags --libs surfrender`.
//
// A picture is made in three phases: every surface is cut into its grid of
// four-cornered patches, one record per patch goes into a scratch file on
// disk, the file is sorted by depth, and the patches are painted from the
// farthest to the nearest, each with a two-colour dither and an outline.
// With scene::hidden exact there is no sort: the records are kept by bands
// of rows, and each band is painted with a depth buffer of its own rows.
//
// What holds for every call below:
// - Failures are exceptions of type surfrender::error, a std::runtime_error
//   whose what() is one line naming the cause (and the file, where a file is
//   involved), fit to show to a person as it is; std::bad_alloc when memory
//   runs out. The library never prints, never exits and never writes
//   anywhere but where a call below says.
// - Nothing here is process-wide: every call reads only its arguments, so
//   two threads can render two scenes at once.
// - Reals are IEEE doubles evaluated in the order the formulas are written:
//   the same scene gives the same pixels on every machine.
// - Colour numbers are 0..15 of the palette below; only their low four bits
//   count, so 16 paints like 0. A colour made by rgb() is an RGB colour:
//   itself in a full-colour picture, the nearest palette colour in a
//   16-colour one.
//
// The process-wide interface of the two scene programs (surfrender.h,
// screen.h) is installed beside this header; this header includes neither.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "surfrender_export.h"

namespace surfrender {

// ---- A scene -------------------------------------------------------------

// The 16 colours by name (the default EGA/VGA palette): colour numbers for
// every colour field below.
enum colourname : int {
    black, blue, green, cyan, red, magenta, brown, lightgray,
    darkgray, lightblue, lightgreen, lightcyan, lightred, lightmagenta, yellow, white,
};

// A coordinate of a surface as a function of its parameters (u, v). It may
// carry any data of its own (a lambda's captures, a bound object). It is
// called at the grid points and, for the normals, a millionth to either
// side of them; it must give the same value for the same (u, v). A value
// that is not finite (NaN, infinity) leaves out every patch with that
// corner. An exception it throws ends the render and reaches the caller of
// render unchanged.
using coordfn = std::function<double(double u, double v)>;

// How one side of a surface is painted: each patch is filled with a dither
// of ink and paper and then outlined. The bits of the 8-bit pattern are used
// in turn, pixel by pixel in painting order (rows top to bottom, each left
// to right; bit 1 first; in exact mode bit (x + y) mod 8 at pixel (x, y));
// a set bit paints ink, a clear one paper. 255 is solid ink, 0 solid paper,
// 85 or 170 every other pixel; only the low eight bits count.
//
// A side may instead be shaded: by the light (shading::light), or by a value
// of its own (shading::value). Each patch then has a number, its brightness
// or its value at the patch's centre, which range maps onto the ramp of
// colours (the least to the first colour, the greatest to the last); each
// pixel takes one of the two ramp colours its number falls between, by an
// ordered dither anchored to the picture, so that neighbouring patches join
// without seams. ink, paper and pattern are then unused; the outline is
// drawn as for a flat side.
enum class shading { flat, light, value };

// Where a shaded side's value is taken: the patch's centre in parameters and
// in the world, and its brightness by the scene's light (0 to 1).
struct shadepoint {
    double u, v, x, y, z, light;
};

// An RGB colour, each component 0 to 255, where a colour number goes.
constexpr int rgb(int r, int g, int b)
{
    return 0x1000000 | (r & 255) << 16 | (g & 255) << 8 | (b & 255);
}
constexpr bool isrgb(int colour) { return (colour & 0x1000000) != 0; }

struct style {
    int outline = black;  // colour of the patch outlines
    int ink = white;
    int paper = black;
    int pattern = 255;
    bool outlined = true;  // false: no outline (a fine grid would be all outline)
    shading shade = shading::flat;
    // shading::value: the number of a patch. It is called concurrently as
    // the coordinate functions are (see options::threads); a value that is
    // not finite paints the patch in paper.
    std::function<double(const shadepoint &)> value = {};
    // For a shaded side: 2 to 16 colour numbers, from the least value to the
    // greatest. Empty: paper to ink.
    std::vector<int> ramp = {};
    // The values mapped onto the ramp's ends, lo < hi; values beyond take
    // the end colours. Not ranged: 0 to 1 for shading::light; for
    // shading::value the least and the greatest value over the surface's
    // patches (both sides, where both are shaded by value and not ranged).
    bool ranged = false;
    double lo = 0, hi = 1;
    // Full colour only (a 16-colour picture ignores them):
    // A named colour map instead of ramp: viridis, magma, cividis, greys,
    // coolwarm, or one of them with "_r" for the other way round.
    std::string map = {};
    // shading::value: the value's colour times the brightness.
    bool lit = false;
    // A highlight added in white, specular * cos^shininess of the angle
    // between the normal and the halfway vector of light and view; 0: none.
    double specular = 0, shininess = 20;
};

// A surface: the point (x(u, v), y(u, v), z(u, v)) for u from umin to umax
// and v from vmin to vmax, cut into nu x nv patches. Its front is the side
// toward which the derivative cross product r_u x r_v points; a patch whose
// front faces the viewer (or that is seen exactly edge-on) is painted with
// front, the others with back.
struct surface {
    coordfn x, y, z;  // all three are needed
    // The parameter rectangle: finite bounds, umin != umax and vmin != vmax.
    // A reversed range (umin > umax) is accepted and gives no patches.
    double umin = 0, umax = 1, vmin = 0, vmax = 1;
    // Grid intervals along u and v, 1 to maxgrid each. The scratch file holds
    // 34 bytes per patch: a 1000 x 1000 grid needs 34 MB of free space there.
    int nu = 30, nv = 30;
    style front;
    style back;
};

// The camera: a parallel projection turned by two angles, and the screen
// mapping x = h * scale + centrex, y = centrey - v * scale of the projected
// point (h to the right, v up, in world units) into a picture whose (0, 0) is
// its top-left pixel.
struct view {
    // The scale that fits (fitscale), found by render when it draws.
    static constexpr double fit = 0;
    // Radians. A larger azimuth moves the eye from the +x axis toward -y
    // (the scene turns counter-clockwise as seen from above); an elevation
    // below 0 puts the eye above the xy plane, looking down.
    double azimuth = -0.7;    // turn about the world z axis
    double elevation = -0.3;  // tilt of the view plane
    double scale = fit;       // pixels per world unit, or fit
    int width = 640, height = 480;  // picture size in pixels, 1 to maxsize a side
    // Where the world origin lands. Centred (the default), the world point
    // middle lands on the middle of the picture, (width - 1) / 2 and
    // (height - 1) / 2 rounded down (319 and 239 at 640 x 480), the origin
    // moved by whole pixels only, so that the origin itself lands exactly
    // there; otherwise the origin lands on centrex and centrey.
    bool centred = true;
    double centrex = 319, centrey = 239;
    double middle[3] = {0, 0, 0};  // x, y, z; frame() finds the middle of the scene's box
    // How far out along the view direction the eye point lies: it orders
    // the patches by depth and nothing else, since the projection is parallel.
    double eyedist = 10000;
};

// How the axes are drawn.
enum class axesstyle {
    // The world axes from the origin to length (world units) along x, y and
    // z, labelled at their ends, drawn before the surfaces, which paint over
    // them wherever they cross, in front or not.
    under,
    // The same axes hidden where a surface lies in front of them and shown
    // where they lie in front of a surface; the labels over everything.
    arrows,
    // A box around the scene: the box of its points (frame()), or of the
    // clip box along the axes it cuts. Its three far faces' edges are drawn
    // behind the surfaces, its three near edges in front of them; one edge
    // along each axis carries ticks at round numbers, the numbers and the
    // axis's label.
    box,
};

struct axes {
    bool shown = false;
    axesstyle style = axesstyle::under;
    int length = 10;  // of the arrows, in world units
    int colour = white;
    std::string xlabel = "x", ylabel = "y", zlabel = "z";
};

// A box of world space the surfaces are cut to: each patch is cut at the
// box's planes and only what lies inside is drawn, the cut a straight edge
// across the patch. An axis with infinite bounds (the default) is not cut.
struct clipbox {
    double lo[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};  // x, y, z
    double hi[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    bool cuts() const
    {
        for (int a = 0; a < 3; ++a)
            if (lo[a] != -HUGE_VAL || hi[a] != HUGE_VAL)
                return true;
        return false;
    }
};

// The light of shaded sides: a direction toward the light in the view's
// frame (x to the right of the picture, y up, z toward the viewer; any
// length but 0) and the share of ambient light, 0 to 1. A patch's
// brightness is ambient + (1 - ambient) * max(0, n . l), n the unit normal
// of the side that shows and l the unit direction: each side is lit by its
// own normal. The default comes from the upper left, in front.
struct light {
    double x = -1, y = 1, z = 1;
    double ambient = 0.2;
};

// How hidden surfaces are removed.
// - painter: every patch is painted whole, from the farthest to the nearest
//   by the mean distance of its corners. Where two surfaces cross, the
//   nearer patch of a pair covers the other whole, so the line where they
//   meet is a staircase as coarse as the grid. The dither of a patch starts
//   afresh in every patch.
// - exact: every pixel shows the surface nearest the viewer there, its
//   depth taken on the plane through the corners of each of a patch's two
//   triangles, so that where surfaces cross the boundary is their
//   intersection to within a pixel. A patch's outline shows where the patch
//   is seen; the dither is anchored to the picture (pixel (x, y) uses bit
//   (x + y) mod 8), so neighbouring patches' patterns join. Needs no sort;
//   its scratch file holds 51 bytes a patch (a patch reaching two bands of
//   rows is kept for each).
enum class hiddenmode { painter, exact };

// What render draws: the view, the background colour every pixel starts
// with, and the surfaces (at least one, at most 32767). The surfaces share
// one depth order, so they may pierce and hide each other.
// A 16-colour picture (dithered, painted far to near) or a full-colour one
// (RGB, smooth shading, 3 x 3 samples a pixel, a depth test per sample).
enum class colours { sixteen, full };

struct scene {
    surfrender::view view;
    int background = black;
    // No background: SVG and PDF leave its rectangle out, so that the page
    // shows through; a full-colour picture is transparent (alpha 0) where no
    // surface is, an RGBA picture. A 16-colour render still starts every
    // pixel at background.
    bool transparent = false;
    surfrender::colours colours = colours::sixteen;
    std::vector<surface> surfaces;
    surfrender::axes axes;
    surfrender::light light;
    // A colour bar to the right of the picture, colourbarwidth pixels more:
    // the ramp of the first shaded side (front before back, surface by
    // surface) with its end values and round values between. Ignored when
    // no side is shaded.
    bool colourbar = false;
    hiddenmode hidden = hiddenmode::painter;
    clipbox clip;
};

constexpr int colourbarwidth = 96;  // pixels the colour bar adds to the picture's width

constexpr int maxgrid = 32767;  // grid intervals along one parameter of a surface
constexpr int maxsize = 8192;   // picture pixels along one side
constexpr int patchbytes = 34;  // one patch's record in the scratch file
// The most grid cells a scene drawn with exact hidden surfaces may have in
// SVG or PDF: every patch is held in memory (about 600 bytes each, 120 MB
// at the limit) to find the visible part of each. PNG and painter's order have no such limit.
constexpr long long exactvectorlimit = 200000;

// ---- Rendering -----------------------------------------------------------

// What a render drew, for telling a picture that shows nothing from one
// that shows the surfaces: the patches painted, those with a pixel inside
// the picture, and among those the outlined ones at most two pixels across
// and down, which show their outline and nothing of their fill.
struct renderstats {
    long long patches = 0;
    long long inside = 0;
    long long specks = 0;
};

enum class phase { tessellate, sort, paint };

// What renders keep of the surfaces' points from one to the next (see
// options::points); made by keptpoints.
class pointstore;
class recordstore;

struct options {
    // The folder of the scratch file; empty: $TMPDIR, or /tmp where that is
    // not set. The file is created there under a unique name of its own, never
    // over anything that stands there, and removed before render returns or
    // throws, whatever the reason.
    std::string scratchdir;
    // Told now and then the phase and how much of the whole render is done
    // (0 to 1, never going back from one call to the next across the
    // phases, reaching 1 when the picture is complete); called on the thread
    // that called render. Returning false stops the render, which then throws cancelled;
    // an exception it throws stops the render as well and reaches the caller
    // of render unchanged. May be empty.
    std::function<bool(phase, double done)> progress;
    // The most threads that may call the coordinate functions at once: a
    // surface of more than a few hundred grid cells is cut in bands of rows
    // on up to this many threads, its coordinate functions then called
    // concurrently (they must be safe for that). The sort of a large scene
    // and its painting (in exact mode, its bands) use up to this many
    // threads as well. The picture is the
    // same to the pixel whatever the value; below 1 counts as 1.
    int threads = 1;
    // When set, filled in by render as it paints.
    renderstats *stats = nullptr;
    // When set, a render keeps here what it finds of each surface (its
    // points and normals, up to the store's budget), and the next render of
    // the same surfaces at the same grids takes them from here instead of
    // calling the coordinate functions again: for a caller that draws one
    // scene at view after view (turned, zoomed, resized). The picture is
    // the same; the functions must give the same numbers for the same
    // arguments. One render at a time with a store; a store is for one
    // scene's surfaces (a scene with other functions needs a new one).
    // Not used with a clip box, nor in full colour.
    std::shared_ptr<pointstore> points;
    // When set, a render in painter's order whose patches all fit in the
    // store's budget holds them there instead of in a scratch file, and
    // sorts and paints them on up to threads threads; the store keeps that
    // memory for the next render, so a redraw allocates nothing it had
    // before. For the same callers as points; the picture is the same. One
    // render at a time with a store. Not used in exact mode nor in full
    // colour.
    std::shared_ptr<recordstore> records;
};

// A store for options::points of at most budget bytes (about 120 a grid
// cell; a surface that does not fit in what is left is not kept).
SURFRENDER_API std::shared_ptr<pointstore> keptpoints(std::size_t budget);

// A store for options::records of budget bytes of records (110 a patch: a
// surface of 300 x 300 cells takes 9.9 MB), and some 300 KB a thread
// beside them. A render that could make more patches than it holds goes
// through the scratch file.
SURFRENDER_API std::shared_ptr<recordstore> keptrecords(std::size_t budget);

// One thread a processor the system reports (at least 1): the count the
// command and the two programs render with.
SURFRENDER_API int processors();

// A picture: width x height pixels of channels bytes, row by row, top
// first: a colour number (0..15) each in 16 colours (channels 1), red,
// green and blue (3) in full colour, and alpha (4) with a transparent
// background.
struct image {
    int width = 0, height = 0;
    int channels = 1;
    std::vector<uint8_t> pixels;
    // The colour number at (x, y) of a 16-colour picture, 0 <= x < width
    // and 0 <= y < height (not checked).
    uint8_t at(int x, int y) const
    {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

// The 16 colours as RGB triples, colour number n at palette[n] (the default
// EGA/VGA palette: 0 black, 1 blue, 3 cyan, 4 red, 15 white, ...).
SURFRENDER_API extern const uint8_t (&palette)[16][3];

// Whether name is one of the named colour maps of style::map.
SURFRENDER_API bool iscolourmap(const std::string &name);

// A failure: what() is one line saying what went wrong.
class SURFRENDER_API error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A render stopped by its progress callback.
class SURFRENDER_API cancelled : public error {
public:
    cancelled() : error("the render was cancelled") {}
};

// The picture of a scene: view.width x view.height, and colourbarwidth
// wider with a colour bar. Throws error when the scene cannot be drawn (a
// picture size out of range; an angle, scale, centre or eye distance that is
// not finite, a scale not above 0 other than view::fit; no surface or too many; a surface without all three
// coordinate functions, with a grid out of range or a parameter rectangle
// that makes no grid; a shaded side with a ramp of other than 2 to 16
// colours, a range that is not finite or not lo < hi, or shading::value
// without a value function; a light direction of length 0 or not finite,
// or an ambient share outside 0 to 1; more patches than the scratch file can number, or
// more than the free space of its folder holds, refused before anything is
// written) or when the scratch file cannot be created, written or read back
// (the message names the file and the reason); throws cancelled when
// options::progress says stop.
SURFRENDER_API image render(const scene &s, const options &o = {});

// The scratch files that renders which died without removing theirs (a
// SIGKILL, a power cut) left in the folder render would use with o: those
// of its own naming, owned by this user, that no running render holds.
// Removes them; returns how many there were and the bytes they held.
// Never throws for a folder it cannot read (it has none).
struct leftovers {
    int files = 0;
    long long bytes = 0;
};
SURFRENDER_API leftovers removeleftovers(const options &o = {});

// Throws error, saying what is wrong, for a scene that render would refuse
// before drawing anything (the cases listed at render, the scratch file
// aside); returns for one it would draw. Calls no coordinate function.
SURFRENDER_API void validate(const scene &s);

// Where the scene's grid points lie. The points that count are the finite
// grid points of every surface, each moved into the clip box (onto its
// nearest face) when it lies outside, less those far outside the others:
// a point is far outside when along some axis it lies beyond the points
// between the tenth and the ninetieth percentile by more than three times
// the widest such spread of the three axes (a pole of 1/u, a spike of
// ln(u^2 + v^2)), which would shrink a fit to a speck.
struct framing {
    bool any = false;        // some point counts; else the box is empty
    double lo[3], hi[3];     // x, y, z: the box of the points that count
    double middle[3];        // the box's middle, or the origin when there is none
    std::vector<long long> faroutside;  // a surface's points left out as far outside
    long long points = 0;    // the points that count
    std::vector<long long> looked;  // each surface's grid points looked at
    bool sampled = false;    // those are a sample (frame with most), not every one
};
SURFRENDER_API framing frame(const scene &s);

// The same from a sample of about most grid points in all, for a quick
// look at a scene of huge grids: each surface's share of them by its
// grid's points, every so many of its rows and columns of points, spread
// evenly, the first and last among them. Every point, as frame(s), when
// the scene has no more than most (or most < 1).
SURFRENDER_API framing frame(const scene &s, long long most);
// Every point, as frame(s), worked out on up to o.threads threads (the
// coordinate functions then called concurrently, as render calls them):
// the same framing whatever the count.
SURFRENDER_API framing frame(const scene &s, const options &o);

// The largest scale at which every grid point that counts (as frame says),
// and the axes' ends when they are shown (the box's corners, for a box),
// lie inside the picture with a margin of a twentieth of its smaller side
// (and room for a box's numbers and labels beyond), under the scene's angles and
// centre. A scene with no such point away from the centre keeps its
// view.scale. Throws error for a scene render would refuse.
SURFRENDER_API double fitscale(const scene &s);

// The same from a sample of about most grid points, as frame(s, most)
// takes them: the scale at which the sample fits (the points far outside
// judged from the sample too), near the one that fits every point.
SURFRENDER_API double fitscale(const scene &s, long long most);
// The same as fitscale(s), on up to o.threads threads, as frame(s, o).
SURFRENDER_API double fitscale(const scene &s, const options &o);

// What render would make of each surface, without drawing or writing
// anything: its grid cells, the patches among them, and the cells left out
// because a corner is not a finite point. Throws error for a scene render
// would refuse.
struct surfacesurvey {
    long long cells = 0;    // the grid's cells, as the walk makes them
    long long patches = 0;  // the patches of the cells looked at
    long long skipped = 0;  // the cells looked at that are left out
    long long looked = 0;   // the cells looked at: cells, unless sampled
};
SURFRENDER_API std::vector<surfacesurvey> survey(const scene &s);

// The same from a sample of about most cells in all, for a quick look at
// a scene of huge grids: each surface's share of them by its grid's cells,
// every so many rows and columns of cells, spread evenly, the first and
// last among them; patches and skipped count those cells only (scaled by
// cells / looked they estimate the whole). Every cell, as survey(s), when
// the scene has no more than most (or most < 1).
SURFRENDER_API std::vector<surfacesurvey> survey(const scene &s, long long most);

// The picture as an indexed PNG with the 16 colours of the palette (an
// 8-bit RGB or RGBA one for a full-colour picture), in memory: the bytes
// writepng writes. Throws error when the image has no pixels (or a number
// of them other than width x height x channels, or channels other than 1,
// 3 or 4). A picture of 16 Mi pixels (4096 x 4096) or more is encoded in
// blocks of rows on every processor, the same bytes whatever their number.
SURFRENDER_API std::vector<uint8_t> encodepng(const image &picture);

// The picture as an indexed PNG with the 16 colours of the palette (an
// 8-bit RGB or RGBA one for a full-colour picture), by what
// stands at path: for nothing there or a file, a temporary file beside it,
// renamed onto path once complete, so that a failed write leaves whatever
// stood there as it was (a file's permission bits are kept); for a symbolic
// link, the same on the file it points to, the link staying; a FIFO, a
// character device or "-" (standard output) are written straight to; a
// folder, a block device or a socket are refused. Throws error when the
// image has no pixels (or a number of them other than width x height x
// channels, or channels other than 1, 3 or 4) or
// the picture cannot be written there.
SURFRENDER_API void writepng(const image &picture, const std::string &path);

// writepng(render(s, o), path), the picture returned: the same bytes at
// path. A full-colour picture (without a colour bar, on more than one
// thread) is encoded on a thread of its own while it is drawn, its rows as
// they are finished, so that most of the encoding takes no time of its own
// (a picture of 16 Mi pixels or more, on up to o.threads threads; the
// PNG of any other large one after the drawing, on up to o.threads).
SURFRENDER_API image renderpng(const scene &s, const std::string &path, const options &o = {});

// The picture of a scene as SVG or PDF, written to path by the rules of
// writepng (a temporary file renamed into place; "-" is standard output),
// without a picture in memory: the patches stream from the sorted scratch
// file to the file, so a scene of millions of patches takes no more memory
// than one of a few. Its size in points is the picture's in pixels; the
// background a full rectangle; every patch, farthest first, the polygon the
// render paints (its dither a repeating pattern of one unit a pixel, at the
// phase of each row the render gives it) and its outline a stroke; the axes
// lines and their labels text. Rasterised at its size it is render's
// picture but for the anti-aliasing of edges. The same scene gives the same
// bytes. Throws as render does, and as writepng when the file cannot be
// written; nothing is left behind then. With hidden exact, the visible part
// of every patch is drawn, cut where surfaces cross; a scene of more than
// exactvectorlimit grid cells is refused then, before the file is begun.
SURFRENDER_API void writesvg(const scene &s, const std::string &path, const options &o = {});
SURFRENDER_API void writepdf(const scene &s, const std::string &path, const options &o = {});
// ---- Animation -----------------------------------------------------------
//
// An animation is a scene seen over frames 0 to frames - 1: turned about
// the z axis (a turntable), with view values or parameters of the scene
// swept from one value to another, or both. Frame k is a still like any
// other: render(framescene(s, a, k)) draws it, and renderanimation draws a
// run of frames in parallel and hands them in order to a frame sink (a GIF,
// numbered PNG files, an animated WebP, or one of your own).

// One value swept linearly: frame k of n has from + (to - from) * k / (n - 1),
// evaluated in that order (the first frame from, the last to; a single frame
// from).
struct sweep {
    // "azimuth", "elevation" or "scale" of the view, or any other name: a
    // parameter, given to animation::parameters.
    std::string name;
    double from = 0, to = 0;
};

constexpr int maxframes = 100000;

struct animation {
    int frames = 1;  // 1 to maxframes
    // Frame k of n at azimuth a + 2 * pi * k / n, evaluated in that order
    // from the azimuth a of the frame's scene: a whole turn that loops
    // without a seam (frame n would be frame 0 again).
    bool turntable = false;
    std::vector<sweep> sweeps;  // at most one a name; not azimuth with turntable
    double fps = 25;            // frames a second, for the writers; above 0, at most 100
    // The scene for the values of the swept parameters (the sweeps whose
    // name is not a view value, as (name, value) in the order of sweeps):
    // what a scene file read with those values gives, say. Its view is used
    // as it comes, then the view sweeps and the turntable are applied over
    // it. Needed when a sweep names a parameter; called once for each frame
    // drawn (and each frame fitted), on the thread that draws it, on several
    // threads at once. An exception it throws reaches the caller.
    std::function<scene(const std::vector<std::pair<std::string, double>> &values)> parameters;
};

// The value of w at frame k of frames.
SURFRENDER_API double sweepvalue(const sweep &w, int k, int frames);

// Throws error, saying what is wrong, for an animation that renderframe
// and renderanimation would refuse: frames or fps out of range, a name
// swept twice, azimuth swept in a turntable, a sweep value that is not
// finite, a parameter swept with no parameters function.
SURFRENDER_API void validate(const animation &a);

// The scene of frame k (0 <= k < a.frames) of s animated by a: s, or
// a.parameters of the frame's values when a sweep names a parameter, with
// the view sweeps and the turntable applied. Throws error for an animation
// validate refuses or a k outside the frames.
SURFRENDER_API scene framescene(const scene &s, const animation &a, int k);

// The picture of frame k: render(framescene(s, a, k), o).
SURFRENDER_API image renderframe(const scene &s, const animation &a, int k,
                                 const options &o = {});

// The largest scale at which every frame fits, as fitscale says of one
// scene: the least of the frames' own (their scenes fitted on up to
// o.threads threads). An animation drawn at one scale does not zoom from
// frame to frame.
SURFRENDER_API double fitscale(const scene &s, const animation &a, const options &o = {});

// The same with each frame's scale from a sample of about most of its grid
// points, as fitscale(s, most) takes them: a quick look at an animation of
// huge grids. Every point, as above, for most < 1.
SURFRENDER_API double fitscale(const scene &s, const animation &a, const options &o,
                               long long most);

// What the frames of an animation are handed to, one by one in increasing
// order, each once: a writer of a file of frames, or a program's own.
class SURFRENDER_API framesink {
public:
    virtual ~framesink();
    // Frame k of the animation (k counts from the animation's first frame,
    // whichever frames are drawn). The picture is valid during the call.
    virtual void frame(int k, const image &picture) = 0;
    // Called once after the last frame: what the frames went into is made
    // whole (a file renamed into place). A sink that goes away without it,
    // after a failure, leaves nothing behind that it began.
    virtual void finish() = 0;
};

// Draws frames first to last - 1 (last -1: to the end) of s animated by a
// and hands them to sink in order, then calls sink.finish(). Frames are
// drawn side by side on o.threads threads, each frame on one thread (or
// more, when there are fewer frames than threads), and handed on as soon as
// every earlier one has been: at most twice as many frames as threads are
// held at once, whatever their number. o.progress is told phase::paint and
// the share of the frames handed on, on the calling thread; returning false
// stops the animation, which then throws cancelled. Throws error as
// validate and render do, or as the sink does, having called no finish.
SURFRENDER_API void renderanimation(const scene &s, const animation &a, framesink &sink,
                                    const options &o = {}, int first = 0, int last = -1);

// A GIF of the frames at path (by the rules of writepng: a temporary file
// beside it renamed into place by finish; "-", a FIFO or a character device
// written as the frames come) of 16-colour frames (a full-colour frame is
// refused): the 16 colours of the palette as they are,
// looping forever, each frame after the first only the rectangle in which
// it differs from the one before, each shown for its share of 1/fps
// seconds in hundredths, each frame ending on the hundredth nearest its time
// (25 fps: 4 each; 30 fps: 3, 4, 3, 3, 4, 3, ...). Every frame
// must have the first one's size. Throws error naming path when it cannot
// be written there.
SURFRENDER_API std::unique_ptr<framesink> gifwriter(const std::string &path, double fps);

// An animated WebP of the frames at path, looping forever, each frame
// lossless (the palette's colours, or full colour, exactly), shown for its
// share of 1/fps seconds in milliseconds. The file is assembled in memory as the frames
// come (their encoded bytes, not the frames) and delivered whole by finish,
// by the rules of writepng. Throws error naming path when it cannot be
// written there.
SURFRENDER_API std::unique_ptr<framesink> webpwriter(const std::string &path, double fps);

// Numbered PNG files: frame k as writepng writes it, at pattern with its
// one number (%d, or %0Nd for N digits with leading zeros, N 1 to 9) given
// k: "frame%04d.png" puts frame 7 in frame0007.png. Each file is whole
// once it is there; a failure leaves the frames written before it. Throws
// error for a pattern that is not exactly one such number.
SURFRENDER_API std::unique_ptr<framesink> pngframes(const std::string &pattern);

// The file name of frame k by a pattern as pngframes takes it; throws error
// for a pattern it refuses.
SURFRENDER_API std::string framename(const std::string &pattern, int k);

}  // namespace surfrender
