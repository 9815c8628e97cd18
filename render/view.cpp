// The view state, the parallel projection and the screen mapping.
#include <cmath>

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

void projectwith(const viewparams &p, double x, double y, double z, double &h, double &v)
{
    projectwith(viewtrig(p), x, y, z, h, v);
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
