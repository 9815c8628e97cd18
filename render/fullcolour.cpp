// The full-colour pass: the surfaces' grid points (position, depth, and for
// each side its brightness, highlight and value) into a scratch file, then
// the picture in bands of rows, each drawn at 3 x 3 samples a pixel with a
// depth per sample, and averaged down. A band reads back only the rows of
// points that reach it, so memory holds a band, not the surfaces.
//
// Visibility here is a depth test of every sample against the nearest
// surface drawn there so far; the patches need no sort. The pass is its own
// hidden-surface stage, apart from the 16-colour painter's order, so that
// an exact visibility stage can take its place by the band (see drawband).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "font.h"
#include "pipeline.h"
#include "scratchfile.h"
#include "workpool.h"

namespace {

// rampcolour's work, inlined into the loop over samples.
inline void rampcolourof(const std::vector<rgbcolour> &ramp, double t, double rgb[3])
{
    int index;
    double f;
    rampplace(int(ramp.size()), t, index, f);
    const rgbcolour &a = ramp[size_t(index)], &b = ramp[size_t(index) + 1];
    rgb[0] = a.r + (b.r - a.r) * f;
    rgb[1] = a.g + (b.g - a.g) * f;
    rgb[2] = a.b + (b.b - a.b) * f;
}

}  // namespace

void rampcolour(const std::vector<rgbcolour> &ramp, double t, double rgb[3])
{
    rampcolourof(ramp, t, rgb);
}

namespace {

constexpr int ss = 3;  // samples along each side of a pixel

// One grid point as stored: its screen place (pixels, not rounded), its
// depth toward the viewer (larger is nearer), and for the front [0] and the
// back [1] the brightness, highlight and value there. sx NaN: no point.
struct gridpoint {
    float sx, sy, depth;
    float light[2], highlight[2], value[2];
};

// A surface's grid points as laid out in the scratch file: rows of cols
// points along v, one row for each u, from offset at; and the extent down
// the picture of each row's runs of chunkcells cells (chunks per row), to
// pass over, unread, the parts of the grid a band does not meet.
constexpr size_t chunkcells = 32;
struct pointgrid {
    size_t rows = 0, cols = 0, chunks = 0;
    off_t at = 0;
    std::vector<float> top, bottom;  // row r's chunk k at r * chunks + k
};

// Light and highlight in the world: the unit direction toward the light,
// and the half-way vector between it and the view.
struct lighting {
    lightparams l;
    double hx = 0, hy = 0, hz = 1;
};


// One grid point of surface f at (u, v). A normal of length 0 (a pole, a
// cusp) is taken a thousandth of a step into the grid instead, where the
// surface has a direction.
gridpoint pointat(const viewparams &p, const lighting &lit, const fullsurface &f, double u,
                  double v, double du, double dv, double umid, double vmid)
{
    gridpoint g;
    const double x = f.x(u, v), y = f.y(u, v), z = f.z(u, v);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        g.sx = g.sy = NAN;
        return g;
    }
    double h, w;
    projectwith(p, x, y, z, h, w);
    g.sx = float(h * p.scale + p.centrex);
    g.sy = float(p.centrey - w * p.scale);
    g.depth = float(x * p.viewx + y * p.viewy + z * p.viewz);
    double nx, ny, nz;
    normalwith(nx, ny, nz, f.x, f.y, f.z, u, v);
    double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(len > 0) || !std::isfinite(len)) {
        const double nu = u + (umid > u ? 1e-3 : -1e-3) * std::fabs(du);
        const double nv = v + (vmid > v ? 1e-3 : -1e-3) * std::fabs(dv);
        normalwith(nx, ny, nz, f.x, f.y, f.z, nu, nv);
        len = std::sqrt(nx * nx + ny * ny + nz * nz);
    }
    for (int s = 0; s < 2; ++s) {
        const fullside &side = s ? f.back : f.front;
        const double b = brightness(lit.l, nx, ny, nz, s == 1);
        double highlight = 0;
        if (side.specular > 0 && len > 0 && std::isfinite(len)) {
            double c = (nx * lit.hx + ny * lit.hy + nz * lit.hz) / len;
            if (s)
                c = -c;
            highlight = c > 0 ? side.specular * std::pow(c, side.shininess) : 0.0;
        }
        double value = b;
        if (side.kind == sidevalue)
            value = side.value(u, v, x, y, z, b);
        g.light[s] = float(b);
        g.highlight[s] = float(highlight);
        g.value[s] = float(value);
    }
    return g;
}

// Memory for a band's samples, not cleared when made: a sample is made
// ready before anything reads it (see readysamples), so the pages of the
// samples no patch reaches are never touched.
template <class T>
class rawbuffer {
public:
    void fit(size_t want)
    {
        if (want > size) {
            memory.reset(new T[want]);
            size = want;
        }
    }
    T *data() { return memory.get(); }
    const T *data() const { return memory.get(); }
    T &operator[](size_t k) { return memory[k]; }
    const T &operator[](size_t k) const { return memory[k]; }

private:
    std::unique_ptr<T[]> memory;
    size_t size = 0;
};

// A band of samples: rows first to first + rows - 1 of the picture's
// samples, each with its depth and colour. Most of a picture is background
// that no patch reaches, so a row's samples are made ready (no depth, the
// background's colour) only over the columns something is drawn in, from
// to to - 1; the rest stay unwritten and are known to be background.
struct band {
    int first = 0, rows = 0, width = 0;  // in samples
    rawbuffer<float> depth;              // -infinity where no surface is yet
    rawbuffer<uint8_t> rgb;
    std::vector<uint8_t> under;          // 1 where a pixel under the surfaces is
    std::vector<int> from, to;           // each row's ready columns
    rgbcolour background;
    bool samplebysample = false;         // no two samples tested at once
};

// Samples from to to - 1 of row j of the band (counted from its first)
// made ready.
void clearsamples(band &bd, int j, int from, int to)
{
    const size_t row = size_t(j) * size_t(bd.width);
    std::fill(bd.depth.data() + row + size_t(from), bd.depth.data() + row + size_t(to), -INFINITY);
    uint8_t *out = bd.rgb.data() + (row + size_t(from)) * 3;
    for (int i = from; i < to; ++i, out += 3) {
        out[0] = bd.background.r;
        out[1] = bd.background.g;
        out[2] = bd.background.b;
    }
}

// Row j of the band (counted from its first) ready from column from to
// column to, inclusive, before anything is drawn there.
inline void readysamples(band &bd, int j, int from, int to)
{
    int &lo = bd.from[size_t(j)], &hi = bd.to[size_t(j)];
    ++to;
    if (lo >= hi) {
        clearsamples(bd, j, from, to);
        lo = from;
        hi = to;
        return;
    }
    if (from < lo) {
        clearsamples(bd, j, from, lo);
        lo = from;
    }
    if (to > hi) {
        clearsamples(bd, j, hi, to);
        hi = to;
    }
}

struct sample {
    double x, y, depth, light, highlight, value;
};

// A side's colouring as the loop over samples wants it: its numbers
// worked out once, the ramp's colours and steps as the doubles they become.
struct shader {
    sidekind kind;
    bool lit;
    double lo, span, last;  // last: the ramp's colours less one
    bool spread;            // hi above lo
    double flat[3];
    std::vector<double> from, step;  // colour k and k + 1 less k, 3 a colour
};

shader shaderof(const fullside &side)
{
    shader h;
    h.kind = side.kind;
    h.lit = side.kind == sidevalue && side.lit;
    h.lo = side.lo;
    h.span = side.hi - side.lo;
    h.spread = side.hi > side.lo;
    h.last = double(int(side.ramp.size()) - 1);
    h.flat[0] = side.flat.r;
    h.flat[1] = side.flat.g;
    h.flat[2] = side.flat.b;
    for (size_t k = 0; k + 1 < side.ramp.size(); ++k) {
        const rgbcolour &a = side.ramp[k], &b = side.ramp[k + 1];
        h.from.insert(h.from.end(), {double(a.r), double(a.g), double(a.b)});
        h.step.insert(h.step.end(), {double(b.r - a.r), double(b.g - a.g), double(b.b - a.b)});
    }
    return h;
}

// A colour component as a byte: one that is not a number (a place on the
// ramp of inf/inf, a brightness or highlight that is NaN) is black, as a
// number that is not finite is.
inline uint8_t componentbyte(double c)
{
    const double v = !(c > 0) ? 0 : c > 255 ? 255 : c;
    return uint8_t(int(v + 0.5));
}

// A sample's colour on a side, from the interpolated brightness, highlight
// and value: rampcolour's arithmetic, step for step, the three components
// written out one by one (a loop over them stays a loop in memory).
inline void shadesample(const shader &side, double light, double highlight, double value,
                        uint8_t *out)
{
    double c0, c1, c2;
    if (side.kind == sideflat) {
        c0 = side.flat[0];
        c1 = side.flat[1];
        c2 = side.flat[2];
    } else {
        const double number = side.kind == sidelight ? light : value;
        double t = side.spread ? (number - side.lo) / side.span : 0.5;
        if (std::isfinite(number)) {
            if (!(t > 0))
                t = 0;
            if (t > 1)
                t = 1;
            const double at = t * side.last;
            int index = int(at);
            if (index > int(side.last) - 1)
                index = int(side.last) - 1;
            const double f = at - index;
            const double *from = &side.from[size_t(index) * 3], *step = &side.step[size_t(index) * 3];
            c0 = from[0] + step[0] * f;
            c1 = from[1] + step[1] * f;
            c2 = from[2] + step[2] * f;
        } else {
            c0 = c1 = c2 = 0;
        }
        if (side.lit) {
            c0 = c0 * light;
            c1 = c1 * light;
            c2 = c2 * light;
        }
        const double white = 255 * highlight;
        c0 = c0 + white;
        c1 = c1 + white;
        c2 = c2 + white;
    }
    out[0] = componentbyte(c0);
    out[1] = componentbyte(c1);
    out[2] = componentbyte(c2);
}

#ifdef __SSE2__
// Two samples' colours at once on a lit or valued side, each lane
// shadesample's operations in its order; false, nothing written, where a
// number is not finite (shadesample then takes each on its own).
inline bool shadepair(const shader &side, __m128d light, __m128d highlight, __m128d value,
                      uint8_t *out0, uint8_t *out1)
{
    const __m128d number = side.kind == sidelight ? light : value;
    const __m128d zero = _mm_setzero_pd();
    if (_mm_movemask_pd(_mm_cmpeq_pd(_mm_sub_pd(number, number), zero)) != 3)
        return false;
    __m128d t = side.spread ? _mm_div_pd(_mm_sub_pd(number, _mm_set1_pd(side.lo)),
                                         _mm_set1_pd(side.span))
                            : _mm_set1_pd(0.5);
    const __m128d one = _mm_set1_pd(1);
    t = _mm_and_pd(t, _mm_cmpgt_pd(t, zero));
    const __m128d over = _mm_cmpgt_pd(t, one);
    t = _mm_or_pd(_mm_and_pd(over, one), _mm_andnot_pd(over, t));
    const __m128d at = _mm_mul_pd(t, _mm_set1_pd(side.last));
    const __m128i whole = _mm_cvttpd_epi32(at);
    const int top = int(side.last) - 1;
    int i0 = _mm_cvtsi128_si32(whole), i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1));
    if (i0 > top)
        i0 = top;
    if (i1 > top)
        i1 = top;
    const __m128d f = _mm_sub_pd(at, _mm_set_pd(double(i1), double(i0)));
    const double *from0 = &side.from[size_t(i0) * 3], *from1 = &side.from[size_t(i1) * 3];
    const double *step0 = &side.step[size_t(i0) * 3], *step1 = &side.step[size_t(i1) * 3];
    const __m128d white = _mm_mul_pd(_mm_set1_pd(255), highlight);
    const __m128d most = _mm_set1_pd(255), half = _mm_set1_pd(0.5);
    int bytes[3][2];
    for (int k = 0; k < 3; ++k) {
        __m128d c = _mm_add_pd(_mm_set_pd(from1[k], from0[k]),
                               _mm_mul_pd(_mm_set_pd(step1[k], step0[k]), f));
        if (side.lit)
            c = _mm_mul_pd(c, light);
        c = _mm_add_pd(c, white);
        // componentbyte: not above 0 (or not a number) is 0, above 255 is 255.
        c = _mm_and_pd(c, _mm_cmpgt_pd(c, zero));
        const __m128d high = _mm_cmpgt_pd(c, most);
        c = _mm_or_pd(_mm_and_pd(high, most), _mm_andnot_pd(high, c));
        const __m128i rounded = _mm_cvttpd_epi32(_mm_add_pd(c, half));
        bytes[k][0] = _mm_cvtsi128_si32(rounded);
        bytes[k][1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(rounded, 1));
    }
    for (int k = 0; k < 3; ++k) {
        out0[k] = uint8_t(bytes[k][0]);
        out1[k] = uint8_t(bytes[k][1]);
    }
    return true;
}
#endif

// Twice the signed area of a, b, p: which side of a-b the point p is on.
inline double edge(const sample &a, const sample &b, double px, double py)
{
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// The triangle a, b, c (in samples) into the band, sample by sample where
// it is nearer than what the band holds there. Along a row of samples the
// edge functions are their value at the triangle's first column plus k
// steps, k samples on: a sample's numbers are the same whichever band its
// row lies in and wherever the row's scan starts.
void filltriangle(band &bd, const sample &a, const sample &b, const sample &c,
                  const shader &side)
{
    const double area = edge(a, b, c.x, c.y);
    if (!(area != 0) || !std::isfinite(area))
        return;
    const double minx = std::min({a.x, b.x, c.x}), maxx = std::max({a.x, b.x, c.x});
    const double miny = std::min({a.y, b.y, c.y}), maxy = std::max({a.y, b.y, c.y});
    // Samples whose centres (i + 0.5, j + 0.5) may lie inside.
    const double lowx = std::ceil(minx - 0.5), highx = std::floor(maxx - 0.5);
    const double lowy = std::ceil(miny - 0.5), highy = std::floor(maxy - 0.5);
    // Each bound held to just outside the band before it becomes an int: a
    // corner far off the picture, though finite, is beyond what an int holds.
    const int lastrow = bd.first + bd.rows - 1;
    const int i0 = lowx < 0 ? 0 : lowx > bd.width ? bd.width : int(lowx);
    const int i1 = highx > bd.width - 1 ? bd.width - 1 : highx < -1 ? -1 : int(highx);
    const int j0 = lowy < bd.first ? bd.first : lowy > lastrow + 1 ? lastrow + 1 : int(lowy);
    const int j1 = highy > lastrow ? lastrow : highy < bd.first - 1 ? bd.first - 1 : int(highy);
    if (i0 > i1 || j0 > j1)
        return;
    // Each edge function taken positive inside, and its step along a row.
    const double sign = area < 0 ? -1.0 : 1.0;
    const double inverse = 1 / (area * sign);
    const double step0 = -(c.y - b.y) * sign, step1 = -(a.y - c.y) * sign,
                 step2 = -(b.y - a.y) * sign;
    const double px0 = i0 + 0.5;
    const double steps[3] = {step0, step1, step2};
    // For the rows' spans only, which are widened a sample each way: the
    // rounding of a product for a quotient is well within that.
    const double reciprocal[3] = {step0 != 0 ? 1 / step0 : 0.0, step1 != 0 ? 1 / step1 : 0.0,
                                  step2 != 0 ? 1 / step2 : 0.0};
    for (int j = j0; j <= j1; ++j) {
        const double py = j + 0.5;
        const double base[3] = {edge(b, c, px0, py) * sign, edge(c, a, px0, py) * sign,
                                edge(a, b, px0, py) * sign};
        // The samples of the row that can be inside: where no edge function
        // is below 0 by the row's line, a sample wider to each side. Inside
        // them each sample is tested on its own values.
        double from = 0, to = double(i1 - i0);
        for (int e = 0; e < 3; ++e) {
            if (steps[e] > 0)
                from = std::max(from, std::floor(-base[e] * reciprocal[e]) - 1);
            else if (steps[e] < 0)
                to = std::min(to, std::ceil(-base[e] * reciprocal[e]) + 1);
            else if (base[e] < 0)
                to = -1;
        }
        if (!(from <= to))
            continue;
        readysamples(bd, j - bd.first, i0 + int(from), i0 + int(to));
        float *depthrow = bd.depth.data() + size_t(j - bd.first) * size_t(bd.width);
        uint8_t *rgbrow = bd.rgb.data() + size_t(j - bd.first) * size_t(bd.width) * 3;
        // A sample inside and nearer than what is there takes its depth and
        // its colour.
        auto draw = [&](int i, double l0, double l1, double l2, double depth) {
            depthrow[i] = float(depth);
            shadesample(side, l0 * a.light + l1 * b.light + l2 * c.light,
                        l0 * a.highlight + l1 * b.highlight + l2 * c.highlight,
                        l0 * a.value + l1 * b.value + l2 * c.value, rgbrow + size_t(i) * 3);
        };
        int k = int(from);
        const int last = int(to);
#ifdef __SSE2__
        // Two samples at a time, each lane the same operations in the same
        // order as one sample's below, so the same bits; most samples of a
        // back that is hidden, or outside a thin triangle, end here.
        if (!bd.samplebysample) {
            const __m128d zero = _mm_setzero_pd(), two = _mm_set1_pd(2);
            const __m128d b0 = _mm_set1_pd(base[0]), b1 = _mm_set1_pd(base[1]),
                          b2 = _mm_set1_pd(base[2]);
            const __m128d s0 = _mm_set1_pd(step0), s1 = _mm_set1_pd(step1),
                          s2 = _mm_set1_pd(step2);
            const __m128d inv = _mm_set1_pd(inverse), da = _mm_set1_pd(a.depth),
                          db = _mm_set1_pd(b.depth), dc = _mm_set1_pd(c.depth);
            // Two samples both nearer on a lit or valued side are coloured
            // together as well.
            const bool pairs = side.kind != sideflat;
            const __m128d la = _mm_set1_pd(a.light), lb = _mm_set1_pd(b.light),
                          lc = _mm_set1_pd(c.light), ha = _mm_set1_pd(a.highlight),
                          hb = _mm_set1_pd(b.highlight), hc = _mm_set1_pd(c.highlight),
                          va = _mm_set1_pd(a.value), vb = _mm_set1_pd(b.value),
                          vc = _mm_set1_pd(c.value);
            __m128d kk = _mm_set_pd(double(k + 1), double(k));
            for (; k < last; k += 2, kk = _mm_add_pd(kk, two)) {
                const __m128d w0 = _mm_add_pd(b0, _mm_mul_pd(kk, s0)),
                              w1 = _mm_add_pd(b1, _mm_mul_pd(kk, s1)),
                              w2 = _mm_add_pd(b2, _mm_mul_pd(kk, s2));
                // Not below 0, as one sample's test lets a NaN through to
                // its depth test, which it fails.
                const __m128d inside = _mm_and_pd(
                    _mm_and_pd(_mm_cmpnlt_pd(w0, zero), _mm_cmpnlt_pd(w1, zero)),
                    _mm_cmpnlt_pd(w2, zero));
                if (_mm_movemask_pd(inside) == 0)
                    continue;
                const __m128d l0 = _mm_mul_pd(w0, inv), l1 = _mm_mul_pd(w1, inv),
                              l2 = _mm_mul_pd(w2, inv);
                const __m128d depth = _mm_add_pd(
                    _mm_add_pd(_mm_mul_pd(l0, da), _mm_mul_pd(l1, db)), _mm_mul_pd(l2, dc));
                const int i = i0 + k;
                const __m128d there = _mm_cvtps_pd(_mm_castsi128_ps(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(depthrow + i))));
                const int nearer = _mm_movemask_pd(_mm_and_pd(inside, _mm_cmpgt_pd(depth, there)));
                if (nearer == 0)
                    continue;
                if (nearer == 3 && pairs) {
                    const __m128d light = _mm_add_pd(
                        _mm_add_pd(_mm_mul_pd(l0, la), _mm_mul_pd(l1, lb)), _mm_mul_pd(l2, lc));
                    const __m128d highlight = _mm_add_pd(
                        _mm_add_pd(_mm_mul_pd(l0, ha), _mm_mul_pd(l1, hb)), _mm_mul_pd(l2, hc));
                    const __m128d value = _mm_add_pd(
                        _mm_add_pd(_mm_mul_pd(l0, va), _mm_mul_pd(l1, vb)), _mm_mul_pd(l2, vc));
                    uint8_t *at = rgbrow + size_t(i) * 3;
                    if (shadepair(side, light, highlight, value, at, at + 3)) {
                        const __m128 near = _mm_cvtpd_ps(depth);
                        _mm_storel_epi64(reinterpret_cast<__m128i *>(depthrow + i),
                                         _mm_castps_si128(near));
                        continue;
                    }
                }
                double el0[2], el1[2], el2[2], ed[2];
                _mm_storeu_pd(el0, l0);
                _mm_storeu_pd(el1, l1);
                _mm_storeu_pd(el2, l2);
                _mm_storeu_pd(ed, depth);
                for (int lane = 0; lane < 2; ++lane)
                    if (nearer >> lane & 1)
                        draw(i + lane, el0[lane], el1[lane], el2[lane], ed[lane]);
            }
        }
#endif
        for (; k <= last; ++k) {
            const int i = i0 + k;
            const double w0 = base[0] + k * step0, w1 = base[1] + k * step1,
                         w2 = base[2] + k * step2;
            if (w0 < 0 || w1 < 0 || w2 < 0)
                continue;
            const double l0 = w0 * inverse, l1 = w1 * inverse, l2 = w2 * inverse;
            const double depth = l0 * a.depth + l1 * b.depth + l2 * c.depth;
            if (!(depth > depthrow[i]))
                continue;
            draw(i, l0, l1, l2, depth);
        }
    }
}

// An outline segment from a to b, a pixel wide, over every sample where it
// is not behind the surface drawn there by more than slack.
void outlinesegment(band &bd, const sample &a, const sample &b, rgbcolour colour, double slack)
{
    const double half = ss / 2.0;
    const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
    if (!std::isfinite(length2))
        return;
    const double lowx = std::ceil(std::min(a.x, b.x) - half - 0.5);
    const double highx = std::floor(std::max(a.x, b.x) + half - 0.5);
    const double lowy = std::ceil(std::min(a.y, b.y) - half - 0.5);
    const double highy = std::floor(std::max(a.y, b.y) + half - 0.5);
    // Each bound held to just outside the band before it becomes an int: a
    // corner far off the picture, though finite, is beyond what an int holds.
    const int lastrow = bd.first + bd.rows - 1;
    const int i0 = lowx < 0 ? 0 : lowx > bd.width ? bd.width : int(lowx);
    const int i1 = highx > bd.width - 1 ? bd.width - 1 : highx < -1 ? -1 : int(highx);
    const int j0 = lowy < bd.first ? bd.first : lowy > lastrow + 1 ? lastrow + 1 : int(lowy);
    const int j1 = highy > lastrow ? lastrow : highy < bd.first - 1 ? bd.first - 1 : int(highy);
    for (int j = j0; j <= j1; ++j) {
        const double py = j + 0.5;
        if (i0 <= i1)
            readysamples(bd, j - bd.first, i0, i1);
        for (int i = i0; i <= i1; ++i) {
            const double px = i + 0.5;
            double t = length2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / length2 : 0.0;
            t = t < 0 ? 0 : t > 1 ? 1 : t;
            const double ex = a.x + dx * t - px, ey = a.y + dy * t - py;
            if (ex * ex + ey * ey > half * half)
                continue;
            const size_t at = size_t(j - bd.first) * size_t(bd.width) + size_t(i);
            const double depth = a.depth + (b.depth - a.depth) * t;
            if (depth < bd.depth[at] - slack)
                continue;
            uint8_t *out = &bd.rgb[at * 3];
            out[0] = colour.r;
            out[1] = colour.g;
            out[2] = colour.b;
        }
    }
}

// A grid point as a sample of the given side.
sample samplefrom(const gridpoint &g, int side)
{
    return {double(g.sx) * ss, double(g.sy) * ss, double(g.depth), double(g.light[side]),
            double(g.highlight[side]), double(g.value[side])};
}

bool finite(const gridpoint &g) { return std::isfinite(g.sx) && std::isfinite(g.sy); }

// Reads the points from..to (inclusive) of row r of grid g into out: false
// when they could not be read whole.
bool readpoints(const scratchspace &space, const pointgrid &g, size_t r, size_t from, size_t to,
                std::vector<gridpoint> &out, int &err)
{
    out.resize(to - from + 1);
    const size_t size = out.size() * sizeof(gridpoint);
    const off_t at = g.at + off_t((r * g.cols + from) * sizeof(gridpoint));
    return readat(space, reinterpret_cast<unsigned char *>(out.data()), size, at, err) == size;
}

// Every patch of every surface that reaches the band, filled and then
// outlined. This is the band's visibility: a depth test per sample.
bool drawband(band &bd, const fulljob &job, const std::vector<pointgrid> &grids,
              const scratchspace &space, double slack, int &err)
{
    std::vector<gridpoint> lower, upper;
    // The upper row of each chunk's cells last read: the lower row of the
    // next cells down, when those reach the band too, read once.
    struct heldrow {
        size_t row = SIZE_MAX;
        std::vector<gridpoint> points;
    };
    std::vector<heldrow> held;
    std::vector<shader> shaders;
    for (const fullsurface &f : job.surfaces) {
        shaders.push_back(shaderof(f.front));
        shaders.push_back(shaderof(f.back));
    }
    const double top = double(bd.first) / ss, bottom = double(bd.first + bd.rows) / ss;
    // The fronts' fills first, then the backs', then the outlines over both.
    // A closed surface's back is then behind what is drawn already, and its
    // samples fail the depth test before any colour is worked out for them.
    for (int pass = 0; pass < 3; ++pass) {
        for (size_t k = 0; k < job.surfaces.size(); ++k) {
            const fullsurface &f = job.surfaces[k];
            const pointgrid &g = grids[k];
            if (pass == 2 && !f.front.outlined && !f.back.outlined)
                continue;
            held.assign(g.chunks, heldrow());
            for (size_t r = 0; r + 1 < g.rows; ++r)
              for (size_t chunk = 0; chunk < g.chunks; ++chunk) {
                const size_t at = r * g.chunks + chunk, next = at + g.chunks;
                const float runtop = std::min(g.top[at], g.top[next]) - 1;
                const float runbottom = std::max(g.bottom[at], g.bottom[next]) + 1;
                if (!(runbottom >= top) || !(runtop <= bottom))
                    continue;  // no point of these cells reaches the band
                const size_t from = chunk * chunkcells;
                const size_t to = std::min(from + chunkcells, g.cols - 1);
                heldrow &h = held[chunk];
                if (h.row == r)
                    lower.swap(h.points);
                else if (!readpoints(space, g, r, from, to, lower, err))
                    return false;
                if (!readpoints(space, g, r + 1, from, to, upper, err))
                    return false;
                for (size_t c = 0; c + from < to; ++c) {
                    const gridpoint &p00 = lower[c], &p10 = upper[c], &p11 = upper[c + 1],
                                    &p01 = lower[c + 1];
                    if (!finite(p00) || !finite(p10) || !finite(p11) || !finite(p01))
                        continue;
                    // A cell wholly above or below the band (an outline's
                    // half width aside) has nothing to draw here.
                    const float celltop = std::min({p00.sy, p10.sy, p11.sy, p01.sy}) - 1;
                    const float cellbottom = std::max({p00.sy, p10.sy, p11.sy, p01.sy}) + 1;
                    if (cellbottom < top || celltop > bottom)
                        continue;
                    // The diagonals' cross product has the sign of r_u x r_v on
                    // the screen, whose y runs down: the front shows where it
                    // is 0 or below.
                    const double cross = (double(p11.sx) - p00.sx) * (double(p01.sy) - p10.sy) -
                                         (double(p11.sy) - p00.sy) * (double(p01.sx) - p10.sx);
                    const int side = cross > 0 ? 1 : 0;
                    if (pass < 2 && side != pass)
                        continue;
                    const fullside &st = side ? f.back : f.front;
                    const shader &sh = shaders[k * 2 + size_t(side)];
                    const sample a = samplefrom(p00, side), b = samplefrom(p10, side),
                                 cc = samplefrom(p11, side), d = samplefrom(p01, side);
                    if (pass < 2) {
                        filltriangle(bd, a, b, cc, sh);
                        filltriangle(bd, a, cc, d, sh);
                        continue;
                    }
                    if (!st.outlined)
                        continue;
                    outlinesegment(bd, a, b, st.outline, slack);
                    outlinesegment(bd, a, d, st.outline, slack);
                    if (r + 2 == g.rows)
                        outlinesegment(bd, b, cc, st.outline, slack);
                    if (c + from + 2 == g.cols)
                        outlinesegment(bd, d, cc, st.outline, slack);
                }
                h.points.swap(upper);
                h.row = r + 1;
              }
        }
    }
    return true;
}

// The band's samples averaged into its rows of the picture.
void downsample(band &bd, fulljob &job)
{
    const int channels = job.transparent ? 4 : 3;
    const int y0 = bd.first / ss, y1 = (bd.first + bd.rows) / ss;
    const rgbcolour back = bd.background;
    for (int y = y0; y < y1; ++y) {
        uint8_t *out = job.pixels.data() + size_t(y) * size_t(job.width) * size_t(channels);
        // The pixels whose samples are all unwritten are the background
        // (nothing at all where it is transparent); the rest have their
        // three rows of samples made ready alike, to be averaged as they are.
        const int top = y * ss - bd.first;
        int lo = bd.width, hi = 0;
        for (int j = 0; j < ss; ++j)
            if (bd.from[size_t(top + j)] < bd.to[size_t(top + j)]) {
                lo = std::min(lo, bd.from[size_t(top + j)]);
                hi = std::max(hi, bd.to[size_t(top + j)]);
            }
        const int xa = lo < hi ? lo / ss : job.width;
        const int xb = lo < hi ? (hi + ss - 1) / ss : job.width;
        if (xa < xb)
            for (int j = 0; j < ss; ++j)
                readysamples(bd, top + j, xa * ss, xb * ss - 1);
        auto paper = [&](int from, int to) {
            for (int x = from; x < to; ++x) {
                uint8_t *px = out + size_t(x) * size_t(channels);
                if (job.transparent) {
                    px[0] = px[1] = px[2] = px[3] = 0;
                } else {
                    px[0] = back.r;
                    px[1] = back.g;
                    px[2] = back.b;
                }
            }
        };
        paper(0, xa);
        paper(xb, job.width);
        if (!job.transparent) {
            const uint8_t *r0 = bd.rgb.data() + size_t(top) * size_t(bd.width) * 3;
            const uint8_t *r1 = r0 + size_t(bd.width) * 3, *r2 = r1 + size_t(bd.width) * 3;
            for (int x = xa; x < xb; ++x) {
                const size_t at = size_t(x) * ss * 3;
                uint8_t *px = out + size_t(x) * 3;
                for (int k = 0; k < 3; ++k) {
                    const unsigned sum = unsigned(r0[at + size_t(k)]) + r0[at + 3 + size_t(k)] +
                                         r0[at + 6 + size_t(k)] + r1[at + size_t(k)] +
                                         r1[at + 3 + size_t(k)] + r1[at + 6 + size_t(k)] +
                                         r2[at + size_t(k)] + r2[at + 3 + size_t(k)] +
                                         r2[at + 6 + size_t(k)];
                    px[k] = uint8_t((sum + ss * ss / 2) / (ss * ss));
                }
            }
            continue;
        }
        for (int x = xa; x < xb; ++x) {
            unsigned sum[3] = {0, 0, 0}, covered = 0;
            for (int j = 0; j < ss; ++j) {
                const size_t row = size_t(top + j) * size_t(bd.width);
                for (int i = 0; i < ss; ++i) {
                    const size_t at = row + size_t(x * ss + i);
                    if (bd.depth[at] == -INFINITY && (bd.under.empty() || !bd.under[at]))
                        continue;
                    ++covered;
                    for (int k = 0; k < 3; ++k)
                        sum[k] += bd.rgb[at * 3 + size_t(k)];
                }
            }
            uint8_t *px = out + size_t(x) * size_t(channels);
            for (int k = 0; k < 3; ++k)
                px[k] = covered ? uint8_t((sum[k] + covered / 2) / covered) : 0;
            px[3] = uint8_t((covered * 255 + ss * ss / 2) / (ss * ss));
        }
    }
}

// A band ready to draw on. With nothing under the surfaces its samples are
// made ready where they are drawn on; otherwise all of them at once, the
// background and what lies under the surfaces over it.
void startband(band &bd, const fulljob &job, int firstrow, int rows)
{
    bd.first = firstrow * ss;
    bd.rows = rows * ss;
    bd.width = job.width * ss;
    bd.background = job.background;
    bd.samplebysample = job.samplebysample;
    const size_t n = size_t(bd.rows) * size_t(bd.width);
    bd.depth.fit(n);
    bd.rgb.fit(n * 3);
    bd.from.assign(size_t(bd.rows), 0);
    bd.to.assign(size_t(bd.rows), 0);
    bd.under.assign(job.under.empty() ? 0 : n, 0);
    if (job.under.empty())
        return;
    for (int j = 0; j < bd.rows; ++j) {
        clearsamples(bd, j, 0, bd.width);
        bd.to[size_t(j)] = bd.width;
    }
    for (int j = 0; j < bd.rows; ++j) {
        const int y = firstrow + j / ss;
        for (int i = 0; i < bd.width; ++i) {
            const size_t at = size_t(j) * size_t(bd.width) + size_t(i);
            const size_t pixel = size_t(y) * size_t(job.width) + size_t(i / ss);
            if (!job.under[pixel])
                continue;
            const rgbcolour c = job.undercolour[pixel];
            bd.under[at] = 1;
            bd.rgb[at * 3] = c.r;
            bd.rgb[at * 3 + 1] = c.g;
            bd.rgb[at * 3 + 2] = c.b;
        }
    }
}

// The memory the bands may take in all, and the grid points may take when
// they are held in memory rather than on disk (small grids, where the
// system calls of reading them back would cost more than the drawing):
// with the picture, the pass stays within their sum whatever the grids.
constexpr size_t bandbudget = 16u << 20;
constexpr size_t pointsinmemory = 8u << 20;
constexpr int bandthreads = 16;  // bands drawn at once, at most

// The grid points' phase: every surface's points computed (rows of them
// on up to job.threads threads at once) into scratch in their order, the
// ranges of the sides not given one settled, and the depths of the nearest
// and the farthest point. The view's direction is set.
passresult makepoints(fulljob &job, lighting &lit, scratchfile &scratch,
                      std::vector<pointgrid> &grids, double &nearest, double &farthest,
                      std::string &error)
{
    error.clear();
    setdirection(job.view);
    auto goon = [&job](passphase phase, double done) {
        return !job.progress || job.progress(phase, done);
    };
    lit.l.ambient = job.ambient;
    if (!worldlight(job.view, job.lightright, job.lightup, job.lighttoward, lit.l)) {
        error = "the light needs a direction of some length";
        return passfailed;
    }
    {
        // Halfway between the light and the viewer, for the highlight.
        const double hx = lit.l.x + job.view.viewx, hy = lit.l.y + job.view.viewy,
                     hz = lit.l.z + job.view.viewz;
        const double len = std::sqrt(hx * hx + hy * hy + hz * hz);
        if (len > 0) {
            lit.hx = hx / len;
            lit.hy = hy / len;
            lit.hz = hz / len;
        }
    }
    for (const fullsurface &f : job.surfaces) {
        const surfgrid &g = f.grid;
        if (!validgrid(g.umin, g.umax, g.vmin, g.vmax, g.nu, g.nv)) {
            error = "the scene's parameter ranges or grid counts make no grid";
            return passfailed;
        }
        for (const fullside *side : {&f.front, &f.back})
            if (side->kind != sideflat &&
                (side->ramp.size() < 2 || (side->kind == sidevalue && !side->value))) {
                error = "a lit or valued side needs a ramp of 2 colours or more";
                return passfailed;
            }
    }

    double pointbytes = 0;
    for (const fullsurface &f : job.surfaces)
        pointbytes += (f.grid.nu + 1) * (f.grid.nv + 1) * double(sizeof(gridpoint));
    if (job.scratchinmemory || pointbytes <= double(pointsinmemory))
        scratch.createinmemory();
    else if (!scratch.createin(job.scratchdir, error))
        return passfailed;
    scratchspace space = scratch.space();
    const int threads = job.threads < 1 ? 1 : job.threads;

    // The grid points, surface by surface, rows of them computed on up to
    // threads threads at once and written in their order.
    grids.assign(job.surfaces.size(), pointgrid());
    double cells = 0, done = 0;
    for (const fullsurface &f : job.surfaces)
        cells += f.grid.nu * f.grid.nv;
    nearest = -INFINITY;
    farthest = INFINITY;
    off_t length = 0;
    for (size_t k = 0; k < job.surfaces.size(); ++k) {
        fullsurface &f = job.surfaces[k];
        const surfgrid &sg = f.grid;
        pointgrid &g = grids[k];
        g.at = length;
        std::vector<double> us, vs;
        if (!(sg.umax < sg.umin || sg.vmax < sg.vmin)) {  // a reversed range has no cells
            us = gridsteps(sg.umin, sg.umax, sg.nu);
            vs = gridsteps(sg.vmin, sg.vmax, sg.nv);
        }
        g.rows = us.size();
        g.cols = vs.size();
        g.chunks = g.cols > 1 ? (g.cols - 1 + chunkcells - 1) / chunkcells : 0;
        const double du = (sg.umax - sg.umin) / sg.nu, dv = (sg.vmax - sg.vmin) / sg.nv;
        const double umid = sg.umin + (sg.umax - sg.umin) / 2, vmid = sg.vmin + (sg.vmax - sg.vmin) / 2;
        double lo = INFINITY, hi = -INFINITY;
        const size_t perround = size_t(threads) * 16;
        std::vector<std::vector<gridpoint>> rows(perround);
        for (size_t first = 0; first < g.rows; first += perround) {
            const size_t count = std::min(perround, g.rows - first);
            std::vector<std::exception_ptr> thrown(static_cast<size_t>(threads));
            auto work = [&](size_t t) {
                try {
                    for (size_t r = t; r < count; r += size_t(threads)) {
                        std::vector<gridpoint> &row = rows[r];
                        row.resize(g.cols);
                        for (size_t c = 0; c < g.cols; ++c)
                            row[c] = pointat(job.view, lit, f, us[first + r], vs[c], du, dv,
                                             umid, vmid);
                    }
                } catch (...) {
                    thrown[t] = std::current_exception();
                }
            };
            std::vector<std::thread> workers;
            for (size_t t = 1; t < size_t(threads) && t < count; ++t) {
                try {
                    workers.emplace_back(work, t);
                } catch (const std::system_error &) {
                    work(t);  // no thread to be had: this one does its rows
                }
            }
            work(0);
            for (std::thread &w : workers)
                w.join();
            for (const std::exception_ptr &e : thrown)
                if (e)
                    std::rethrow_exception(e);
            for (size_t r = 0; r < count; ++r) {
                // Each chunk's points, the one it shares with the next included.
                for (size_t chunk = 0; chunk < g.chunks; ++chunk) {
                    float top = INFINITY, bottom = -INFINITY;
                    const size_t to = std::min((chunk + 1) * chunkcells, g.cols - 1);
                    for (size_t c = chunk * chunkcells; c <= to; ++c) {
                        const gridpoint &p = rows[r][c];
                        if (finite(p)) {
                            top = std::min(top, p.sy);
                            bottom = std::max(bottom, p.sy);
                        }
                    }
                    g.top.push_back(top);
                    g.bottom.push_back(bottom);
                }
                for (const gridpoint &p : rows[r]) {
                    if (!finite(p))
                        continue;
                    nearest = std::max(nearest, double(p.depth));
                    farthest = std::min(farthest, double(p.depth));
                    for (int s = 0; s < 2; ++s) {
                        const fullside &side = s ? f.back : f.front;
                        if (side.kind == sidevalue && !side.ranged &&
                            std::isfinite(p.value[s])) {
                            lo = std::min(lo, double(p.value[s]));
                            hi = std::max(hi, double(p.value[s]));
                        }
                    }
                }
                int err = 0;
                const size_t size = rows[r].size() * sizeof(gridpoint);
                if (size && !writeat(space, reinterpret_cast<const unsigned char *>(rows[r].data()),
                                     size, length, err)) {
                    error = "cannot write the scratch file \"" + scratch.path() +
                            "\": " + std::strerror(err);
                    return passfailed;
                }
                length += off_t(size);
            }
            if (!goon(phasetessellate,
                      (done + double(first + count) / double(g.rows) * sg.nu * sg.nv) / cells))
                return passcancelled;
        }
        done += sg.nu * sg.nv;
        for (fullside *side : {&f.front, &f.back}) {
            if (side->ranged || side->kind == sideflat)
                continue;
            if (side->kind == sidelight) {
                side->lo = 0;
                side->hi = 1;
            } else if (lo <= hi) {
                side->lo = lo;
                side->hi = hi;
            } else {
                side->lo = side->hi = 0;
            }
        }
    }
    return passdone;
}

}  // namespace

passresult runfullpass(fulljob &job, std::string &error)
{
    auto goon = [&job](passphase phase, double done) {
        return !job.progress || job.progress(phase, done);
    };
    lighting lit;
    scratchfile scratch;  // removed on every way out, an exception included
    std::vector<pointgrid> grids;
    double nearest, farthest;
    const passresult made = makepoints(job, lit, scratch, grids, nearest, farthest, error);
    if (made != passdone)
        return made;
    scratchspace space = scratch.space();
    const int threads = job.threads < 1 ? 1 : job.threads;
    if (!goon(phasesort, 1))
        return passcancelled;

    // Outlines show over the surface they belong to, and not through a
    // nearer one: within a hundredth of the scene's depth.
    const double slack = nearest > farthest ? (nearest - farthest) / 100 : 0.0;
    const int channels = job.transparent ? 4 : 3;
    const size_t bytes = size_t(job.width) * size_t(job.height) * size_t(channels);
    job.pixels.reserve(bytes);
    readypages(job.pixels.data(), bytes, threads);
    job.pixels.assign(bytes, 0);
    const size_t perrow = size_t(job.width) * ss * ss * (sizeof(float) + 4);
    const int drawers = std::min(threads, bandthreads);
    int bandrows = int(bandbudget / size_t(drawers) / perrow);
    bandrows = std::max(1, std::min(bandrows, job.height));
    const int bands = (job.height + bandrows - 1) / bandrows;
    // Each thread takes the next band not yet taken, draws it in a band
    // buffer of its own and writes its rows of the picture: the bands are
    // apart, so the picture is the same whichever thread drew which.
    const int workers = std::min(drawers, bands);
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    bool cancelled = false;
    std::vector<int> errs(size_t(workers), 0);
    std::vector<char> failedread(size_t(workers), 0);
    // The bands finished, and how many from the top are all finished.
    std::mutex finishing;
    std::vector<char> finished(size_t(bands), 0);
    int top = 0;
    auto work = [&](int t) {
        band bd;
        for (int k = next++; k < bands && !stop; k = next++) {
            const int y0 = k * bandrows;
            startband(bd, job, y0, std::min(bandrows, job.height - y0));
            if (!drawband(bd, job, grids, space, slack, errs[size_t(t)])) {
                failedread[size_t(t)] = 1;
                stop = true;
                return;
            }
            downsample(bd, job);
            if (job.rowsdone) {
                std::lock_guard<std::mutex> hold(finishing);
                finished[size_t(k)] = 1;
                const int before = top;
                while (top < bands && finished[size_t(top)])
                    ++top;
                if (top > before)
                    job.rowsdone(job.pixels.data(), std::min(top * bandrows, job.height));
            }
            // The calling thread reports, between its bands.
            if (t == 0 && !goon(phasepaint, double(std::min(int(next), bands)) / bands)) {
                cancelled = true;
                stop = true;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t) {
        try {
            pool.emplace_back(work, t);
        } catch (const std::system_error &) {
            break;  // the threads there are take every band between them
        }
    }
    work(0);
    for (std::thread &w : pool)
        w.join();
    bool readfailed = false;
    int failederr = 0;
    for (int t = 0; t < workers; ++t)
        if (failedread[size_t(t)]) {
            readfailed = true;
            failederr = errs[size_t(t)];
        }
    if (cancelled && !readfailed)
        return passcancelled;
    if (readfailed) {
        error = "cannot read back the scratch file \"" + scratch.path() + "\"" +
                (failederr ? std::string(": ") + std::strerror(failederr) : std::string());
        return passfailed;
    }
    if (!scratch.remove()) {
        error = "cannot remove the scratch file \"" + scratch.path() + "\": " +
                std::strerror(errno);
        return passfailed;
    }
    goon(phasepaint, 1);
    return passdone;
}

struct fullcells::state {
    lighting lit;
    scratchfile scratch;
    std::vector<pointgrid> grids;
    const fulljob *job = nullptr;
    std::vector<shader> shaders;  // surface k's front at 2 k, its back at 2 k + 1
    // The runs of chunkcells cells of a row read last, by where they fall
    // in a small table: patches near in depth are mostly near in the grid.
    struct run {
        size_t surface = SIZE_MAX, row = 0, chunk = 0;
        std::vector<gridpoint> points;  // columns chunk * chunkcells on
    };
    static constexpr size_t runs = 1024;
    std::vector<run> cache = std::vector<run>(runs);
    // Row r's points of chunk k of surface g (its last point the next
    // chunk's first), or nullptr when they could not be read.
    const std::vector<gridpoint> *chunk(size_t g, size_t r, size_t k, int &err)
    {
        run &slot = cache[(r * 31 + k * 7 + g) % runs];
        if (slot.surface == g && slot.row == r && slot.chunk == k)
            return &slot.points;
        const pointgrid &pg = grids[g];
        const size_t from = k * chunkcells, to = std::min(from + chunkcells, pg.cols - 1);
        slot.surface = SIZE_MAX;
        if (!readpoints(scratch.space(), pg, r, from, to, slot.points, err))
            return nullptr;
        slot.surface = g;
        slot.row = r;
        slot.chunk = k;
        return &slot.points;
    }
};

fullcells::fullcells() : st(new state) {}
fullcells::~fullcells() = default;

passresult fullcells::make(fulljob &job, std::string &error)
{
    st->job = &job;
    double nearest, farthest;
    const passresult made =
        makepoints(job, st->lit, st->scratch, st->grids, nearest, farthest, error);
    st->shaders.clear();
    for (const fullsurface &f : job.surfaces) {
        st->shaders.push_back(shaderof(f.front));
        st->shaders.push_back(shaderof(f.back));
    }
    return made;
}

size_t fullcells::rows(size_t k) const { return st->grids[k].rows; }
size_t fullcells::cols(size_t k) const { return st->grids[k].cols; }

int fullcells::cell(size_t s, size_t r, size_t c, fullcorner out[4], bool &back,
                    std::string &error)
{
    const pointgrid &g = st->grids[s];
    if (r + 1 >= g.rows || c + 1 >= g.cols)
        return 0;
    int err = 0;
    const size_t k = c / chunkcells, at = c - k * chunkcells;
    const std::vector<gridpoint> *lower = st->chunk(s, r, k, err);
    const std::vector<gridpoint> *upper = lower ? st->chunk(s, r + 1, k, err) : nullptr;
    if (!lower || !upper) {
        error = "cannot read back the scratch file \"" + st->scratch.path() + "\"" +
                (err ? std::string(": ") + std::strerror(err) : std::string());
        return -1;
    }
    // The corners in the order of the pass's two triangles, a b c and a c d.
    const gridpoint *p[4] = {&(*lower)[at], &(*upper)[at], &(*upper)[at + 1],
                             &(*lower)[at + 1]};
    for (const gridpoint *q : p)
        if (!finite(*q))
            return 0;
    // The side by the screen diagonals' cross product, as drawband tells it.
    const double cross = (double(p[2]->sx) - p[0]->sx) * (double(p[3]->sy) - p[1]->sy) -
                         (double(p[2]->sy) - p[0]->sy) * (double(p[3]->sx) - p[1]->sx);
    const int side = cross > 0 ? 1 : 0;
    back = side == 1;
    const shader &sd = st->shaders[s * 2 + size_t(side)];
    for (int n = 0; n < 4; ++n) {
        out[n].x = p[n]->sx;
        out[n].y = p[n]->sy;
        out[n].light = p[n]->light[side];
        out[n].highlight = p[n]->highlight[side];
        out[n].value = p[n]->value[side];
        uint8_t rgb[3];
        shadesample(sd, out[n].light, out[n].highlight, out[n].value, rgb);
        out[n].colour = {rgb[0], rgb[1], rgb[2]};
    }
    return 1;
}

rgbcolour fullcells::colourof(size_t k, bool back, double light, double highlight,
                              double value) const
{
    uint8_t rgb[3];
    shadesample(st->shaders[k * 2 + (back ? 1 : 0)], light, highlight, value, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}
