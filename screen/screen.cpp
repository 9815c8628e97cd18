// The screen core: the array of colour numbers, the colours and the drawing
// calls. It knows nothing of windows or PNG: window.h and pngout.h show it.
#include "screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include "canvas.h"
#include "pngout.h"
#include "printable.h"
#include "window.h"

const uint8_t palette[16][3] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},    {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},   {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

namespace {

enum showmode { notshown = 0, imagemode = 1, windowmode = 2 };

int width = screenwidth, height = screenheight;  // of the next and the current screen
// The screen's pixels, made at first use rather than before main: short of
// memory, a program's main then reports it instead of dying before it runs.
std::vector<uint8_t> &screenbuffer()
{
    static std::vector<uint8_t> pixels;
    if (pixels.size() != size_t(width) * size_t(height))
        pixels.assign(size_t(width) * size_t(height), 0);
    return pixels;
}
int16_t bkcolour = 0;
int16_t drawcolour = 15;
int16_t result = grOk;
std::string failure;            // text of the last failure, for grapherrormsg
std::string notice;             // where the picture went instead, for graphnotice
std::string progname = "screen";
showmode mode = notshown;
int16_t pendingcode = -1;       // second code of a key without a character

void fail(int16_t code, const std::string &why)
{
    result = code;
    failure = why;
}

// Where the picture goes in image mode.
std::string pngpath()
{
    const char *chosen = std::getenv("SURFRENDER_PNG");
    if (chosen && *chosen)
        return chosen;
    return progname + ".png";
}

canvas screen() { return canvas{screenbuffer().data(), width, height}; }

}  // namespace

int16_t setgraphsize(int w, int h)
{
    if (w < 1 || h < 1 || w > maxgraphsize || h > maxgraphsize)
        return 0;
    width = w;
    height = h;
    screenbuffer().assign(size_t(w) * size_t(h), 0);
    return 1;
}

void setgraphname(const char *name)
{
    progname = name ? name : "";
}

void initgraph(int16_t *driver, int16_t *graphmode, const char *)
{
    std::vector<uint8_t> &pixels = screenbuffer();
    std::fill(pixels.begin(), pixels.end(), 0);
    bkcolour = 0;
    drawcolour = 15;
    pendingcode = -1;
    failure.clear();
    notice.clear();
    result = grOk;
    const char *chosen = std::getenv("SURFRENDER_PNG");
    bool wantwindow = !(chosen && *chosen);
    if (wantwindow && windowopen(progname.c_str(), pixels.data(), width, height)) {
        mode = windowmode;
    } else {
        mode = imagemode;
        // A display was named and could not be opened: the person expected
        // a window, so the picture's going elsewhere is worth one line,
        // which the program prints (graphnotice).
        std::string declined = wantwindow ? windowdeclined() : "";
        if (!declined.empty())
            notice = declined + "; the picture goes to \"" + printable(pngpath()) + "\" instead";
    }
    if (driver)
        *driver = 9;  // the VGA driver, as autodetection would report it
    if (graphmode)
        *graphmode = 2;  // its 640 x 480 16-colour mode
}

int16_t graphresult()
{
    int16_t r = result;
    result = grOk;
    return r;
}

const char *grapherrormsg() { return failure.c_str(); }

const char *graphnotice() { return notice.c_str(); }

int16_t getmaxx() { return int16_t(width - 1); }
int16_t getmaxy() { return int16_t(height - 1); }

void setbkcolor(int16_t colour) { bkcolour = colour & 15; }
int16_t getbkcolor() { return bkcolour; }

void cleardevice()
{
    std::vector<uint8_t> &pixels = screenbuffer();
    std::fill(pixels.begin(), pixels.end(), uint8_t(bkcolour));
}

void setcolor(int16_t colour) { drawcolour = colour & 15; }
int16_t getcolor() { return drawcolour; }

void putpixel(int x, int y, int16_t colour) { canvasput(screen(), x, y, colour); }

int16_t getpixel(int x, int y)
{
    canvas c = screen();
    return oncanvas(c, x, y) ? c.pixels[size_t(y) * size_t(width) + size_t(x)] : 0;
}

void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    canvasline(screen(), x1, y1, x2, y2, drawcolour);
}

void outtextxy(int x, int y, const char *text) { canvastext(screen(), x, y, text, drawcolour); }

int16_t getch()
{
    if (pendingcode >= 0) {
        int16_t code = pendingcode;
        pendingcode = -1;
        return code;
    }
    if (mode != windowmode)
        return 13;  // nothing on screen to wait for: as if Enter were pressed
    windowrefresh();
    windowkeypress key = windowgetkey();
    if (key.ch == 0)
        pendingcode = key.code;
    return key.ch;
}

void abandongraph()
{
    if (mode == windowmode)
        windowclose();
    mode = notshown;
}

void closegraph()
{
    if (mode == imagemode) {
        std::string why;
        if (!writepng(pngpath(), screenbuffer().data(), width, height, why))
            fail(grIOerror, why);
    }
    abandongraph();
}

const uint8_t *screenpixels() { return screenbuffer().data(); }

canvas screencanvas() { return screen(); }

int graphshow() { return mode; }
