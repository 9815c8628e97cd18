// Drawing confined to a band of a canvas's rows, for painters that share one
// canvas by rows, each on a thread of its own: every pixel the whole call
// would set within the band, and none outside it.
#pragma once

#include <cstdint>

#include "canvas.h"

// canvasline's pixels in rows top to bottom - 1 only.
void canvaslinerows(const canvas &c, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                    int16_t colour, int top, int bottom);
