// surfrender.hpp: shaded pictures of parametric surfaces from a program of
// your own, hidden surfaces removed by painting order.
//
//   surfrender::scene s;                       // view, background, surfaces
//   s.surfaces.push_back(surface);             // x, y, z callables of (u, v)
//   surfrender::image pic = surfrender::render(s);
//   surfrender::writepng(pic, "out.png");
//
// Calls:
//   render(scene, options)   the picture: every surface cut into its grid of
//                            patches, sorted by depth through a scratch file
//                            on disk, painted far to near. Throws error.
//   validate(scene)          throws error for a scene render would refuse.
//   fitscale(scene)          the largest scale at which every grid point of
//                            every surface (and the axes' ends, when shown)
//                            lies inside the picture with a margin of a
//                            twentieth of its smaller side.
//   survey(scene)            patches per surface, and cells left out because
//                            a corner is not a finite point; nothing drawn.
//   writepng(image, path)    the picture as an indexed PNG with the 16
//                            colours; "-" is standard output. Throws error.
//   palette                  the 16 colours as RGB triples.
//
// Rules that hold for every call:
// - Failures are exceptions of type surfrender::error (a std::runtime_error
//   whose what() is one line naming the cause and the file); a render
//   stopped through its progress callback throws surfrender::cancelled. The
//   library never prints and never exits.
// - Nothing here is process-wide: two threads can render two scenes at once.
//   The coordinate functions of one scene are called from the thread that
//   renders it, unless options::threads asks for more.
// - Reals are IEEE doubles in the order the formulas are written: the same
//   scene gives the same pixels on every machine.
// - The scratch file is created exclusively under a unique name (in
//   options::scratchdir, else $TMPDIR, else /tmp) and removed before render
//   returns or throws; nothing else is written.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace surfrender {

// A coordinate of a surface as a function of the parameters (u, v).
using coordfn = std::function<double(double u, double v)>;

// How one side of a surface is painted: a dither of ink and paper (a set bit
// of the 8-bit pattern paints ink, 255 is solid ink) and an outline around
// each patch. Colours are 0..15 of the palette; only the low four bits count.
struct style {
    int outline = 0;
    int ink = 15;
    int paper = 0;
    int pattern = 255;
    bool outlined = true;  // false: no outline (fine grids would be all outline)
};

struct surface {
    coordfn x, y, z;
    double umin = 0, umax = 1, vmin = 0, vmax = 1;  // parameter rectangle
    int nu = 30, nv = 30;  // grid intervals along u and v, 1 to maxgrid
    style front;           // the side toward which r_u x r_v points
    style back;
};

struct view {
    double azimuth = -0.7;    // radians: turn about the world z axis
    double elevation = -0.3;  // radians: tilt of the view plane
    double scale = 50;        // pixels per world unit
    int width = 640, height = 480;  // picture size, 1 to maxsize a side
    // Screen position of the world origin; by default (width - 1) / 2 and
    // (height - 1) / 2 in whole pixels: 319 and 239 at 640 x 480.
    bool centred = true;
    double centrex = 319, centrey = 239;
    double eyedist = 10000;  // eye point along the view direction: depth keys only
};

// The world axes from the origin, labelled x, y and z, drawn before the surfaces.
struct axes {
    bool shown = false;
    int length = 10;
    int colour = 15;
};

struct scene {
    surfrender::view view;
    int background = 0;
    std::vector<surface> surfaces;  // surface k is painted with its own styles
    surfrender::axes axes;
};

constexpr int maxgrid = 32767;  // grid intervals along one parameter
constexpr int maxsize = 8192;   // picture pixels along one side

enum class phase { tessellate, sort, paint };

struct options {
    std::string scratchdir;  // folder of the scratch file; empty: $TMPDIR or /tmp
    // Told the phase and the fraction of it done (0 to 1) now and then;
    // returning false stops the render, which then throws cancelled.
    std::function<bool(phase, double)> progress;
    int threads = 1;  // threads that may call the coordinate functions at once
};

// A picture: width x height colour numbers (0..15), row by row, top first.
struct image {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

extern const uint8_t (&palette)[16][3];  // colour number n at palette[n], R G B

class error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class cancelled : public error {
public:
    cancelled() : error("the render was cancelled") {}
};

image render(const scene &s, const options &o = {});

// Throws error, saying what is wrong, for a scene that render would refuse
// before drawing: a size, grid or range out of bounds, a missing function.
void validate(const scene &s);

double fitscale(const scene &s);

struct surfacesurvey {
    long long cells = 0;    // grid cells
    long long patches = 0;  // cells that become patches
    long long skipped = 0;  // cells with a corner that is not a finite point
};
std::vector<surfacesurvey> survey(const scene &s);

void writepng(const image &picture, const std::string &path);

}  // namespace surfrender
