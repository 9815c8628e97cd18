// What the viewer's keys and mouse do to the scene, and the words it shows:
// the title, the help text, the saved picture's name and the command that
// draws the same picture again. No window and no render here: the event
// loop (viewer.cpp) feeds events in and renders what comes out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "surfrender/surfrender.hpp"

// A turn by one key press, in radians: 1/16 is exact in binary, so a view
// reached by keys reads back from its printed value to the same double.
constexpr double turnstep = 1.0 / 16;
// A turn by one pixel of mouse drag, in radians (exact too).
constexpr double dragstep = 1.0 / 256;
// Zoom steps stop where a picture would be a point or numbers would run out.
constexpr double leastscale = 1e-3, mostscale = 1e6;

// A key as the window gives it: a printable character in ch, or ch 0 and
// the console's code of a key without one (the arrows below).
enum : int16_t { codeup = 72, codeleft = 75, coderight = 77, codedown = 80 };
enum : int16_t { charescape = 27 };

// The scale after the zoom steps in order: true is x 5/4, false x 4/5.
double zoomed(double scale, const std::vector<bool> &steps);

struct viewstate {
    surfrender::scene scene;  // the view and grids to draw
    // 'f' asks for the scale that fits. It is found by the render thread
    // (the event loop never calls the surfaces' functions), for the view as it
    // was when the key was pressed; zoom keys pressed until then wait in
    // zooms and apply to the fitted scale in order.
    bool fitting = false;
    uint64_t fitid = 0;
    surfrender::scene fitscene;
    std::vector<bool> zooms;
    // The scale follows the fit (the start's, or 'f'), then the zoom steps
    // since it in sincefit: a resize finds the fit again for the new size.
    // A scale given as a number stays as it is.
    bool fitted = false;
    std::vector<bool> sincefit;
    bool startfitted = false;  // the start's scale was the fit: 'r' fits again
    bool help = false;     // the help text is drawn over the picture
    bool quit = false;
    bool save = false;     // 's': save the next whole picture of this view
    bool turntable = false;  // 't': a turntable GIF of this view beside the scene file
    uint64_t version = 1;  // grows with every change of what is to be drawn
    bool degrees = false;  // the scene's angles are written in degrees: shown so
};

viewstate startstate(const surfrender::scene &s, bool degrees = false, bool fitted = false);

// Applies one key. Any key takes the help text away; 'h' and '?' bring it
// back unless it was shown.
void applykey(viewstate &st, const surfrender::scene &original, int16_t ch, int16_t code);
// A drag of the left button by (dx, dy) window pixels, y downward: the
// surface follows the pointer (right turns like the Right key, up like Up).
void applydrag(viewstate &st, int dx, int dy);
// Wheel steps, away from the user positive: each one zooms like '+'.
void applywheel(viewstate &st, int steps);
// The window is now width x height pixels: the picture is drawn at that
// size (within 1 .. maxsize a side), the angles kept, a fitted scale found
// again for it. Nothing changes when the picture has that size already.
void applyresize(viewstate &st, int width, int height);
// The fitted scale for the 'f' press fitid arrived: the zooms since then
// apply to it. A fit for an earlier press is ignored.
void applyfit(viewstate &st, uint64_t fitid, double scale);

// Whether every surface has the same grid; its counts in nu, nv.
bool samegrid(const surfrender::scene &s, int &nu, int &nv);

// "tubedome.toml: painter, azimuth -0.5, elevation -0.4, scale 20, grid 45 x 45":
// the hidden-surface mode ('e' switches it), the view in radians (or with
// degrees "azimuth -28.6°, elevation -22.9°") and the grids. The window's
// title adds the progress of a long render and, last, where the keys are
// told.
std::string titletext(const std::string &name, const viewstate &st);
constexpr const char keyshint[] = "  (h: keys)";

// A turntable made by 't': frames a turn, frames a second.
constexpr int turntableframes = 72;
constexpr double turntablefps = 25;

// The lines of the help text.
const std::vector<std::string> &helplines();
// The help text drawn over a picture, in a box at its top left.
void drawhelp(surfrender::image &pic);
// One line of text in a bar along the bottom of a picture.
void drawfooter(surfrender::image &pic, const std::string &text);

// The argument as the shell reads it back: quoted when it needs to be.
std::string shellword(const std::string &word);

// The command that draws the picture of scene drawn into file: the scene
// file as typed, the arguments the user gave that are not the view (kept as
// they are), then the view with every number printed so that it reads back
// to the same double. The grid is named when every surface shares one, and
// left out when the grids are still the scene's own (start); the middle is
// named when it was fitted (fittedcentre) at grids other than those drawn.
// Angles are written in degrees when degrees is set. Empty when
// the surfaces' grids differ from the start's and from each other: no
// command line can ask for that.
std::string drawcommand(const std::string &scenepath, const std::vector<std::string> &kept,
                        const surfrender::scene &drawn, const surfrender::scene &start,
                        const std::string &file, bool degrees = false,
                        bool fittedcentre = false);

// Saves picture as STEM-N.png in folder, N the first number from 1 at which
// nothing stands (a file, folder or link); the name is taken exclusively,
// so nothing there is ever overwritten. The name saved, or throws
// surfrender::error.
std::string savenumbered(const surfrender::image &picture, const std::string &folder,
                         const std::string &stem);
// The first free name STEM-N.EXT (N from 1) in folder, taken exclusively: an
// empty file of ours stands there now. Its path, or throws surfrender::error
// (what: "the picture", say, for the message).
std::string takenumbered(const std::string &folder, const std::string &stem,
                         const std::string &ext, const std::string &what);
