// Stand-in window modules for the loader's test, with no window system:
// built twice, as fakewindow.so (a whole table whose window "opens" and
// whose every key is Escape, with a line on standard error for each call)
// and as shortwindow.so (a table too short to hold close, as from a module
// built against an older table that a loader must not read past).
#include <cstdio>

#include "window_module.h"

namespace {

bool open(const char *title, const uint8_t *, int width, int height, const uint8_t (*)[3])
{
    std::fprintf(stderr, "open %s %dx%d\n", title, width, height);
    return true;
}
void refresh() { std::fprintf(stderr, "refresh\n"); }
windowkeypress getkey()
{
    std::fprintf(stderr, "getkey\n");
    return {27, 0};
}
void close() { std::fprintf(stderr, "close\n"); }

#ifdef SHORT_TABLE
const surfrender_window_table table = {offsetof(surfrender_window_table, close), open, refresh,
                                       getkey, close, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
#else
// No viewer: its calls are absent, as from a module that has none.
const surfrender_window_table table = {sizeof(surfrender_window_table), open, refresh, getkey,
                                       close, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) const surfrender_window_table *
surfrender_window_entry(void)
{
    return &table;
}
