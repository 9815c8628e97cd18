// The render pass's smallest scene, for the tests of the pass and of its
// faults: two squares facing the viewer on the +x axis, one unit apart in
// depth. With A = B = 0 the screen shows world y to the right and z up.
#pragma once

#include "surfrender.h"

inline double nearx(double, double) { return 1; }
inline double farx(double, double) { return -1; }
inline double planey(double u, double) { return u; }
inline double planez(double, double v) { return v; }

// The view of the squares: each 40 pixels wide, centred on (100, 100), in
// grids of n by n patches.
inline void squaresview(double n)
{
    azimuth = 0;
    elevation = 0;
    scale = 20;
    centrex = 100;
    centrey = 100;
    nu1 = nv1 = nu2 = nv2 = n;
}

// The two squares; the near one is surface 1 (ink 3, outline 1) or surface 2
// (ink 4, outline 2).
inline int16_t squares(bool nearfirst)
{
    surffn a = nearfirst ? nearx : farx, b = nearfirst ? farx : nearx;
    return rendersurfaces(a, planey, planez, -1, 1, -1, 1, 1, 1, 3, 0, 3, 0, 255, 255, b,
                          planey, planez, -1, 1, -1, 1, 2, 2, 4, 0, 4, 0, 255, 255);
}
