// The rasteriser on arbitrary corners, colours and patterns, the 16-bit
// extremes included. The input is a short program of fills and traces:
// quads, triangles, single traced edges and span fills, the last two also
// with the edge count set to any value beforehand, as a caller may leave it.
//
// Checked after every step: the edge count stays within 0 to the buffer's
// size (or, when a caller left it outside, is not moved), a triangle is
// either traced whole or refused, every traced point lies within its
// corners' box, and the screen changes only inside the box of what was
// filled and only to the colours asked for. AddressSanitizer watches the
// edge buffer and the row tables; the fuzzer's timeout bounds the time.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzzutil.h"
#include "linewalk.h"
#include "screen.h"
#include "surfrender.h"

namespace {

struct box {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    void add(int32_t x, int32_t y)
    {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
};

// The harness's own walks over the edge buffer (up to its 3000 points) and
// the screen after every step are HARNESSLOOPs: indices within bounds,
// nothing in them to find.

HARNESSLOOP box boxof(int32_t n)
{
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int32_t k = 0; k < n; ++k) {
        int32_t x = edgebuf[k].x, y = edgebuf[k].y;
        x0 = x < x0 ? x : x0;
        y0 = y < y0 ? y : y0;
        x1 = x > x1 ? x : x1;
        y1 = y > y1 ? y : y1;
    }
    box b;
    b.x0 = x0, b.y0 = y0, b.x1 = x1, b.y1 = y1;
    return b;
}

// A small screen: the fill and the clipping are the same at any size, and a
// snapshot of it costs little. Its borders are where fuzzcoord aims.
constexpr int width = fuzzscreenwidth, height = fuzzscreenheight;

std::vector<uint8_t> before(width * height);

void snapshot() { std::memcpy(before.data(), screenpixels(), before.size()); }

// Every pixel that changed since the snapshot lies in b and has one of the
// colours given (as the screen stores them, low four bits). Rows and row
// parts are compared whole first: most of the screen has not changed.
HARNESSLOOP void changedonly(const box &b, std::initializer_list<int16_t> colours)
{
    const uint8_t *now = screenpixels();
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = now + y * width, *old = before.data() + y * width;
        if (std::memcmp(row, old, width) == 0)
            continue;
        FUZZCHECK(y >= b.y0 && y <= b.y1);
        int32_t x0 = std::clamp<int32_t>(b.x0, 0, width);
        int32_t x1 = std::clamp<int32_t>(b.x1 + 1, 0, width);  // past the box
        FUZZCHECK(std::memcmp(row, old, size_t(x0)) == 0);
        FUZZCHECK(std::memcmp(row + x1, old + x1, size_t(width - x1)) == 0);
        for (int32_t x = x0; x < x1; ++x) {
            if (row[x] == old[x])
                continue;
            bool known = false;
            for (int16_t k : colours)
                known = known || row[x] == (k & 15);
            FUZZCHECK(known);
        }
    }
}

int16_t fuzzcount(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        return in.ConsumeIntegralInRange<int16_t>(0, edgebufsize);
    case 1:
        return in.PickValueInArray<int16_t>({INT16_MIN, -1, 0, edgebufsize - 1, edgebufsize,
                                             edgebufsize + 1, INT16_MAX});
    default:
        return in.ConsumeIntegral<int16_t>();
    }
}

// The edge count a triangle leaves: its three sides traced in full, or
// nothing when they do not fit.
int32_t tracedcount(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    int32_t need = linewalklength(x0, y0, x1, y1) + linewalklength(x1, y1, x2, y2) +
                   linewalklength(x0, y0, x2, y2);
    return need <= edgebufsize ? need : 0;
}

void triangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    filltri(x0, y0, x1, y1, x2, y2);
    FUZZCHECK(edgecount == tracedcount(x0, y0, x1, y1, x2, y2));
    box corners;
    corners.add(x0, y0);
    corners.add(x1, y1);
    corners.add(x2, y2);
    box traced = boxof(edgecount);
    FUZZCHECK(edgecount == 0 || (traced.x0 >= corners.x0 && traced.x1 <= corners.x1 &&
                                 traced.y0 >= corners.y0 && traced.y1 <= corners.y1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("SURFRENDER_PNG", (scratchfolder() + "/raster.png").c_str(), 1);
    setgraphsize(width, height);
    initgraph(nullptr, nullptr, "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    cleardevice();
    edgecount = 0;
    for (int step = 0; step < 6 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            int16_t x[4], y[4];
            for (int k = 0; k < 4; ++k) {
                x[k] = fuzzcoord(in);
                y[k] = fuzzcoord(in);
            }
            int16_t outline = in.ConsumeIntegral<int16_t>(), ink = in.ConsumeIntegral<int16_t>(),
                    paper = in.ConsumeIntegral<int16_t>(), pattern = in.ConsumeIntegral<int16_t>();
            snapshot();
            fillquad(x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], outline, ink, paper,
                     pattern);
            // The second triangle's trace is what stays in the buffer.
            FUZZCHECK(edgecount == tracedcount(x[0], y[0], x[2], y[2], x[3], y[3]));
            box all;
            for (int k = 0; k < 4; ++k)
                all.add(x[k], y[k]);
            changedonly(all, {outline, ink, paper});
            break;
        }
        case 1: {
            int16_t x[3], y[3];
            for (int k = 0; k < 3; ++k) {
                x[k] = fuzzcoord(in);
                y[k] = fuzzcoord(in);
            }
            triangle(x[0], y[0], x[1], y[1], x[2], y[2]);
            break;
        }
        case 2: {
            int16_t start = in.ConsumeBool() ? edgecount : fuzzcount(in);
            int16_t x1 = fuzzcoord(in), y1 = fuzzcoord(in), x2 = fuzzcoord(in),
                    y2 = fuzzcoord(in);
            edgecount = start;
            traceedge(x1, y1, x2, y2);
            if (start >= 0 && start <= edgebufsize) {
                int32_t want = std::min<int32_t>(edgebufsize,
                                                 start + linewalklength(x1, y1, x2, y2));
                FUZZCHECK(edgecount == want);
            } else {
                FUZZCHECK(edgecount == start);  // nothing stored, nothing counted
            }
            break;
        }
        default: {
            if (in.ConsumeBool())
                edgecount = fuzzcount(in);
            int16_t ink = in.ConsumeIntegral<int16_t>(), paper = in.ConsumeIntegral<int16_t>(),
                    pattern = in.ConsumeIntegral<int16_t>();
            int16_t left = edgecount;
            box traced = boxof(std::clamp<int32_t>(left, 0, edgebufsize));
            snapshot();
            fillspans(ink, paper, pattern);
            FUZZCHECK(edgecount == left);
            changedonly(traced, {ink, paper});
            break;
        }
        }
    }
    return 0;
}
