// The system's line (linewalk.h) row by row, for the rows of one band of
// the picture only: in each row a line covers one run of pixels, found from
// the closed form of the walk without visiting the pixels outside the band.
// So a long side costs a band what it has in that band, not its length.
#pragma once

#include <algorithm>
#include <cstdint>

#include "linewalk.h"

// Calls row(y, xlo, xhi) for every row y from ylo to yhi (in that order)
// that the line from (x1, y1) to (x2, y2) reaches: its pixels there are xlo
// to xhi, the same as linewalk visits.
template <class Row>
inline void linerows(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int32_t ylo, int32_t yhi,
                     Row row)
{
    const linesegment g(x1, y1, x2, y2);
    const int64_t big = g.big, small = g.small, step = g.step;
    // The j-th pixel from the start lies j along the major axis and
    // offset(j) = floor((2 j small + big) / (2 big)) along the minor one.
    auto offset = [&](int64_t j) { return big == 0 ? 0 : (2 * j * small + big) / (2 * big); };
    if (!g.xmajor) {
        // One pixel a row, rows from the start downward.
        const int64_t from = std::max<int64_t>(ylo, g.sy), to = std::min<int64_t>(yhi, g.sy + big);
        for (int64_t y = from; y <= to; ++y) {
            const int32_t x = int32_t(g.sx + step * offset(y - g.sy));
            row(int32_t(y), x, x);
        }
        return;
    }
    // Row sy + step k holds the pixels j with offset(j) = k: from the first
    // j with 2 j small >= (2 k - 1) big to the last with 2 j small < (2 k + 1) big.
    int64_t klo = step > 0 ? ylo - g.sy : g.sy - yhi;
    int64_t khi = step > 0 ? yhi - g.sy : g.sy - ylo;
    klo = std::max<int64_t>(klo, 0);
    khi = std::min<int64_t>(khi, small);
    auto ceildiv = [](int64_t a, int64_t b) { return (a + b - 1) / b; };
    auto visit = [&](int64_t k) {
        const int64_t first = k == 0 ? 0 : ceildiv((2 * k - 1) * big, 2 * small);
        const int64_t last = k == small ? big : ceildiv((2 * k + 1) * big, 2 * small) - 1;
        row(int32_t(g.sy + step * k), int32_t(g.sx + first), int32_t(g.sx + last));
    };
    if (step > 0)
        for (int64_t k = klo; k <= khi; ++k)
            visit(k);
    else
        for (int64_t k = khi; k >= klo; --k)
            visit(k);
}
