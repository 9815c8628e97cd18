// The window backend, built when SDL2 is found, as the module
// surfrender-window.so that the screen layer loads only when a window is
// wanted (window_module.cpp). It is used when a real display can be had: on
// X11 or Wayland, never through SDL's headless drivers. Otherwise opening
// declines and the screen layer writes a PNG instead, saying why in one line
// when a display was named but could not be opened. A display that goes
// away under an open window ends the program with its own line (X11).
//
// The picture goes through the window's own framebuffer surface, written
// here pixel by pixel, so what the window shows is exactly the palette's
// RGB values, scaled by a whole factor with nearest neighbour.
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__unix__) && !defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#define WINDOW_UNIX 1
#endif

#ifdef SURFRENDER_WINDOW_X11
#include <SDL_syswm.h>
#endif
#if defined(WINDOW_UNIX) && defined(SDL_VIDEO_DRIVER_X11)
#include <SDL_syswm.h>
#include <poll.h>
#define WINDOW_XLIB 1
#endif

#include "screen.h"
#include "window.h"
#include "window_module.h"

namespace {

SDL_Window *window = nullptr;
const uint8_t *shown = nullptr;    // the screen: shownw x shownh colour numbers
int shownw = screenwidth, shownh = screenheight;
SDL_Surface *band = nullptr;       // one screen row, scaled, in RGB888
const uint8_t (*rgb)[3] = nullptr; // the palette the screen layer handed over
Uint32 colours[16];                // the palette in band's pixel format
std::vector<uint8_t> picture;      // the viewer's picture, when it is shown
int shownchannels = 1;             // 1: colour numbers; 3, 4: RGB, RGBA
int xconnection = -1;              // the X server's socket, or -1
int toldw = 0, toldh = 0;          // the viewer window's size as last told to the viewer
// The least the viewer's window shrinks to (less when its picture is less).
constexpr int leastviewerw = 160, leastviewerh = 120;

void quietlog(void *, int, SDL_LogPriority, const char *) {}

// Why the last open declined, for the screen layer's one line: SDL's own
// reason when a display was named and could not be opened, "" when there
// was nothing to open a window on.
char declined[256] = "";

void notedecline(const char *why)
{
    std::snprintf(declined, sizeof declined, "%s", why && *why ? why : "no reason given");
}

const char *why() { return declined; }

#ifdef SURFRENDER_WINDOW_X11
// The program's name and the display, kept for the moment the X server goes
// away: Xlib then calls this and ends the process, and would say only its
// own line, without naming the program.
char program[128] = "";
char displayname[128] = "";

void say(const char *text)
{
    ssize_t ignored = ::write(2, text, std::strlen(text));
    (void)ignored;
}

void (*beforeexit)(void) = nullptr;  // the program's removal of its files

int lostdisplay(Display *)
{
    if (beforeexit)
        beforeexit();  // the scratch file of a render under way goes too
    say(program);
    say(": lost the display \"");
    say(displayname);
    say("\" (the X server closed the connection); the window is gone\n");
    ::_exit(1);
}

// Takes over Xlib's handler for a connection that breaks, once the window
// is on an X display. The line names the program as it was started (a
// viewer's title says more than its name).
void watchdisplay()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    std::snprintf(program, sizeof program, "%s", program_invocation_short_name);
    const char *name = DisplayString(info.info.x11.display);
    std::snprintf(displayname, sizeof displayname, "%s", name ? name : "");
    XSetIOErrorHandler(lostdisplay);
}
#endif

// Whether SDL's chosen video driver shows anything to a person.
bool realdisplay()
{
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver)
        return false;
#ifdef WINDOW_UNIX
    return std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0;
#else
    return std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
#endif
}

// The display libraries below SDL print their own complaints when a display
// cannot be reached (Xlib, libwayland), and declining must stay silent: while
// the window is being opened standard error points at /dev/null. Gives the
// saved standard error for restorestderr, or -1.
int hushstderr()
{
#ifdef WINDOW_UNIX
    std::fflush(stderr);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return -1;
    int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved >= 0 && dup2(null, 2) < 0) {
        close(saved);
        saved = -1;
    }
    close(null);
    return saved;
#else
    return -1;
#endif
}

void restorestderr(int saved)
{
#ifdef WINDOW_UNIX
    if (saved < 0)
        return;
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
#else
    (void)saved;
#endif
}

// The largest whole factor at which the screen fits in w x h, at least 1.
int fitfactor(int w, int h)
{
    int k = w / shownw < h / shownh ? w / shownw : h / shownh;
    return k < 1 ? 1 : k;
}

// A band of the right width for factor k, with colours[] mapped into it.
bool makeband(int k)
{
    if (band && band->w == shownw * k && band->h == k)
        return true;
    SDL_FreeSurface(band);
    band = SDL_CreateRGBSurfaceWithFormat(0, shownw * k, k, 32, SDL_PIXELFORMAT_RGB888);
    if (!band)
        return false;
    for (int n = 0; n < 16; ++n)
        colours[n] = SDL_MapRGB(band->format, rgb[n][0], rgb[n][1], rgb[n][2]);
    return true;
}

// Draws the screen into the window: centred, scaled by the largest whole
// factor that fits the window, black around it.
void paint()
{
    SDL_Surface *target = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!target)
        return;
    int k = fitfactor(target->w, target->h);
    if (!makeband(k))
        return;
    SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
    int left = (target->w - shownw * k) / 2;
    int top = (target->h - shownh * k) / 2;
    for (int y = 0; y < shownh; ++y) {
        auto *first = static_cast<Uint32 *>(band->pixels);
        const uint8_t *row = shown + long(y) * shownw * shownchannels;
        for (int x = 0; x < shownw; ++x) {
            Uint32 colour;
            if (shownchannels == 1) {
                colour = colours[row[x] & 15];
            } else {
                // Over the window's black: each component times alpha.
                const uint8_t *p = row + x * shownchannels;
                const unsigned a = shownchannels == 4 ? p[3] : 255;
                colour = SDL_MapRGB(band->format, Uint8((p[0] * a + 127) / 255),
                                    Uint8((p[1] * a + 127) / 255), Uint8((p[2] * a + 127) / 255));
            }
            for (int i = 0; i < k; ++i)
                first[x * k + i] = colour;
        }
        for (int r = 1; r < k; ++r)
            std::memcpy(static_cast<char *>(band->pixels) + r * band->pitch, first,
                        size_t(band->w) * 4);
        SDL_Rect at = {left, top + y * k, band->w, k};  // the blit may change it
        SDL_BlitSurface(band, nullptr, target, &at);
    }
    SDL_UpdateWindowSurface(window);
}

// PC scan codes of the keys that have no character, as the console gives
// them after a 0.
struct scancodekey {
    SDL_Keycode sym;
    int16_t code;
};
const scancodekey commandkeys[] = {
    {SDLK_F1, 59},     {SDLK_F2, 60},    {SDLK_F3, 61},       {SDLK_F4, 62},
    {SDLK_F5, 63},     {SDLK_F6, 64},    {SDLK_F7, 65},       {SDLK_F8, 66},
    {SDLK_F9, 67},     {SDLK_F10, 68},   {SDLK_F11, 133},     {SDLK_F12, 134},
    {SDLK_HOME, 71},   {SDLK_UP, 72},    {SDLK_PAGEUP, 73},   {SDLK_LEFT, 75},
    {SDLK_RIGHT, 77},  {SDLK_END, 79},   {SDLK_DOWN, 80},     {SDLK_PAGEDOWN, 81},
    {SDLK_INSERT, 82}, {SDLK_DELETE, 83},
};

// The keypad with Num Lock off: its digits are the cursor keys.
const scancodekey keypadkeys[] = {
    {SDLK_KP_7, 71}, {SDLK_KP_8, 72}, {SDLK_KP_9, 73}, {SDLK_KP_4, 75},
    {SDLK_KP_6, 77}, {SDLK_KP_1, 79}, {SDLK_KP_2, 80}, {SDLK_KP_3, 81},
    {SDLK_KP_0, 82}, {SDLK_KP_PERIOD, 83},
};

template <size_t n>
int16_t lookup(const scancodekey (&table)[n], SDL_Keycode sym)
{
    for (const scancodekey &key : table)
        if (key.sym == sym)
            return key.code;
    return 0;
}

// A key press as the console would give it; false for a key that gives
// nothing by itself (a modifier, or a printable key, which comes as text).
bool keydown(const SDL_Keysym &key, windowkeypress &press)
{
    switch (key.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: press = {13, 0}; return true;
    case SDLK_ESCAPE: press = {27, 0}; return true;
    case SDLK_BACKSPACE: press = {8, 0}; return true;
    case SDLK_TAB: press = {9, 0}; return true;
    default: break;
    }
    int16_t code = lookup(commandkeys, key.sym);
    if (!code && !(key.mod & KMOD_NUM))
        code = lookup(keypadkeys, key.sym);
    if (code) {
        press = {0, code};
        return true;
    }
    // Control with a letter gives the control character, as on the console;
    // such keys come with no text.
    if ((key.mod & KMOD_CTRL) && key.sym >= SDLK_a && key.sym <= SDLK_z) {
        press = {int16_t(key.sym - SDLK_a + 1), 0};
        return true;
    }
    return false;
}

// Typed text: its first character, if it is printable ASCII. Others have no
// fixed place in the console's character set and come as '?'.
windowkeypress typed(const char *text)
{
    auto first = static_cast<unsigned char>(text[0]);
    if (first >= 32 && first < 127)
        return {int16_t(first), 0};
    return {'?', 0};
}

void closewindow();

// Opens the window, or leaves everything closed and says false.
bool createwindow(const char *title)
{
    SDL_LogSetOutputFunction(quietlog, nullptr);
    // Ctrl-C in the terminal still ends the program; closing the window is
    // one Escape, not a second one from a quit event; the framebuffer is
    // written by the X server itself, not through a GL texture; the desktop
    // keeps compositing and its screen saver.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
#ifdef WINDOW_UNIX
    // Only the drivers that show a window, unless the person chose one:
    // SDL would otherwise fall back to its offscreen driver when the named
    // display cannot be opened, and the reason would be lost.
    const char *chosen = std::getenv("SDL_VIDEODRIVER");
    if (!chosen || !*chosen)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
#endif
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        notedecline(SDL_GetError());
        return false;
    }
    SDL_Rect usable;
    if (!realdisplay()) {  // a headless driver, asked for: nothing to say
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) {
        notedecline(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    int k = fitfactor(usable.w, usable.h);
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              shownw * k, shownh * k, SDL_WINDOW_RESIZABLE);
    if (!window || !SDL_GetWindowSurface(window)) {
        notedecline(SDL_GetError());
        closewindow();
        return false;
    }
    SDL_StartTextInput();
#ifdef SURFRENDER_WINDOW_X11
    watchdisplay();
#endif
#if WINDOW_XLIB
    // SDL's own wait for events has the X server send an event back to the
    // window through a second connection for every event it reads, and
    // one still on its way when the window is destroyed comes back as an
    // error that Xlib's default handler ends the process for. On X the
    // waits below poll the server's socket themselves, and SDL only reads.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        xconnection = ConnectionNumber(info.info.x11.display);
#endif
    return true;
}

bool openwindow(const char *title, const uint8_t *pixels, int width, int height,
                const uint8_t (*colours16)[3])
{
    rgb = colours16;
    shownw = width;
    shownh = height;
    shownchannels = 1;
    if (window) {  // graphics mode entered again: keep the window
        shown = pixels;
        SDL_SetWindowTitle(window, title);
        return true;
    }
    declined[0] = '\0';
    int saved = hushstderr();
    bool opened = createwindow(title);
    restorestderr(saved);
    if (!opened)
        return false;
    shown = pixels;
    paint();
    return true;
}

void refreshwindow() { paint(); }

// The next event into e, if one has come: everything the display has sent
// is read first, also what Xlib took in while painting (a repaint waits for
// the server and queues what arrives meanwhile), so that none is left in a
// queue while waitforevent sleeps on the socket. SDL's poll cycles end in
// a marker event, never a caller's.
bool takeevent(SDL_Event &e)
{
    SDL_PumpEvents();
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
        if (e.type != SDL_POLLSENTINEL)
            return true;
    return false;
}

// The next event into e, waiting at most timeoutms (-1: no limit); false
// when the time ran out.
bool waitforevent(SDL_Event &e, int timeoutms)
{
    Uint32 deadline = SDL_GetTicks() + Uint32(timeoutms > 0 ? timeoutms : 0);
    for (;;) {
        if (takeevent(e))
            return true;
        int left = -1;
        if (timeoutms >= 0) {
            Uint32 now = SDL_GetTicks();
            if (SDL_TICKS_PASSED(now, deadline))
                return false;
            left = int(deadline - now);
        }
#if WINDOW_XLIB
        if (xconnection >= 0) {
            pollfd server = {xconnection, POLLIN, 0};
            int ready = ::poll(&server, 1, left);
            if (ready == 0)
                return false;
            if (ready < 0 && errno != EINTR)
                xconnection = -1;  // SDL's own wait from now on
            continue;              // SDL reads what came
        }
#endif
        return left < 0 ? SDL_WaitEvent(&e) == 1 : SDL_WaitEventTimeout(&e, left) == 1;
    }
}

windowkeypress getkey()
{
    SDL_Event event;
    windowkeypress press = {27, 0};
    while (window && waitforevent(event, -1)) {
        switch (event.type) {
        case SDL_QUIT:
            return {27, 0};
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                return {27, 0};
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                paint();
            break;
        case SDL_KEYDOWN:
            if (keydown(event.key.keysym, press))
                return press;
            break;
        case SDL_TEXTINPUT:
            return typed(event.text.text);
        default:
            break;
        }
    }
    return press;  // no window, or the event queue failed: as if Escape
}

void closewindow()
{
    SDL_FreeSurface(band);
    band = nullptr;
    if (window)
        SDL_DestroyWindow(window);
    window = nullptr;
    shown = nullptr;
    picture.clear();
    xconnection = -1;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---- The viewer's window ---------------------------------------------------

bool openviewer(const char *title, int width, int height, const uint8_t (*colours16)[3])
{
    picture.assign(size_t(width) * size_t(height), 0);
    if (!openwindow(title, picture.data(), width, height, colours16))
        return false;
    // The viewer draws its picture again at the window's size when resized,
    // so the window may shrink below the picture; only to a size that still
    // shows something, and never past what the screen allows.
    SDL_Rect usable;
    int leastw = width < leastviewerw ? width : leastviewerw;
    int leasth = height < leastviewerh ? height : leastviewerh;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        leastw = leastw < usable.w ? leastw : usable.w;
        leasth = leasth < usable.h ? leasth : usable.h;
    }
    SDL_SetWindowMinimumSize(window, leastw, leasth);
    SDL_GetWindowSize(window, &toldw, &toldh);
    return true;
}

void showpicture(const uint8_t *pixels, int width, int height)
{
    if (!window)
        return;
    picture.assign(pixels, pixels + size_t(width) * size_t(height));
    shown = picture.data();
    shownw = width;
    shownh = height;
    shownchannels = 1;
    paint();
}

void showrgbpicture(const uint8_t *pixels, int width, int height, int channels)
{
    if (!window || (channels != 3 && channels != 4))
        return;
    picture.assign(pixels, pixels + size_t(width) * size_t(height) * size_t(channels));
    shown = picture.data();
    shownw = width;
    shownh = height;
    shownchannels = channels;
    paint();
}

void settitle(const char *title)
{
    if (window)
        SDL_SetWindowTitle(window, title);
}

// The viewer's event for an SDL event; windownone for one it does not need
// (dirty is set for one after which the window must be painted again).
windowevent viewerevent(const SDL_Event &e, bool &dirty)
{
    windowevent out = {windownone, {0, 0}, 0, 0};
    switch (e.type) {
    case SDL_QUIT: out.kind = windowclosed; break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE)
            out.kind = windowclosed;
        else if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
            dirty = true;
        else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            dirty = true;
            // Only a size that differs from the last one told: a window
            // manager may confirm the size the window was made at.
            if (e.window.data1 != toldw || e.window.data2 != toldh) {
                toldw = e.window.data1;
                toldh = e.window.data2;
                out.kind = windowresized;
                out.dx = toldw;
                out.dy = toldh;
            }
        }
        break;
    case SDL_KEYDOWN:
        if (keydown(e.key.keysym, out.key))
            out.kind = windowkey;
        break;
    case SDL_TEXTINPUT:
        out.kind = windowkey;
        out.key = typed(e.text.text);
        break;
    case SDL_MOUSEMOTION:
        if (e.motion.state & SDL_BUTTON_LMASK) {
            out.kind = windowdrag;
            out.dx = e.motion.xrel;
            out.dy = e.motion.yrel;
        }
        break;
    case SDL_MOUSEWHEEL:
        if (e.wheel.y) {
            out.kind = windowwheel;
            out.dy = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        }
        break;
    default: break;
    }
    return out;
}

windowevent waitevent(int timeoutms)
{
    windowevent none = {windownone, {0, 0}, 0, 0};
    if (!window)
        return {windowclosed, {0, 0}, 0, 0};
    Uint32 deadline = SDL_GetTicks() + Uint32(timeoutms > 0 ? timeoutms : 0);
    bool dirty = false;
    for (;;) {
        SDL_Event e;
        if (!takeevent(e)) {
            // The queue is empty: one paint for all the exposures and
            // resizes in it (painting may read events: look again), then
            // wait for what is left of the time.
            if (dirty) {
                paint();
                dirty = false;
                continue;
            }
            Uint32 now = SDL_GetTicks();
            int left = timeoutms < 0                     ? -1
                       : SDL_TICKS_PASSED(now, deadline) ? 0
                                                         : int(deadline - now);
            if (!waitforevent(e, left))
                return none;
        }
        windowevent out = viewerevent(e, dirty);
        if (out.kind != windownone) {
            // A storm of resizes is painted once, when the queue is empty,
            // not once for each of them.
            if (dirty && out.kind != windowresized)
                paint();
            return out;
        }
    }
}

void setbeforeexit(void (*run)(void))
{
#ifdef SURFRENDER_WINDOW_X11
    beforeexit = run;
#else
    (void)run;
#endif
}

const surfrender_window_table sdltable = {
    sizeof(surfrender_window_table), openwindow, refreshwindow, getkey, closewindow,
    openviewer, showpicture, settitle, waitevent, why, setbeforeexit, showrgbpicture,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const surfrender_window_table *
surfrender_window_entry(void)
{
    return &sdltable;
}
