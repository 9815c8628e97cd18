// surfrender: shaded pictures of parametric surfaces, hidden surfaces
// removed by painting order.
//
//   scene functions -> tessellate -> patch file -> on-disk sort
//                   -> paint far to near -> screen layer (screen.h)
//
// A scene is two surfaces, each three functions x(u, v), y(u, v), z(u, v)
// over a rectangle of parameters. rendersurfaces cuts both into grids of
// patches, writes one 34-byte record per patch into the scratch file
// "PONTOS.DAT" in the current directory, sorts the file on disk by depth,
// paints the patches from the farthest to the nearest with a two-colour
// dither and an outline, and deletes the file. The file is created inside
// the pass and removed before it returns; no record array is held in memory.
//
// Results: 1 for success; 0 (readpatch, writepatch, swappatch, tessellate,
// sortpatchfile, validgrid) or -1 (rendersurfaces) for failure.
//
// Reals are IEEE doubles, evaluated in the order the formulas are written:
// pictures are the same to the pixel on every machine. Not reentrant: the
// view state and the edge buffer are process-wide. The patch record, the
// face style and the stateless calls on them are in patch.h, included here.
#pragma once

#include <cstdint>
#include <cstdio>

#include "patch.h"
#include "surfrender_export.h"

SURFRENDER_API_BEGIN

// ---- View state, with its values at program start ------------------------

extern double elevation;  // -0.3   view angle B: tilt of the view plane
extern double azimuth;    // -0.7   view angle A: turn about the world z axis
extern double eyedist;    // 10000  eye point along the view direction; depth keys only
extern double centrex;    // 320    screen x of the world origin
extern double centrey;    // 240    screen y of the world origin
extern double scale;      // 50     pixels per world unit
extern double nu1, nv1;   // 30     grid intervals along u and v, surface 1
extern double nu2, nv2;   // 30     the same for surface 2
extern double viewx, viewy, viewz;  // unit vector toward the eye; set by each render pass

// Parallel projection of a world point onto the view plane: h to the right,
// v up, in world units. Reads azimuth and elevation at every call.
void project3d(double x, double y, double z, double &h, double &v);

// The screen mapping: sx = h * scale + centrex, sy = centrey - v * scale,
// each through screencoord.
void screenpoint(double h, double v, int16_t &sx, int16_t &sy);

// ---- Wireframe primitives ------------------------------------------------

void drawaxes(int16_t length, int16_t colour);  // labels in the caller's colour
void plotpoint(double x, double y, double z);   // in the current drawing colour
void plotpointc(double x, double y, double z, int16_t colour);
void line3d(double x1, double y1, double z1, double x2, double y2, double z2,
            int16_t colour);  // leaves the drawing colour at colour
void edge3d(double x1, double y1, double z1, double x2, double y2, double z2,
            int16_t colour);  // the same as line3d

// ---- Patch geometry ------------------------------------------------------

// viewx, viewy, viewz from azimuth and elevation.
void setviewdirection();

// Normal r_u x r_v at (u, v) by central differences (twelve calls, +h first).
void surfnormal(double &nx, double &ny, double &nz, surffn xf, surffn yf, surffn zf,
                double u, double v);

// Cosine between a normal and the view direction. A normal of length 0 (or
// one that is not finite) shades 0, which paints the front style.
double shadecos(double nx, double ny, double nz);

// Mean distance of four corners from the eye point eyedist * view.
double patchdepth(double x0, double y0, double z0, double x1, double y1, double z1,
                  double x2, double y2, double z2, double x3, double y3, double z3);

// ---- Patch records and the patch file ------------------------------------

// Appends one record at the stream's current position: 1, or 0 if the
// write failed.
int16_t writepatch(std::FILE *stream, const patchrec &rec);

// Record i into rec: 1 if a whole record was read, 0 otherwise (i negative
// or not below the record count included).
int16_t readpatch(std::FILE *stream, int32_t i, patchrec &rec);

// Whole records in the named file, from its size in the file system; 0 when
// there is no ordinary file of that name.
int32_t patchcount(const char *name);

// depth of record i, or 0.0 if it cannot be read whole.
double patchkey(std::FILE *stream, int32_t i);

// Exchanges records i and j: 1, or 0 if a read, seek or write failed (an
// area that was not filled from the file is never written).
int16_t swappatch(std::FILE *stream, int32_t i, int32_t j);

// ---- Tessellation --------------------------------------------------------

// Appends one record per grid cell of the surface to the stream, in
// generation order (u outer, v inner); a cell with a corner that is not a
// finite point is left out. Result 1; 0 for a grid that is not valid (nothing
// written) or when a record could not be written (it stops there).
int16_t tessellate(surffn xf, surffn yf, surffn zf, double umin, double umax, double vmin,
                   double vmax, double nu, double nv, int16_t surface, std::FILE *stream);

// ---- On-disk sort --------------------------------------------------------

// Sorts the named file, open for update on stream, in ascending depth order.
// Result 1, or 0 if an exchange failed.
int16_t sortpatchfile(std::FILE *stream, const char *name);

// Sorts records lo to hi inclusive; hi < lo changes nothing.
int16_t sortpatches(std::FILE *stream, int32_t lo, int32_t hi);

// ---- Rasteriser ----------------------------------------------------------

extern patchpoint edgebuf[edgebufsize];  // outline pixels of the region being filled
extern int16_t edgecount;                // valid points at the front of edgebuf

void traceedge(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void fillspans(int16_t ink, int16_t paper, int16_t pattern);

void filltri(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void fillquad(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
              int16_t x3, int16_t y3, int16_t outline, int16_t ink, int16_t paper,
              int16_t pattern);

// ---- Render pass ---------------------------------------------------------

// The whole picture of a two-surface scene. Per surface: x, y, z functions,
// umin, umax, vmin, vmax, then front outline, back outline, front ink, front
// paper, back ink, back paper, front pattern, back pattern.
// Result 1 when the picture was painted, -1 when the pass failed (nothing
// painted, no scratch file left; rendererror() says why).
int16_t rendersurfaces(surffn xf1, surffn yf1, surffn zf1, double umin1, double umax1,
                       double vmin1, double vmax1, int16_t frontoutline1,
                       int16_t backoutline1, int16_t frontink1, int16_t frontpaper1,
                       int16_t backink1, int16_t backpaper1, int16_t frontpattern1,
                       int16_t backpattern1, surffn xf2, surffn yf2, surffn zf2,
                       double umin2, double umax2, double vmin2, double vmax2,
                       int16_t frontoutline2, int16_t backoutline2, int16_t frontink2,
                       int16_t frontpaper2, int16_t backink2, int16_t backpaper2,
                       int16_t frontpattern2, int16_t backpattern2);

// One line saying why the last render pass failed, "" after a success.
const char *rendererror();

SURFRENDER_API_END
