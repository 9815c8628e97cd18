// The table of functions a window module exports: the only thing the
// screen layer and a window backend loaded at run time know of each other.
//
// A module is a shared object with one C-linkage entry point,
// surfrender_window_entry, that returns a pointer to a static table. The
// table starts with its own size: new functions are only ever added at the
// end, so a loader takes from a table only the fields that lie within the
// size the module reports, and a module built before a function existed is
// still usable for the others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "window.h"

extern "C" {

struct surfrender_window_table {
    size_t size;  // sizeof the table as the module was built

    // As windowopen in window.h; palette is the 16 RGB colours the colour
    // numbers stand for.
    bool (*open)(const char *title, const uint8_t *pixels, int width, int height,
                 const uint8_t (*palette)[3]);
    void (*refresh)(void);
    windowkeypress (*getkey)(void);
    void (*close)(void);

    // The viewer's window: as windowopenviewer, windowshow, windowsettitle,
    // and windowwait in window.h. All from one thread: a window system's
    // calls from a second thread can race with the window going away.
    bool (*openviewer)(const char *title, int width, int height, const uint8_t (*palette)[3]);
    void (*show)(const uint8_t *pixels, int width, int height);
    void (*settitle)(const char *title);
    windowevent (*wait)(int timeoutms);
    // Why the last open declined although a display was named: one line
    // (the display system's reason), or "" when it declined because there
    // is nothing to show a window on (a headless driver).
    const char *(*why)(void);
    // Hands the module what must run before it ends the process itself
    // (the display lost under the window): the removal of the process's
    // registered files, so a render under way leaves no scratch file.
    void (*setbeforeexit)(void (*beforeexit)(void));
    // As windowshowrgb in window.h: a full-colour picture in the viewer.
    void (*showrgb)(const uint8_t *pixels, int width, int height, int channels);
};

// The name of the entry point, for dlsym.
#define SURFRENDER_WINDOW_ENTRY "surfrender_window_entry"

typedef const surfrender_window_table *(*surfrender_window_entry_fn)(void);

}  // extern "C"

// Whether table has the field member, judged by the size it reports.
#define SURFRENDER_WINDOW_HAS(table, member)                                          \
    ((table)->size >= offsetof(surfrender_window_table, member) + sizeof((table)->member) && \
     (table)->member != nullptr)
