// The axes as a box around the scene: its far faces behind the surfaces,
// its near edges in front, ticks at round numbers along one edge of each
// axis with their numbers and the axis's label, set off from the box.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "pipeline.h"
#include "vectorout.h"

std::vector<double> ticksof(double lo, double hi)
{
    std::vector<double> out;
    if (!(hi > lo) || !std::isfinite(hi - lo))
        return out;
    // A power of ten by repeated steps, not by pow and log10: the same
    // ticks wherever the library runs.
    const double raw = (hi - lo) / 5;
    double mag = 1;
    while (mag * 10 <= raw)
        mag = mag * 10;
    while (mag > raw)
        mag = mag / 10;
    const double n = raw / mag;
    const double step = (n < 1.5 ? 1 : n < 3.5 ? 2 : n < 7.5 ? 5 : 10) * mag;
    const double first = std::ceil(lo / step - 1e-9);
    for (double k = first; k * step <= hi + step * 1e-9 && out.size() < 20; k = k + 1)
        out.push_back(k == 0 ? 0.0 : k * step);
    return out;
}

namespace {

std::string numbertext(double t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", t);
    return text;
}

// What a box is drawn on, a picture width x height pixels: a line from
// pixel to pixel, text in the 8 x 8 cell at a pixel, both in the box's
// colour.
struct boxpen {
    int width, height;
    std::function<void(int16_t x0, int16_t y0, int16_t x1, int16_t y1)> line;
    std::function<void(int x, int y, const std::string &text)> text;
};

boxpen canvaspen(const canvas &c, int16_t colour)
{
    return {c.width, c.height,
            [c, colour](int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
                canvasline(c, x0, y0, x1, y1, colour);
            },
            [c, colour](int x, int y, const std::string &text) {
                canvastext(c, x, y, text.c_str(), colour);
            }};
}

// The same as lines and text on a vector picture, a line from centre to
// centre of its end pixels as the rasteriser draws it.
boxpen vectorpen(vectorwriter &w, int width, int height, int16_t colour)
{
    return {width, height,
            [&w, colour](int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
                w.line(x0 + 0.5, y0 + 0.5, x1 + 0.5, y1 + 0.5, colour & 15);
            },
            [&w, colour](int x, int y, const std::string &text) {
                w.text(x, y, text, colour & 15);
            }};
}

// Text at (x, y), moved as little as it takes to stand wholly on the picture.
void textinside(const boxpen &c, double x, double y, const std::string &text)
{
    const double w = 8.0 * double(text.size());
    x = x + w > c.width ? c.width - w : x;
    y = y + 8 > c.height ? c.height - 8 : y;
    c.text(int(std::floor(x < 0 ? 0 : x)), int(std::floor(y < 0 ? 0 : y)), text);
}

}  // namespace

int boxroom(const axesbox &b)
{
    size_t widest = 0;
    for (int a = 0; a < 3; ++a) {
        for (double t : ticksof(b.lo[a], b.hi[a]))
            widest = std::max(widest, numbertext(t).size());
        widest = std::max(widest, std::string(b.labels[a] ? b.labels[a] : "").size());
    }
    return 16 + 8 * int(std::min(widest, size_t(10)));
}

namespace {

struct screenpt {
    double x, y;
};

screenpt onscreen(const viewparams &p, const double (&w)[3])
{
    double h, v;
    projectwith(p, w[0], w[1], w[2], h, v);
    return {h * p.scale + p.centrex, p.centrey - v * p.scale};
}

int16_t pixelof(double x)
{
    return int16_t(x < -32768 ? -32768 : x > 32767 ? 32767 : x);
}

void segment(const boxpen &c, screenpt a, screenpt b)
{
    c.line(pixelof(a.x), pixelof(a.y), pixelof(b.x), pixelof(b.y));
}

// Corner k of the box: bit a set takes hi along axis a.
void cornerof(const axesbox &b, int k, double (&w)[3])
{
    for (int a = 0; a < 3; ++a)
        w[a] = (k >> a) & 1 ? b.hi[a] : b.lo[a];
}

// The corner nearest the viewer: along each axis the side the view
// direction points to.
int nearcorner(const viewparams &p)
{
    const double d[3] = {p.viewx, p.viewy, p.viewz};
    int k = 0;
    for (int a = 0; a < 3; ++a)
        if (d[a] > 0)
            k |= 1 << a;
    return k;
}

// The twelve edges as (corner, axis): from corner k, which lies on the lo
// side of axis a, along a. How an edge lies: 2 on the near corner's two
// faces only, 0 on the far corner's, 1 between (the outline of the box).
int edgekind(int k, int a, int nearest)
{
    int kind = 0;
    for (int b = 0; b < 3; ++b)
        if (b != a && ((k >> b) & 1) == ((nearest >> b) & 1))
            ++kind;
    return kind;
}

}  // namespace

namespace {

void behindwith(const viewparams &p, const boxpen &c, const axesbox &b)
{
    const int nearest = nearcorner(p);
    for (int a = 0; a < 3; ++a)
        for (int k = 0; k < 8; ++k) {
            if ((k >> a) & 1 || edgekind(k, a, nearest) == 2)
                continue;
            double from[3], to[3];
            cornerof(b, k, from);
            cornerof(b, k | (1 << a), to);
            segment(c, onscreen(p, from), onscreen(p, to));
        }
}

void infrontwith(const viewparams &p, const boxpen &c, const axesbox &b)
{
    const int nearest = nearcorner(p);
    double middle[3];
    for (int a = 0; a < 3; ++a)
        middle[a] = b.lo[a] / 2 + b.hi[a] / 2;
    const screenpt centre = onscreen(p, middle);
    for (int a = 0; a < 3; ++a) {
        // The near edges; and of the two outline edges along a, the one
        // lowest on the picture for x and y, the leftmost for z, carries
        // the ticks.
        int ticked = -1;
        screenpt best = {0, 0};
        for (int k = 0; k < 8; ++k) {
            if ((k >> a) & 1)
                continue;
            double from[3], to[3];
            cornerof(b, k, from);
            cornerof(b, k | (1 << a), to);
            const screenpt s = onscreen(p, from), e = onscreen(p, to);
            const int kind = edgekind(k, a, nearest);
            if (kind == 2)
                segment(c, s, e);
            if (kind != 1)
                continue;
            const screenpt mid = {s.x / 2 + e.x / 2, s.y / 2 + e.y / 2};
            if (ticked < 0 || (a < 2 ? mid.y > best.y : mid.x < best.x)) {
                ticked = k;
                best = mid;
            }
        }
        if (ticked < 0)
            continue;
        // Outward: from the middle of the box on the picture to the edge.
        double dx = best.x - centre.x, dy = best.y - centre.y;
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len > 0) {
            dx = dx / len;
            dy = dy / len;
        } else {
            dx = 0;
            dy = 1;
        }
        double at[3];
        cornerof(b, ticked, at);
        size_t widest = 0;
        for (double t : ticksof(b.lo[a], b.hi[a])) {
            at[a] = t;
            const screenpt q = onscreen(p, at);
            segment(c, q, {q.x + 5 * dx, q.y + 5 * dy});
            const std::string number = numbertext(t);
            widest = number.size() > widest ? number.size() : widest;
            // The number's middle 10 pixels beyond the tick, and as far
            // again as its half-width along the way out.
            const double reach =
                10 + 4.0 * double(number.size()) * std::fabs(dx) + 4 * std::fabs(dy);
            textinside(c, q.x + reach * dx - 4.0 * double(number.size()), q.y + reach * dy - 4,
                       number);
        }
        // The label beyond the widest number, from the middle of the edge.
        const std::string label = b.labels[a] ? b.labels[a] : "";
        const double reach = 16 + 8.0 * double(widest) * std::fabs(dx) + 8 * std::fabs(dy) +
                             4.0 * double(label.size()) * std::fabs(dx) + 4 * std::fabs(dy);
        textinside(c, best.x + reach * dx - 4.0 * double(label.size()), best.y + reach * dy - 4,
                   label);
    }
}

}  // namespace

void boxbehind(const viewparams &p, const canvas &c, const axesbox &b)
{
    behindwith(p, canvaspen(c, b.colour), b);
}

void boxinfront(const viewparams &p, const canvas &c, const axesbox &b)
{
    infrontwith(p, canvaspen(c, b.colour), b);
}

void vectorboxbehind(vectorwriter &w, int width, int height, const viewparams &p,
                     const axesbox &b)
{
    behindwith(p, vectorpen(w, width, height, b.colour), b);
}

void vectorboxinfront(vectorwriter &w, int width, int height, const viewparams &p,
                      const axesbox &b)
{
    infrontwith(p, vectorpen(w, width, height, b.colour), b);
}
