// tubedome: an oblique circular tube passing through a paraboloid dome, in
// solid cyan and red on black, the back sides of both dithered half and half.
#include <cmath>

#include "scene.h"

namespace {

// A circle of radius 4 parallel to the x-z plane, centred at
// (v, 1.5 v, 5 + v): the axis runs along (1, 1.5, 1).
double slanttubex(double u, double v) { return 4 * std::sin(u) + v; }
double slanttubey(double, double v) { return 1.5 * v; }
double slanttubez(double u, double v) { return 4 * std::cos(u) + (5 + v); }

// z = 9 - (x^2 + y^2) / 5 over the square -7.5 .. 7.5.
double domex(double u, double) { return u; }
double domey(double, double v) { return v; }
double domez(double u, double v) { return (9 - u * u / 5) - v * v / 5; }

constexpr double pi = 3.141592653589793;

}  // namespace

const programscene tubedome = {
    "tubedome",
    20.0,  // scale
    -0.4,  // elevation
    -0.5,  // azimuth
    45.0,  // grid intervals along u and v of both surfaces
    0,     // background: black
    // Black outlines; cyan on black, solid in front, every other pixel behind.
    {slanttubex, slanttubey, slanttubez, -pi, pi, -9.0, 9.0, {0, 0, 3, 0, 3, 0, 255, 85}},
    // The same in red.
    {domex, domey, domez, -7.5, 7.5, -7.5, 7.5, {0, 0, 4, 0, 4, 0, 255, 85}},
};
