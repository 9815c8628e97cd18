// The start-up and main shared by both scene programs: enter graphics mode,
// set the view, clear to the background, draw the scene, wait for one key,
// leave graphics mode. Silent on success; a failure is one line on standard
// error and exit status 1.
#include <csignal>
#include <cstdio>

#include "scene.h"
#include "screen.h"
#include "surfrender.h"

int16_t startgraphics()
{
    int16_t driver = DETECT, mode;
    initgraph(&driver, &mode, "");
    return graphresult() == grOk ? 1 : 0;
}

int main()
{
    // A file-size limit then fails a write with an error the pass reports and
    // cleans up after, instead of killing the program with its scratch file.
    std::signal(SIGXFSZ, SIG_IGN);
    setgraphname(thisscene.name);
    if (!startgraphics()) {
        std::fprintf(stderr, "%s: cannot enter graphics mode: %s\n", thisscene.name,
                     grapherrormsg());
        return 1;
    }
    // Integer halving first: 639 by 479 gives 319.0 and 239.0.
    centrex = double(int16_t(getmaxx() / 2));
    centrey = double(int16_t(getmaxy() / 2));
    scale = thisscene.scale;
    elevation = thisscene.elevation;
    azimuth = thisscene.azimuth;
    nu1 = nv1 = nu2 = nv2 = thisscene.grid;
    setbkcolor(thisscene.background);
    cleardevice();

    int16_t drawn = drawscene();
    getch();
    closegraph();

    int status = 0;
    if (drawn != 1) {
        std::fprintf(stderr, "%s: %s\n", thisscene.name, rendererror());
        status = 1;
    }
    if (graphresult() != grOk) {
        std::fprintf(stderr, "%s: %s\n", thisscene.name, grapherrormsg());
        status = 1;
    }
    return status;
}
