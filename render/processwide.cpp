// The process-wide interface of surfrender.h: the view state, the edge
// buffer and the last render's error, each defined here with its start
// value, and the calls that read or write them, each a thin wrapper over the
// pipeline call that takes its state as an argument (pipeline.h). Nothing
// else in the library touches process-wide state, so everything else can
// run for two renders at once.
#include <string>

#include "pipeline.h"
#include "screen.h"
#include "surfrender.h"

// ---- View state ----------------------------------------------------------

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

void project3d(double x, double y, double z, double &h, double &v)
{
    projectwith(currentview(), x, y, z, h, v);
}

void screenpoint(double h, double v, int16_t &sx, int16_t &sy)
{
    mapwith(currentview(), h, v, sx, sy);
}

// ---- Patch geometry ------------------------------------------------------

void setviewdirection()
{
    viewparams p = currentview();
    setdirection(p);
    viewx = p.viewx;
    viewy = p.viewy;
    viewz = p.viewz;
}

void surfnormal(double &nx, double &ny, double &nz, surffn xf, surffn yf, surffn zf,
                double u, double v)
{
    normalwith(nx, ny, nz, xf, yf, zf, u, v);
}

double shadecos(double nx, double ny, double nz)
{
    return shadewith(currentview(), nx, ny, nz);
}

double patchdepth(double x0, double y0, double z0, double x1, double y1, double z1,
                  double x2, double y2, double z2, double x3, double y3, double z3)
{
    return depthwith(currentview(), x0, y0, z0, x1, y1, z1, x2, y2, z2, x3, y3, z3);
}

// ---- Wireframe -----------------------------------------------------------

namespace {

// The pixel of a world point.
void worldpixel(double x, double y, double z, int16_t &sx, int16_t &sy)
{
    double h, v;
    project3d(x, y, z, h, v);
    screenpoint(h, v, sx, sy);
}

}  // namespace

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

// ---- Tessellation --------------------------------------------------------

int16_t tessellate(surffn xf, surffn yf, surffn zf, double umin, double umax, double vmin,
                   double vmax, double nu, double nv, int16_t surface, std::FILE *stream)
{
    // A record that did not reach the stream may have reached it in part;
    // everything after it would stand at the wrong offset, so it stops there.
    return tessellatewith(currentview(), xf, yf, zf, {umin, umax, vmin, vmax, nu, nv}, surface,
                          [stream](const patchrec &rec) { return writepatch(stream, rec) == 1; })
               ? 1
               : 0;
}

// ---- Rasteriser ----------------------------------------------------------

patchpoint edgebuf[edgebufsize];
int16_t edgecount = 0;

namespace {
// The span fill's row tables, kept from call to call as the pass keeps its own.
spanrows edgerows;
}  // namespace

void traceedge(int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    tracewith(edgebuf, edgecount, x1, y1, x2, y2);
}

void fillspans(int16_t ink, int16_t paper, int16_t pattern)
{
    spanswith(edgebuf, edgecount, edgerows, screencanvas(), ink, paper, pattern);
}

void filltri(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    triwith(edgebuf, edgecount, x0, y0, x1, y1, x2, y2);
}

void fillquad(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
              int16_t x3, int16_t y3, int16_t outline, int16_t ink, int16_t paper,
              int16_t pattern)
{
    filltri(x0, y0, x1, y1, x2, y2);
    fillspans(ink, paper, pattern);
    filltri(x0, y0, x2, y2, x3, y3);
    fillspans(ink, paper, pattern);
    setcolor(outline);
    line(x0, y0, x1, y1);
    line(x1, y1, x2, y2);
    line(x2, y2, x3, y3);
    line(x3, y3, x0, y0);
}

// ---- Render pass ---------------------------------------------------------

namespace {
std::string lasterror;  // why the last render pass failed; "" after a success
}  // namespace

const char *rendererror() { return lasterror.c_str(); }

int16_t rendersurfaces(surffn xf1, surffn yf1, surffn zf1, double umin1, double umax1,
                       double vmin1, double vmax1, int16_t frontoutline1,
                       int16_t backoutline1, int16_t frontink1, int16_t frontpaper1,
                       int16_t backink1, int16_t backpaper1, int16_t frontpattern1,
                       int16_t backpattern1, surffn xf2, surffn yf2, surffn zf2,
                       double umin2, double umax2, double vmin2, double vmax2,
                       int16_t frontoutline2, int16_t backoutline2, int16_t frontink2,
                       int16_t frontpaper2, int16_t backink2, int16_t backpaper2,
                       int16_t frontpattern2, int16_t backpattern2)
{
    passjob job;
    job.view = currentview();
    job.target = screencanvas();
    job.surfaces = {
        {xf1, yf1, zf1, {umin1, umax1, vmin1, vmax1, nu1, nv1},
         {{frontoutline1, frontink1, frontpaper1, frontpattern1}},
         {{backoutline1, backink1, backpaper1, backpattern1}}},
        {xf2, yf2, zf2, {umin2, umax2, vmin2, vmax2, nu2, nv2},
         {{frontoutline2, frontink2, frontpaper2, frontpattern2}},
         {{backoutline2, backink2, backpaper2, backpattern2}}},
    };
    // The scene functions of this interface are plain functions of (u, v)
    // with no state: they may be called on every processor.
    job.threads = processorcount();
    // The pass sets the process-wide view direction, as the depth keys saw it.
    setviewdirection();
    passresult r = runpass(job, lasterror);
    return r == passdone ? 1 : -1;
}
