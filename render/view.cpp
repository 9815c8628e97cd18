// The view state, the parallel projection and the screen mapping.
#include <cmath>

#include "pipeline.h"

void projectwith(const viewparams &p, double x, double y, double z, double &h, double &v)
{
    double a = p.azimuth, b = p.elevation;
    h = x * std::sin(a) + y * std::cos(a);
    v = x * std::cos(a) * std::sin(b) + z * std::cos(b) - y * std::sin(a) * std::sin(b);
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
