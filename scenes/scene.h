// What a scene program adds to the common start-up and main: its name, its
// view settings and background, and the drawing of its two surfaces.
#pragma once

#include <cstdint>

struct scenesettings {
    const char *name;  // the program's name: window title and picture name
    double scale;      // pixels per world unit
    double elevation;  // radians
    double azimuth;    // radians
    double grid;       // grid intervals along u and v of both surfaces
    int16_t background;
};

extern const scenesettings thisscene;

// The one render pass of the scene; its result (1 or -1).
int16_t drawscene();

// Enters graphics mode: 1 when it was entered, 0 when not.
int16_t startgraphics();
