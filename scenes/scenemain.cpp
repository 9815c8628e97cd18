// The start-up and main shared by both scene programs: enter graphics mode,
// set the view, clear to the background, draw the scene, wait for one key,
// leave graphics mode. Silent on success; a failure is one line on standard
// error and exit status 1. The build compiles this once per program, with
// SCENE naming the program's scene.
#include <csignal>
#include <cstdio>

#include "scene.h"
#include "screen.h"
#include "surfrender.h"

#ifndef SCENE
#error "SCENE names the program's scene: crosstubes or tubedome"
#endif

namespace {

// Enters graphics mode: 1 when it was entered, 0 when not.
int16_t startgraphics()
{
    int16_t driver = DETECT, mode;
    initgraph(&driver, &mode, "");
    return graphresult() == grOk ? 1 : 0;
}

}  // namespace

int main()
{
    const scene &s = SCENE;
    // A file-size limit then fails a write with an error the pass reports and
    // cleans up after, instead of killing the program with its scratch file.
    std::signal(SIGXFSZ, SIG_IGN);
    setgraphname(s.name);
    if (!startgraphics()) {
        std::fprintf(stderr, "%s: cannot enter graphics mode: %s\n", s.name, grapherrormsg());
        return 1;
    }
    usescene(s);
    setbkcolor(s.background);
    cleardevice();

    int16_t drawn = drawscene(s);
    getch();
    if (drawn != 1) {
        // The window showed the empty screen; a picture file of it would
        // only replace an earlier, good picture.
        abandongraph();
        std::fprintf(stderr, "%s: %s\n", s.name, rendererror());
        return 1;
    }
    closegraph();
    if (graphresult() != grOk) {
        std::fprintf(stderr, "%s: %s\n", s.name, grapherrormsg());
        return 1;
    }
    return 0;
}
