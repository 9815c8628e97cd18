// Points, segments and the coordinate axes of the world, drawn in the same
// view as the shaded surfaces.
#include "pipeline.h"
#include "screen.h"

// Each corner goes through projectwith and then mapwith, so the pixels are truncated toward zero
// and held within the int16 range. The ends come out in the order x, y, z, each as a column and
// then a row.
void axespixels(const viewparams &p, int16_t length, int16_t origin[2], int16_t ends[3][2])
{
    auto pixel = [&p](double x, double y, double z, int16_t *at) {
        double h, v;
        projectwith(p, x, y, z, h, v);
        mapwith(p, h, v, at[0], at[1]);
    };
    double l = length;
    pixel(0, 0, 0, origin);
    pixel(l, 0, 0, ends[0]);
    pixel(0, l, 0, ends[1]);
    pixel(0, 0, l, ends[2]);
}

void axeswith(const viewparams &p, const canvas &c, int16_t length, int16_t linecolour,
              int16_t labelcolour)
{
    int16_t o[2], ends[3][2];
    axespixels(p, length, o, ends);
    for (int k = 0; k < 3; ++k)
        canvasline(c, o[0], o[1], ends[k][0], ends[k][1], linecolour);
    canvastext(c, ends[0][0], ends[0][1], "x", labelcolour);
    canvastext(c, ends[1][0], ends[1][1], "y", labelcolour);
    canvastext(c, ends[2][0], ends[2][1], "z", labelcolour);
}

// Places the names at the same three points axespixels gives, but draws no lines and leaves out
// the origin. names[a] belongs to axis a, in the order x, y, z. A negative length puts them on the
// negative half of each axis.
void arrowlabels(const viewparams &p, const canvas &c, int16_t length, int16_t colour,
                 const char *const (&names)[3])
{
    const double l = length;
    const double ends[3][3] = {{l, 0, 0}, {0, l, 0}, {0, 0, l}};
    for (int a = 0; a < 3; ++a) {
        double h, v;
        int16_t sx, sy;
        projectwith(p, ends[a][0], ends[a][1], ends[a][2], h, v);
        mapwith(p, h, v, sx, sy);
        canvastext(c, sx, sy, names[a], colour);
    }
}

