// The SVG and PDF writers on arbitrary drawing: polygons of any points
// (infinities and NaNs among them), fills and strokes of any paints, lines,
// text of any bytes, shaded triangles (in meshes, when smooth), and patches
// of any corners and styles through the sink the render pass paints into;
// to a target that takes everything or one that fails after some bytes.
//
// Checked: finish succeeds exactly when the target never failed, and
// nothing is handed on after a failure; a picture written is well formed
// enough for a reader: an SVG's tags nest and close, every attribute's
// quotes pair, no '<' or '&' stands bare in text; a PDF begins with its
// header, ends with its trailer, its cross-reference table lies where
// startxref says and each of its entries points at its object; the content
// stream inflates; and no number anywhere is printed as a NaN or infinity.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzutil.h"
#include "pipeline.h"
#include "vectorout.h"

namespace {

// zlib's memory from blocks kept from input to input. zlib is not built
// with the sanitizer, so its reads and writes of its own memory are never
// checked: the sanitizer's allocator gave it nothing but its costs, a
// quarter of a megabyte for each PDF's deflater, poisoned, held back after
// it was freed and met again cold, a third of a PDF input's time. Where the
// writer's deflating and the checks' inflating get their memory is all
// that changes; their calls are as they were.
// Each a size_t of its size, then its bytes; never destroyed, so that the
// leak check at exit still finds them held.
std::vector<void *> &spareblocks = *new std::vector<void *>;

voidpf blockalloc(voidpf, uInt items, uInt size)
{
    const size_t n = size_t(items) * size;
    for (size_t k = 0; k < spareblocks.size(); ++k) {
        void *b = spareblocks[k];
        if (*static_cast<size_t *>(b) == n) {
            spareblocks[k] = spareblocks.back();
            spareblocks.pop_back();
            return static_cast<char *>(b) + 16;
        }
    }
    void *b = std::malloc(n + 16);  // 16: the alignment malloc gives
    if (!b)
        return Z_NULL;
    *static_cast<size_t *>(b) = n;
    return static_cast<char *>(b) + 16;
}

void blockfree(voidpf, voidpf p)
{
    void *b = static_cast<char *>(p) - 16;
    if (spareblocks.size() < 32)
        spareblocks.push_back(b);
    else
        std::free(b);
}

}  // namespace

// The writer's deflateInit, and compress2's inside zlib, come here: as
// zlib's own, with the blocks above for its memory.
int deflateInit_(z_streamp strm, int level, const char *version, int stream_size)
{
    if (!strm->zalloc && !strm->zfree) {
        strm->zalloc = blockalloc;
        strm->zfree = blockfree;
    }
    return deflateInit2_(strm, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY, version,
                         stream_size);
}

namespace {

// The checks read the picture through views into it: a copy of every tag
// and every text between tags, each a call of the allocator, was a fifth
// of the target's time on an SVG. They are built without the sanitizers'
// checks and the fuzzer's counters (HARNESSLOOP): they walk every byte the
// writer made, in a string the target holds, and each byte's bounds check,
// counter and feature to weigh cost more than the writing; what the
// writer did is counted in its own code.
//
// No "nan", "NaN", "NAN", "inf", "Inf" or "INF" in s, in one pass: a search
// for each of the six was a tenth of the target's time.
HARNESSLOOP bool nonumberword(std::string_view s)
{
    // Through a plain pointer: the view's own members are not inlined into
    // code built without the sanitizers, and were a call for every byte.
    const char *p = s.data();
    const size_t n = s.size();
    for (size_t k = 0; k + 2 < n; ++k) {
        const char a = p[k], b = p[k + 1], c = p[k + 2];
        if (a == 'n' ? b == 'a' && c == 'n'
            : a == 'N' ? (b == 'a' || b == 'A') && c == 'N'
            : a == 'i' ? b == 'n' && c == 'f'
            : a == 'I' && ((b == 'n' && c == 'f') || (b == 'N' && c == 'F')))
            return false;
    }
    return true;
}

bool endswith(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The tags still open, kept from input to input.
std::vector<std::string_view> open;

HARNESSLOOP void checksvg(std::string_view s)
{
    FUZZCHECK(s.substr(0, 5) == "<?xml");
    FUZZCHECK(endswith(s, "</svg>\n"));
    // Tags and text at once: the text holds no letter of the six.
    FUZZCHECK(nonumberword(s));
    open.clear();
    size_t at = 0;
    while ((at = s.find('<', at)) != std::string_view::npos) {
        size_t end = s.find('>', at);
        FUZZCHECK(end != std::string_view::npos);
        const std::string_view tag = s.substr(at + 1, end - at - 1);
        FUZZCHECK(tag.find('<') == std::string_view::npos);
        size_t quotes = 0;
        for (size_t k = 0, n = tag.size(); k < n; ++k)
            quotes += tag.data()[k] == '"';
        FUZZCHECK(quotes % 2 == 0);
        if (tag[0] == '?' || tag[0] == '!') {
        } else if (tag[0] == '/') {
            FUZZCHECK(!open.empty() && open.back() == tag.substr(1));
            open.pop_back();
        } else if (tag.back() != '/') {
            open.push_back(tag.substr(0, tag.find_first_of(" \n")));
        }
        // Text between tags: only entities where an ampersand stands.
        size_t next = s.find('<', end);
        const std::string_view text = s.substr(
            end + 1, next == std::string_view::npos ? std::string_view::npos : next - end - 1);
        for (size_t amp = text.find('&'); amp != std::string_view::npos;
             amp = text.find('&', amp + 1))
            FUZZCHECK(text.find(';', amp) != std::string_view::npos);
        FUZZCHECK(text.find('>') == std::string_view::npos);
        at = end;
    }
    FUZZCHECK(open.empty());
}

// A number written in decimal at s[at], as strtoull reads one; the picture
// ends with the trailer, so the digits end inside it.
size_t numberat(std::string_view s, size_t at)
{
    FUZZCHECK(at < s.size());
    return std::strtoull(s.data() + at, nullptr, 10);
}

// The inflated content of a stream, and the inflater, kept from input to
// input: made and freed for each stream, its state and window were a tenth
// of the time of a PDF.
std::string plain;
z_stream inflater;
bool inflating = false;

HARNESSLOOP void checkpdf(std::string_view s)
{
    FUZZCHECK(s.substr(0, 5) == "%PDF-");
    const std::string_view tail = "\n%%EOF\n";
    FUZZCHECK(s.size() > tail.size() && endswith(s, tail));
    size_t sx = s.rfind("startxref\n");
    FUZZCHECK(sx != std::string_view::npos);
    const size_t xref = numberat(s, sx + 10);
    FUZZCHECK(s.substr(xref, 5) == "xref\n");
    size_t line = s.find('\n', xref + 5) + 1;  // past "0 count"
    const size_t count = numberat(s, s.find(' ', xref) + 1);
    FUZZCHECK(count >= 2);
    for (size_t n = 0; n < count; ++n, line += 20) {
        FUZZCHECK(line + 20 <= s.size());
        if (n == 0 || s[line + 17] == 'f')  // a number no object took
            continue;
        const size_t offset = numberat(s, line);
        char head[32];
        const int length = std::snprintf(head, sizeof head, "%zu 0 obj", n);
        FUZZCHECK(s.substr(offset, size_t(length)) == std::string_view(head, size_t(length)));
    }
    // Every stream: the deflated content inflated, the others as they are.
    size_t at = 0;
    while ((at = s.find(">>\nstream\n", at)) != std::string_view::npos) {
        const size_t from = at + 10, to = s.find("\nendstream", from);
        FUZZCHECK(to != std::string_view::npos);
        const size_t dict = s.rfind("<<", at);
        const std::string_view head = s.substr(dict, at - dict);
        std::string_view body = s.substr(from, to - from);
        if (head.find("/FlateDecode") != std::string_view::npos) {
            plain.clear();
            z_stream &z = inflater;
            z.zalloc = blockalloc;
            z.zfree = blockfree;
            FUZZCHECK(inflating ? inflateReset(&z) == Z_OK : inflateInit(&z) == Z_OK);
            inflating = true;
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
            z.avail_in = uInt(body.size());
            int rc = Z_OK;
            while (rc == Z_OK) {
                unsigned char chunk[4096];
                z.next_out = chunk;
                z.avail_out = sizeof chunk;
                rc = inflate(&z, Z_NO_FLUSH);
                plain.append(reinterpret_cast<char *>(chunk), sizeof chunk - z.avail_out);
            }
            FUZZCHECK(rc == Z_STREAM_END);
            body = plain;
        }
        // A mesh's data is bytes, not text: any letters may stand there.
        FUZZCHECK(head.find("/ShadingType") != std::string_view::npos || nonumberword(body));
        at = to;
    }
}

vectorpaint fuzzpaint(FuzzedDataProvider &in)
{
    vectorpaint p;
    p.ink = in.ConsumeIntegralInRange<int>(-1, 17);
    p.paper = in.ConsumeIntegralInRange<int>(-1, 17);
    p.bits = in.ConsumeIntegral<uint8_t>();
    p.oddbits = in.ConsumeBool() ? p.bits : in.ConsumeIntegral<uint8_t>();
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:  // a tall tile of any rows
        p.tall = true;
        for (uint8_t &r : p.rows)
            r = in.ConsumeIntegral<uint8_t>();
        break;
    case 1:  // a colour of its own
        p.truecolour = true;
        for (uint8_t &c : p.rgb)
            c = in.ConsumeIntegral<uint8_t>();
        break;
    default:
        break;
    }
    return p;
}

// The picture's sides: up to 16 units, two turns of a dither's 8 columns.
// A patch is cut into bands of rows, a path and a paint each, up to one a
// row of the picture: on pictures of up to 100 a side those were most of
// the target's time, and at 24 a side still a quarter. What happens at the
// borders and beyond them is the same at any size, and the patches'
// corners reach far past them anyway.
constexpr int maxside = 16;

// A coordinate: mostly on or near the picture, else any double.
double fuzzpoint(FuzzedDataProvider &in, int side)
{
    return in.ConsumeIntegralInRange<int>(0, 3) < 3 ? in.ConsumeFloatingPointInRange<double>(
                                                          -8.0, side + 8.0)
                                                    : fuzzdouble(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const vectorkind kind = in.ConsumeBool() ? vectorkind::svg : vectorkind::pdf;
    const int w = in.ConsumeIntegralInRange<int>(1, maxside), h = in.ConsumeIntegralInRange<int>(1, maxside);
    const int background = in.ConsumeIntegralInRange<int>(-2, 17);
    // One input in eight: a target that fails after a number of bytes.
    const bool failing = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const size_t room = in.ConsumeIntegralInRange<size_t>(0, 4000);
    // What the target took: its bytes kept from input to input, as a
    // caller's buffer is, and one pointer captured, which the sink holds
    // without an allocation of its own.
    static std::string out;
    out.clear();
    struct target {
        bool failing;
        size_t room;
        bool refused, afterrefusal;
    } t = {failing, room, false, false};
    bytesink sink = [p = &t](const unsigned char *bytes, size_t n) {
        p->afterrefusal = p->afterrefusal || p->refused;
        if (p->failing && out.size() + n > p->room) {
            p->refused = true;
            return false;
        }
        out.append(reinterpret_cast<const char *>(bytes), n);
        return true;
    };
    const bool &refused = t.refused;
    const bool smooth = in.ConsumeBool();
    vectorwriter writer(kind, sink, w, h, background, smooth);
    // Made at the first patch: most inputs draw none.
    std::unique_ptr<patchsink> patches;
    std::string why;
    for (int op = 0; op < 64 && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: {  // a path of polygons, filled, stroked, both or neither
            for (int k = in.ConsumeIntegralInRange<int>(0, 12); k > 0; --k) {
                double x = fuzzpoint(in, w), y = fuzzpoint(in, h);
                if (in.ConsumeIntegralInRange<int>(0, 3) == 0)
                    writer.moveto(x, y);
                else
                    writer.lineto(x, y);
            }
            vectorpaint fill = fuzzpaint(in), stroke = fuzzpaint(in);
            const int which = in.ConsumeIntegralInRange<int>(0, 3);
            writer.paint(which & 1 ? &fill : nullptr, which & 2 ? &stroke : nullptr);
            break;
        }
        case 1: {
            double x0 = fuzzpoint(in, w), y0 = fuzzpoint(in, h), x1 = fuzzpoint(in, w),
                   y1 = fuzzpoint(in, h);
            writer.line(x0, y0, x1, y1, in.ConsumeIntegralInRange<int>(-1, 17));
            break;
        }
        case 2: {
            double x = fuzzpoint(in, w), y = fuzzpoint(in, h);
            // Any bytes but the letters n and i, so that "nan" or "inf"
            // found in the output can only be a number printed.
            std::string text = in.ConsumeRandomLengthString(24);
            for (char &c : text)
                if (c == 'n' || c == 'N' || c == 'i' || c == 'I')
                    c = 'x';
            writer.text(x, y, text, in.ConsumeIntegralInRange<int>(-1, 17));
            break;
        }
        case 3: {  // a shaded triangle, of a mesh when smooth
            double xy[6];
            uint8_t rgb[9];
            for (int k = 0; k < 6; ++k)
                xy[k] = fuzzpoint(in, k & 1 ? h : w);
            for (uint8_t &c : rgb)
                c = in.ConsumeIntegral<uint8_t>();
            for (int k = in.ConsumeIntegralInRange<int>(1, 3); k > 0; --k)
                writer.shadedtriangle(xy, rgb);
            break;
        }
        default: {  // a patch as the render pass hands it on
            patchrec rec;
            rec.depth = fuzzdouble(in);
            for (patchpoint &c : rec.corner)
                c = {fuzzcoord(in), fuzzcoord(in)};
            rec.shade = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-1, 1)
                                         : fuzzdouble(in);
            rec.surface = in.ConsumeIntegral<int16_t>();
            paintstyle style;
            style.face = {in.ConsumeIntegral<int16_t>(), in.ConsumeIntegral<int16_t>(),
                          in.ConsumeIntegral<int16_t>(), in.ConsumeIntegral<int16_t>()};
            style.outlined = in.ConsumeBool();
            if (!patches)
                patches = vectorsink(writer, h);
            bool ok = patches->paint(rec, style, why);
            FUZZCHECK(ok || refused);
            break;
        }
        }
    }
    const bool finished = writer.finish();
    FUZZCHECK(finished == !refused && writer.failed() == refused);
    FUZZCHECK(!t.afterrefusal);
    if (finished) {
        if (kind == vectorkind::svg)
            checksvg(out);
        else
            checkpdf(out);
    }
    return 0;
}
