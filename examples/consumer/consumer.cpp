// A program of its own that draws with surfrender: a saddle whose steepness
// the coordinate functions carry, into saddle.png or the file given.
#include <surfrender/surfrender.hpp>

#include <cstdio>

int main(int argc, char **argv)
{
    const double k = 0.5;
    surfrender::surface saddle;
    saddle.x = [](double u, double) { return u; };
    saddle.y = [](double, double v) { return v; };
    saddle.z = [k](double u, double v) { return k * (u * u - v * v); };
    saddle.umin = saddle.vmin = -2;
    saddle.umax = saddle.vmax = 2;
    saddle.back.ink = 4;  // the underside red
    surfrender::scene s;
    s.surfaces.push_back(saddle);
    try {
        s.view.scale = surfrender::fitscale(s);
        surfrender::writepng(surfrender::render(s), argc > 1 ? argv[1] : "saddle.png");
    } catch (const surfrender::error &e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
}
