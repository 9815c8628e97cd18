// A bar on the terminal for a render that takes more than a second.
#pragma once

#include <chrono>
#include <cstdio>

#include "surfrender/surfrender.hpp"

struct progressbar {
    bool shown = false;
    int drawn = -1;  // phase * 1000 + per mille last drawn
    const char *label = nullptr;  // said instead of the phase (an animation's "frames")
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    bool operator()(surfrender::phase p, double done)
    {
        using namespace std::chrono;
        if (!shown && steady_clock::now() - start < seconds(1))
            return true;
        shown = true;
        int now = int(p) * 1000 + int(done * 100) * 10;
        if (now == drawn)
            return true;  // a terminal is slow: draw only what changed
        drawn = now;
        static const char *const names[] = {"tessellating", "sorting", "painting"};
        int filled = int(done * 30);
        std::fprintf(stderr, "\r[%-30.*s] %3d%% %-12s", filled, "##############################",
                     int(done * 100), label ? label : names[int(p)]);
        std::fflush(stderr);
        return true;
    }
    ~progressbar()
    {
        if (shown)
            std::fprintf(stderr, "\r\033[K");
    }
};
