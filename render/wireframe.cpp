// Points, segments and the coordinate axes of the world, drawn in the same
// view as the shaded surfaces.
#include "screen.h"
#include "surfrender.h"

namespace {

// The pixel of a world point.
void worldpixel(double x, double y, double z, int16_t &sx, int16_t &sy)
{
    double h, v;
    project3d(x, y, z, h, v);
    screenpoint(h, v, sx, sy);
}

}  // namespace

void drawaxes(int16_t length, int16_t colour)
{
    int16_t before = getcolor();
    setcolor(colour);
    int16_t ox, oy;
    worldpixel(0, 0, 0, ox, oy);
    double l = length;
    int16_t ends[3][2];
    worldpixel(l, 0, 0, ends[0][0], ends[0][1]);
    line(ox, oy, ends[0][0], ends[0][1]);
    worldpixel(0, l, 0, ends[1][0], ends[1][1]);
    line(ox, oy, ends[1][0], ends[1][1]);
    worldpixel(0, 0, l, ends[2][0], ends[2][1]);
    line(ox, oy, ends[2][0], ends[2][1]);
    // The colour goes back before the labels, so they take the caller's colour.
    setcolor(before);
    outtextxy(ends[0][0], ends[0][1], "x");
    outtextxy(ends[1][0], ends[1][1], "y");
    outtextxy(ends[2][0], ends[2][1], "z");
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
