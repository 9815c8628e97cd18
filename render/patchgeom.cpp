// Patch geometry: the view direction, the surface normal by central
// differences, the shading cosine and the depth key of a patch.
#include <cmath>

#include "pipeline.h"

void setdirection(viewparams &p)
{
    double a = p.azimuth, b = p.elevation;
    p.viewx = std::cos(a) * std::cos(b);
    p.viewy = -std::sin(a) * std::cos(b);
    p.viewz = -std::sin(b);
}

namespace {

// One central difference of f between (u1, v1) and (u2, v2). Two statements,
// so that the + h point is evaluated before the - h point; within one
// expression the order would be the compiler's.
double centraldiff(const surfcall &f, double u1, double v1, double u2, double v2)
{
    double plus = f(u1, v1);
    double minus = f(u2, v2);
    return (plus - minus) / (2.0 * diffstep);
}

// Distance of a point from the eye point (ex, ey, ez).
double distance(double x, double y, double z, double ex, double ey, double ez)
{
    return std::sqrt((x - ex) * (x - ex) + (y - ey) * (y - ey) + (z - ez) * (z - ez));
}

}  // namespace

void normalwith(double &nx, double &ny, double &nz, const surfcall &xf, const surfcall &yf,
                const surfcall &zf, double u, double v)
{
    const double h = diffstep;
    double xu = centraldiff(xf, u + h, v, u - h, v);
    double yu = centraldiff(yf, u + h, v, u - h, v);
    double zu = centraldiff(zf, u + h, v, u - h, v);
    double xv = centraldiff(xf, u, v + h, u, v - h);
    double yv = centraldiff(yf, u, v + h, u, v - h);
    double zv = centraldiff(zf, u, v + h, u, v - h);

    // r_u x r_v: the front side is the one this points to.
    nx = yu * zv - zu * yv;
    ny = zu * xv - xu * zv;
    nz = xu * yv - yu * xv;
}

double shadewith(const viewparams &p, double nx, double ny, double nz)
{
    double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // A degenerate normal (derivatives that vanish or are parallel at the
    // centre, a singular point of the surface) or one that is not finite has
    // no direction to compare: it shades 0, so the patch takes the front style
    // instead of a quotient that is not a number.
    if (!(len > 0) || !std::isfinite(len))
        return 0.0;
    return (nx * p.viewx + ny * p.viewy + nz * p.viewz) / len;
}

double depthwith(const viewparams &p, double x0, double y0, double z0, double x1, double y1,
                 double z1, double x2, double y2, double z2, double x3, double y3, double z3)
{
    // The eye stands far out along the view direction, so the mean distance
    // orders patches almost exactly as the parallel projection sees them.
    double ex = p.viewx * p.eyedist, ey = p.viewy * p.eyedist, ez = p.viewz * p.eyedist;
    double d0 = distance(x0, y0, z0, ex, ey, ez);
    double d1 = distance(x1, y1, z1, ex, ey, ez);
    double d2 = distance(x2, y2, z2, ex, ey, ez);
    double d3 = distance(x3, y3, z3, ex, ey, ez);
    return (((d0 + d1) + d2) + d3) / 4.0;
}

double pointdepth(const viewparams &p, double x, double y, double z)
{
    return -((x * p.viewx + y * p.viewy) + z * p.viewz);
}
