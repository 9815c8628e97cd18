// Light and value: the brightness of a patch under the scene's light, the
// mapping of a patch's number onto a ramp of colours, the ordered dither
// that paints it, and the colour bar that explains the ramp.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "font.h"
#include "pipeline.h"
#include "vectorout.h"

bool worldlight(const viewparams &p, double right, double up, double toward, lightparams &l)
{
    // The view's frame in the world: screen right and screen up as
    // projectwith maps them, and the view direction toward the eye.
    const double a = p.azimuth, b = p.elevation;
    const double rx = std::sin(a), ry = std::cos(a), rz = 0;
    const double ux = std::cos(a) * std::sin(b), uy = -std::sin(a) * std::sin(b),
                 uz = std::cos(b);
    const double vx = std::cos(a) * std::cos(b), vy = -std::sin(a) * std::cos(b),
                 vz = -std::sin(b);
    const double x = right * rx + up * ux + toward * vx;
    const double y = right * ry + up * uy + toward * vy;
    const double z = right * rz + up * uz + toward * vz;
    const double len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0) || !std::isfinite(len))
        return false;
    l.x = x / len;
    l.y = y / len;
    l.z = z / len;
    return true;
}

bool shaded(const sideshade &front, const sideshade &back)
{
    return front.kind != sideflat || back.kind != sideflat;
}

double brightness(const lightparams &l, double nx, double ny, double nz, bool back)
{
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(len > 0) || !std::isfinite(len))
        return l.ambient;  // no direction to light: the ambient share alone
    double cosine = (nx * l.x + ny * l.y + nz * l.z) / len;
    if (back)
        cosine = -cosine;  // the back is lit by its own normal, the front's turned round
    return l.ambient + (1 - l.ambient) * (cosine > 0 ? cosine : 0.0);
}

rampshade rampof(const std::vector<uint8_t> &ramp, double lo, double hi, double value)
{
    // A surface whose values are all one (lo = hi, found by the pass) sits
    // in the middle of its ramp.
    const double t = hi > lo ? (value - lo) / (hi - lo) : 0.5;
    int index;
    double fraction;
    rampplace(int(ramp.size()), t, index, fraction);
    int level = int(fraction * ditherlevels + 0.5);
    if (level > ditherlevels)
        level = ditherlevels;
    return {ramp[size_t(index)], ramp[size_t(index) + 1], level};
}

namespace {

// The ordered dither's thresholds, 0 to 63, each once: a pixel takes the
// upper colour where its threshold is below the level. Every level k paints
// k of each 8 x 8 pixels, spread as evenly as the matrix allows.
const uint8_t bayer[dithersize][dithersize] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

}  // namespace

bool ditherupper(int x, int y, int level)
{
    return bayer[y & (dithersize - 1)][x & (dithersize - 1)] < level;
}

void rampdither(const rampshade &shade, vectorpaint &out)
{
    static_assert(sizeof out.rows == dithersize, "a tile row a row of the matrix");
    out = vectorpaint();
    out.ink = shade.upper & 15;
    out.paper = shade.lower & 15;
    out.tall = true;
    for (int y = 0; y < dithersize; ++y)
        for (int x = 0; x < dithersize; ++x)
            if (ditherupper(x, y, shade.level))
                out.rows[y] = uint8_t(out.rows[y] | 1 << x);
    if (out.solid()) {
        out.ink = out.paper = out.colour() & 15;
        out.tall = false;
        out.bits = out.oddbits = 255;
    }
}

// The region of the edge buffer in the shade's two colours, each pixel by
// its place in the picture: the fill of neighbouring patches of one shade
// joins without a seam. The rows are the span fill's own.
void rampspanswith(const patchpoint *buf, int16_t count, spanrows &rows, const canvas &c,
                   const rampshade &shade)
{
    const uint8_t lower = uint8_t(shade.lower & 15), upper = uint8_t(shade.upper & 15);
    spanphases(buf, count, rows, c.height, [&](int32_t y, int32_t left, int32_t right, int32_t) {
        if (left < 0)
            left = 0;
        if (right > c.width - 1)
            right = c.width - 1;
        uint8_t *row = c.pixels + long(y) * c.width;
        const uint8_t *threshold = bayer[y & (dithersize - 1)];
        for (int32_t x = left; x <= right; ++x)
            row[x] = threshold[x & (dithersize - 1)] < shade.level ? upper : lower;
    });
}

std::vector<double> roundvalues(double lo, double hi, int count)
{
    std::vector<double> out;
    if (!(hi > lo) || count < 1 || !std::isfinite(hi - lo))
        return out;
    // A step of 1, 2 or 5 times a power of ten, the smallest that gives no
    // more than count values.
    const double raw = (hi - lo) / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power * 10;
    for (double m : {1.0, 2.0, 5.0})
        if (power * m >= raw) {
            step = power * m;
            break;
        }
    for (double k = std::floor(lo / step) + 1; k * step < hi; k = k + 1) {
        const double v = k * step;
        if (v > lo)
            out.push_back(v == 0 ? 0.0 : v);  // never "-0"
    }
    return out;
}

namespace {

// Where a colour bar's parts stand, in columns left to left + width - 1 of
// a picture height rows high: the bar itself from top (the greatest value)
// to bottom (the least), and the labels, each a value at a row.
struct barlayout {
    int top, bottom, bar, barwidth, tick;
    std::vector<std::pair<double, int>> labels;
    bool fits;
};

barlayout layoutbar(int left, int width, int height, double lo, double hi)
{
    barlayout b;
    b.top = height / 10 + 4;
    b.bottom = height - 1 - height / 10 - 4;
    b.bar = left + 8;
    b.barwidth = 16;
    b.tick = b.bar + b.barwidth + 1;
    b.fits = b.bottom - b.top >= 2 && width >= 40;
    if (!b.fits)
        return b;
    b.labels.emplace_back(hi, b.top);
    b.labels.emplace_back(lo, b.bottom);
    // Round values between, where their labels keep clear of the ends'.
    for (double v : roundvalues(lo, hi, (b.bottom - b.top) / 40 + 1)) {
        const int y = b.bottom - int(std::lround((v - lo) / (hi - lo) * (b.bottom - b.top)));
        if (y - b.top >= 10 && b.bottom - y >= 10)
            b.labels.emplace_back(v, y);
    }
    return b;
}

// The share of the bar's height at row y: 1 at the top, 0 at the bottom.
double barshare(const barlayout &b, int y) { return double(b.bottom - y) / double(b.bottom - b.top); }

// A label's text: a few significant digits.
std::string labeltext(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// The frame around the bar and the ticks, as horizontal and vertical runs
// of pixels: x0, y0, x1, y1 each.
std::vector<std::array<int, 4>> barlines(const barlayout &b)
{
    std::vector<std::array<int, 4>> lines = {
        {b.bar - 1, b.top - 1, b.bar + b.barwidth, b.top - 1},
        {b.bar - 1, b.bottom + 1, b.bar + b.barwidth, b.bottom + 1},
        {b.bar - 1, b.top - 1, b.bar - 1, b.bottom + 1},
        {b.bar + b.barwidth, b.top - 1, b.bar + b.barwidth, b.bottom + 1},
    };
    for (const auto &label : b.labels)
        lines.push_back({b.tick, label.second, b.tick + 3, label.second});
    return lines;
}

}  // namespace

void colourbarwith(const canvas &c, int left, int width, const std::vector<uint8_t> &ramp,
                   double lo, double hi, int16_t labelcolour)
{
    const barlayout b = layoutbar(left, width, c.height, lo, hi);
    if (!b.fits)
        return;  // no room for a bar
    for (int y = b.top; y <= b.bottom; ++y) {
        const rampshade s = rampof(ramp, 0, 1, barshare(b, y));
        for (int x = b.bar; x < b.bar + b.barwidth; ++x)
            canvasput(c, x, y, ditherupper(x, y, s.level) ? s.upper : s.lower);
    }
    for (const auto &l : barlines(b))
        canvasline(c, int16_t(l[0]), int16_t(l[1]), int16_t(l[2]), int16_t(l[3]), labelcolour);
    for (const auto &label : b.labels)
        canvastext(c, b.tick + 6, label.second - 4, labeltext(label.first).c_str(), labelcolour);
}

void fullcolourbarwith(std::vector<uint8_t> &pixels, int width, int height, int channels,
                       int left, const std::vector<rgbcolour> &ramp, double lo, double hi,
                       rgbcolour label)
{
    const barlayout b = layoutbar(left, width - left, height, lo, hi);
    if (!b.fits)
        return;
    auto put = [&](int x, int y, const double rgb[3]) {
        if (x < 0 || x >= width || y < 0 || y >= height)
            return;
        uint8_t *p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
        for (int k = 0; k < 3; ++k)
            p[k] = uint8_t(int(rgb[k] + 0.5));
        if (channels == 4)
            p[3] = 255;
    };
    const double ink[3] = {double(label.r), double(label.g), double(label.b)};
    for (int y = b.top; y <= b.bottom; ++y) {
        double rgb[3];
        rampcolour(ramp, barshare(b, y), rgb);
        for (int x = b.bar; x < b.bar + b.barwidth; ++x)
            put(x, y, rgb);
    }
    for (const auto &l : barlines(b))
        for (int y = l[1]; y <= l[3]; ++y)
            for (int x = l[0]; x <= l[2]; ++x)
                put(x, y, ink);
    for (const auto &lab : b.labels) {
        const std::string text = labeltext(lab.first);
        for (size_t k = 0; k < text.size(); ++k)
            for (int r = 0; r < 8; ++r) {
                const uint8_t bits = glyphrow(static_cast<unsigned char>(text[k]), r);
                for (int col = 0; col < 8; ++col)
                    if (bits & (0x80 >> col))
                        put(b.tick + 6 + int(k) * 8 + col, lab.second - 4 + r, ink);
            }
    }
}

namespace {

// A colour bar on w: the background of its columns (none when null), each
// run of rows of one paint (paintat(row)) a rectangle, the frame, ticks
// and labels.
template <class Paint>
void vectorbar(vectorwriter &w, int left, int width, int height, const vectorpaint *background,
               double lo, double hi, int16_t labelcolour, Paint paintat)
{
    // What reached into the bar's columns gives way to it, as in a picture.
    if (background) {
        w.moveto(left, 0);
        w.lineto(left + width, 0);
        w.lineto(left + width, height);
        w.lineto(left, height);
        w.paint(background, nullptr);
    }
    const barlayout b = layoutbar(left, width, height, lo, hi);
    if (!b.fits)
        return;
    for (int y = b.top; y <= b.bottom;) {
        const vectorpaint fill = paintat(y);
        int end = y;
        while (end + 1 <= b.bottom && paintat(end + 1) == fill)
            ++end;
        w.moveto(b.bar, y);
        w.lineto(b.bar + b.barwidth, y);
        w.lineto(b.bar + b.barwidth, end + 1);
        w.lineto(b.bar, end + 1);
        w.paint(&fill, nullptr);
        y = end + 1;
    }
    for (const auto &l : barlines(b))
        w.line(l[0], l[1], l[2], l[3], labelcolour);
    for (const auto &label : b.labels)
        w.text(b.tick + 6, label.second - 4, labeltext(label.first), labelcolour);
}

}  // namespace

void vectorcolourbarwith(vectorwriter &w, int left, int width, int height, int background,
                         const std::vector<uint8_t> &ramp, double lo, double hi,
                         int16_t labelcolour)
{
    const vectorpaint back{background, background};
    const barlayout b = layoutbar(left, width, height, lo, hi);
    // Each run of rows of one shade in its dither, the tile anchored to the
    // page as the picture's pixels are.
    vectorbar(w, left, width, height, background >= 0 ? &back : nullptr, lo, hi, labelcolour,
              [&](int y) {
                  vectorpaint p;
                  rampdither(rampof(ramp, 0, 1, barshare(b, y)), p);
                  return p;
              });
}

void vectorfullcolourbarwith(vectorwriter &w, int left, int width, int height,
                             const rgbcolour *background, const std::vector<rgbcolour> &ramp,
                             double lo, double hi, int16_t labelcolour)
{
    vectorpaint back;
    if (background) {
        back.truecolour = true;
        back.rgb[0] = background->r;
        back.rgb[1] = background->g;
        back.rgb[2] = background->b;
    }
    const barlayout b = layoutbar(left, width, height, lo, hi);
    // Each row in its colour on the ramp, rounded as the picture's pixels.
    vectorbar(w, left, width, height, background ? &back : nullptr, lo, hi, labelcolour,
              [&](int y) {
                  double rgb[3];
                  rampcolour(ramp, barshare(b, y), rgb);
                  vectorpaint p;
                  p.truecolour = true;
                  for (int k = 0; k < 3; ++k)
                      p.rgb[k] = uint8_t(int(rgb[k] + 0.5));
                  return p;
              });
}
