// A scene: what distinguishes the two programs. Two surfaces, each three
// coordinate functions over a rectangle of parameters with the face styles
// of its two sides, and the view and background they are drawn with.
#pragma once

#include <cstdint>

#include "surfrender.h"
#include "surfrender/surfrender.hpp"

struct scenesurface {
    surffn x, y, z;                  // coordinate functions of (u, v)
    double umin, umax, vmin, vmax;   // parameter rectangle
    // In the render pass's order: front outline, back outline, front ink,
    // front paper, back ink, back paper, front pattern, back pattern.
    int16_t style[8];
};

struct programscene {
    const char *name;   // the program's name: window title and picture name
    double scale;       // pixels per world unit
    double elevation;   // radians
    double azimuth;     // radians
    double grid;        // grid intervals along u and v of both surfaces
    int16_t background;
    scenesurface one, two;
};

extern const programscene crosstubes;  // two waisted tubes crossing at right angles
extern const programscene tubedome;    // an oblique tube through a paraboloid dome

// Sets the process-wide view to the scene's: its scale and angles, the centre
// of the screen, its grid counts for both surfaces.
void usescene(const programscene &s);

// The scene's one render pass, surface 1 then surface 2; 1 or -1.
int16_t drawscene(const programscene &s);

// The scene as a value for the scene interface, with its grid for every
// surface: the same picture as drawscene after usescene.
surfrender::scene asscene(const programscene &s, int grid);
inline surfrender::scene asscene(const programscene &s) { return asscene(s, int(s.grid)); }

// A scene program from start to end: graphics mode, the scene drawn, one key,
// the picture shown or written. 0 on success; a failure of any kind is one
// line on standard error naming the program, and 1.
int runscene(const programscene &s);
