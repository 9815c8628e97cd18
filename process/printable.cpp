// One walk over the bytes, copying runs of what may stand and writing out
// the rest; UTF-8 is decoded only as far as telling which character a
// sequence is, and whether it is one.
#include "printable.h"

#include <cstdio>

namespace {

// The length of the UTF-8 sequence at text[at] and its character, or 0
// for a byte that starts none (a stray continuation, an overlong form, a
// surrogate, beyond U+10FFFF, cut short).
size_t decode(const std::string &text, size_t at, unsigned &code)
{
    auto b = static_cast<unsigned char>(text[at]);
    size_t length;
    unsigned least;
    if (b >= 0xc2 && b <= 0xdf) {
        length = 2;
        code = b & 0x1fu;
        least = 0x80;
    } else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        code = b & 0x0fu;
        least = 0x800;
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        code = b & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        auto c = static_cast<unsigned char>(text[at + k]);
        if ((c & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (c & 0x3fu);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

// Characters that reorder, break or steer the text around them.
bool steering(unsigned code)
{
    return (code >= 0x80 && code <= 0x9f) ||      // C1 controls (0x9b starts a sequence)
           code == 0x061c ||                      // Arabic letter mark
           code == 0x200e || code == 0x200f ||    // left-to-right and right-to-left marks
           (code >= 0x202a && code <= 0x202e) ||  // embeddings and overrides
           (code >= 0x2066 && code <= 0x2069) ||  // isolates
           code == 0x2028 || code == 0x2029;      // line and paragraph separators
}

}  // namespace

std::string printable(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    size_t from = 0;  // the run not yet copied starts here
    size_t at = 0;
    while (at < text.size()) {
        auto b = static_cast<unsigned char>(text[at]);
        if (b >= 32 && b < 127) {
            ++at;
            continue;
        }
        unsigned code = 0;
        size_t length = b < 0x80 ? 0 : decode(text, at, code);
        if (length && !steering(code)) {
            at += length;
            continue;
        }
        out.append(text, from, at - from);
        char written[12];
        if (b == '\n')
            out += "\\n";
        else if (b == '\r')
            out += "\\r";
        else if (b == '\t')
            out += "\\t";
        else if (length)
            std::snprintf(written, sizeof written, "\\u%04x", code), out += written;
        else
            std::snprintf(written, sizeof written, "\\x%02x", b), out += written;
        at += length ? length : 1;
        from = at;
    }
    out.append(text, from, std::string::npos);
    return out;
}
