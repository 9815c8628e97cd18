// Settings given to the Python module as values, written as scene text:
// the input decodes into a tree of values (booleans; integers of any
// length, and texts that are not integers; doubles, the special ones
// included; strings of any bytes: quotes, backslashes, newlines, control
// characters, bidirectional controls, text that is not UTF-8; lists and
// tables nested past the bound, with keys of any bytes, empty and
// repeated).
//
// Checked: the writer refuses exactly what has no scene text (an integer
// that is not one, text that is not UTF-8, nesting too deep), in one line
// naming the setting; anything else is a TOML value that reads back as
// the tree (the same bits of every double, the same bytes of every string
// and key) unless an integer does not fit 64 bits or a table repeats a key,
// which the TOML reader refuses. And the text set at one of the scene's
// keys is read by the scene reader as the module gives it, to a scene or
// one line of error.
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include <toml++/toml.h>

#include "fuzzutil.h"
#include "scenefile.h"
#include "scenetext.h"
#include "surfrender/surfrender.hpp"

namespace {

// Parts of strings that break writers of quoted text.
const char *const pieces[] = {"\"", "\\", "\n", "\r", "\t", "\x7f", "\x01", "\x1b[2J",
                              "\xe2\x80\xae", "\xc3\xa9", "\xed\xa0\x80", "\xc0\xaf", "\xff",
                              "\xf4\x90\x80\x80", "'''", "\"\"\"", "u", "#", "=", ".", " "};

std::string fuzztext(FuzzedDataProvider &in, size_t most)
{
    std::string s;
    const int parts = in.ConsumeIntegralInRange<int>(0, 4);
    for (int k = 0; k < parts; ++k)
        if (in.ConsumeBool())
            s += in.PickValueInArray(pieces);
        else
            s += in.ConsumeRandomLengthString(most);
    return s;
}

std::string fuzzinteger(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:  // longer than 64 bits, or just so
        return in.PickValueInArray({"9223372036854775807", "-9223372036854775808",
                                    "9223372036854775808", "-9223372036854775809",
                                    "100000000000000000000000000000", "-0", "0"});
    case 1: {  // digits of any length
        std::string s = in.ConsumeBool() ? "-" : "";
        s += char('1' + in.ConsumeIntegralInRange<int>(0, 8));
        for (int k = in.ConsumeIntegralInRange<int>(0, 40); k > 0; --k)
            s += char('0' + in.ConsumeIntegralInRange<int>(0, 9));
        return s;
    }
    case 2:  // not an integer: leading zeros, signs, anything
        return in.PickValueInArray({"", "-", "+1", "01", "1.5", "1e3", "1_000", "0x10", " 1",
                                    "1]", "1, 2"});
    case 3:
        return fuzztext(in, 8);
    default:
        return std::to_string(in.ConsumeIntegral<long long>());
    }
}

scenevalue decode(FuzzedDataProvider &in, int depth)
{
    scenevalue v;
    // Past the bound at times: a run of nested lists costs one byte each.
    const int kind = in.ConsumeIntegralInRange<int>(0, depth < maxvaluedepth + 2 ? 5 : 3);
    switch (kind) {
    case 0:
        v.is = scenevalue::kind::boolean;
        v.truth = in.ConsumeBool();
        break;
    case 1:
        v.is = scenevalue::kind::integer;
        v.text = fuzzinteger(in);
        break;
    case 2:
        v.is = scenevalue::kind::real;
        v.number = fuzzdouble(in);
        break;
    case 3:
        v.is = scenevalue::kind::string;
        v.text = fuzztext(in, 24);
        break;
    case 4:
        v.is = scenevalue::kind::list;
        for (int k = in.ConsumeIntegralInRange<int>(0, 4); k > 0 && in.remaining_bytes(); --k)
            v.items.push_back(decode(in, depth + 1));
        break;
    default:
        v.is = scenevalue::kind::table;
        for (int k = in.ConsumeIntegralInRange<int>(0, 4); k > 0 && in.remaining_bytes(); --k) {
            std::string key = in.ConsumeBool() ? in.PickValueInArray({"a", "b", "ink", ""})
                                               : fuzztext(in, 8);
            v.entries.emplace_back(std::move(key), decode(in, depth + 1));
        }
        break;
    }
    return v;
}

// What the writer must refuse, found on its own: the deepest nesting and
// whether any integer's text is not one. (Text that is not UTF-8 is told
// by the TOML reader: a refusal for it must name no other cause.)
struct fault {
    int depth = 0;
    bool badinteger = false, toolong = false, repeated = false;
};

bool canonical(const std::string &t)
{
    size_t k = !t.empty() && t[0] == '-';
    if (k == t.size() || (t[k] == '0' && t.size() > k + 1))
        return false;
    return t.find_first_not_of("0123456789", k) == std::string::npos;
}

void survey(const scenevalue &v, int depth, fault &f)
{
    if (v.is == scenevalue::kind::integer) {
        f.badinteger = f.badinteger || !canonical(v.text);
        long long n;
        const auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
        f.toolong = f.toolong || r.ec != std::errc() || r.ptr != v.text.data() + v.text.size();
    }
    if (v.is != scenevalue::kind::list && v.is != scenevalue::kind::table)
        return;
    f.depth = std::max(f.depth, depth + 1);
    std::set<std::string> keys;
    for (const auto &e : v.entries) {
        f.repeated = f.repeated || !keys.insert(e.first).second;
        survey(e.second, depth + 1, f);
    }
    for (const auto &i : v.items)
        survey(i, depth + 1, f);
}

// Whether node n read back is v.
bool same(const toml::node &n, const scenevalue &v)
{
    switch (v.is) {
    case scenevalue::kind::boolean:
        return n.is_boolean() && n.as_boolean()->get() == v.truth;
    case scenevalue::kind::integer:
        return n.is_integer() && std::to_string(n.as_integer()->get()) ==
                                     (v.text == "-0" ? std::string("0") : v.text);
    case scenevalue::kind::real: {
        if (!n.is_floating_point())
            return false;
        const double got = n.as_floating_point()->get();
        return std::isnan(v.number) ? std::isnan(got) : samebits(got, v.number);
    }
    case scenevalue::kind::string:
        return n.is_string() && n.as_string()->get() == v.text;
    case scenevalue::kind::list: {
        const toml::array *a = n.as_array();
        if (!a || a->size() != v.items.size())
            return false;
        for (size_t k = 0; k < v.items.size(); ++k)
            if (!same(*a->get(k), v.items[k]))
                return false;
        return true;
    }
    case scenevalue::kind::table:
        break;
    }
    const toml::table *t = n.as_table();
    if (!t || t->size() != v.entries.size())
        return false;
    for (const auto &e : v.entries) {
        const toml::node *inner = t->get(e.first);
        if (!inner || !same(*inner, e.second))
            return false;
    }
    return true;
}

// Scene texts with the value at one of their keys, as the module writes
// them: a top-level key, one of [view], [params] or [light], or one of a
// surface's.
const char *const surface = "[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"u*v\"\nu = [0, 1]\n"
                            "v = [0, 1]\n";

std::string scenewith(int place, const std::string &key, const std::string &value)
{
    const std::string line = key + " = " + value + "\n";
    switch (place) {
    case 0:
        return line + surface;
    case 1:
        return "[view]\n" + line + surface;
    case 2:
        return "[params]\n" + line + surface;
    case 3:
        return "[light]\n" + line + surface;
    default:
        return std::string(surface) + line;
    }
}

const char *const keys[] = {"background", "colours", "size",  "azimuth",   "scale",
                            "p",          "direction", "grid", "front",     "u",
                            "x",          "clip",      "data", "colourbar", "ambient"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int place = in.ConsumeIntegralInRange<int>(0, 4);
    const std::string name = in.ConsumeBool() ? in.PickValueInArray(keys) : fuzztext(in, 8);
    const scenevalue v = decode(in, 0);
    fault f;
    survey(v, 0, f);

    std::string key, text;
    try {
        key = keytext(name, name);
        text = valuetext(v, "w");
    } catch (const surfrender::error &e) {
        const std::string why = e.what();
        FUZZCHECK(why.find('\n') == std::string::npos);
        // Told by how the message ends: the setting's name, at its start,
        // may hold any words.
        const auto ends = [&why](const std::string &tail) {
            return why.size() >= tail.size() &&
                   why.compare(why.size() - tail.size(), tail.size(), tail) == 0;
        };
        const bool deep = ends(": lists and tables nested deeper than " +
                               std::to_string(maxvaluedepth) + " levels");
        const bool integer = ends("\" is not an integer");
        const bool text = ends(": not valid UTF-8 text");
        FUZZCHECK(deep + integer + text == 1);
        FUZZCHECK(!deep || f.depth > maxvaluedepth);
        FUZZCHECK(!integer || f.badinteger);
        return 0;
    }
    FUZZCHECK(f.depth <= maxvaluedepth && !f.badinteger);

    // Read back by the TOML reader alone.
    const std::string line = key + " = " + text + "\n";
    try {
        const toml::table top = toml::parse(line);
        FUZZCHECK(top.size() == 1);
        const toml::node *got = top.get(name);
        FUZZCHECK(got && same(*got, v));
        FUZZCHECK(!f.toolong && !f.repeated);
    } catch (const toml::parse_error &) {
        FUZZCHECK(f.toolong || f.repeated);
        return 0;  // the scene reader's TOML reader refuses it alike
    }

    // Read by the scene reader, as the module hands it over, for one input
    // in four (by a hash of the whole input, which no mutation keeps, so
    // that the fuzzer cannot crowd its corpus with those): the reader
    // compiles the surface's expressions, which cost more than twice what
    // the rest does, and its own target reads every kind of text.
    const uint32_t hash = inputhash(data, size);
    if (hash % 4 != 0)
        return 0;
    loadedscene scene;
    std::string error;
    if (!parsescene(scenewith(place, key, text), "<scene>", scene, error))
        FUZZCHECK(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
}
