// The screen and keyboard layer.
//
// One in-memory screen of 640 x 480 colour numbers stands in for the old
// 16-colour graphics adapter. Every drawing call changes only this screen;
// how it reaches a person is chosen once, by initgraph:
//
//   window  a display can be opened and SURFRENDER_PNG is not set: a window
//           titled with the program's name shows the screen; getch waits for
//           a key in it (closing the window counts as a key).
//   image   otherwise: closegraph writes the screen as an indexed PNG to the
//           path in SURFRENDER_PNG, or else to "<program name>.png" in the
//           current directory; getch returns at once.
//
// Calls:
//   setgraphname(name)        program name: window title, default PNG name
//   setgraphsize(w, h)        size of the screen from the next initgraph on
//                             (640 x 480 unless asked; 1 to maxgraphsize a
//                             side): 1, or 0 for a size out of range
//   initgraph(&drv, &mode, p) enter graphics mode (drv DETECT chooses itself)
//   graphresult()             grOk after success, a negative code after a
//                             failure; reading it clears it
//   grapherrormsg()           one line saying what the last failure was
//                             (names the file and the reason), "" if none
//   graphnotice()             after initgraph: one line for the program to
//                             print when the picture goes to a file though
//                             a display was named, "" otherwise
//   getmaxx() getmaxy()       the largest x and y: 639 and 479 by default
//   setbkcolor(c) getbkcolor()
//   cleardevice()             every pixel to the background colour
//   setcolor(c) getcolor()    current drawing colour (15 after initgraph)
//   putpixel(x, y, c)         one pixel; off-screen pixels are ignored
//   getpixel(x, y)            colour number of a pixel, 0 off the screen
//   line(x1, y1, x2, y2)      solid line in the drawing colour, both ends
//   outtextxy(x, y, text)     8 x 8 glyphs in the drawing colour, set bits only
//   getch()                   one key code; a key without a character gives
//                             0 first and its code on the next call
//   closegraph()              leave graphics mode: write the PNG or close the
//                             window; graphresult() tells whether that worked
//   abandongraph()            leave graphics mode without a picture: close
//                             the window, write no PNG (after a failed
//                             drawing, so an earlier picture is not replaced)
//
// Colour numbers are the 16 of the default EGA/VGA palette; only their low
// four bits count, so 16 paints like 0. After initgraph the screen is all 0,
// the background 0 and the drawing colour 15. Nothing is ever printed.
#pragma once

#include <cstdint>

#include "canvas.h"
#include "surfrender_export.h"

SURFRENDER_API_BEGIN

constexpr int16_t DETECT = 0;  // driver number that asks for autodetection

enum graphcode : int16_t {
    grOk = 0,
    grNoInitGraph = -1,  // a call that needs graphics mode came before initgraph
    grNotDetected = -2,  // no way to show the screen could be set up
    grIOerror = -12,     // the picture file could not be written
};

constexpr int screenwidth = 640;   // the screen's size unless setgraphsize asks
constexpr int screenheight = 480;  // for another
constexpr int maxgraphsize = 8192;

// The default palette as RGB triples, colour number n at palette[n].
extern const uint8_t palette[16][3];

void setgraphname(const char *name);
int16_t setgraphsize(int width, int height);
void initgraph(int16_t *driver, int16_t *mode, const char *path);
int16_t graphresult();
const char *grapherrormsg();
// One line a person would want to read after initgraph (a display was
// named but no window could open there, so the picture goes to a file
// instead), "" when there is nothing to say. The program prints it.
const char *graphnotice();
int16_t getmaxx();
int16_t getmaxy();
void setbkcolor(int16_t colour);
int16_t getbkcolor();
void cleardevice();
void setcolor(int16_t colour);
int16_t getcolor();
void putpixel(int x, int y, int16_t colour);
int16_t getpixel(int x, int y);
void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void outtextxy(int x, int y, const char *text);
int16_t getch();
void closegraph();
void abandongraph();

// The screen itself, row by row, one colour number (0..15) per byte; for the
// ways of showing it and for tests that read the picture back.
const uint8_t *screenpixels();

// The screen as a canvas, for drawing on it with the canvas calls.
canvas screencanvas();

// How the screen is being shown: 0 not in graphics mode, 1 image, 2 window.
int graphshow();

SURFRENDER_API_END
