// A scene program of the smallest scene, for the tests of what befalls a
// program: the two squares of twosquares.h through the programs' own start-up
// and main (runscene). An argument sets the grid (3 by default), so that a
// test can make a render last long enough to interrupt it.
#include <cstdlib>

#include "scene.h"
#include "twosquares.h"

int main(int argc, char **argv)
{
    programscene s = {"squares", 20, 0, 0, 3, 0,
               {nearx, planey, planez, -1, 1, -1, 1, {1, 1, 3, 0, 3, 0, 255, 255}},
               {farx, planey, planez, -1, 1, -1, 1, {2, 2, 4, 0, 4, 0, 255, 255}}};
    if (argc > 1)
        s.grid = std::atof(argv[1]);
    return runscene(s);
}
