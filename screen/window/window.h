// The seam between the screen core and a window that shows it. The core
// knows nothing of any window system: it asks windowopen whether a window
// can be had, and hands it the screen whenever it may have changed.
//
// window_module.cpp implements these calls by loading the module
// surfrender-window.so (window_sdl.cpp, built when SDL2 is found) the first
// time a window is wanted; without the module, or with no display to open,
// windowopen simply declines and the program runs in image mode.
#pragma once

#include <cstdint>
#include <string>

// Tries to open a window titled title showing pixels (width x height colour
// numbers). Declines with false, silently, when no display can be had.
bool windowopen(const char *title, const uint8_t *pixels, int width, int height);

// After windowopen declined: why a display that was named (DISPLAY or
// WAYLAND_DISPLAY) could not be opened, as the display system says it, or
// "" when there was nothing to open (no display named, no window module,
// a headless video driver chosen).
const char *windowwhy();

// The same as one clause for a message: cannot open a window on display
// "NAME" (why), or "" when windowwhy() has nothing to say.
std::string windowdeclined();

// The screen may have changed: show it again.
void windowrefresh();

// A key pressed in the window, as the console would give it.
struct windowkeypress {
    int16_t ch;    // the key's character, or 0 for a key without one
    int16_t code;  // with ch 0: the key's code, read by the next getch
};

// Waits without burning the processor until a key is pressed in the window
// or the window is closed (which counts as the key Escape).
windowkeypress windowgetkey();

void windowclose();

// ---- The viewer's window ---------------------------------------------------
// A window of its own for one picture, driven by events rather than one key.

// What windowwait brings back.
enum windoweventkind : int16_t {
    windownone,    // the time ran out, or nothing a caller needs happened
    windowkey,     // key: as windowgetkey gives it
    windowdrag,    // dx, dy: pointer motion in window pixels with the left button down
    windowwheel,   // dy: wheel steps, away from the user positive
    windowclosed,  // the window was closed
    windowwoken,   // the caller's own wake-up (the window itself never gives it)
    windowresized, // dx, dy: the window's new size in pixels, once it differs from the last
};

struct windowevent {
    int16_t kind;
    windowkeypress key;
    int32_t dx, dy;
};

// Opens a window for a width x height picture, black at first, titled
// title; declines with false, silently, as windowopen does.
bool windowopenviewer(const char *title, int width, int height);

// Shows the picture (copied: the caller may reuse it), centred and scaled by
// the largest whole factor that fits the window.
void windowshow(const uint8_t *pixels, int width, int height);

// The same for a full-colour picture: channels bytes a pixel, red, green,
// blue (and alpha, over black). A module without it shows nothing new.
void windowshowrgb(const uint8_t *pixels, int width, int height, int channels);

void windowsettitle(const char *title);

// The next event, waiting at most timeoutms (-1: until there is one). The
// window repaints itself when uncovered or resized, once the queue is
// empty, however many such events were queued.
windowevent windowwait(int timeoutms);
