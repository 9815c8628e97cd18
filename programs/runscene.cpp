// The start-up and main shared by the scene programs: enter graphics mode,
// set the view, clear to the background, draw the scene, wait for one key,
// leave graphics mode. Silent on success; a failure is one line on standard
// error and exit status 1.
#include <csignal>
#include <cstdio>

#include "guardmain.h"
#include "removeonsignal.h"
#include "scene.h"
#include "screen.h"
#include "surfrender.h"

namespace {

// Enters graphics mode: 1 when it was entered, 0 when not.
int16_t startgraphics()
{
    int16_t driver = DETECT, mode;
    initgraph(&driver, &mode, "");
    return graphresult() == grOk ? 1 : 0;
}

int drawandshow(const programscene &s)
{
    setgraphname(s.name);
    if (!startgraphics()) {
        std::fprintf(stderr, "%s: cannot enter graphics mode: %s\n", s.name, grapherrormsg());
        return 1;
    }
    if (*graphnotice())
        std::fprintf(stderr, "%s: %s\n", s.name, graphnotice());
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

}  // namespace

int runscene(const programscene &s)
{
    // A file-size limit then fails a write with an error the pass reports and
    // cleans up after, instead of killing the program with its scratch file.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ctrl-C, a kill, a closed terminal: the scratch file and a picture's
    // temporary file go with the program.
    removeonfatalsignals();
    return guardmain(s.name, [&s] {
        try {
            return drawandshow(s);
        } catch (...) {
            abandongraph();  // no window left open, no picture of a failed drawing
            throw;
        }
    });
}
