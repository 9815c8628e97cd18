// The view state, the parallel projection and the screen mapping.
#include <cmath>

#include "pipeline.h"

double elevation = -0.3;  // view angle B: tilt of the view plane
double azimuth = -0.7;    // view angle A: turn about the world z axis
double eyedist = 10000;   // eye point along the view direction; depth keys only
double centrex = 320;     // screen x of the world origin
double centrey = 240;     // screen y of the world origin
double scale = 50;        // pixels per world unit
double nu1 = 30, nv1 = 30;  // grid intervals of surface 1
double nu2 = 30, nv2 = 30;  // grid intervals of surface 2
double viewx = 0, viewy = 0, viewz = 0;  // toward the eye; each render pass sets it

viewparams currentview()
{
    viewparams p;
    p.azimuth = azimuth;
    p.elevation = elevation;
    p.eyedist = eyedist;
    p.centrex = centrex;
    p.centrey = centrey;
    p.scale = scale;
    p.viewx = viewx;
    p.viewy = viewy;
    p.viewz = viewz;
    return p;
}

void projectwith(const viewparams &p, double x, double y, double z, double &h, double &v)
{
    double a = p.azimuth, b = p.elevation;
    h = x * std::sin(a) + y * std::cos(a);
    v = x * std::cos(a) * std::sin(b) + z * std::cos(b) - y * std::sin(a) * std::sin(b);
}

void project3d(double x, double y, double z, double &h, double &v)
{
    projectwith(currentview(), x, y, z, h, v);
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

void screenpoint(double h, double v, int16_t &sx, int16_t &sy)
{
    mapwith(currentview(), h, v, sx, sy);
}
