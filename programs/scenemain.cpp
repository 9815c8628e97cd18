// The main of a scene program: the build compiles this once per program,
// with SCENE naming the program's scene.
#include "scene.h"

#ifndef SCENE
#error "SCENE names the program's scene: crosstubes or tubedome"
#endif

int main() { return runscene(SCENE); }
