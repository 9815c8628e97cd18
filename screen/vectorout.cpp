// The vector way of showing a picture: SVG or PDF, written by hand as the
// drawing calls come, so that a million patches stream through a buffer of
// a few tens of kilobytes. The two formats share every call; each call says
// in a plain if what it writes in either.
//
// The same drawing gives the same bytes everywhere: numbers are printed by
// integer arithmetic (no locale, no printf rounding), there are no dates or
// random ids, patterns are named by their colours and bits, and the PDF's
// content goes through zlib at a fixed level.
#include "vectorout.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "screen.h"

namespace {

constexpr size_t flushbytes = 64 * 1024;
constexpr size_t meshbytes = 8192 * 36;  // a mesh's triangles, 36 bytes each

// The shortest run of columns after which bits repeats: 1, 2, 4 or 8.
int periodof(uint8_t bits)
{
    for (int p = 1; p < 8; p *= 2)
        if (uint8_t(bits >> p | bits << (8 - p)) == bits)
            return p;
    return 8;
}

// The key of a two-row dither: ink, paper and the bits of both rows in 24
// bits.
uint32_t keyof(const vectorpaint &p)
{
    return uint32_t(p.ink & 15) << 20 | uint32_t(p.paper & 15) << 16 | uint32_t(p.bits) << 8 |
           p.oddbits;
}

// A dither's name: "p" and its key for a two-row one, "q", ink, paper and
// the eight rows in hexadecimal for a tall one.
std::string nameof(const vectorpaint &p)
{
    if (!p.tall)
        return "p" + std::to_string(keyof(p));
    static const char digits[] = "0123456789abcdef";
    std::string s = "q";
    s += digits[p.ink & 15];
    s += digits[p.paper & 15];
    for (uint8_t r : p.rows) {
        s += digits[r >> 4];
        s += digits[r & 15];
    }
    return s;
}

// A dither's tile: its columns and rows (1 or 2) in pixels, and the cell
// itself through rect(x, y, w, h, colour): paper first, then runs of ink.
template <class Rect>
void tileof(const vectorpaint &p, int &columns, int &rows, Rect rect)
{
    if (p.tall) {
        columns = rows = 8;
    } else {
        columns = std::max(periodof(p.bits), periodof(p.oddbits));
        rows = p.bits == p.oddbits ? 1 : 2;
    }
    rect(0, 0, columns, rows, p.paper);
    for (int y = 0; y < rows; ++y) {
        const uint8_t bits = p.tall ? p.rows[y] : y ? p.oddbits : p.bits;
        for (int c = 0; c < columns;) {
            if (!(bits >> c & 1)) {
                ++c;
                continue;
            }
            int run = 1;
            while (c + run < columns && (bits >> (c + run) & 1))
                ++run;
            rect(c, y, run, 1, p.ink);
            c += run;
        }
    }
}

// The writers below append to a string the caller keeps: a path's numbers
// and paints go straight into the buffer, with no string of their own to
// allocate and free (a string for each number and paint was a fifth of the
// time of writing an SVG).

// n in decimal.
void addint(std::string &s, unsigned long long n)
{
    char d[20];
    int k = 20;
    do {
        d[--k] = char('0' + n % 10);
        n /= 10;
    } while (n);
    s.append(d + k, size_t(20 - k));
}

void addsigned(std::string &s, long long n)
{
    if (n < 0)
        s += '-';
    addint(s, n < 0 ? 0ull - (unsigned long long)n : (unsigned long long)n);
}

// Pieces appended in order: a character or a text as it is, a whole number
// in decimal (a picture's coordinates go through addnum).
void addpiece(std::string &s, char c) { s += c; }
void addpiece(std::string &s, std::string_view t) { s += t; }
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, char> &&
                                        !std::is_same_v<T, bool>,
                                    int> = 0>
void addpiece(std::string &s, T n)
{
    if constexpr (std::is_signed_v<T>)
        addsigned(s, n);
    else
        addint(s, n);
}

template <class... P>
void add(std::string &s, const P &...pieces)
{
    (addpiece(s, pieces), ...);
}

void addhex(std::string &s, const uint8_t *c)
{
    static const char digits[] = "0123456789abcdef";
    const char d[7] = {'#', digits[c[0] >> 4], digits[c[0] & 15], digits[c[1] >> 4],
                       digits[c[1] & 15], digits[c[2] >> 4], digits[c[2] & 15]};
    s.append(d, 7);
}

// v to a thousandth, without trailing zeros: "-12.5", "3", "0.333".
void addnum(std::string &s, double v)
{
    if (!std::isfinite(v))
        v = 0;
    long long m = std::llround(v * 1000);
    if (m < 0)
        s += '-';
    unsigned long long a = m < 0 ? 0ull - (unsigned long long)m : (unsigned long long)m;
    addint(s, a / 1000);
    unsigned f = unsigned(a % 1000);
    if (f) {
        const char d[4] = {'.', char('0' + f / 100), char('0' + f / 10 % 10), char('0' + f % 10)};
        size_t n = 4;
        while (d[n - 1] == '0')  // f is not 0: a digit stays
            --n;
        s.append(d, n);
    }
}

// A colour as PDF's three fractions, to four places, each with a space.
void addpdfcolour(std::string &s, const uint8_t *c)
{
    for (int k = 0; k < 3; ++k) {
        long q = std::lround(c[k] * 10000.0 / 255);
        if (q <= 0 || q >= 10000) {
            s += q == 10000 ? "1 " : "0 ";
            continue;
        }
        char d[5] = {'.', char('0' + q / 1000), char('0' + q / 100 % 10), char('0' + q / 10 % 10),
                     char('0' + q % 10)};
        size_t n = 5;
        while (d[n - 1] == '0')  // q is not 0: a digit stays
            --n;
        s.append(d, n);
        s += ' ';
    }
}

void addxmltext(std::string &out, const std::string &s)
{
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127)
            out += c;
    }
}

void addpdftext(std::string &out, const std::string &s)
{
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127)
            out += c;
    }
}

}  // namespace

bool vectorpaint::operator==(const vectorpaint &o) const
{
    if (truecolour || o.truecolour)
        return truecolour && o.truecolour && std::equal(rgb, rgb + 3, o.rgb);
    if (solid() || o.solid())
        return solid() && o.solid() && (colour() & 15) == (o.colour() & 15);
    if (tall != o.tall)
        return false;
    if (tall)
        return (ink & 15) == (o.ink & 15) && (paper & 15) == (o.paper & 15) &&
               std::equal(rows, rows + 8, o.rows);
    return keyof(*this) == keyof(o);
}

vectorwriter::vectorwriter(vectorkind k, const bytesink &o, int w, int h, int background,
                           bool sm)
    : kind(k), out(o), height(h), smoothpdf(sm && k == vectorkind::pdf)
{
    // Grown as the picture needs: a small one's writer takes a few
    // kilobytes, not a whole buffer's worth up front.
    buf.reserve(4096);
    const std::string W = std::to_string(w), H = std::to_string(h);
    if (kind == vectorkind::svg) {
        add(buf,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"",
            W, "pt\" height=\"", H, "pt\" viewBox=\"0 0 ", W, ' ', H);
        put("\">\n");
        if (background >= 0) {
            add(buf, "<rect width=\"", W, "\" height=\"", H, "\" fill=\"");
            addhex(buf, palette[background & 15]);
            put("\"/>\n");
        }
        // Pixel centres at whole numbers: most points print as integers.
        put("<g transform=\"translate(0.5 0.5)\" stroke-width=\"0.8\" "
            "stroke-linejoin=\"round\">\n");
        return;
    }
    // The objects before the content: the catalog, the page tree, the page
    // (its resources, object 7, and its content's length, object 5, come
    // after the content, once known), then the content stream, deflated.
    std::string &head = scratch;
    head = "%PDF-1.4\n%\xc7\xec\x8f\xa2\n";
    offsets.assign(8, 0);
    auto object = [&](int n, std::string_view body, std::string_view more = {}) {
        offsets[size_t(n)] = head.size();
        add(head, n, " 0 obj\n", body, more, "\nendobj\n");
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + W + " " + H + "]",
           " /Resources 7 0 R /Contents 4 0 R >>");
    emittext(head);
    auto *z = new z_stream();
    if (deflateInit(z, 6) != Z_OK) {
        delete z;
        broken = true;
    } else {
        zstate = z;
    }
    opencontent();
    // y down from the top, as the picture's pixels, and pixel centres at
    // whole numbers: most points print as integers.
    buf += "1 0 0 -1 .5 ";
    addnum(buf, h - 0.5);
    put(" cm 0.8 w 1 j\n");
    if (background >= 0) {
        addpdfcolour(buf, palette[background & 15]);
        add(buf, "rg -.5 -.5 ", W, ' ', H);
        put(" re f\n");
    }
}

// A content stream begins: object 4 with its length in object 5, or in a
// PDF made smooth the next two free objects, the stream one of the page's
// array (object 4 then).
void vectorwriter::opencontent()
{
    size_t n = 4, length = 5;
    if (smoothpdf) {
        n = nextobject++;
        length = nextobject++;
        contents.push_back(n);
    }
    if (offsets.size() <= length)
        offsets.resize(length + 1, 0);
    offsets[n] = written;
    std::string &head = scratch;
    head.clear();
    add(head, n, " 0 obj\n<< /Length ", length, " 0 R /Filter /FlateDecode >>\nstream\n");
    emittext(head);
    contentlength = 0;
    // A stream that has deflated nothing is as a reset leaves it: the first
    // content stream skips clearing the deflater's tables a second time.
    z_stream *z = static_cast<z_stream *>(zstate);
    if (z && (z->total_in != 0 || z->total_out != 0))
        deflateReset(z);
}

// The content stream ends, and its length object after it.
void vectorwriter::closecontent()
{
    flush(true);
    const size_t length = smoothpdf ? contents.back() + 1 : 5;
    std::string &tail = scratch;
    tail = "\nendstream\nendobj\n";
    offsets[length] = written + tail.size();
    add(tail, length, " 0 obj\n", contentlength, "\nendobj\n");
    emittext(tail);
}

// The mesh being filled, painted: the content so far ends, the mesh is
// written as a shading of its own, and the next content stream paints it.
void vectorwriter::flushmesh()
{
    if (mesh.empty())
        return;
    closecontent();
    // Deflated fast: coordinates and colours pack little tighter at the
    // slower levels, and the time of a large picture is mostly here.
    uLongf size = compressBound(uLong(mesh.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(&packed[0]), &size,
                  reinterpret_cast<const Bytef *>(mesh.data()), uLong(mesh.size()), 1) != Z_OK)
        broken = true;
    packed.resize(size);
    const size_t n = nextobject++;
    if (offsets.size() <= n)
        offsets.resize(n + 1, 0);
    offsets[n] = written;
    // Corners as 32-bit numbers over -32768..32768 units: a thousandth of a
    // pixel is 65 steps, and what is drawn off the page keeps its shape.
    std::string &head = scratch;
    head.clear();
    add(head, n,
        " 0 obj\n<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 32 "
        "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [-32768 32768 -32768 32768 0 1 0 1 0 1] "
        "/Length ",
        packed.size(), " /Filter /FlateDecode >>\nstream\n");
    emittext(head);
    emittext(packed);
    static const char tail[] = "\nendstream\nendobj\n";
    emit(reinterpret_cast<const unsigned char *>(tail), sizeof tail - 1);
    mesh.clear();
    opencontent();
    add(buf, "/s", n);
    put(" sh\n");
    shadings.push_back(n);
}

void vectorwriter::shadedtriangle(const double xy[6], const uint8_t rgb[9])
{
    if (!smoothpdf) {
        vectorpaint fill;
        fill.truecolour = true;
        for (int k = 0; k < 3; ++k)
            fill.rgb[k] = uint8_t((rgb[k] + rgb[3 + k] + rgb[6 + k] + 1) / 3);
        moveto(xy[0], xy[1]);
        lineto(xy[2], xy[3]);
        lineto(xy[4], xy[5]);
        // Stroked in its own colour too: neighbours overlap rather than
        // leave the page showing through between their anti-aliased edges.
        paint(&fill, &fill);
        return;
    }
    for (int v = 0; v < 3; ++v) {
        mesh += '\0';  // each triangle on its own
        for (int k = 0; k < 2; ++k) {
            // In the content's units: pixel centres at whole numbers.
            double at = xy[2 * v + k] - 0.5;
            if (!(at > -32768))
                at = -32768;
            if (at > 32768)
                at = 32768;
            const uint32_t code = uint32_t(std::llround((at + 32768) / 65536 * 4294967295.0));
            for (int b = 3; b >= 0; --b)
                mesh += char(code >> (8 * b) & 255);
        }
        for (int k = 0; k < 3; ++k)
            mesh += char(rgb[3 * v + k]);
    }
    if (mesh.size() >= meshbytes)
        flushmesh();
}

vectorwriter::~vectorwriter()
{
    if (zstate) {
        deflateEnd(static_cast<z_stream *>(zstate));
        delete static_cast<z_stream *>(zstate);
    }
}

bool vectorwriter::emit(const unsigned char *data, size_t size)
{
    if (broken || size == 0)
        return !broken;
    if (!out(data, size))
        broken = true;
    written += size;
    return !broken;
}

void vectorwriter::put(const char *s)
{
    buf += s;
    if (buf.size() >= flushbytes)
        flush(false);
}

// Hands the buffer on: as it is for SVG, through deflate for PDF's content.
void vectorwriter::flush(bool last)
{
    if (kind == vectorkind::svg || !zstate) {
        emit(reinterpret_cast<const unsigned char *>(buf.data()), buf.size());
        buf.clear();
        return;
    }
    z_stream *z = static_cast<z_stream *>(zstate);
    z->next_in = reinterpret_cast<Bytef *>(&buf[0]);
    z->avail_in = uInt(buf.size());
    unsigned char chunk[16384];
    int r;
    do {
        z->next_out = chunk;
        z->avail_out = sizeof chunk;
        r = deflate(z, last ? Z_FINISH : Z_NO_FLUSH);
        size_t made = sizeof chunk - z->avail_out;
        contentlength += made;
        emit(chunk, made);
    } while (z->avail_out == 0 || (last && r != Z_STREAM_END && r != Z_STREAM_ERROR));
    buf.clear();
}

void vectorwriter::num(double v)
{
    addnum(buf, v - 0.5);
    buf += ' ';
}

void vectorwriter::moveto(double x, double y)
{
    path.push_back(NAN);
    path.push_back(NAN);
    lineto(x, y);
}

void vectorwriter::lineto(double x, double y)
{
    // A NaN x marks where a polygon starts: a point's own NaN must not pass
    // for one (it prints as every number that is not finite does, as 0),
    // and a path begun without moveto starts its polygon at its first point.
    if (path.empty()) {
        path.push_back(NAN);
        path.push_back(NAN);
    }
    path.push_back(std::isnan(x) ? HUGE_VAL : x);
    path.push_back(y);
}

// What fills or strokes with p: SVG's attribute value, or PDF's operators
// that set it. A dither's pattern is defined on its first use.
void vectorwriter::paintref(const vectorpaint &p, bool stroke, std::string &to)
{
    to.clear();
    if (p.truecolour || p.solid()) {
        const uint8_t *c = p.truecolour ? p.rgb : palette[p.colour() & 15];
        if (kind == vectorkind::svg) {
            addhex(to, c);
        } else {
            addpdfcolour(to, c);
            to += stroke ? "RG " : "rg ";
        }
        return;
    }
    const std::string name = nameof(p);
    if (defined.insert(name).second) {
        if (kind == vectorkind::svg) {
            // The tile at one unit a pixel, crisp, anchored at the page's
            // corner (pixel centres are at whole numbers here).
            std::string cells, runs;
            int columns, rows;
            tileof(p, columns, rows, [&](int x, int y, int w, int h, int colour) {
                if (p.tall && colour == p.ink) {
                    // A tall tile's many runs of ink as one path.
                    add(runs, 'M', x, ' ', y, 'h', w, "v1h-", w, 'z');
                    return;
                }
                add(cells, "<rect x=\"", x, "\" y=\"", y, "\" width=\"", w, "\" height=\"", h,
                    "\" shape-rendering=\"crispEdges\" fill=\"");
                addhex(cells, palette[colour & 15]);
                cells += "\"/>";
            });
            if (!runs.empty()) {
                cells += "<path d=\"" + runs + "\" shape-rendering=\"crispEdges\" fill=\"";
                addhex(cells, palette[p.ink & 15]);
                cells += "\"/>";
            }
            put("<defs><pattern id=\"" + name + "\" width=\"" + std::to_string(columns) +
                "\" height=\"" + std::to_string(rows) +
                "\" x=\"-0.5\" y=\"-0.5\" patternUnits=\"userSpaceOnUse\">" + cells +
                "</pattern></defs>\n");
        } else {
            patterns.push_back(p);
        }
    }
    if (kind == vectorkind::svg) {
        to += "url(#";
        to += name;
        to += ')';
    } else {
        to += stroke ? "/Pattern CS /" : "/Pattern cs /";
        to += name;
        to += stroke ? " SCN " : " scn ";
    }
}

void vectorwriter::paint(const vectorpaint *fill, const vectorpaint *stroke)
{
    if ((!fill && !stroke) || path.empty()) {
        path.clear();
        return;
    }
    flushmesh();
    if (kind == vectorkind::svg) {
        // Each path says its paints: neighbours in painting order seldom
        // share them (the two triangles of a dithered patch differ in phase).
        // The paints first: a pattern's definition goes before the path.
        if (fill)
            paintref(*fill, false, fillref);
        if (stroke)
            paintref(*stroke, true, strokeref);
        buf += "<path d=\"";
        for (size_t i = 0; i < path.size(); i += 2) {
            if (std::isnan(path[i])) {
                if (i)
                    buf += 'Z';
                buf += 'M';
                i += 2;
            } else {
                buf += 'L';
            }
            addnum(buf, path[i] - 0.5);
            buf += ' ';
            addnum(buf, path[i + 1] - 0.5);
        }
        buf += "Z\" fill=\"";
        if (fill)
            buf += fillref;
        else
            buf += "none";
        if (stroke) {
            buf += "\" stroke=\"";
            buf += strokeref;
        }
        put("\"/>\n");
    } else {
        // The graphics state keeps the paints: set only when they change.
        if (fill) {
            paintref(*fill, false, fillref);
            if (fillref != fillset) {
                buf += fillref;
                fillset = fillref;
            }
        }
        if (stroke) {
            paintref(*stroke, true, strokeref);
            if (strokeref != strokeset) {
                buf += strokeref;
                strokeset = strokeref;
            }
        }
        for (size_t i = 0; i < path.size(); i += 2) {
            bool start = std::isnan(path[i]);
            if (start) {
                if (i)
                    buf += "h ";
                i += 2;
            }
            num(path[i]);
            num(path[i + 1]);
            buf += start ? "m " : "l ";
        }
        put(fill && stroke ? "b\n" : fill ? "f\n" : "s\n");
    }
    path.clear();
}

void vectorwriter::line(double x0, double y0, double x1, double y1, int colour)
{
    flushmesh();
    if (kind == vectorkind::svg) {
        buf += "<path d=\"M";
        addnum(buf, x0 - 0.5);
        buf += ' ';
        addnum(buf, y0 - 0.5);
        buf += 'L';
        addnum(buf, x1 - 0.5);
        buf += ' ';
        addnum(buf, y1 - 0.5);
        buf += "\" fill=\"none\" stroke=\"";
        addhex(buf, palette[colour & 15]);
        buf += "\" stroke-linecap=\"square\"/>\n";
        put("");
    } else {
        buf += "q 2 J ";
        addpdfcolour(buf, palette[colour & 15]);
        buf += "RG ";
        num(x0);
        num(y0);
        buf += "m ";
        num(x1);
        num(y1);
        put("l S Q\n");
    }
}

void vectorwriter::text(double x, double y, const std::string &s, int colour)
{
    flushmesh();
    // The glyphs' baseline a unit above the cell's bottom, as the 8 x 8 font.
    if (kind == vectorkind::svg) {
        buf += "<text x=\"";
        addnum(buf, x - 0.5);
        buf += "\" y=\"";
        addnum(buf, y + 6.5);
        buf += "\" font-family=\"monospace\" font-size=\"8\" fill=\"";
        addhex(buf, palette[colour & 15]);
        buf += "\">";
        addxmltext(buf, s);
        put("</text>\n");
    } else {
        buf += "q BT /F1 8 Tf ";
        addpdfcolour(buf, palette[colour & 15]);
        buf += "rg 1 0 0 -1 ";
        num(x);
        num(y + 7);
        buf += "Tm (";
        addpdftext(buf, s);
        put(") Tj ET Q\n");
    }
}

bool vectorwriter::finish()
{
    if (finished)
        return !broken;
    finished = true;
    if (kind == vectorkind::svg) {
        put("</g>\n</svg>\n");
        flush(true);
        return !broken;
    }
    flushmesh();
    closecontent();
    std::string tail;
    auto object = [&](size_t n, std::string_view body) {
        if (offsets.size() <= n)
            offsets.resize(n + 1, 0);
        offsets[n] = written + tail.size();
        add(tail, n, " 0 obj\n", body, "\nendobj\n");
        if (tail.size() >= flushbytes) {
            emittext(tail);
            tail.clear();
        }
    };
    if (smoothpdf) {
        std::string array = "[";
        for (size_t n : contents) {
            if (array.size() > 1)
                array += ' ';
            add(array, n, " 0 R");
        }
        array += ']';
        object(4, array);
    }
    object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
    // Each dither a tiling pattern of its tile, in the page's own units (y
    // up, hence the turn of the matrix, which puts the tile's first row on
    // the picture's row 0).
    std::string resources = "<< /Font << /F1 6 0 R >> /Pattern <<";
    for (size_t k = 0; k < patterns.size(); ++k) {
        const vectorpaint &p = patterns[k];
        std::string cell;
        int columns, rows, last = -1;
        tileof(p, columns, rows, [&](int x, int y, int w, int h, int colour) {
            if (colour != last) {
                if (!cell.empty())
                    cell += "f ";
                addpdfcolour(cell, palette[colour & 15]);
                cell += "rg";
                last = colour;
            }
            add(cell, ' ', x, ' ', y, ' ', w, ' ', h, " re ");
        });
        cell += "f";
        // A tall tile's many runs deflated (a short one's few are not worth it).
        const char *filter = "";
        if (p.tall) {
            uLongf size = compressBound(uLong(cell.size()));
            std::string packed(size, '\0');
            if (compress2(reinterpret_cast<Bytef *>(&packed[0]), &size,
                          reinterpret_cast<const Bytef *>(cell.data()), uLong(cell.size()),
                          6) == Z_OK) {
                packed.resize(size);
                cell.swap(packed);
                filter = " /Filter /FlateDecode";
            }
        }
        const size_t n = nextobject++;
        std::string &body = scratch;
        body.clear();
        add(body, "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 ",
            columns, ' ', rows, "] /XStep ", columns, " /YStep ", rows, " /Matrix [1 0 0 -1 0 ",
            height, "] /Resources << >> /Length ", cell.size(), filter, " >>\nstream\n", cell,
            "\nendstream");
        object(n, body);
        add(resources, " /", nameof(p), ' ', n, " 0 R");
    }
    resources += " >>";
    if (!shadings.empty()) {
        resources += " /Shading <<";
        for (size_t n : shadings) {
            add(resources, " /s", n, ' ', n, " 0 R");
        }
        resources += " >>";
    }
    resources += " >>";
    object(7, resources);
    const uint64_t xref = written + tail.size();
    add(tail, "xref\n0 ", offsets.size(), "\n0000000000 65535 f \n");
    for (size_t n = 1; n < offsets.size(); ++n) {
        if (offsets[n] == 0) {  // a number no object took: 5 in a smooth PDF
            tail += "0000000000 65535 f \n";
        } else {
            // Ten digits, zeros first.
            char d[20];
            int k = 20;
            for (uint64_t o = offsets[n]; o || k > 10; o /= 10)
                d[--k] = char('0' + o % 10);
            tail.append(d + k, size_t(20 - k));
            tail += " 00000 n \n";
        }
        if (tail.size() >= flushbytes) {
            emittext(tail);
            tail.clear();
        }
    }
    add(tail, "trailer\n<< /Size ", offsets.size(), " /Root 1 0 R >>\nstartxref\n", xref,
        "\n%%EOF\n");
    emittext(tail);
    return !broken;
}
