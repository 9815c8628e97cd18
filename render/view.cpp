// The view state, the parallel projection and the screen mapping.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "pipeline.h"

namespace {

// The sines and cosines of the last two angles this thread projected with:
// a pass projects millions of points at one view, and four calls of the
// maths library a point were most of the projection's time. Kept by the
// angles' bits (sin(-0) is not sin(0)), so each is the value the library
// gives for that very angle.
struct angletrig {
    uint64_t a = 0, b = 0;
    bool known = false;
    double sa = 0, ca = 1, sb = 0, cb = 1;
};
thread_local angletrig lasttrig;

uint64_t bitsof(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

}  // namespace

void projectwith(const viewparams &p, double x, double y, double z, double &h, double &v)
{
    const double a = p.azimuth, b = p.elevation;
    angletrig &t = lasttrig;
    const uint64_t ab = bitsof(a), bb = bitsof(b);
    if (!t.known || t.a != ab || t.b != bb) {
        t.sa = std::sin(a);
        t.ca = std::cos(a);
        t.sb = std::sin(b);
        t.cb = std::cos(b);
        t.a = ab;
        t.b = bb;
        t.known = true;
    }
    // The products in the order they were always written, of the same values.
    h = x * t.sa + y * t.ca;
    v = x * t.ca * t.sb + z * t.cb - y * t.sa * t.sb;
}

int16_t screencoord(double p)
{
    // Compared before converting: a double outside the int16 range (or a
    // NaN) must never reach the conversion itself.
    if (std::isnan(p))
        return INT16_MIN;
    if (p <= -32768.0)
        return INT16_MIN;
    if (p >= 32767.0)
        return INT16_MAX;
    return int16_t(p);  // truncation toward zero
}

void mapwith(const viewparams &p, double h, double v, int16_t &sx, int16_t &sy)
{
    sx = screencoord(h * p.scale + p.centrex);
    sy = screencoord(p.centrey - v * p.scale);
}
