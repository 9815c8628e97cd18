// tubedomegrid G OUT.png: the tubedome program's picture at G grid
// intervals per side of each surface (2 G² patches) instead of its own 45,
// written to OUT.png; for whole-program measurements of time and peak
// memory at any size (bench/vs-peers, /usr/bin/time -v). The scratch file
// goes into the current folder, as the program's own does.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scene.h"
#include "screen.h"
#include "surfrender.h"

int main(int argc, char **argv)
{
    char *end = nullptr;
    long grid = argc == 3 ? std::strtol(argv[1], &end, 10) : 0;
    if (argc != 3 || !end || *end || grid < 1 || grid > 30000 || !*argv[2]) {
        std::fprintf(stderr, "usage: tubedomegrid GRID OUT.png (GRID 1 to 30000)\n");
        return 2;
    }
    std::signal(SIGXFSZ, SIG_IGN);
    setenv("SURFRENDER_PNG", argv[2], 1);  // a picture, never a window
    setgraphname("tubedome");
    int16_t driver = DETECT, mode;
    initgraph(&driver, &mode, "");
    if (graphresult() != grOk) {
        std::fprintf(stderr, "tubedomegrid: cannot enter graphics mode: %s\n", grapherrormsg());
        return 1;
    }
    usescene(tubedome);
    nu1 = nv1 = nu2 = nv2 = double(grid);
    setbkcolor(tubedome.background);
    cleardevice();
    if (drawscene(tubedome) != 1) {
        abandongraph();
        std::fprintf(stderr, "tubedomegrid: %s\n", rendererror());
        return 1;
    }
    closegraph();
    if (graphresult() != grOk) {
        std::fprintf(stderr, "tubedomegrid: %s\n", grapherrormsg());
        return 1;
    }
    return 0;
}
