// The one line rule of the system, shared by the screen layer's line and the
// renderer's edge tracer: one pixel per step along the major axis (x when
// |dy| <= |dx|, so diagonals and single points are x-major), both ends
// included, walked from the end with the smaller major coordinate; the minor
// offset is the exact one rounded to nearest, an exact half going one step
// further along the walk. The same pixels in the same order whichever end is
// given first.
//
// Endpoints lie in the signed 16-bit range, so every intermediate value
// (at most 2 * 65535 in size) fits a 32-bit int.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>

// Number of pixels the walk visits: the length along the major axis plus one.
inline int32_t linewalklength(int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    int32_t dx = std::abs(int32_t(x2) - x1);
    int32_t dy = std::abs(int32_t(y2) - y1);
    return (dy <= dx ? dx : dy) + 1;
}

// A segment as the walk sees it: which axis is major, the end it starts
// from (the smaller major coordinate), its lengths along the major and the
// minor axis, and the direction of the minor steps.
struct linesegment {
    bool xmajor;
    int32_t sx, sy;      // the start
    int32_t big, small;  // lengths along the major and the minor axis
    int32_t step;        // +1 or -1 along the minor axis
    linesegment(int16_t x1, int16_t y1, int16_t x2, int16_t y2)
    {
        int32_t dx = std::abs(int32_t(x2) - x1);
        int32_t dy = std::abs(int32_t(y2) - y1);
        xmajor = dy <= dx;
        bool swap = xmajor ? x2 < x1 : y2 < y1;
        sx = swap ? x2 : x1;
        sy = swap ? y2 : y1;
        int32_t ex = swap ? x1 : x2, ey = swap ? y1 : y2;
        big = xmajor ? dx : dy;
        small = xmajor ? dy : dx;
        step = xmajor ? (ey < sy ? -1 : 1) : (ex < sx ? -1 : 1);
    }
};

// Calls plot(x, y) for every pixel of the segment, in walk order, for as
// long as plot returns true (a plot that returns nothing sees them all).
template <class Plot>
inline void linewalk(int16_t x1, int16_t y1, int16_t x2, int16_t y2, Plot plot)
{
    auto more = [&plot](int16_t x, int16_t y) {
        if constexpr (std::is_same_v<decltype(plot(x, y)), bool>) {
            return plot(x, y);
        } else {
            plot(x, y);
            return true;
        }
    };
    const linesegment g(x1, y1, x2, y2);
    const bool xmajor = g.xmajor;
    const int32_t sx = g.sx, sy = g.sy, big = g.big, small = g.small, step = g.step;
    int32_t e = 2 * small - big;
    int32_t x = sx, y = sy;
    if (!more(int16_t(x), int16_t(y)))
        return;
    for (int32_t n = 0; n < big; ++n) {
        if (e < 0) {
            e += 2 * small;
        } else {
            e += 2 * small - 2 * big;
            if (xmajor)
                y += step;
            else
                x += step;
        }
        if (xmajor)
            ++x;
        else
            ++y;
        if (!more(int16_t(x), int16_t(y)))
            return;
    }
}
