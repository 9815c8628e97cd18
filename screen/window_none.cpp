// The window stand-in for builds without SDL2: no window can ever be had,
// so the screen layer always runs in image mode.
#include "window.h"

bool windowopen(const char *, const uint8_t *, int, int) { return false; }
void windowrefresh() {}
windowkeypress windowgetkey() { return {27, 0}; }
void windowclose() {}
