// keyecho: a window that prints each key code getch gives, one a line, until
// Escape (or the window being closed); for the window test, which types into
// it and reads the codes back.
#include <cstdio>

#include "screen.h"

int main()
{
    setgraphname("keyecho");
    int16_t driver = DETECT, mode;
    initgraph(&driver, &mode, "");
    if (graphresult() != grOk || graphshow() != 2) {
        std::fprintf(stderr, "keyecho: no window\n");
        return 1;
    }
    for (int c = getch(); c != 27; c = getch()) {
        std::printf("%d\n", c);
        std::fflush(stdout);
    }
    closegraph();
    return 0;
}
