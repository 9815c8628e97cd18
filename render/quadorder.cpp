// Quad corner ordering: the grid order of a cell's corners runs its outline
// along the diagonals (a bow-tie); fixquad exchanges two corners so that the
// outline 0 -> 1 -> 2 -> 3 -> 0 runs around the quad instead.
#include "pipeline.h"

namespace {

// Products of two coordinate differences of 32-bit points need 66 bits, so
// they are formed exactly in 128 bits. Where 32-bit arithmetic would have
// been exact (every screen point of the scenes), the results are the same.
__extension__ typedef __int128 wide;

}  // namespace

int16_t segcross(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                 int32_t x4, int32_t y4)
{
    // Cramer's rule on p1 + t (p2 - p1) = p3 + s (p4 - p3).
    wide ax = wide(x2) - x1, ay = wide(y2) - y1;  // p2 - p1
    wide bx = wide(x3) - x4, by = wide(y3) - y4;  // p3 - p4
    wide cx = wide(x3) - x1, cy = wide(y3) - y1;  // p3 - p1
    wide det = ax * by - bx * ay;
    if (det == 0)  // parallel, collinear (overlapping too) or of zero length
        return 0;
    wide tnum = cx * by - bx * cy;
    wide snum = ax * cy - cx * ay;
    double t = double(tnum) / double(det);  // 0 at p1, 1 at p2
    double s = double(snum) / double(det);  // 0 at p3, 1 at p4
    // Strict on all four sides: segments that only touch do not cross.
    return (0 < t && t < 1 && 0 < s && s < 1) ? 1 : 0;
}

namespace {

void swapslots(int16_t &xa, int16_t &ya, int16_t &xb, int16_t &yb)
{
    int16_t x = xa, y = ya;
    xa = xb;
    ya = yb;
    xb = x;
    yb = y;
}

}  // namespace

int quadswap(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
             int16_t x3, int16_t y3)
{
    if (segcross(x0, y0, x1, y1, x2, y2, x3, y3) == 1)
        return 3;  // sides 0-1 and 2-3 are the diagonals of a convex quad
    if (segcross(x0, y0, x3, y3, x2, y2, x1, y1) == 1)
        return 1;  // sides 3-0 and 1-2 are the diagonals: a convex cell in grid order
    return 0;      // the outline is already simple, or the quad is degenerate
}

void fixquad(int16_t &x0, int16_t &y0, int16_t &x1, int16_t &y1, int16_t &x2, int16_t &y2,
             int16_t &x3, int16_t &y3)
{
    int with = quadswap(x0, y0, x1, y1, x2, y2, x3, y3);
    if (with == 3)
        swapslots(x0, y0, x3, y3);
    else if (with == 1)
        swapslots(x0, y0, x1, y1);
}
