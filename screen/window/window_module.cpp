// The window seam's side in the screen layer: the window backend is a
// module loaded with dlopen only when a window is wanted, so a program run
// without a display (or with SURFRENDER_PNG set) never maps a windowing
// library and starts as fast as a build without one.
//
// The module is looked for, in this order: the path in
// SURFRENDER_WINDOW_MODULE; surfrender-window.so beside the running
// executable; where an installation puts it as seen from an installed
// program and from an installed shared library (so that an installation
// moved to another prefix still finds it); the folder compiled in as
// SURFRENDER_WINDOW_MODULE_DIR. When none can be loaded, windowopen
// declines silently and the screen layer writes a PNG, as a build without
// a window backend does.
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "window.h"
#include "removeonsignal.h"
#include "window_module.h"

#include "screen.h"

#ifndef SURFRENDER_WINDOW_MODULE_DIR
#define SURFRENDER_WINDOW_MODULE_DIR ""
#endif
// The module's folder relative to the installed programs' folder and to
// the installed library's folder.
#ifndef SURFRENDER_WINDOW_MODULE_FROM_BIN
#define SURFRENDER_WINDOW_MODULE_FROM_BIN ""
#endif
#ifndef SURFRENDER_WINDOW_MODULE_FROM_LIB
#define SURFRENDER_WINDOW_MODULE_FROM_LIB ""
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

// The folder of the file this code was loaded from (the shared library, or
// the executable it is linked into), with a trailing '/', or "".
std::string codedir()
{
    Dl_info info;
    if (!::dladdr(&tried, &info) || !info.dli_fname)
        return "";
    std::string path = info.dli_fname;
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
    if (SURFRENDER_WINDOW_HAS(found, setbeforeexit))
        found->setbeforeexit(removeregistered);
    return found;
}

// folder + relative + "/" + the module's name, only from an absolute folder:
// a module is never looked for relative to the current directory.
const surfrender_window_table *tryfrom(const std::string &folder, const char *relative)
{
    if (folder.empty() || folder[0] != '/' || !*relative)
        return nullptr;
    return tryload(folder + relative + "/" + modulename);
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
    if (!table)
        table = tryfrom(executabledir(), SURFRENDER_WINDOW_MODULE_FROM_BIN);
    if (!table)
        table = tryfrom(codedir(), SURFRENDER_WINDOW_MODULE_FROM_LIB);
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

const char *windowwhy()
{
    if (opened || !table || !SURFRENDER_WINDOW_HAS(table, why))
        return "";
    return table->why();
}

std::string windowdeclined()
{
    const char *why = windowwhy();
    if (!*why)
        return "";
    const char *x = std::getenv("DISPLAY");
    const char *display = x && *x ? x : std::getenv("WAYLAND_DISPLAY");
    return std::string("cannot open a window on display \"") + (display ? display : "") +
           "\" (" + why + ")";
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

void windowshowrgb(const uint8_t *pixels, int width, int height, int channels)
{
    if (viewer && SURFRENDER_WINDOW_HAS(table, showrgb))
        table->showrgb(pixels, width, height, channels);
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
