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

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "pipeline.h"
#include "vectorout.h"

namespace {

bool nonumberword(const std::string &s)
{
    for (const char *bad : {"nan", "NaN", "NAN", "inf", "Inf", "INF"})
        if (s.find(bad) != std::string::npos)
            return false;
    return true;
}

void checksvg(const std::string &s)
{
    FUZZCHECK(s.compare(0, 5, "<?xml") == 0);
    FUZZCHECK(s.size() >= 7 && s.compare(s.size() - 7, 7, "</svg>\n") == 0);
    std::vector<std::string> open;
    size_t at = 0;
    while ((at = s.find('<', at)) != std::string::npos) {
        size_t end = s.find('>', at);
        FUZZCHECK(end != std::string::npos);
        const std::string tag = s.substr(at + 1, end - at - 1);
        FUZZCHECK(tag.find('<') == std::string::npos);
        size_t quotes = 0;
        for (char c : tag)
            quotes += c == '"';
        FUZZCHECK(quotes % 2 == 0 && nonumberword(tag));
        if (tag[0] == '?' || tag[0] == '!') {
        } else if (tag[0] == '/') {
            FUZZCHECK(!open.empty() && open.back() == tag.substr(1));
            open.pop_back();
        } else if (tag.back() != '/') {
            open.push_back(tag.substr(0, tag.find_first_of(" \n")));
        }
        // Text between tags: only entities where an ampersand stands.
        size_t next = s.find('<', end);
        const std::string text = s.substr(end + 1, next == std::string::npos ? std::string::npos
                                                                              : next - end - 1);
        for (size_t amp = text.find('&'); amp != std::string::npos; amp = text.find('&', amp + 1))
            FUZZCHECK(text.find(';', amp) != std::string::npos);
        FUZZCHECK(text.find('>') == std::string::npos);
        at = end;
    }
    FUZZCHECK(open.empty());
}

void checkpdf(const std::string &s)
{
    FUZZCHECK(s.compare(0, 5, "%PDF-") == 0);
    const std::string tail = "\n%%EOF\n";
    FUZZCHECK(s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0);
    size_t sx = s.rfind("startxref\n");
    FUZZCHECK(sx != std::string::npos);
    const size_t xref = std::stoull(s.substr(sx + 10));
    FUZZCHECK(s.compare(xref, 5, "xref\n") == 0);
    size_t line = s.find('\n', xref + 5) + 1;  // past "0 count"
    const size_t count = std::stoull(s.substr(s.find(' ', xref) + 1));
    FUZZCHECK(count >= 2);
    for (size_t n = 0; n < count; ++n, line += 20) {
        FUZZCHECK(line + 20 <= s.size());
        if (n == 0 || s.compare(line + 17, 1, "f") == 0)  // a number no object took
            continue;
        const size_t offset = std::stoull(s.substr(line, 10));
        const std::string head = std::to_string(n) + " 0 obj";
        FUZZCHECK(s.compare(offset, head.size(), head) == 0);
    }
    // Every stream: the deflated content inflated, the others as they are.
    size_t at = 0;
    while ((at = s.find(">>\nstream\n", at)) != std::string::npos) {
        const size_t from = at + 10, to = s.find("\nendstream", from);
        FUZZCHECK(to != std::string::npos);
        const size_t dict = s.rfind("<<", at);
        std::string body = s.substr(from, to - from);
        if (s.substr(dict, at - dict).find("/FlateDecode") != std::string::npos) {
            std::string plain;
            z_stream z{};
            FUZZCHECK(inflateInit(&z) == Z_OK);
            z.next_in = reinterpret_cast<Bytef *>(&body[0]);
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
            inflateEnd(&z);
            body = plain;
        }
        // A mesh's data is bytes, not text: any letters may stand there.
        FUZZCHECK(s.substr(dict, at - dict).find("/ShadingType") != std::string::npos ||
                  nonumberword(body));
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
    const int w = in.ConsumeIntegralInRange<int>(1, 100), h = in.ConsumeIntegralInRange<int>(1, 100);
    const int background = in.ConsumeIntegralInRange<int>(-2, 17);
    // One input in eight: a target that fails after a number of bytes.
    const bool failing = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const size_t room = in.ConsumeIntegralInRange<size_t>(0, 4000);
    std::string out;
    bool refused = false, afterrefusal = false;
    bytesink sink = [&](const unsigned char *bytes, size_t n) {
        afterrefusal = afterrefusal || refused;
        if (failing && out.size() + n > room) {
            refused = true;
            return false;
        }
        out.append(reinterpret_cast<const char *>(bytes), n);
        return true;
    };
    const bool smooth = in.ConsumeBool();
    vectorwriter writer(kind, sink, w, h, background, smooth);
    std::unique_ptr<patchsink> patches = vectorsink(writer, h);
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
            bool ok = patches->paint(rec, style, why);
            FUZZCHECK(ok || refused);
            break;
        }
        }
    }
    const bool finished = writer.finish();
    FUZZCHECK(finished == !refused && writer.failed() == refused);
    FUZZCHECK(!afterrefusal);
    if (finished) {
        if (kind == vectorkind::svg)
            checksvg(out);
        else
            checkpdf(out);
    }
    return 0;
}
