// The window seam's side in the screen layer: the window backend is a
// module loaded with dlopen only when a window is wanted, so a program run
// without a display (or with SURFRENDER_PNG set) never maps a windowing
// library and starts as fast as a build without one.
//
// The module is looked for, in this order: the path in
// SURFRENDER_WINDOW_MODULE; surfrender-window.so beside the running
// executable; the same name in the folder compiled in as
// SURFRENDER_WINDOW_MODULE_DIR. When none can be loaded, windowopen
// declines silently and the screen layer writes a PNG, as a build without
// a window backend does.
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "window.h"
#include "window_module.h"

#include "screen.h"

#ifndef SURFRENDER_WINDOW_MODULE_DIR
#define SURFRENDER_WINDOW_MODULE_DIR ""
#endif

namespace {

const char modulename[] = "surfrender-window.so";

const surfrender_window_table *table = nullptr;  // once loaded, kept for the process
bool tried = false;
bool opened = false;  // a window is open: graphics mode entered again keeps it
bool viewer = false;  // the window open is the viewer's, with its calls in the table

bool seton(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// The folder of the running executable, with a trailing '/', or "".
std::string executabledir()
{
    std::string path(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", &path[0], path.size());
    if (n <= 0 || size_t(n) >= path.size())
        return "";
    path.resize(size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

const surfrender_window_table *tryload(const std::string &path)
{
    if (path.empty())
        return nullptr;
    // Never closed: a windowing library may leave handlers and threads
    // behind that must outlive its last window.
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    auto entry = reinterpret_cast<surfrender_window_entry_fn>(
        ::dlsym(handle, SURFRENDER_WINDOW_ENTRY));
    const surfrender_window_table *found = entry ? entry() : nullptr;
    if (!found || !SURFRENDER_WINDOW_HAS(found, open) || !SURFRENDER_WINDOW_HAS(found, refresh) ||
        !SURFRENDER_WINDOW_HAS(found, getkey) || !SURFRENDER_WINDOW_HAS(found, close))
        return nullptr;
    return found;
}

const surfrender_window_table *module()
{
    if (tried)
        return table;
    tried = true;
    const char *chosen = std::getenv("SURFRENDER_WINDOW_MODULE");
    if (chosen && *chosen) {
        table = tryload(chosen);
        return table;
    }
    table = tryload(executabledir() + modulename);
    if (!table && *SURFRENDER_WINDOW_MODULE_DIR)
        table = tryload(std::string(SURFRENDER_WINDOW_MODULE_DIR) + "/" + modulename);
    return table;
}

// The module, if a window may be had at all: with no display to show a
// window on, nothing is loaded.
const surfrender_window_table *displaymodule()
{
    if (!opened && !seton("DISPLAY") && !seton("WAYLAND_DISPLAY"))
        return nullptr;
    return module();
}

}  // namespace

bool windowopen(const char *title, const uint8_t *pixels, int width, int height)
{
    const surfrender_window_table *t = displaymodule();
    opened = t && t->open(title, pixels, width, height, palette);
    return opened;
}

void windowrefresh()
{
    if (table)
        table->refresh();
}

windowkeypress windowgetkey()
{
    return table ? table->getkey() : windowkeypress{27, 0};
}

void windowclose()
{
    if (table)
        table->close();
    opened = viewer = false;
}

// The viewer's calls: a module built before they existed has none of them,
// and then the viewer's window declines as if there were no display.
bool windowopenviewer(const char *title, int width, int height)
{
    const surfrender_window_table *t = displaymodule();
    if (!t || !SURFRENDER_WINDOW_HAS(t, openviewer) || !SURFRENDER_WINDOW_HAS(t, show) ||
        !SURFRENDER_WINDOW_HAS(t, settitle) || !SURFRENDER_WINDOW_HAS(t, wait))
        return false;
    opened = t->openviewer(title, width, height, palette);
    viewer = opened;
    return opened;
}

void windowshow(const uint8_t *pixels, int width, int height)
{
    if (viewer)
        table->show(pixels, width, height);
}

void windowsettitle(const char *title)
{
    if (viewer)
        table->settitle(title);
}

windowevent windowwait(int timeoutms)
{
    return viewer ? table->wait(timeoutms) : windowevent{windowclosed, {0, 0}, 0, 0};
}
