// The patch and its record: the types, constants and stateless calls that
// the process-wide interface (surfrender.h) and the library's own pipeline
// share. Nothing here reads or writes any process-wide state.
#pragma once

#include <cstdint>

#include "surfrender_export.h"

SURFRENDER_API_BEGIN

// ---- Surfaces ------------------------------------------------------------

// A surface coordinate function of (u, v); keeps no state.
typedef double (*surffn)(double u, double v);

constexpr double diffstep = 0.000001;  // step of the central differences

// 1 when a surface's rectangle and counts make a grid that can be walked:
// finite bounds with umin != umax and vmin != vmax, counts that are whole
// numbers of at least 1, and steps that doubles can resolve at the range's
// size (a step that underflows, or one too small to move the loop variable,
// would never end). A reversed range is valid and simply yields nothing.
int16_t validgrid(double umin, double umax, double vmin, double vmax, double nu, double nv);

// ---- Screen coordinates and quad corner ordering ---------------------

// One screen coordinate from a real pixel position: truncated toward zero
// (295.5 gives 295, -0.6 gives 0). Finite values beyond the signed 16-bit
// range saturate to -32768 or 32767; a NaN gives -32768, off every screen.
int16_t screencoord(double p);

// 1 when the segments (x1, y1)-(x2, y2) and (x3, y3)-(x4, y4) cross properly.
int16_t segcross(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                 int32_t x4, int32_t y4);

// Puts four screen corners into a cycle whose outline does not cross itself.
void fixquad(int16_t &x0, int16_t &y0, int16_t &x1, int16_t &y1, int16_t &x2, int16_t &y2,
             int16_t &x3, int16_t &y3);

// ---- Patch records -------------------------------------------------------

struct patchpoint {
    int16_t x, y;
};

// One patch; on disk exactly 34 bytes, little-endian, no gaps:
// depth 8, corner 0..3 (x 2, y 2 each), shade 8, surface 2.
struct patchrec {
    double depth;          // mean distance of the corners from the eye point
    patchpoint corner[4];  // screen corners in outline order
    double shade;          // cosine between normal and view direction
    int16_t surface;       // 1 or 2
};

constexpr int patchsize = 34;
extern const char patchfilename[];  // "PONTOS.DAT"

void encodepatch(const patchrec &rec, unsigned char bytes[patchsize]);
void decodepatch(const unsigned char bytes[patchsize], patchrec &rec);

// ---- Painting ------------------------------------------------------------

// How one side of one surface is painted.
struct facestyle {
    int16_t outline, ink, paper, pattern;
};

// Outline pixels of a region being filled, at most this many.
constexpr int edgebufsize = 3000;

SURFRENDER_API_END
