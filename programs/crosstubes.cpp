// crosstubes: two waisted tubes of revolution crossing at right angles at
// the origin, one around the x axis and one around the z axis; white patches
// with blue and red outlines on white.
#include <cmath>

#include "scene.h"

namespace {

// Profile radius of both tubes: 2.25 at the waist, about 6.143 at the ends.
double radius(double v) { return std::cosh(v) * 0.25 + 2; }

// Around the x axis; u is the angle, v runs along the axis.
double xtubex(double, double v) { return v; }
double xtubey(double u, double v) { return radius(v) * std::sin(u); }
double xtubez(double u, double v) { return radius(v) * std::cos(u); }

// The same profile around the z axis.
double ztubex(double u, double v) { return radius(v) * std::cos(u); }
double ztubey(double u, double v) { return radius(v) * std::sin(u); }
double ztubez(double, double v) { return v; }

constexpr double twopi = 6.283185307179586;

}  // namespace

const programscene crosstubes = {
    "crosstubes",
    30.0,  // scale
    -0.8,  // elevation
    -0.9,  // azimuth
    30.0,  // grid intervals along u and v of both tubes
    15,    // background: white
    // Both sides solid white (the paper colour 1 never shows), blue outlines.
    {xtubex, xtubey, xtubez, 0.0, twopi, -3.5, 3.5, {1, 1, 15, 1, 15, 1, 255, 255}},
    // The same with red outlines.
    {ztubex, ztubey, ztubez, 0.0, twopi, -3.5, 3.5, {4, 4, 15, 1, 15, 1, 255, 255}},
};
