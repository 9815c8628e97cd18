// The window stand-in for builds without SDL2: no window can ever be had,
// so the screen layer always runs in image mode.
#include "window.h"

bool windowopen(const char *, const uint8_t *, int, int) { return false; }
void windowrefresh() {}
windowkeypress windowgetkey() { return {27, 0}; }
void windowclose() {}
bool windowopenviewer(const char *, int, int) { return false; }
void windowshow(const uint8_t *, int, int) {}
void windowsettitle(const char *) {}
windowevent windowwait(int) { return {windowclosed, {0, 0}, 0, 0}; }
void windowwake() {}
