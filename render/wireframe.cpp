// Points, segments and the coordinate axes of the world, drawn in the same
// view as the shaded surfaces.
#include "pipeline.h"
#include "screen.h"

namespace {

// The pixel of a world point.
void worldpixel(double x, double y, double z, int16_t &sx, int16_t &sy)
{
    double h, v;
    project3d(x, y, z, h, v);
    screenpoint(h, v, sx, sy);
}

}  // namespace

void axeswith(const viewparams &p, const canvas &c, int16_t length, int16_t linecolour,
              int16_t labelcolour)
{
    auto pixel = [&p](double x, double y, double z, int16_t &sx, int16_t &sy) {
        double h, v;
        projectwith(p, x, y, z, h, v);
        mapwith(p, h, v, sx, sy);
    };
    int16_t ox, oy;
    pixel(0, 0, 0, ox, oy);
    double l = length;
    int16_t ends[3][2];
    pixel(l, 0, 0, ends[0][0], ends[0][1]);
    canvasline(c, ox, oy, ends[0][0], ends[0][1], linecolour);
    pixel(0, l, 0, ends[1][0], ends[1][1]);
    canvasline(c, ox, oy, ends[1][0], ends[1][1], linecolour);
    pixel(0, 0, l, ends[2][0], ends[2][1]);
    canvasline(c, ox, oy, ends[2][0], ends[2][1], linecolour);
    canvastext(c, ends[0][0], ends[0][1], "x", labelcolour);
    canvastext(c, ends[1][0], ends[1][1], "y", labelcolour);
    canvastext(c, ends[2][0], ends[2][1], "z", labelcolour);
}

// The lines leave the drawing colour at colour; it goes back before the
// labels, so they take the caller's colour.
void drawaxes(int16_t length, int16_t colour)
{
    int16_t before = getcolor();
    axeswith(currentview(), screencanvas(), length, int16_t(colour & 15), before);
}

void plotpoint(double x, double y, double z)
{
    plotpointc(x, y, z, getcolor());
}

void plotpointc(double x, double y, double z, int16_t colour)
{
    int16_t sx, sy;
    worldpixel(x, y, z, sx, sy);
    putpixel(sx, sy, colour);
}

void line3d(double x1, double y1, double z1, double x2, double y2, double z2, int16_t colour)
{
    setcolor(colour);
    int16_t ax, ay, bx, by;
    worldpixel(x1, y1, z1, ax, ay);
    worldpixel(x2, y2, z2, bx, by);
    line(ax, ay, bx, by);
}

void edge3d(double x1, double y1, double z1, double x2, double y2, double z2, int16_t colour)
{
    line3d(x1, y1, z1, x2, y2, z2, colour);
}
