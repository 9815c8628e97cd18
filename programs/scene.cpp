// Putting a scene to work: its view settings, and its one render pass.
#include "scene.h"

#include "screen.h"

void usescene(const programscene &s)
{
    // Integer halving first: 639 by 479 gives 319.0 and 239.0.
    centrex = double(int16_t(getmaxx() / 2));
    centrey = double(int16_t(getmaxy() / 2));
    scale = s.scale;
    elevation = s.elevation;
    azimuth = s.azimuth;
    nu1 = nv1 = nu2 = nv2 = s.grid;
}

int16_t drawscene(const programscene &s)
{
    const scenesurface &a = s.one, &b = s.two;
    return rendersurfaces(a.x, a.y, a.z, a.umin, a.umax, a.vmin, a.vmax, a.style[0],
                          a.style[1], a.style[2], a.style[3], a.style[4], a.style[5],
                          a.style[6], a.style[7], b.x, b.y, b.z, b.umin, b.umax, b.vmin,
                          b.vmax, b.style[0], b.style[1], b.style[2], b.style[3], b.style[4],
                          b.style[5], b.style[6], b.style[7]);
}

namespace {

surfrender::style asstyle(const int16_t st[8], int side)
{
    // The render pass's order: front outline, back outline, front ink, front
    // paper, back ink, back paper, front pattern, back pattern.
    surfrender::style s;
    s.outline = st[side];
    s.ink = st[2 + 2 * side];
    s.paper = st[3 + 2 * side];
    s.pattern = st[6 + side];
    return s;
}

surfrender::surface assurface(const scenesurface &f, int grid)
{
    surfrender::surface s;
    s.x = f.x;
    s.y = f.y;
    s.z = f.z;
    s.umin = f.umin;
    s.umax = f.umax;
    s.vmin = f.vmin;
    s.vmax = f.vmax;
    s.nu = s.nv = grid;
    s.front = asstyle(f.style, 0);
    s.back = asstyle(f.style, 1);
    return s;
}

}  // namespace

surfrender::scene asscene(const programscene &p, int grid)
{
    surfrender::scene s;
    s.view.azimuth = p.azimuth;
    s.view.elevation = p.elevation;
    s.view.scale = p.scale;
    s.background = p.background;
    s.surfaces = {assurface(p.one, grid), assurface(p.two, grid)};
    return s;
}
