// The viewer: the scene's window, turned, zoomed and saved with the keys
// and the mouse. An event loop that never waits for a render: the render
// thread (renderworker.h) draws the newest view while the loop answers the
// window, and what is on screen stays until the next picture is whole.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "surfrender/surfrender.hpp"
#include "window.h"

struct viewerstart {
    // The scene as the command line left it (overrides applied, scale
    // resolved), and the same again for 'r': back to the scene file's view
    // with the command line's overrides.
    surfrender::scene scene;
    surfrender::scene original;
    std::string scenepath;        // as the user typed it, for the printed command
    std::string stem;             // file name without .toml, for STEM-N.png
    surfrender::options options;  // scratch folder etc.
    // The command line's arguments that change the scene other than its
    // view and grid (--set, --background, --size with their values), as
    // typed: the printed command repeats them.
    std::vector<std::string> kept;
    bool degrees = false;  // the scene file's angles are in degrees
    bool fitcentre = false;  // the middle was fitted to the scene's grids
    bool fitscale = false;   // the scale is the fit: found again when the window is resized
};

// Runs the window until the user quits: 0 on quit; 1 on a failure (message
// already printed on stderr as "surfrender: ..."); -1 when no window could
// be opened (the caller then writes STEM.png).
int runviewer(const viewerstart &start);

// What the loop needs of a window; the real one is the screen layer's.
class viewwindow {
public:
    virtual ~viewwindow() = default;
    // The picture, scaled by the largest whole factor that fits.
    virtual void show(const surfrender::image &picture) = 0;
    virtual void title(const std::string &text) = 0;
    // The next event; windownone after timeoutms (-1: no limit) or a wake.
    virtual windowevent wait(int timeoutms) = 0;
    // From any thread: the next wait returns (with windowwoken).
    virtual void wake() = 0;
    // Gone from the screen at once; later calls do nothing.
    virtual void close() = 0;
};

// The loop over any window: the saved pictures' lines go to out, messages
// to err. Returns 0 on quit, 1 after a failure.
int viewerloop(viewwindow &window, const viewerstart &start, std::FILE *out, std::FILE *err);
