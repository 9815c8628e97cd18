// The view state, the parallel projection and the screen mapping.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "pipeline.h"

viewtrig::viewtrig(const viewparams &p)
    : sina(std::sin(p.azimuth)), cosa(std::cos(p.azimuth)), sinb(std::sin(p.elevation)),
      cosb(std::cos(p.elevation))
{
}

void projectwith(const viewtrig &t, double x, double y, double z, double &h, double &v)
{
    h = x * t.sina + y * t.cosa;
    v = x * t.cosa * t.sinb + z * t.cosb - y * t.sina * t.sinb;
}

namespace {

// The sines and cosines of the last view this thread projected with, for
// callers that project a point at a time: a pass projects millions of
// points at one view, and four calls of the maths library a point were most
// of the projection's time. Kept by the angles' bits (sin(-0) is not
// sin(0)), so each is the value the library gives for that very angle.
struct lastview {
    uint64_t a = 0, b = 0;
    bool known = false;
    viewtrig trig;
};
thread_local lastview lasttrig;

uint64_t bitsof(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

}  // namespace

void projectwith(const viewparams &p, double x, double y, double z, double &h, double &v)
{
    lastview &l = lasttrig;
    const uint64_t ab = bitsof(p.azimuth), bb = bitsof(p.elevation);
    if (!l.known || l.a != ab || l.b != bb) {
        l.trig = viewtrig(p);
        l.a = ab;
        l.b = bb;
        l.known = true;
    }
    projectwith(l.trig, x, y, z, h, v);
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
