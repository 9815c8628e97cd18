/*
 * Turns a tree of values into scene-file text by walking it depth first and appending to a single
 * string. valuetext starts the walk and write recurses through lists and tables, passing reals to
 * realtext, strings to quoted and table keys to keytext, which falls back on quoted. Bad input
 * ends the walk with an exception, so a caller never receives partial text. The functions keep no
 * state between calls.
 */
#include "scenetext.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "printable.h"
#include "surfrender/surfrender.hpp"

namespace {

// Length of the UTF-8 sequence at s[k] (a scalar value, shortest form, no
// surrogate), or 0 if it is not one.
size_t utf8length(const std::string &s, size_t k)
{
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
    const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = at(k);
    if (c < 0x80)
        return 1;
    size_t n;
    unsigned lo = 0x80, hi = 0xbf;  // the second byte's range
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        // A smaller second byte would spell a code point below 0x800, which has a shorter form.
        if (c == 0xe0)
            lo = 0xa0;
        // ED A0 to ED BF would encode the surrogates, U+D800 to U+DFFF.
        if (c == 0xed)
            hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0)
            lo = 0x90;
        // F4 90 and up would lie past U+10FFFF.
        if (c == 0xf4)
            hi = 0x8f;
    } else {
        // Stray continuation bytes, C0 and C1 (always overlong) and F5 upward cannot start a
        // sequence.
        return 0;
    }
    // The length test comes first so that a sequence cut off by the end of the string is never
    // read past it.
    if (k + n > s.size() || at(k + 1) < lo || at(k + 1) > hi)
        return 0;
    for (size_t i = 2; i < n; ++i)
        if (at(k + i) < 0x80 || at(k + i) > 0xbf)
            return 0;
    return n;
}

// s as a basic string: quotes and backslashes escaped, and every control
// character (the ASCII ones and DEL, which a scene file may not hold as they
// are) as \uXXXX unless it has a short escape.
std::string quoted(const std::string &s, const std::string &what)
{
    std::string out = "\"";
    for (size_t k = 0; k < s.size();) {
        const size_t n = utf8length(s, k);
        if (n == 0)
            throw surfrender::error(printable(what) + ": not valid UTF-8 text");
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (n > 1) {
            out.append(s, k, n);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
        k += n;
    }
    return out + '"';
}

// Accepts "0", "-0" and "-12"; refuses "", "-", "+5" and "007". Only the form is checked, not the
// size.
bool isinteger(const std::string &t)
{
    size_t k = !t.empty() && t[0] == '-';
    if (k == t.size())
        return false;
    if (t[k] == '0')
        return k + 1 == t.size();  // no leading zeros, which the reader refuses
    for (; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9')
            return false;
    return true;
}

void write(const scenevalue &v, const std::string &what, int depth, std::string &out)
{
    switch (v.is) {
    case scenevalue::kind::boolean:
        out += v.truth ? "true" : "false";
        return;
    case scenevalue::kind::integer:
        if (!isinteger(v.text))
            throw surfrender::error(printable(what) + ": \"" + printable(v.text.substr(0, 40)) +
                                    "\" is not an integer");
        out += v.text;
        return;
    case scenevalue::kind::real:
        out += realtext(v.number);
        return;
    case scenevalue::kind::string:
        out += quoted(v.text, what);
        return;
    case scenevalue::kind::list:
    case scenevalue::kind::table:
        break;
    }
    // depth counts the enclosing lists and tables, so the outermost is at 0 and the 32nd at 31; a
    // 33rd throws. Scalars returned above, so they may sit inside the 32nd.
    if (depth >= maxvaluedepth)
        throw surfrender::error(toodeep(what));
    if (v.is == scenevalue::kind::list) {
        out += '[';
        for (size_t k = 0; k < v.items.size(); ++k) {
            if (k)
                out += ", ";
            write(v.items[k], what, depth + 1, out);
        }
        out += ']';
        return;
    }
    out += "{ ";
    for (size_t k = 0; k < v.entries.size(); ++k) {
        if (k)
            out += ", ";
        // The path grows by one key per table, so an error deep inside names each key on the way;
        // list items keep their list's path.
        const std::string inner = what + " " + v.entries[k].first;
        out += keytext(v.entries[k].first, inner);
        out += " = ";
        write(v.entries[k].second, inner, depth + 1, out);
    }
    out += " }";
}

}  // namespace

std::string toodeep(const std::string &what)
{
    return printable(what) + ": lists and tables nested deeper than " + std::to_string(maxvaluedepth) +
           " levels";
}

std::string keytext(const std::string &name, const std::string &what)
{
    // An empty name cannot be bare and comes out as a pair of quotes.
    bool bare = !name.empty();
    for (char c : name)
        bare = bare && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-');
    return bare ? name : quoted(name, what);
}

std::string valuetext(const scenevalue &v, const std::string &what)
{
    std::string out;
    write(v, what, 0, out);
    return out;
}

std::string realtext(double x)
{
    // NaN and infinities must leave here: their text has no exponent for the parsing below to
    // find.
    if (std::isnan(x))
        return "nan";
    if (std::isinf(x))
        return x > 0 ? "inf" : "-inf";
    // The shortest digits, as d.ddde±XX, then laid out as Python does.
    char buf[64];
    // The longest result, such as -2.2250738585072014e-308, has 24 characters, so buf has room. No
    // terminator is written, hence r.ptr as the end.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string sci(buf, r.ptr);
    std::string out;
    size_t k = 0;
    // Testing the text rather than x < 0 keeps the sign of negative zero, which becomes -0.0.
    if (sci[0] == '-') {
        out += '-';
        k = 1;
    }
    const size_t e = sci.find('e');
    std::string digits;
    for (size_t i = k; i < e; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    const int exponent = std::atoi(sci.c_str() + e + 1);
    if (exponent >= -4 && exponent < 16) {
        // 1.25e-03 has digits 125 and exponent -3: two zeros after the point give 0.00125.
        if (exponent < 0) {
            out += "0.";
            out.append(size_t(-exponent - 1), '0');
            out += digits;
        } else {
            // Digits before the point: 1.5e+03 needs 4, so 15 is padded to 1500.0, while
            // 1.2345e+03 is split into 1234.5.
            const size_t whole = size_t(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, whole);
                out += '.';
                out.append(digits, whole, std::string::npos);
            }
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    // The exponent has at least two digits, as in 1e-05.
    if (magnitude < 10)
        out += '0';
    out += std::to_string(magnitude);
    return out;
}
