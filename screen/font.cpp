// placeholder: the glyphs are drawn by their own change
#include "font.h"

uint8_t glyphrow(unsigned char, int) { return 0; }
