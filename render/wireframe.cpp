// Points, segments and the coordinate axes of the world, drawn in the same
// view as the shaded surfaces.
#include "pipeline.h"
#include "screen.h"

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
